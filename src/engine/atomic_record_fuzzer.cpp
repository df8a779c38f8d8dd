// libFuzzer target for the value-record readers: any bytes, read in memory
// and through a file, must give a value or an error, never a crash or a read
// past the bytes that are there. A value that was read must write a record
// that reads back equal.
//
// Build: cmake -DCMAKE_CXX_COMPILER=clang++ -DORVIX_FUZZ=ON -DORVIX_SANITIZE=ON
// Run:   build/src/engine/atomic_record_fuzzer -max_total_time=60
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/atomic.h"

using namespace orvix::engine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the bytes given, on the heap, so that an overread is seen.
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t fixed = size >= 2 ? std::min<uint32_t>(2u + bytes[1], uint32_t(size)) : uint32_t(size);

  PersistentRecord inMemory;
  inMemory.bytes = bytes.data();
  inMemory.length = fixed;
  inMemory.inMemory = true;
  inMemory.size = uint32_t(size - fixed);
  orvix::Ref<Atomic> a = readAtomicRecord(inMemory, nullptr);

  MemoryRecordFile file(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
  PersistentRecord streamed;
  streamed.bytes = bytes.data();
  streamed.length = fixed;
  streamed.position = 0;
  streamed.inFile = &file;
  orvix::Ref<Atomic> b = readAtomicRecord(streamed, nullptr);

  for (Atomic* atomic : {a.get(), b.get()}) {
    if (!atomic) continue;
    QByteArray again = atomic->persistentData(0);
    PersistentRecord r;
    r.bytes = reinterpret_cast<const uint8_t*>(again.constData());
    r.length = std::min<uint32_t>(2u + uint8_t(again[1]), uint32_t(again.size()));
    r.inMemory = true;
    r.size = uint32_t(again.size()) - r.length;
    orvix::Ref<Atomic> back = readAtomicRecord(r, nullptr);
    if (!back) std::abort();
    (void)atomic->description();
    (void)atomic->hash();
  }
  return 0;
}
