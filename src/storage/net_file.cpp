// Net file blocks, the load passes and swap-in, and the whole-file rewrite.
// The lifecycle of a net with its file is in net_file_lifecycle.cpp.
#include "storage/net_file.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/assertions.h"
#include "platform/byte_order.h"
#include "platform/log.h"
#include "services/file_manager_extensions.h"
#include "storage/file_faults.h"
#include "storage/layered_file.h"

namespace orvix::storage {

using namespace orvix::engine;

namespace {

// Turns a net into a file of big-endian records and back, and keeps each neuron's block up to date
// in place. RecordSource objects hand out record bytes, walkRecords splits them into records, and
// a RecordWalkHandler gives them meaning: FirstPass makes the neurons, SecondPass counts or
// installs their lists, SwapInPass reads one neuron's lists on demand. Writers encode a block in
// the net's shared IO buffer, which is locked meanwhile, and send it through one pending write
// run. swapPosition_ marks the end of the last block, and queue_ holds freed blocks until they are
// reused or erased.
constexpr uint64_t WindowSize = 8192;
// Leftover space of at least this many bytes is marked with an 8-byte erased span head instead of
// being filled with zeros. writeNeuronBlock also uses it as the limit for a freed block that fits
// closely enough.
constexpr uint64_t ErasedSpanMinimum = 1025;
// Files below this version get no erased spans, so their freed space has to be zeroed in full.
constexpr uint16_t NetVersion103 = 0x0103;

bool isListCode(uint8_t code) {
  switch (code) {
    case 0x03: case 0x04: case 0x0e: case 0x0f: case 0x11: case 0x12: case 0x14: case 0x15: return true;
    default: return false;
  }
}
// In each pair of list codes the parents code comes right before the children code, as 0x14 and
// 0x15 do.
bool isParentsCode(uint8_t code) { return code == 0x03 || code == 0x0e || code == 0x11 || code == 0x14; }

// What a parents-only swap-in reads first.
constexpr uint64_t ParentsProbeBytes = 4096;
// The longest parents list of a container that a read-only load keeps.
constexpr uint32_t SmallParentsKept = 2;

// The count sits at byte 2, except in a 0x03 or 0x04 record whose head length is 6, where it sits
// at byte 4. That case reads up to byte 7, so callers need 8 readable bytes unless the record is
// shorter by its own layout.
uint32_t listCount(const uint8_t* head) {
  uint8_t code = head[0] & RecordCodeMask;
  if ((code == 0x03 || code == 0x04) && head[1] == 6) return getBigEndian32(head + 4);
  return getBigEndian32(head + 2);
}

}  // namespace

bool isListRecordCode(uint8_t code) { return isListCode(code); }
bool isChildrenListCode(uint8_t code) { return isListCode(code) && !isParentsCode(code); }

// Describes where the entries of a list record start, how long they are and where ID and counter
// lie in an entry, so that readListRecord needs one loop for all list codes. rec must hold the
// whole head of the record.
ListRecordLayout listRecordLayout(const uint8_t* rec, uint64_t extent) {
  ListRecordLayout l;
  const uint8_t code = rec[0] & RecordCodeMask;
  const uint8_t length = rec[1];
  switch (code) {
    // The entries start after a head of variable length, so the start follows from the length
    // byte: a length of 6 puts the first entry at byte 8.
    case 0x03: case 0x04: l.entrySize = 7, l.idAt = 2, l.start = 2 + length, l.counterAt = 0; break;
    case 0x0e: case 0x0f: l.entrySize = 6, l.idAt = 2, l.start = 7, l.counterAt = 0; break;
    // Here one counter serves the whole list and is stored once in the head. counterAt keeps its
    // default, and readListRecord takes the shared value when counterAt is negative.
    case 0x11: case 0x12: l.entrySize = 5, l.idAt = 0, l.start = 8, l.shared = getBigEndian16(rec + 6); break;
    default: l.entrySize = 4, l.idAt = 0, l.start = 9, l.shared = getBigEndian16(rec + 7); break;
  }
  // The stored count is not relied on beyond the record's extent. A 0x15 record with a count of
  // 100 but an extent of 49 has room for (49 - 9) / 4 = 10 entries, so the count becomes 10. The
  // 64-bit product keeps a huge count from wrapping past the test.
  l.count = listCount(rec);
  if (l.start + l.entrySize * uint64_t(l.count) > extent)
    l.count = uint32_t((extent > l.start ? extent - l.start : 0) / l.entrySize);
  return l;
}

namespace {

// ---- sources -----------------------------------------------------------------------

class MappedSource final : public RecordSource {
 public:
  // The source only points at the bytes; the caller keeps them alive and unchanged while a walk
  // runs.
  MappedSource(const uint8_t* bytes, uint64_t length) : bytes_(bytes) { length_ = length; }
  const uint8_t* bytes(uint64_t offset, uint64_t count) override {
    // Testing the offset first lets the count be compared with what is left, so offset + count is
    // never formed and cannot wrap around.
    if (offset > length_ || count > length_ - offset) return nullptr;
    return bytes_ + offset;
  }
  bool inMemory() const override { return true; }

 private:
  const uint8_t* bytes_;
};

// A read-only mapping of a whole net file walked from start to end by a
// load pass: the pages behind the walk are let go every 8 MiB, so the
// pass's resident size does not follow the file's (they come back from the
// page cache if read again).
class MappedFileSource final : public RecordSource {
 public:
  // With a view, pages are given back through the view, which knows which of them it may drop;
  // without one, madvise acts on the mapping directly.
  MappedFileSource(const uint8_t* bytes, uint64_t length, const LayeredFile::View* view = nullptr)
      : bytes_(bytes), view_(view) {
    length_ = length;
  }
  // Called for every record of a load pass: the common path is two
  // comparisons; the pages are given back once per DropBytes.
  const uint8_t* bytes(uint64_t offset, uint64_t count) override {
    if (offset > length_ || count > length_ - offset) return nullptr;
    // Starting again at 0 makes the pages of the new pass eligible for release once more.
    if (offset < kept_) kept_ = 0;  // another pass from the start
    if (offset >= kept_ + DropBytes) [[unlikely]] {
      // kept_ and DropBytes are whole pages, so the page the offset lies
      // in starts at or after kept_ + DropBytes.
      static const uint64_t page = uint64_t(sysconf(_SC_PAGESIZE));
      // The offset is rounded down to its page, so the page being handed out stays. With 4096-byte
      // pages, offset 8390000 gives 2048 * 4096 = 8388608, and the 8 MiB before it are released.
      const uint64_t until = offset / page * page;
      if (view_)
        view_->release(kept_, until);
      else
        ::madvise(const_cast<uint8_t*>(bytes_) + kept_, until - kept_, MADV_DONTNEED);
      // until is a page boundary, which keeps the next release range page-aligned as madvise
      // requires.
      kept_ = until;
    }
    return bytes_ + offset;
  }
  bool inMemory() const override { return true; }

 private:
  static constexpr uint64_t DropBytes = 8 << 20;
  const uint8_t* bytes_;
  const LayeredFile::View* view_;  // pages of copied chunks are never dropped
  uint64_t kept_ = 0;  // the pages from here on may be resident
};

// Reads through one window of the file for callers that have no mapping. A returned pointer is
// good only until the next bytes call, since that call may refill or move the window; handlers
// must copy what they need from a record head before they ask for more bytes. The descriptor or
// layered file is borrowed, not closed here.
class BufferedSource final : public RecordSource {
 public:
  BufferedSource(int fd, uint64_t length) : fd_(fd) { length_ = length; }
  BufferedSource(const LayeredFile* file, uint64_t length) : layers_(file) { length_ = length; }
  const uint8_t* bytes(uint64_t offset, uint64_t count) override {
    if (offset > length_ || count > length_ - offset) return nullptr;
    // A range that lies wholly in the window costs no read, which is the usual case for the short
    // records of a walk.
    if (offset >= windowStart_ && offset + count <= windowStart_ + window_.size()) {
      return window_.data() + (offset - windowStart_);
    }
    // The window starts on a multiple of WindowSize and grows by whole windows until it covers the
    // range. For offset 8190 and count 10, start is 0 and size is 16384, because the range ends at
    // 8200.
    uint64_t start = offset / WindowSize * WindowSize;
    uint64_t size = std::max<uint64_t>(WindowSize, (offset + count - start + WindowSize - 1) / WindowSize * WindowSize);
    // The last window is cut at the source's length, so a file that has grown since is not read
    // past the length given at the start.
    size = std::min(size, length_ - start);
    window_.resize(size);
    uint64_t done = 0;
    if (layers_) {
      done = layers_->readAt(start, window_.data(), size);
    } else {
      while (done < size) {
        ssize_t r = ::pread(fd_, window_.data() + done, size - done, off_t(start + done));
        // A short pread is continued; an error or the end of the file ends the loop with what has
        // arrived so far.
        if (r <= 0) break;
        done += uint64_t(r);
      }
    }
    // The window shrinks to the bytes really read, so that the hit test above cannot match bytes
    // that were never filled in.
    window_.resize(done);
    windowStart_ = start;
    if (offset + count > start + done) return nullptr;
    // A window grown for one long record goes back to its usual size later.
    if (window_.capacity() > 4 * WindowSize && size <= WindowSize) window_.shrink_to_fit();
    // The pointer is taken after the possible shrink_to_fit, which may have moved the buffer.
    return window_.data() + (offset - start);
  }
  bool inMemory() const override { return false; }

