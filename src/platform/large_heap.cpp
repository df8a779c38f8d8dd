#include "platform/large_heap.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <vector>

namespace orvix::platform {
namespace {

std::atomic<bool> gAllowed{false};

}  // namespace

void allowLargeHeapGrowth() { gAllowed = true; }

bool growHeapWithLargePages(uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  (void)bytes;
  return false;
#else
  constexpr uint64_t LargePage = 2u << 20;
  if (!gAllowed || bytes < 2 * LargePage) return false;
  bytes = std::min<uint64_t>(bytes, INT_MAX);
  // Every growth of the heap from now on adds the pad, and a trim keeps it.
  if (mallopt(M_TOP_PAD, int(bytes)) != 1) return false;
  auto* before = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1)) return false;
  // Blocks below the mapping threshold come from the heap's free chunks,
  // then from its top; the first one neither can hold grows the heap by
  // itself plus the pad. A heap that freed much holds many (fordblks is
  // their sum), so there is room for as many blocks as it holds.
  constexpr size_t Block = 64u << 10;
  const uint64_t most = mallinfo2().fordblks / Block + 2;
  std::vector<void*> blocks;
  blocks.reserve(most);
  while (blocks.size() < most && sbrk(0) == before) {
    void* block = malloc(Block);
    if (!block) break;
    blocks.push_back(block);
  }
  auto* after = static_cast<char*>(sbrk(0));
  for (void* block : blocks) free(block);
  if (after == reinterpret_cast<char*>(-1) || after <= before) return false;
  // Freeing the blocks may trim the top back down to the pad; the marked
  // range must end within what is still mapped, or the kernel refuses all of
  // it (which page boundary the old top falls on depends on where the heap
  // starts, so that happened on some launches only).
  auto* top = static_cast<char*>(sbrk(0));
  if (top == reinterpret_cast<char*>(-1) || top <= before) return false;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(before) + LargePage - 1) & ~uintptr_t(LargePage - 1);
  const uintptr_t to = reinterpret_cast<uintptr_t>(std::min(after, top)) & ~uintptr_t(LargePage - 1);
  if (to <= from) return false;
  return madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE) == 0;
#endif
}

}  // namespace orvix::platform