 private:
  int fd_ = -1;
  const LayeredFile* layers_ = nullptr;
  std::vector<uint8_t> window_;
  uint64_t windowStart_ = 0;
};

}  // namespace

std::unique_ptr<RecordSource> mappedRecordSource(const uint8_t* bytes, uint64_t length) {
  return std::make_unique<MappedSource>(bytes, length);
}
std::unique_ptr<RecordSource> mappedFileRecordSource(const uint8_t* bytes, uint64_t length) {
  return std::make_unique<MappedFileSource>(bytes, length);
}
std::unique_ptr<RecordSource> mappedViewRecordSource(const LayeredFile::View* view) {
  return std::make_unique<MappedFileSource>(view->data(), view->size(), view);
}
std::unique_ptr<RecordSource> bufferedRecordSource(int fd, uint64_t length) {
  return std::make_unique<BufferedSource>(fd, length);
}
std::unique_ptr<RecordSource> bufferedRecordSource(const LayeredFile* file, uint64_t length) {
  return std::make_unique<BufferedSource>(file, length);
}

// ---- the record walk ------------------------------------------------------------------

uint64_t recordExtent(const uint8_t* head, uint64_t headLength) {
  // A record is a code byte, a length byte L, L more head bytes, and then a payload whose size
  // comes from a count in the head. A 0x15 record with L = 7 and 3 entries takes 2 + 7 + 4 * 3 =
  // 21 bytes.
  uint64_t l = head[1];
  uint64_t base = 2 + l;
  auto field = [&](uint64_t at) -> int64_t { return at + 4 <= headLength && at + 4 <= base ? getBigEndian32(head + at) : -1; };
  // Only a byte equal to the bare erased flag is a free span. An erased record that still has its
  // code is measured by that code below. A span with L = 6 and 1992 in its field covers 8 + 1992 =
  // 2000 bytes.
  if (head[0] == RecordErasedFlag) {
    int64_t k = field(4);
    return k < 0 ? 0 : base + uint64_t(k);
  }
  int64_t n;
  switch (head[0] & RecordCodeMask) {
    case 0x03: case 0x04:
      // The place of the count depends on the head length, in the same way as in listCount.
      n = field(l == 6 ? 4 : 2);
      return n < 0 ? 0 : base + 7 * uint64_t(n);
    case 0x0d: case 0x1a:
      // These records store their payload size in bytes, so it is added without a factor, unlike
      // the entry counts of the lists.
      n = field(4);
      return n < 0 ? 0 : base + uint64_t(n);
    case 0x0e: case 0x0f:
      n = field(2);
      return n < 0 ? 0 : base + 6 * uint64_t(n);
    case 0x11: case 0x12:
      n = field(2);
      return n < 0 ? 0 : base + 5 * uint64_t(n);
    case 0x14: case 0x15:
      n = field(2);
      return n < 0 ? 0 : base + 4 * uint64_t(n);
    case 0x19:
      n = field(8);
      return n < 0 ? 0 : base + uint64_t(n);
    default: return base;
  }
}

// A lone non-zero byte at the end of the range, or a head with L = 0, is a
// structural failure in both walks: damaged data is reported, not taken for
// a clean end.
bool walkRecords(RecordSource* source, uint64_t start, uint64_t end, RecordWalkHandler* handler) {
  // Steps through [start, end) record by record and gives the handler each record that carries
  // neither flag. The result says whether the structure held up, not whether the handler was
  // content.
  uint64_t pos = start;
  while (pos < end) {
    const uint8_t* b = source->bytes(pos, 1);
    if (!b) return false;
    // Zero bytes are filler between blocks, written when a block has spare room or is erased
    // without a span, and are passed one at a time.
    if (*b == 0) {
      ++pos;
      continue;
    }
    if (end - pos < 2) return false;
    const uint8_t* head = source->bytes(pos, 2);
    if (!head || head[1] == 0) return false;
    // The head is clipped to the range first; a clipped head then gets extent 0 below and ends the
    // walk.
    uint64_t headLength = std::min<uint64_t>(2 + head[1], end - pos);
    head = source->bytes(pos, headLength);
    if (!head) return false;
    // Code byte and extent are taken out of the head before the handler runs, because a buffered
    // source may move its window when the handler asks for bytes.
    uint8_t b0 = head[0];
    bool flagged = b0 & (RecordTemporaryFlag | RecordErasedFlag);
    uint64_t extent = headLength < 2u + head[1] ? 0 : recordExtent(head, headLength);
    if (extent == 0 || extent > end - pos) {
      // A temporary or erased blob cut off at the end of the file.
      return flagged && (b0 & RecordCodeMask) == BlobRecordCode;
    }
    if (!flagged) {
      // The handler may move next forward to skip records it does not need, as SecondPass does to
      // reach a neuron's lists. A value at or before pos is ignored, so the walk always advances.
      uint64_t next = pos + extent;
      // A handler that answers false ends the walk early, yet the result is still true. A handler
      // with a failure to report has to keep it itself, as FirstPass does in failed_.
      if (!handler->record(pos, b0 & RecordCodeMask, head, extent, &next)) return true;
      pos = next > pos ? next : pos + extent;
    } else {
      // Temporary and erased records are stepped over whole and never reach the handler, which is
      // how an erased span hides the old bytes behind its head.
      pos += extent;
    }
  }
  return true;
}

// ---- NetFile basics ---------------------------------------------------------------------

NetFile::NetFile(std::unique_ptr<NeuralNet> net) : net_(std::move(net)) {
  // The net gets a plain pointer back to this object, so the destructor has to clear it before the
  // net goes.
  if (net_) net_->setStorage(this);
}

NetFile::~NetFile() {
  if (net_) {
    // The net's teardown frees blocks: there is nothing to erase them in any more.
    net_->setStorage(nullptr);
    // The net is destroyed here, ahead of closeFile, instead of with the other members after the
    // destructor body.
    net_.reset();
  }
  closeFile();
}

// Opens and locks the file without waiting: if another holder has a conflicting lock on a plain
// file, the call fails at once. Whatever was open before is closed first, so a failed call leaves
// no file open.
bool NetFile::openFileLocked(const QString& path, bool writable) {
  closeFile();
  if (path.isEmpty()) return false;
  // A file with update layers, or one to be written that has other names
  // (a hard link shared with another index folder), is read through its
  // layers and written into a layer of its own: the shared file never
  // changes.
  const LayeredFile::Mode mode = writable ? LayeredFile::Mode::Writable : LayeredFile::Mode::ReadOnly;
  if (LayeredFile::needsLayers(path, mode)) {
    QString why;
    layers_ = LayeredFile::open(path, mode, &why);
    if (!layers_) {
      logError("%s", qPrintable(why));
      return false;
    }
    writable_ = writable;
    return true;
  }
  QByteArray name = QFile::encodeName(path);
  int fd = ::open(name.constData(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return false;
  // Readers share the lock and a writer needs it alone. fd_ is set only after the lock is held, so
  // the rest of the class never sees an unlocked descriptor.
  if (::flock(fd, (writable ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  writable_ = writable;
  return true;
}

// Maps the whole file on first use and returns the same mapping afterwards, until unmapFile. Null
// means no file, a writable file or a failed mapping; *size is then left as it was, and the caller
// has to read another way.
const uint8_t* NetFile::mappedBytes(uint64_t* size) {
  if (!hasFile() || writable_ || mapFailed_) return nullptr;
  if (!map_ && !view_) {
    if (layers_) {
      view_ = layers_->map();
    } else {
      struct stat st;
      // An empty file is not mapped, since mmap refuses a length of zero.
      if (::fstat(fd_, &st) == 0 && st.st_size > 0) {
        void* m = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd_, 0);
        if (m != MAP_FAILED) {
          map_ = m;
          mapSize_ = uint64_t(st.st_size);
        }
      }
    }
    if (!map_ && !view_) {
      // The failure is remembered so that later calls do not try again; unmapFile forgets it for
      // the next file.
      mapFailed_ = true;
      return nullptr;
    }
  }
  if (view_) {
    *size = view_->size();
    return view_->data();
  }
  *size = mapSize_;
  return static_cast<const uint8_t*>(map_);
}

// Pointers obtained from mappedBytes, and sources built on them, end here.
void NetFile::unmapFile() {
  if (map_) ::munmap(map_, mapSize_);
  map_ = nullptr;
  mapSize_ = 0;
  view_.reset();
  mapFailed_ = false;
}

bool NetFile::closeFile() {
  unmapFile();
  if (layers_) {
    // Pending bytes must go out while the layers are still open.
    bool ok = flushWrites();
    // close stands first in the expression so that it runs even when the flush failed.
    ok = layers_->close() && ok;
    layers_.reset();
    pending_.clear();
    return ok;
  }
  if (fd_ < 0) return true;
  flushWrites();
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
  pending_.clear();
  return true;
}

// Returns how many bytes were read, which is less than n at the end of the file or on an error, so
// callers compare the result with n. The pending run is sent first; otherwise the read could
// return old bytes for a range just written.
uint64_t NetFile::readAt(uint64_t offset, void* dst, uint64_t n) {
  if (!hasFile() || !flushWrites()) return 0;
  if (layers_) return layers_->readAt(offset, dst, n);
  uint64_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, static_cast<uint8_t*>(dst) + done, n - done, off_t(offset + done));
    if (r <= 0) break;
    done += uint64_t(r);
  }
  return done;
}

// The size as it will be once the pending run is sent, found without sending it. With 1000 bytes
// on disk and 50 pending at position 1000 the answer is 1050; a run inside the file changes
// nothing.
uint64_t NetFile::size() const {
  if (!hasFile()) return 0;
  struct stat st;
  uint64_t end = 0;
  if (layers_) {
    end = layers_->size();
  } else {
    if (::fstat(fd_, &st) != 0) return 0;
    end = uint64_t(st.st_size);
  }
  if (!pending_.empty()) end = std::max<uint64_t>(end, pendingStart_ + pending_.size());
  return end;
}

// Writes go through one coalescing buffer: a write that continues the
// pending run joins it, any other write (or read) sends the run first.
bool NetFile::writeAt(uint64_t position, const void* bytes, uint64_t n) {
  // True may only mean that the bytes were buffered. A caller that must know they reached the file
  // follows up with flushWrites, as the block writers do.
  if (!hasFile() || !writable_) return false;
  // Only a write that starts exactly where the run ends can join, and the run stays within 1 MiB.
  // A gap or an overlap starts a new run, so one pwrite range always describes the buffer.
  if (!pending_.empty() && position == pendingStart_ + pending_.size() && pending_.size() + n <= (1u << 20)) {
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    pending_.insert(pending_.end(), b, b + n);
    return true;
  }
  if (!flushWrites()) return false;
  // A write of 1 MiB or more gains nothing from waiting and is sent right away.
  if (n >= (1u << 20)) {
    pendingStart_ = position;
    pending_.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
    return flushWrites();
  }
  pendingStart_ = position;
  const uint8_t* b = static_cast<const uint8_t*>(bytes);
  pending_.assign(b, b + n);
  return true;
}

// Sends the pending run. The run is dropped even when the write fails, so false means those bytes
// are gone from the buffer and the caller must write them again, not just flush again.
bool NetFile::flushWrites() {
  if (pending_.empty()) return true;
  bool ok = !shouldFailFileOperation(FileOperation::Write, path_);
  uint64_t done = 0;
  if (layers_) {
    ok = ok && layers_->writeAt(pendingStart_, pending_.data(), pending_.size());
    // The layered write has handled the whole run, so done is set to the end and the pwrite loop
    // below does not run.
    done = pending_.size();
  }
  while (ok && done < pending_.size()) {
    ssize_t w = ::pwrite(fd_, pending_.data() + done, pending_.size() - done, off_t(pendingStart_ + done));
    if (w <= 0) {
      ok = false;
      break;
    }
    done += uint64_t(w);
  }
  pending_.clear();
  if (!ok) logError("Failed to write %s (%s).", qPrintable(path_), std::strerror(errno));
  return ok;
}

// ---- blocks ---------------------------------------------------------------------------------

namespace {

// Lists with no entry or one count as shared, since the loop starts at the second entry.
bool sharedCounter(const DendriformPool& pool) {
  for (uint64_t i = 1; i < pool.count; ++i)
    if (poolCounter(pool, i) != poolCounter(pool, 0)) return false;
  return true;
}
// Must agree byte for byte with writeListRecord, because blocks are placed and buffers sized by
// it. Ten entries take 9 + 40 = 49 bytes with a shared counter and 7 + 60 = 67 with separate ones.
// An empty list has no record at all.
uint64_t listRecordSize(const DendriformPool& pool) {
  if (pool.count == 0) return 0;
  return sharedCounter(pool) ? 9 + 4 * uint64_t(pool.count) : 7 + 6 * uint64_t(pool.count);
}

// Temporary IDs are used when a rewrite renumbers the net; the links must then name the same new
// numbers as the neuron records.
uint32_t idOf(const Neuron* n, bool tempIDs) { return tempIDs ? n->temporary.neuronID : n->ID(); }

// Writes one list in the shorter of two forms and returns its size. When all counters are equal,
// the counter goes once into the head (length 7, entries from byte 9); otherwise each entry
// carries its own (length 5, entries from byte 7).
uint64_t writeListRecord(const DendriformPool& pool, bool parents, uint8_t* dst, uint8_t flags, bool tempIDs) {
  if (pool.count == 0) return 0;
  bool shared = sharedCounter(pool);
  // The flag bits share the byte with the code, so a temporary block has them on its list records
  // too; makeBlockPermanent clears them later.
  dst[0] = flags | (shared ? (parents ? 0x14 : 0x15) : (parents ? 0x0e : 0x0f));
  dst[1] = shared ? 7 : 5;
  putBigEndian32(dst + 2, pool.count);
  dst[6] = 0;
  uint8_t* p = dst + 7;
  if (shared) {
    putBigEndian16(p, poolCounter(pool, 0));
    p += 2;
  }
  for (uint64_t i = 0; i < pool.count; ++i) {
    if (!shared) {
      putBigEndian16(p, poolCounter(pool, i));
      p += 2;
    }
    putBigEndian32(p, idOf(poolNeuron(pool, i), tempIDs));
    p += 4;
  }
  return uint64_t(p - dst);
}

}  // namespace

// Encodes the parents record and then the children record.
uint64_t writeDendriformRecords(const Neuron* neuron, uint8_t* dst, uint8_t flags, bool tempIDs) {
  // Parents come first because swapInParents looks for their record at the very start of the lists
  // and can then skip the children.
  uint64_t n = writeListRecord(*neuron->parentsPool(), true, dst, flags, tempIDs);
  return n + writeListRecord(*neuron->childrenPool(), false, dst + n, flags, tempIDs);
}

// Computes the size of a block before it is encoded; *head receives the part ahead of the lists,
// which is also where the lists will start. writeNeuronBlock and writeToFile compare the encoded
// size with this one.
uint64_t NetFile::blockSizeOfNeuron(Neuron* neuron, uint64_t version, uint64_t* head) const {
  // The neuron record takes 10 bytes below version 102 and 18 from there on.
  uint64_t h = version < NetVersion102 ? 10 : 18;
  // Serialized data adds an 8-byte head and its own bytes to the 18 of the neuron record, hence
  // 26.
  if (version >= NetVersion105 && neuron->serializationSize() != 0) h = neuron->serializationSize() + 26;
  if (neuron->atomic()) h += neuron->atomic()->persistentSize();
  *head = h;
  return h + listRecordSize(*neuron->parentsPool()) + listRecordSize(*neuron->childrenPool());
}

// Turns a temporary block into a permanent one by rewriting only the first two bytes of each
// record, so nothing has to be encoded or moved. The neuron's flags change only after the flush
// has succeeded.
bool NetFile::makeBlockPermanent(Neuron* n) {
  uint64_t p = n->positionInFile(), end = p + n->length;
  uint64_t off = p;
  // The longest possible head: code byte, length byte and 255 bytes that follow.
  uint8_t head[257];
  while (off < end) {
    uint64_t got = readAt(off, head, std::min<uint64_t>(257, end - off));
    if (got < 2) return false;
    uint64_t extent = recordExtent(head, got);
    if (extent == 0) return false;
    // Masking leaves the bare code and so clears the flags; the length byte is written back as it
    // was.
    uint8_t two[2] = {uint8_t(head[0] & RecordCodeMask), head[1]};
    if (!writeAt(off, two, 2)) return false;
    off += extent;
  }
  // The records must fill the used length exactly. Ending elsewhere means the extents did not
  // match the block, and the neuron keeps its temporary mark.
  if (off != end || !flushWrites()) return false;
  n->setRawFlags(n->flags() & ~NeuronWrittenTemporary);
  n->didFlush();
  return true;
}

// Writes a neuron's records to a block that fits and then points the neuron at it. The order
// matters: encode, write and flush the new block, release the old one, update positions, and only
// then clear the change flags. A false result leaves the neuron marked for writing.
bool NetFile::writeNeuronBlock(Neuron* n, AtomicPool* pool, uint64_t flags) {
  if (!hasFile() || !writable_ || !net_) return false;
  const uint8_t f = uint8_t(flags & RecordTemporaryFlag);
  // A block written without its lists would lose them. Lists read from
  // disk only to be written (parents appended while they were there) go
  // back there afterwards, so a flush holds one such list at a time.
  const bool fromDisk = n->swappedOut() && !n->parentsKept();
  if (n->swappedOut() && !swapInNeuron(n)) return false;
  // p is the current position (0 if the neuron was never written), b the size of its block, and E
  // the end of the used part of the file.
  const uint64_t p = n->positionInFile(), b = n->blockLength, E = swapPosition_;
  const uint64_t v = net_->version();
  // Of the bits under the mask only the temporary mark is set, so the contents on disk are current
  // and only the record flags need clearing.
  if (p != 0 && f == 0 && (n->flags() & 0x6100) == NeuronWrittenTemporary) return makeBlockPermanent(n);

  uint64_t h = 0;
  const uint64_t need = blockSizeOfNeuron(n, v, &h);
  uint64_t position, w;
  bool freesOld = false, last = false;
  bool recycle = net_->recycleDeletedBlocks();
  // A new neuron goes to the end, the last block grows or shrinks where it is, and a block that is
  // big enough is reused. Only a neuron that has outgrown its block in the middle of the file has
  // to move.
  if (p == 0) {
    position = E, w = need, last = true;
  } else if (p + b == E) {
    position = p, w = need, last = true;
  } else if (b >= need) {
    position = p, w = b;
  } else {
    freesOld = true;
    std::optional<size_t> taken;
    if (recycle && queue_) {
      // Takes the first freed block with less than 1025 bytes to spare, else the smallest that
      // fits. For need 2000 a block of 2900 ends the search at once, while blocks of 5000 and 4000
      // lead to the 4000 one.
      for (size_t i = 0; i < queue_->size(); ++i) {
        uint64_t len = (*queue_)[i].length();
        if (len < need) continue;
        if (len - need < ErasedSpanMinimum) {
          taken = i;
          break;
        }
        if (!taken || len < (*queue_)[*taken].length()) taken = i;
      }
    }
    if (taken) {
      position = (*queue_)[*taken].position();
      w = (*queue_)[*taken].length();
      // The block is in use again, so it leaves both the queue and the count of deleted space.
      net_->setDeletedSpace(net_->deletedSpace() - w);
      queue_->erase(queue_->begin() + ptrdiff_t(*taken));
    } else {
      position = E, last = true;
      // A neuron that has outgrown its block gets twice the growth as extra room, so it need not
      // move at each small addition. From 200 to 300 bytes it gets 300 + 2 * 100 = 500.
      w = recycle ? need + 2 * (need - b) : need;
    }
  }
  // When the neuron is only marked changed, stays in place and its lists still start at the same
  // offset, the lists on disk remain valid and rewriting the neuron record is enough.
  const bool partial = f == 0 && (n->flags() & 0x6100) == NeuronChanged && position == p && h == n->dendriformOffset;

  IOBuffer* io = net_->ioBuffer();
  lockIOBuffer(io);
  // The whole block is encoded even for a partial write. The 8 extra bytes leave room for the
  // erased span head after the records.
  uint64_t room = partial ? need : std::max(w, need) + 8;
  if (!growIOBuffer(io, room)) {
    unlockIOBuffer(io);
    return false;
  }
  uint8_t* buf = io->buffer;
  uint64_t head = n->writeNeuronRecordTo(buf, f);
  uint64_t dendriformOffset = head;
  if (n->atomic()) dendriformOffset += n->atomic()->copyPersistentDataTo(buf + head, f);
  uint64_t total = dendriformOffset + writeDendriformRecords(n, buf + dendriformOffset, f, false);
  ORVIX_DEBUG_ASSERT(total == need);
  uint64_t count;
  if (partial) {
    // Only the neuron record at the front goes to the file.
    count = head;
  } else if (v >= NetVersion103 && w > need && w - need >= ErasedSpanMinimum) {
    // A large remainder is marked with a span head instead of being zeroed. For w = 3000 and need
    // = 1500 the field holds 1492 and 1508 bytes are written; walkRecords later steps over the
    // other 1492 whatever they contain.
    buf[need] = RecordErasedFlag;
    buf[need + 1] = 6;
    putBigEndian16(buf + need + 2, 0);
    putBigEndian32(buf + need + 4, uint32_t(w - need - 8));
    count = need + 8;
  } else {
    // A small remainder, or any remainder below version 103, is filled with zeros, which a walk
    // skips as filler. Old record bytes left there would be read as records.
    count = std::max(w, need);
    std::memset(buf + need, 0, count - need);
  }
  // The flush makes a write error show here, while the neuron's fields still describe its old
  // block.
  if (!writeAt(position, buf, count) || !flushWrites()) {
    unlockIOBuffer(io);
    return false;
  }
  // The neuron lives in its new block from here on. An old block that
  // cannot be erased still reads as a copy of it (a duplicate at the next
  // load): the write fails, and the neuron stays marked for writing.
  bool erased = true;
  if (freesOld) {
    // With delayed deletion the old block is only queued, for reuse or for deleteBlocks; otherwise
    // it is erased now. The IO buffer can be overwritten with zeros for that, since the new block
    // is already in the file.
    if (net_->delayedDeleteAfterFlush())
      recycleBlock(p, uint32_t(b));
    else
      erased = markBlockAsErased(p, b, io->buffer, getIOBufferSize(io), true, v);
  }
  // A partial write has changed neither place nor sizes.
  if (!partial) {
    n->setPositionInFile(position);
    n->dendriformOffset = uint32_t(dendriformOffset);
    // blockLength is the room the neuron owns, length the part its records fill; the difference
    // lets it grow without moving.
    n->blockLength = uint32_t(std::max(w, need));
    n->length = uint32_t(need);
    if (last) {
      swapPosition_ = position + n->blockLength;
      // The last block has become shorter, so the file is cut to its new end; otherwise the tail
      // of the old records would follow the block.
      if (swapPosition_ < E) synchronizeNetFile(swapPosition_);
      if (pool && pool->count >= 2) net_->moveNeuronToEndOfPool(n);
    }
    if (n->atomic()) n->atomic()->setPositionInFile(position + head);
  }
  if (!erased) {
    unlockIOBuffer(io);
    logError("Failed to erase the old block at %llu of %s.", (unsigned long long)p, qPrintable(path_));
    return false;
  }
  // 0x9eff is the complement of 0x6100, the bits tested above, so a finished write clears them
  // all. A temporary write then sets its own mark again, so that a later permanent write finds it.
  uint16_t flagsNow = n->flags() & 0x9eff;
  if (f & RecordTemporaryFlag) flagsNow |= NeuronWrittenTemporary;
  n->setRawFlags(flagsNow);
  unlockIOBuffer(io);
  n->didFlush();
  // Swapping out comes last, when the block on disk is current and the change bits are clear.
  if (fromDisk) n->swapOut();
  return true;
}

void NetFile::recycleNeuronBlock(Neuron* neuron) { recycleBlock(neuron->positionInFile(), neuron->blockLength); }

// Only notes the block as free; its bytes stay readable as records until the block is reused or
// deleteBlocks erases it. Without a queue nothing is noted.
void NetFile::recycleBlock(uint64_t position, uint32_t length) {
  if (!net_ || !queue_) return;
  queue_->push_back({position, length});
  net_->setDeletedSpace(net_->deletedSpace() + length);
}

// Makes a range of the file read as empty. From version 103 a large range gets an 8-byte span
// head, so the cost does not depend on its length; any other range is overwritten with zeros from
// the caller's buffer.
bool NetFile::markBlockAsErased(uint64_t position, uint64_t length, uint8_t* buffer, uint64_t bufferSize,
                                bool clearBuffer, uint64_t version) {
  if (length == 0) return true;
  if (!hasFile()) return false;
  if (version >= NetVersion103 && length >= ErasedSpanMinimum) {
    uint8_t span[8] = {RecordErasedFlag, 6, 0, 0};
    // The field counts the bytes after the 8-byte head: a block of 3000 bytes stores 2992.
    putBigEndian32(span + 4, uint32_t(length - 8));
    return writeAt(position, span, 8) && flushWrites();
  }
  if (!buffer || bufferSize == 0) return false;
  uint64_t chunk = std::min(length, bufferSize);
  // With clearBuffer false the caller promises that the buffer is already zero, as deleteBlocks
  // does to avoid clearing it for each block.
  if (clearBuffer) std::memset(buffer, 0, chunk);
  for (uint64_t done = 0; done < length;) {
    uint64_t n = std::min(chunk, length - done);
    if (!writeAt(position + done, buffer, n)) return false;
    done += n;
  }
  return flushWrites();
}

// Erases the queued blocks. They are sorted and joined first, so neighbours cost one write and may
// together be long enough for a span. Returns true only when none is left in the queue.
bool NetFile::deleteBlocks() {
  if (!hasFile() || !net_) return false;
  if (!queue_ || queue_->empty()) return true;
  IOBuffer* io = net_->ioBuffer();
  lockIOBuffer(io);
  uint8_t local[4096];
  // Erasing also works when the IO buffer cannot grow: the local array then supplies the zeros.
  uint8_t* zero = growIOBuffer(io, 4096) ? io->buffer : local;
  auto& q = *queue_;
  if (q.size() > 1)
    std::sort(q.begin(), q.end(), [](const BlockInFile& a, const BlockInFile& b) { return a.sortAscending(b) < 0; });
  std::vector<BlockInFile> merged;
  // A block that starts where the previous one ends is added to it: (100, 50) and (150, 30) become
  // (100, 80).
  for (const BlockInFile& block : q) {
    if (!merged.empty() && merged.back().position() + merged.back().length() == block.position())
      merged.back().setLength(merged.back().length() + block.length());
    else
      merged.push_back(block);
  }
  // Free space at the very end needs no erasing; the end of the used part moves back over it
  // instead. With swapPosition_ at 180, the block (100, 80) moves it to 100. The file itself is
  // not cut here.
  if (!merged.empty() && merged.back().position() + merged.back().length() == swapPosition_) {
    swapPosition_ = merged.back().position();
    net_->setDeletedSpace(net_->deletedSpace() - merged.back().length());
    merged.pop_back();
  }
  std::memset(zero, 0, 4096);
  // Spans that could not be erased stay queued (a later flush tries them
  // again), and the deletion fails: they still read as the blocks they were.
  std::vector<BlockInFile> failed;
  for (const BlockInFile& block : merged)
    if (!markBlockAsErased(block.position(), block.length(), zero, 4096, false, net_->version()))
      failed.push_back(block);
  q = std::move(failed);
  unlockIOBuffer(io);
  freeIOBuffer(io);
  if (!q.empty()) logError("Failed to erase %zu freed blocks of %s.", q.size(), qPrintable(path_));
  return q.empty();
}

// Brings the file to exactly the given size and syncs it. Pending bytes go out first, as a later
// flush could make the file longer again. Failures are logged and not returned.
void NetFile::synchronizeNetFile(uint64_t size) {
  if (!hasFile()) return;
  if (!flushWrites()) logError("fflush failed (%d).", -1);
  if (layers_) {
    if (layers_->size() != size && !layers_->truncate(size))
      logError("ftruncate failed (%d): Desired size %lld, current position %lld", -1, (long long)size,
               (long long)layers_->size());
    if (shouldFailFileOperation(FileOperation::Sync, path_) || !layers_->sync()) logError("fsync failed (%d).", -1);
    return;
  }
  struct stat st;
  bool statOK = ::fstat(fd_, &st) == 0;
  if (!statOK) logError("fseeko failed (%d).", -1);
  if (!statOK || uint64_t(st.st_size) != size) {
    if (::ftruncate(fd_, off_t(size)) != 0)
      logError("ftruncate failed (%d): Desired size %lld, current position %lld", -1, (long long)size,
               statOK ? (long long)st.st_size : -1LL);
  }
  if (shouldFailFileOperation(FileOperation::Sync, path_) || ::fsync(fd_) != 0) logError("fsync failed (%d).", -1);
}

// ---- loading ------------------------------------------------------------------------------

namespace {

// What FirstPass has gathered for one neuron. A neuron's value, serialized data and lists follow
// its own record, so nothing can be made until the next neuron record or the end of the walk.
struct Collected {
  bool valid = false;
  uint64_t position = 0;
  // Room for the longer neuron record: 2 bytes of code and length plus 16.
  uint8_t record[18] = {};
  uint8_t length = 0;
  Ref<Atomic> atomic;
  uint64_t atomicPosition = 0;
  QByteArray serialized;
  uint64_t serializedPosition = 0;
  uint32_t parents = 0, children = 0;
  uint64_t dendriformOffset = 0;
  uint64_t end = 0;  // end of the last unflagged record
  // The last parents record when it is short enough to keep (length 0: none).
  uint8_t parentsLength = 0;
  uint8_t parentsRecord[sizeof NetFile::SmallParents::record] = {};
};

// Makes a neuron for each neuron record without reading its lists: it notes where they start and
// how many entries they claim, and the neuron begins swapped out. finish must be called after the
// walk, or the last neuron is lost.
class FirstPass final : public RecordWalkHandler {
 public:
  FirstPass(NetFile* file, NeuralNet* net, RecordSource* source, std::vector<Neuron*>* created,
            std::vector<NetFile::SmallParents>* smallParents)
      : file_(file), net_(net), source_(source), created_(created), smallParents_(smallParents) {}

  bool record(uint64_t offset, uint8_t code, const uint8_t* head, uint64_t extent, uint64_t*) override {
    if (code == NetHeaderRecordCode) {
      // A second header is counted as a failure but does not stop the load, while an unreadable
      // first one does.
      if (sawHeader_) {
        net_->countFailedInit();
        return true;
      }
      sawHeader_ = true;
      const uint8_t* bytes = source_->bytes(offset, extent);
      bool withTopID = false;
      if (!bytes || (extent != 18 && extent != 22) ||
          !readNetHeaderRecord(bytes, extent, &net_->mutableHeader(), &withTopID, nullptr)) {
        net_->countFailedInit();
        failed_ = true;
        return false;
      }
      headerWithTopID = withTopID;
      endOfHeader = offset + extent;
      return true;
    }
    if (code == NeuronRecordCode || code == Neuron2RecordCode) {
      // The new record ends the previous neuron's block, so that neuron is made before current_ is
      // overwritten.
      create(offset);
      current_ = Collected{};
      current_.valid = true;
      current_.position = offset;
      current_.length = uint8_t(std::min<uint64_t>(extent, sizeof current_.record));
      std::memcpy(current_.record, head, current_.length);
      // Set after create, which still needs the value of the previous neuron's record.
      recordExtentOK_ = extent;
      current_.end = offset + extent;
      return true;
    }
    if (!current_.valid) return true;  // dropped: nothing collects it
    current_.end = offset + extent;
    if (isListCode(code)) {
      // Eight bytes are enough for listCount in each of the list forms.
      const uint8_t* h = source_->bytes(offset, std::min<uint64_t>(extent, 8));
      uint32_t n = h ? listCount(h) : 0;
      (isParentsCode(code) ? current_.parents : current_.children) = n;
      // Only the first list record sets the offset; 0 means that no list was met.
      if (current_.dendriformOffset == 0) current_.dendriformOffset = offset - current_.position;
      if (smallParents_ && isParentsCode(code)) {
        // The last parents record counts, as in a swap-in; a container's
        // short one is kept.
        current_.parentsLength = 0;
        // Neurons with a value are left out. This works because the value record is written ahead
        // of the lists, so current_.atomic is already set here.
        const uint8_t* bytes = !current_.atomic && n <= SmallParentsKept && extent <= sizeof current_.parentsRecord
                                   ? source_->bytes(offset, extent)
                                   : nullptr;
        if (bytes) {
          std::memcpy(current_.parentsRecord, bytes, extent);
          current_.parentsLength = uint8_t(extent);
        }
      }
      return true;
    }
    if (code == NeuronExtensionRecordCode) {
      const uint8_t* bytes = source_->bytes(offset, extent);
      // The data starts after an 8-byte head, and the bytes are copied because the source's
      // pointer does not last.
      if (bytes) current_.serialized = QByteArray(reinterpret_cast<const char*>(bytes + 8), qsizetype(extent - 8));
      current_.serializedPosition = offset + 8;
      return true;
    }
    if (code == 0x05 || code == 0x10 || code == 0x13 || code == 0x16 || code == NetHeaderRecordCode) {
      net_->countFailedAtomic();
      return true;
    }
    bool value = (code >= CharacterRecordCode && code <= BlobRecordCode) || code == FloatRecordCode ||
                 code == StringRecordCode || code >= FirstRegisteredRecordCode;
    if (!value) return true;
    PersistentRecord record;
    // Read from head before the calls to bytes below, which may move a buffered window.
    uint64_t fixed = 2 + uint64_t(head[1]);
    if (code == BlobRecordCode) {
      // The blob's data stays in the file; only its head is read.
      record.bytes = source_->bytes(offset, fixed);
      record.length = uint32_t(fixed);
      record.inMemory = false;
    } else {
      record.bytes = source_->bytes(offset, extent);
      record.length = uint32_t(fixed);
      record.inMemory = true;
      record.size = uint32_t(std::min<uint64_t>(extent - fixed, UINT32_MAX));
    }
    record.position = offset;
    record.inFile = file_;
    Ref<Atomic> atomic;
    if (record.bytes) {
      if (code >= FirstRegisteredRecordCode) {
        // Codes from the registered range are read by the class registered for them; without one
        // the record counts as a failed value.
        const AtomicClass* cls = NeuralNet::registeredAtomicClass(code);
        if (cls && cls->read) atomic = cls->read(record);
      } else {
        atomic = readAtomicRecord(record, nullptr);
      }
    }
    if (!atomic) {
      net_->countFailedAtomic();
      return true;
    }
    current_.atomic = atomic;
    current_.atomicPosition = offset;
    return true;
  }

  void finish(uint64_t endOfWalk) {
    // The last neuron has no successor, so the end of the walk closes it.
    create(endOfWalk);
    if (!sawHeader_ && !failed_) net_->countFailedInit();  // no header: not a net file
    if (lastCreated_) {
      // Anything after the last neuron's records is free, so its block is cut back to its used
      // length. At position 5000 with 120 bytes used, new blocks start at 5120 even if the file
      // has 6000 bytes.
      lastCreated_->blockLength = lastCreated_->length;
      swapPosition = lastCreated_->positionInFile() + lastCreated_->length;
    } else {
      swapPosition = endOfHeader;
    }
  }

  bool failed() const { return failed_; }
  bool headerWithTopID = true;
  uint64_t endOfHeader = 0;
  uint64_t swapPosition = 0;

 private:
  // Makes the neuron collected so far; its block ends where the next starts.
  void create(uint64_t nextPosition) {
    if (!current_.valid) return;
    // The collected state is moved out and reset at once, so the early returns below cannot leave
    // an old neuron behind to be made twice.
    Collected c = std::move(current_);
    current_ = Collected{};
    uint8_t code = c.record[0] & RecordCodeMask;
    uint8_t l = c.record[1];
    // Each record code goes with exactly one head length; any other, or a record that was too
    // short, drops the neuron and counts it.
    if ((code == Neuron2RecordCode && l != 16) || (code == NeuronRecordCode && l != 8) || recordExtentOK_ < 2u + l) {
      net_->countFailedNeuron();
      return;
    }
    const NeuronClass* cls = c.atomic ? net_->atomicClass() : net_->containerClass();
    Neuron* n = cls->allocate ? cls->allocate() : nullptr;
    if (!n) {
      net_->countFailedNeuron();
      return;
    }
    n->initNeuronInNeuralNet(net_, c.atomic.get(), false, 0, 0);
    uint16_t user = getBigEndian16(c.record + 2);
    uint16_t internal = getBigEndian16(c.record + 4);
    uint32_t id = getBigEndian32(c.record + 6);
    // New IDs are presumably taken above the top ID in the header, so an ID beyond it raises it.
    if (id > net_->header().topID) net_->mutableHeader().topID = id;
    n->setID(id);
    if (c.atomic) {
      // A neuron with a value is never a container, whatever the stored flags say.
      internal &= uint16_t(~(NeuronContainer | NeuronPartialContainer | NeuronSplitContainer));
    } else if (internal & NeuronPartialContainer) {
      net_->countPartialContainer(internal & NeuronSplitContainer);
    } else {
      internal &= uint16_t(~(NeuronPartialContainer | NeuronSplitContainer));
    }
    // The lists are still in the file, so the neuron is marked swapped out, and swapInNeuron or
    // swapInParents fetches them when they are needed.
    n->setStoredFlags(uint16_t((internal & NeuronStoredFlagsMask) | NeuronSwappedOut), user);
    n->setPositionInFile(c.position);
    n->dendriformOffset = uint32_t(c.dendriformOffset);
    // The block reaches to the next neuron, including any filler; length ends at the last record
    // without a flag. A neuron at 1000 whose records end at 1180 before one at 1300 gets 300 and
    // 180.
    n->blockLength = uint32_t(nextPosition - c.position);
    n->length = uint32_t(c.end - c.position);
    if (c.atomic) c.atomic->setPositionInFile(c.atomicPosition);
    // Only this record form stores the incoming count. For the shorter one, initDendriforms counts
    // the links in a second walk.
    if (code == Neuron2RecordCode) {
      int32_t incoming = int32_t(getBigEndian32(c.record + 14));
      n->setIncomingFromFile(incoming < 0 ? 0 : uint32_t(incoming));
      n->setSwappedCounts(c.parents, c.children);
    }
    if (!c.serialized.isNull())
      n->deserializeBytes(reinterpret_cast<const uint8_t*>(c.serialized.constData()), uint64_t(c.serialized.size()),
                          file_, c.serializedPosition);
    created_->push_back(n);
    // Compared by position, so that the end of the used part comes from the neuron that lies last
    // in the file.
    if (!lastCreated_ || n->positionInFile() > lastCreated_->positionInFile()) lastCreated_ = n;
    if (c.parentsLength != 0 && smallParents_) {
      NetFile::SmallParents& kept = smallParents_->emplace_back();
      kept.neuron = n;
      kept.length = c.parentsLength;
      std::memcpy(kept.record, c.parentsRecord, c.parentsLength);
    }
  }

  NetFile* file_;
  NeuralNet* net_;
  RecordSource* source_;
  std::vector<Neuron*>* created_;
  std::vector<NetFile::SmallParents>* smallParents_;
  Collected current_;
  uint64_t recordExtentOK_ = 0;
  Neuron* lastCreated_ = nullptr;
  bool sawHeader_ = false;
  bool failed_ = false;
};

// Where readListRecord puts the entries it resolves.
struct ListRecordTarget {
  DendriformPool* pool = nullptr;                // the fresh pool to fill; null: only count
  uint64_t capacity = 0;                         // the capacity the pool is given (at least 1)
  std::vector<Neuron*>* referenced = nullptr;    // when set, receives each neuron an entry names
};

// Reads one list record into a fresh pool; answers the unresolved entries.
uint64_t readListRecord(NeuralNet* net, const uint8_t* rec, uint64_t extent, const ListRecordTarget& target,
                        uint64_t* kept) {
  // The capacity must cover the record's count, because entries are stored without a further
  // check; the callers take the larger of it and the neuron's own count.
  DendriformPool* const pool = target.pool;
  const uint64_t capacity = target.capacity;
  std::vector<Neuron*>* const referenced = target.referenced;
  const ListRecordLayout layout = listRecordLayout(rec, extent);
  const uint32_t n = layout.count;
  if (pool) {
    uint32_t cap = roundedPoolCapacity(std::max<uint64_t>(capacity, 1));
    if (pool->size < cap) allocPoolCapacity(*pool, cap);
  }
  uint64_t count = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = rec + layout.start + layout.entrySize * i;
    Neuron* target = net->idIndex()->lookup(getBigEndian32(e + layout.idAt));
    // An ID that no neuron has is left out, and the next entry takes its slot, so the pool has no
    // gaps and keeps the file's order.
    if (!target) continue;
    uint16_t counter = layout.counterAt >= 0 ? getBigEndian16(e + layout.counterAt) : layout.shared;
    if (pool) setPoolEntry(*pool, count, target, counter);
    if (referenced) referenced->push_back(target);
    ++count;
  }
  if (pool) {
    pool->count = uint32_t(count);
    writePoolTerminator(*pool);
  }
  *kept = count;
  // What could not be resolved; callers add it to the net's failure counts.
  return n - count;
}

// The bytes are shared and must never be written. A size of 0 makes readListRecord allocate a real
// pool before it stores anything.
DendriformPool emptyPool() { return DendriformPool{const_cast<uint8_t*>(sharedEmptyPool()), 0, 0}; }

// The room a parents list read back gets: what it holds (or the neuron
// counts), with space for parents to come.
uint64_t parentsCapacity(uint64_t counted, uint64_t inRecord) {
  // Short lists get 8 spare places and lists of 17 or more get as many again: 5 gives 13, 20 gives
  // 40.
  const uint64_t want = std::max(counted, inRecord);
  return want + (want >= 17 ? want : 8);
}

// Runs after all neurons exist, so that IDs can be looked up. It either installs the lists in the
// neurons or, without swapIn, only counts the entries that resolve; in both cases it rebuilds the
// incoming counts.
class SecondPass final : public RecordWalkHandler {
 public:
  SecondPass(NeuralNet* net, RecordSource* source, bool swapIn) : net_(net), source_(source), swapIn_(swapIn) {}
  // Installs the pools read for the last neuron.
  void finish() { install(); }

  bool record(uint64_t offset, uint8_t code, const uint8_t* head, uint64_t extent, uint64_t* next) override {
    if (code == NeuronRecordCode || code == Neuron2RecordCode) {
      install();
      // The ID occupies bytes 6 to 9, which the head holds only if its length is at least 8.
      current_ = head[1] >= 8 ? net_->idIndex()->lookup(getBigEndian32(head + 6)) : nullptr;
      // Only the neuron made from this very record: a duplicate ID must not
      // send the walk to another block's offsets.
      if (current_ && current_->positionInFile() != offset) current_ = nullptr;
      // Jumps straight to the lists, so the neuron's value is not touched at all.
      if (current_ && current_->dendriformOffset != 0) *next = offset + current_->dendriformOffset;
      return true;
    }
    if (!current_ || !isListCode(code)) return true;
    const uint8_t* rec = source_->bytes(offset, extent);
    if (!rec) return true;
    bool parents = isParentsCode(code);
    uint32_t n = listCount(rec);
    std::vector<Neuron*> referenced;
    uint64_t kept = 0, unresolved;
    // Every entry's ID raises the top ID.
    runningTopID(rec, extent);
    if (swapIn_) {
      DendriformPool& pool = parents ? parents_ : children_;
      uint64_t descriptor = parents ? current_->numberOfParents() : current_->numberOfChildren();
      const ListRecordTarget target{
          .pool = &pool, .capacity = std::max<uint64_t>(descriptor, n), .referenced = &referenced};
      unresolved = readListRecord(net_, rec, extent, target, &kept);
    } else {
      unresolved = readListRecord(net_, rec, extent, {.referenced = &referenced}, &kept);
      // A list record updates its own count, and the other one is passed back unchanged.
      uint32_t p = uint32_t(current_->numberOfParents()), c = uint32_t(current_->numberOfChildren());
      current_->setSwappedCounts(parents ? uint32_t(kept) : p, parents ? c : uint32_t(kept));
    }
    // Each resolved entry is one reference to the neuron it names, and finishLoad later judges
    // neurons by this sum.
    for (Neuron* r : referenced) r->setIncomingFromFile(uint32_t(r->numberOfIncomingDendriforms() + 1));
    if (parents) net_->countFailedParentsInit(unresolved);
    else net_->countFailedChildrenInit(unresolved);
    return true;
  }

  uint32_t topID = 0;

 private:
  void runningTopID(const uint8_t* rec, uint64_t extent) {
    uint8_t code = rec[0] & RecordCodeMask;
    uint64_t entry = code <= 0x04 ? 7 : code <= 0x0f ? 6 : code <= 0x12 ? 5 : 4;
    uint64_t start = code <= 0x04 ? 2 + rec[1] : code <= 0x0f ? 7 : code <= 0x12 ? 8 : 9;
    uint64_t idAt = code <= 0x0f ? 2 : 0;
    // Goes by the record's extent and looks at IDs whether or not a neuron has them, so no ID
    // named in a link is given out again as new.
    for (uint64_t at = start; at + entry <= extent; at += entry)
      topID = std::max(topID, getBigEndian32(rec + at + idAt));
  }
  void install() {
    if (!current_) return;
    if (swapIn_) {
      // The neuron takes over the pools, which is why both are reset to the empty pool below;
      // otherwise the next neuron would share them.
      current_->restoreSwappedPools(parents_, children_);
      current_->setRawFlags(current_->flags() & ~NeuronSwappedOut);
    }
    parents_ = emptyPool();
    children_ = emptyPool();
    current_ = nullptr;
  }

  NeuralNet* net_;
  RecordSource* source_;
  bool swapIn_;
  Neuron* current_ = nullptr;
  DendriformPool parents_ = emptyPool();
  DendriformPool children_ = emptyPool();
};

// Reads the lists of one neuron from bytes that begin at its lists. The pools are left in the
// public members for the caller to hand to the neuron; the pass does not free them.
class SwapInPass final : public RecordWalkHandler {
 public:
  SwapInPass(NeuralNet* net, RecordSource* source, Neuron* neuron, bool parentsOnly = false)
      : net_(net), source_(source), neuron_(neuron), parentsOnly_(parentsOnly) {}
  bool record(uint64_t offset, uint8_t code, const uint8_t*, uint64_t extent, uint64_t*) override {
    if (!isListCode(code)) return true;
    bool isParents = isParentsCode(code);
    if (parentsOnly_ && !isParents) return true;
    const uint8_t* rec = source_->bytes(offset, extent);
    if (!rec) return false;
    uint64_t n = listCount(rec);
    uint64_t descriptor = isParents ? neuron_->numberOfParents() : neuron_->numberOfChildren();
    // Parents get spare room since more of them are expected; children get just what is needed.
    const uint64_t want = isParents ? parentsCapacity(descriptor, n) : std::max(descriptor, n);
    uint64_t kept = 0;
    uint64_t unresolved =
        readListRecord(net_, rec, extent, {.pool = isParents ? &parents : &children, .capacity = want}, &kept);
    if (isParents) net_->countFailedParentsSwap(unresolved);
    else net_->countFailedChildrenSwap(unresolved);
    return true;
  }
  DendriformPool parents = emptyPool();
  DendriformPool children = emptyPool();

 private:
  NeuralNet* net_;
  RecordSource* source_;
  Neuron* neuron_;
  bool parentsOnly_;
};

class VerifyPass final : public RecordWalkHandler {
 public:
  VerifyPass(NeuralNet* net, RecordSource* source) : net_(net), source_(source) {}
  bool record(uint64_t offset, uint8_t code, const uint8_t*, uint64_t extent, uint64_t*) override {
    if (!isListCode(code)) return true;
    const uint8_t* rec = source_->bytes(offset, extent);
    if (!rec) return false;
    uint64_t kept = 0;
    // With an empty target no pool is filled, so the net stays unchanged and only the unresolved
    // entries are counted.
    errors += readListRecord(net_, rec, extent, {}, &kept);
    return true;
  }
  uint64_t errors = 0;

 private:
  NeuralNet* net_;
  RecordSource* source_;
};

}  // namespace

uint32_t NetFile::initNeurons(RecordSource* source) {
  if (source->length() < 2) {
    net_->countFailedInit();  // not even a header: not a net file
    return net_->header().topID;
  }
  smallParents_.clear();
  // Short parents lists are collected only for a read-only net; keepSmallParents uses them
  // afterwards.
  FirstPass pass(this, net_.get(), source, &created_, net_->readOnly() ? &smallParents_ : nullptr);
  bool clean = walkRecords(source, 0, source->length(), &pass);
  // A bad header has already been counted by the pass, so only other structural damage is added
  // here.
  if (!clean && !pass.failed()) net_->countFailedInit();
  // finish runs after a broken walk too, so the neurons met before the damage are kept.
  pass.finish(source->length());
  headerWithTopID_ = pass.headerWithTopID;
  swapPosition_ = pass.swapPosition;
  return net_->header().topID;
}

void NetFile::prepareSwapIn() {
  if (net_->version() < NetVersion102) return;
  // From version 102 the first pass took these counts from the file. The second pass adds up the
  // links again, so they must start at 0 or each would count twice.
  for (Neuron* n : created_) n->setIncomingFromFile(0);
}

uint32_t NetFile::initDendriforms(RecordSource* source, bool swapIn) {
  // The second walk is needed to load all lists, or for versions up to 101, where the file does
  // not store the counts. Otherwise the first pass already has them.
  if (!(swapIn || net_->version() <= NetVersion101) || source->length() < 2) return net_->header().topID;
  SecondPass pass(net_.get(), source, swapIn);
  pass.topID = net_->header().topID;
  walkRecords(source, 0, source->length(), &pass);
  pass.finish();
  net_->mutableHeader().topID = std::max(net_->header().topID, pass.topID);
  return net_->header().topID;
}

void NetFile::keepSmallParents(bool keep) {
  // The collected records are taken out and released in either case; keep only decides whether
  // they are installed.
  const std::vector<SmallParents> kept = std::exchange(smallParents_, {});
  if (!keep) return;
  for (const SmallParents& p : kept) {
    Neuron* n = p.neuron;
    // Lists that are already in memory may have changed since the load and must not be replaced by
    // the file's.
    if (!n->swappedOut() || n->parentsKept()) continue;
    DendriformPool parents = emptyPool();
    uint64_t count = 0;
    const uint64_t unresolved = readListRecord(
        net_.get(), p.record, p.length,
        {.pool = &parents, .capacity = parentsCapacity(n->numberOfParents(), listCount(p.record))}, &count);
    net_->countFailedParentsSwap(unresolved);
    n->restoreSwappedParents(n->joinAppendedParents(parents));
  }
}

void NetFile::finishLoad() {
  for (Neuron* n : created_) {
    // Relies on the final incoming counts, so it has to run after initDendriforms.
    if (n->numberOfIncomingDendriforms() > 0) continue;  // the links hold the load's reference
    if (n->numberOfParents() + n->numberOfChildren() > 0) {
      net_->keepLoadedRoot(n);  // a top container: the net keeps it
      continue;
    }
    // Nothing links to this neuron and it has no lists, so the load gives up its reference.
    n->release();
  }
  created_.clear();
}

uint64_t NetFile::verifyOnDiskWithSource(RecordSource* source) {
  if (source->length() < 2) return 0;
  VerifyPass pass(net_.get(), source);
  walkRecords(source, 0, source->length(), &pass);
  return pass.errors;
}

// Brings both lists of a neuron into memory. On false the neuron is still swapped out and its
// lists must not be taken for empty.
bool NetFile::swapInNeuron(Neuron* n) {
  if (!n->swappedOut()) return true;
  // The records end where the lists would start, so there is nothing to read. A load that met no
  // lists leaves the offset at 0; the whole block is then read, and the pass finds no list in it.
  if (n->dendriformOffset >= n->length) {
    n->restoreSwappedPools(n->joinAppendedParents(emptyPool()), emptyPool());
    return true;
  }
  if (!hasFile() || !net_) return false;
  IOBuffer* io = net_->ioBuffer();
  lockIOBuffer(io);
  uint64_t count = n->length - n->dendriformOffset;
  if (!growIOBuffer(io, count) || readAt(n->positionInFile() + n->dendriformOffset, io->buffer, count) != count) {
    unlockIOBuffer(io);
    return false;
  }
  // The source points into the IO buffer, so the buffer stays locked until the walk is over.
  auto source = mappedRecordSource(io->buffer, count);
  SwapInPass pass(net_.get(), source.get(), n);
  walkRecords(source.get(), 0, count, &pass);
  // Parents appended while the lists were on disk come after the file's.
  n->restoreSwappedPools(n->joinAppendedParents(pass.parents), pass.children);
  net_->countSwapIn();
  unlockIOBuffer(io);
  return true;
}

// Brings in only the parents and leaves the children on disk, with the neuron still swapped out
// for them.
bool NetFile::swapInParents(Neuron* n) {
  if (!n->swappedOut() || n->parentsKept()) return true;
  if (n->dendriformOffset >= n->length) {
    n->restoreSwappedParents(n->joinAppendedParents(emptyPool()));
    return true;
  }
  if (!hasFile() || !net_) return false;
  IOBuffer* io = net_->ioBuffer();
  lockIOBuffer(io);
  uint64_t count = n->length - n->dendriformOffset;
  const uint64_t at = n->positionInFile() + n->dendriformOffset;
  // The parents list comes first: a first read of a few KiB mostly holds
  // it whole, and the children after it (a field text's thousands of
  // words) are never read. Anything else reads the lists as a whole.
  const uint64_t probe = std::min<uint64_t>(count, ParentsProbeBytes);
  if (!growIOBuffer(io, probe) || readAt(at, io->buffer, probe) != probe) {
    unlockIOBuffer(io);
    return false;
  }
  uint64_t extent = 0;
  // The byte is compared with its flags in place, so a flagged record does not match and the lists
  // are read as a whole.
  const uint8_t first = io->buffer[0];
  if (probe >= 2 && io->buffer[1] != 0 && isParentsCode(first) && 2u + io->buffer[1] <= probe)
    extent = recordExtent(io->buffer, probe);
  if (extent != 0 && extent <= count) {
    // From here count covers the parents record alone. If it takes 49 of 12000 bytes, the probe
    // was enough; if it takes 10000, the 5904 bytes after the probe are read as well.
    count = extent;
    const uint64_t rest = count > probe ? count - probe : 0;
    if (rest && (!growIOBuffer(io, count) || readAt(at + probe, io->buffer + probe, rest) != rest)) {
      unlockIOBuffer(io);
      return false;
    }
  } else if (count > probe && (!growIOBuffer(io, count) || readAt(at, io->buffer, count) != count)) {
    unlockIOBuffer(io);
    return false;
  }
  auto source = mappedRecordSource(io->buffer, count);
  SwapInPass pass(net_.get(), source.get(), n, true);
  walkRecords(source.get(), 0, count, &pass);
  n->restoreSwappedParents(n->joinAppendedParents(pass.parents));
  net_->countSwapIn();
  unlockIOBuffer(io);
  return true;
}

// Searches all neurons one by one, so it is slow on a large net. Spare room counts as part of a
// block; an offset in the header or in freed space gives null. Position 0 marks a neuron that has
// no block yet.
Neuron* NetFile::neuronAtFilePosition(uint64_t offset) const {
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1;)
    for (Neuron* n = net_->firstNeuronOfType(type); n; n = n->nextNeuron())
      if (n->positionInFile() != 0 && n->positionInFile() <= offset && offset < n->positionInFile() + n->blockLength)
        return n;
  return nullptr;
}

// ---- whole-file rewrite -----------------------------------------------------------------------

namespace {

// Appends to a new file through a 2 MiB buffer; any failed write sticks.
class AppendingFile final : public RecordOutput {
 public:
  AppendingFile(int fd, uint64_t position, QString path) : fd_(fd), flushed_(position), path_(std::move(path)) {
    buffer_.reserve(Capacity);
  }
  uint64_t write(const void* bytes, uint64_t n) override {
    if (failed_) return 0;
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    // The buffer is emptied before it would overflow, so a large write that bypasses it still
    // lands after the earlier bytes.
    if (buffer_.size() + n > Capacity && !flush()) return 0;
    if (n > Capacity) {
      if (!rawWrite(b, n)) return 0;
    } else {
      buffer_.insert(buffer_.end(), b, b + n);
    }
    return n;
  }
  bool flush() {
    if (failed_) return false;
    if (buffer_.empty()) return true;
    bool ok = rawWrite(buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }
  // Counts buffered bytes too, so writeToFile can note a block's position before the block reaches
  // the file.
  uint64_t position() const { return flushed_ + buffer_.size(); }

 private:
  static constexpr uint64_t Capacity = 0x200000;
  bool rawWrite(const uint8_t* b, uint64_t n) {
    if (shouldFailFileOperation(FileOperation::Write, path_)) return fail();
    for (uint64_t done = 0; done < n;) {
      ssize_t w = ::pwrite(fd_, b + done, n - done, off_t(flushed_ + done));
      if (w <= 0) return fail();
      done += uint64_t(w);
    }
    // Moves on only when all n bytes are written.
    flushed_ += n;
    return true;
  }
  bool fail() {
    failed_ = true;
    return false;
  }
  int fd_;
  uint64_t flushed_;
  QString path_;
  std::vector<uint8_t> buffer_;
  bool failed_ = false;
};

}  // namespace

// Creates the file, or empties an existing one, and writes just the header.
bool NetFile::writeHeaderToFile(const QString& path) {
  if (shouldFailFileOperation(FileOperation::Write, path)) return false;
  struct stat folder;
  mode_t mode = 0644;
  if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) == 0)
    mode = folder.st_mode & 0666;
  int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return false;
  uint8_t header[22];
  bool withTopID = net_->version() >= NetVersion102;
  uint64_t n = writeNetHeaderRecord(net_->header(), withTopID, header);
  bool ok = ::write(fd, header, n) == ssize_t(n);
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// Writes all neurons one after another to a new file, without the gaps of the old one. With
// options.set the net then switches to that file; the new positions are collected in placements
// and applied only after everything is synced, so a failed rewrite leaves the neurons describing
// their old file.
bool NetFile::writeToFile(const QString& path, const NetFileWriteOptions& options) {
  const bool set = options.set, update = options.update, tempIDs = options.tempIDs;
  services::createPathToFile(path);
  IOBuffer* io = net_->ioBuffer();
  // A locked IO buffer means another operation is using it, and the copy loop would overwrite its
  // contents.
  if (io->locked || !writeHeaderToFile(path)) return false;
  int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  // Must equal the size of the header that writeHeaderToFile has just written, with or without the
  // top ID.
  uint64_t start = net_->version() >= NetVersion102 ? 22 : 18;
  AppendingFile out(fd, start, path);
  if (!growIOBuffer(io, 0x80000)) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return false;
  }
  struct Placement {
    Neuron* neuron;
    uint64_t position, length, dendriformOffset, atomicOffset, room;
  };
  static const uint8_t zeros[4096] = {};
  // Room after a word's block: zeros, or an erased span when it is large.
  auto writeRoom = [&](const Neuron* n, uint64_t t) -> uint64_t {
    // Blocks without a value and blocks under 128 bytes get no extra room.
    if (options.wordRoomDivisor == 0 || !n->atomic() || t < 128) return 0;
    // With a divisor of 8, a block of 400 bytes gets 50 zeros, and one of 16000 gets 2000: a span
    // head holding 1992 and then 1992 zeros.
    const uint64_t room = t / options.wordRoomDivisor;
    if (room == 0) return 0;
    uint64_t done = 0;
    if (net_->version() >= NetVersion103 && room >= ErasedSpanMinimum) {
      uint8_t span[8] = {RecordErasedFlag, 6, 0, 0};
      putBigEndian32(span + 4, uint32_t(room - 8));
      // 0 is a valid answer for no room, so a failed write is reported as UINT64_MAX.
      if (out.write(span, 8) != 8) return UINT64_MAX;
      done = 8;
    }
    while (done < room) {
      const uint64_t k = std::min<uint64_t>(room - done, sizeof zeros);
      if (out.write(zeros, k) != k) return UINT64_MAX;
      done += k;
    }
    return room;
  };
  std::vector<Placement> placements;
  bool ok = true;
  const uint64_t version = net_->version();
  for (uint64_t type = NeuralNet::numberOfAtomicTypes(); type-- > 1 && ok;) {
    for (Neuron* n = net_->firstNeuronOfType(type); n && ok; n = n->nextNeuron()) {
      uint64_t position = out.position();
      uint64_t t, m, o;
      if (!update && !tempIDs && (n->flags() & 0x6300) == NeuronSwappedOut) {
        // Unchanged and not in memory: the records are copied as they are.
        t = n->length;
        m = n->dendriformOffset;
        uint64_t atomicAt = n->atomic() ? n->atomic()->positionInFile() : 0;
        // The value's offset in the block is kept relative, so that it can be added to the block's
        // new position.
        o = atomicAt >= n->positionInFile() && n->atomic() ? atomicAt - n->positionInFile() : 0;
        lockIOBuffer(io);
        for (uint64_t done = 0; done < t && ok;) {
          // Copied in pieces no larger than the IO buffer, so a block of any length needs no extra
          // memory.
          uint64_t k = std::min<uint64_t>(t - done, getIOBufferSize(io));
          if (readAt(n->positionInFile() + done, io->buffer, k) != k || out.write(io->buffer, k) != k) {
            ORVIX_DEBUG_ASSERT(!"copyBytesToFile(_file,neuronPos,fileSize,file,buffer,getIOBufferSize(&_ioBuffer))");
            ok = false;
          }
          done += k;
        }
        unlockIOBuffer(io);
      } else {
        if (n->swappedOut() && !swapInNeuron(n)) {
          ok = false;  // its lists would be lost
          break;
        }
        uint32_t ownID = n->ID();
        // The neuron carries its temporary ID only while it is encoded; each way out below puts
        // its own ID back.
        if (tempIDs) n->setID(n->temporary.neuronID);
        uint64_t head = 0;
        t = blockSizeOfNeuron(n, version, &head);
        lockIOBuffer(io);
        if (!growIOBuffer(io, t)) {
          unlockIOBuffer(io);
          n->setID(ownID);
          ok = false;
          break;
        }
        o = n->writeNeuronRecordTo(io->buffer, 0);
        m = o + (n->atomic() ? n->atomic()->copyPersistentDataTo(io->buffer + o, 0) : 0);
        uint64_t total = m + writeDendriformRecords(n, io->buffer + m, 0, tempIDs);
        n->setID(ownID);
        // A size that differs from the estimate means the offsets noted for this block would be
        // wrong, so the rewrite fails.
        if (total != t || out.write(io->buffer, total) != total) {
          ORVIX_DEBUG_ASSERT(!"appendBytes(file,buffer,fileSize)==fileSize");
          ok = false;
        }
        unlockIOBuffer(io);
      }
      const uint64_t room = ok ? writeRoom(n, t) : 0;
      if (room == UINT64_MAX) ok = false;
      if (set) placements.push_back({n, position, t, m, o, room == UINT64_MAX ? 0 : room});
    }
  }
  freeIOBuffer(io);
  ok = out.flush() && ok;
  // The data must be on disk before the net drops its ties to the old file.
  if (ok && (shouldFailFileOperation(FileOperation::Sync, path) || ::fsync(fd) != 0)) ok = false;
  ::flock(fd, LOCK_UN);
  // The descriptor and its lock go before openFileLocked asks for a lock of its own, which would
  // otherwise conflict with this one.
  ok = ::close(fd) == 0 && ok;
  if (!ok) return false;
  // The new file is only a copy in this case; positions, queue and open file stay as they are.
  if (!set) {
    net_->didWrite();
    return true;
  }
  // The new file is complete: the net moves over to it.
  for (const Placement& p : placements) {
    Neuron* n = p.neuron;
    n->setPositionInFile(p.position);
    n->length = uint32_t(p.length);
    // Extra room becomes part of the block, so writeNeuronBlock can let the neuron grow into it.
    n->blockLength = uint32_t(p.length + p.room);
    n->dendriformOffset = uint32_t(p.dendriformOffset);
    n->setRawFlags(n->flags() & 0x9eff);
    if (n->atomic()) n->atomic()->setPositionInFile(p.position + p.atomicOffset);
  }
  if (openFileLocked(path, true)) {
    swapPosition_ = size();
  } else {
    // Without a lock on the new file the net can no longer be written, so it turns read-only.
    net_->setReadOnly(true);
  }
  // The queued positions belong to the old file; reusing them would overwrite live blocks in the
  // new one.
  if (queue_) queue_->clear();
  net_->resetSwapFailures();
  net_->setDeletedSpace(0);
  headerWithTopID_ = version >= NetVersion102;
  net_->didWrite();
  return true;
}

}  // namespace orvix::storage
