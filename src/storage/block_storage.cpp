/*
 * Keeps a file as a chain of blocks, each made of a header with four big-endian numbers (marker,
 * payload length, slack length, checksum), the payload and padding called slack. A payload length
 * of zero marks a deleted block, which a walk steps over. Reading runs from `position_` through
 * nextStoredBlock, which checks length and checksum, to mutableCopyOfNextAvailableBlock, which
 * inflates. Updating writes in place, while appending collects bytes in `pending_` until they are
 * flushed, with `position_` already counting them. optimizeLastBlock depends on the position and
 * length left by the latest walk.
 */
#include "storage/block_storage.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/assertions.h"
#include "platform/byte_order.h"
#include "platform/log.h"
#include "services/file_manager_extensions.h"
#include "storage/data_compression.h"
#include "storage/file_faults.h"
#include "text/crc32.h"

namespace orvix::storage {

namespace {

// The legacy marker is accepted when reading, though new blocks get one of the other two. Any
// other value counts as damage.
bool isKnownMarker(uint32_t marker) {
  return marker == kBlockMarkerPlain || marker == kBlockMarkerDeflated || marker == kBlockMarkerLegacy;
}

// Fills 16 bytes at `h`. The checksum passed in covers the payload as stored, so deflated bytes
// for a deflated block, and leaves out the slack.
void putHeader(uint8_t* h, uint32_t marker, uint32_t length, uint32_t slack, uint32_t checksum) {
  putBigEndian32(h, marker);
  putBigEndian32(h + 4, length);
  putBigEndian32(h + 8, slack);
  putBigEndian32(h + 12, checksum);
}

// Opens the file with the mode's flags and takes the lock without waiting;
// on failure `*error` is the reason (EWOULDBLOCK: another holds the lock).
int openFile(const QString& path, int flags, int lockOperation, bool bypassCache, int* error) {
  *error = 0;
  if (path.isEmpty()) {
    *error = ENOENT;
    return -1;
  }
  const QByteArray native = QFile::encodeName(path);
  const int fd = ::open(native.constData(), flags | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  if (bypassCache) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  // LOCK_NB makes a conflicting lock fail at once instead of blocking. The reason is saved before
  // close(), which may change errno.
  if (::flock(fd, lockOperation | LOCK_NB) != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

// The three factories return an object even when opening failed, so callers must ask isValid()
// before relying on it.
std::unique_ptr<BlockStorage> BlockStorage::blockStorageForReadingAtPath(const QString& path) {
  return std::make_unique<BlockStorage>(path, Mode::Reading);
}
std::unique_ptr<BlockStorage> BlockStorage::blockStorageForUpdatingAtPath(const QString& path) {
  return std::make_unique<BlockStorage>(path, Mode::Updating);
}
std::unique_ptr<BlockStorage> BlockStorage::blockStorageForAppendingAtPath(const QString& path) {
  return std::make_unique<BlockStorage>(path, Mode::Appending);
}

// Updating and appending create a missing file, reading does not. After a failure the path is
// cleared while `openError_` keeps the reason.
BlockStorage::BlockStorage(const QString& path, Mode mode) {
  path_ = path;
  open(mode, /*create=*/mode != Mode::Reading);
  if (!isValid()) path_.clear();
}

BlockStorage::~BlockStorage() { closeFile(); }

// Readers share the lock, whereas a writer needs the file for itself. No mode truncates existing
// content. `create` matters for updating alone, since appending creates in any case. The previous
// descriptor must be closed before this call, because `fd_` is overwritten.
bool BlockStorage::open(Mode mode, bool create) {
  int flags = 0;
  int lock = LOCK_EX;
  switch (mode) {
    case Mode::Reading:
      flags = O_RDONLY;
      lock = LOCK_SH;
      break;
    case Mode::Updating:
      flags = O_RDWR | (create ? O_CREAT : 0);
      break;
    case Mode::Appending:
      flags = O_WRONLY | O_APPEND | O_CREAT;
      break;
  }
  fd_ = openFile(path_, flags, lock, mode == Mode::Appending, &openError_);
  mode_ = mode;
  lastPosition_ = lastLength_ = 0;
  pending_.clear();
  position_ = 0;
  // O_APPEND sends each write to the end of the file, so `position_` has to start there to name
  // the offset at which a block really lands.
  if (fd_ >= 0 && mode == Mode::Appending) {
    struct stat st {};
    position_ = ::fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  }
  return fd_ >= 0;
}

// Zero passes the check and turns padding off, see slackFor().
void BlockStorage::setBlockSize(uint64_t blockSize) {
  ORVIX_DEBUG_ASSERT((blockSize % 128) == 0);
  blockSize_ = blockSize;
}

// Moves `position_` to the end as a side effect, so a walk must seek back before it reads on.
// Buffered bytes are flushed first, or they would be missing from the length.
uint64_t BlockStorage::lengthOfFile() {
  if (!isValid()) return 0;
  flushPending();
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return 0;
  position_ = static_cast<uint64_t>(st.st_size);
  return position_;
}

// An appending file cannot be repositioned: the call merely confirms that the offset is its end.
// The upper bound exists because off_t is signed.
bool BlockStorage::seekToFileOffset(uint64_t offset) {
  if (!isValid() || offset > static_cast<uint64_t>(INT64_MAX)) return false;
  if (mode_ == Mode::Appending) return offset == lengthOfFile();
  position_ = offset;
  return true;
}

// Delivers all the bytes or fails; reaching the end of the file early is a failure too. pread
// leaves the descriptor's own offset alone, so random reads do not disturb anything else.
bool BlockStorage::readBytes(uint64_t offset, void* out, uint64_t length) const {
  auto* p = static_cast<char*>(out);
  uint64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd_, p + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// Returns false so that callers can return its result directly. The error is passed in as a number
// because errno could change before it is logged.
bool BlockStorage::failWrite(const char* what, uint64_t offset, int error) {
  logError("Cannot %s at %lld in file %s: %s", what, static_cast<long long>(offset), qPrintable(path_),
           std::strerror(error));
  writeFailed_ = true;
  return false;
}

bool BlockStorage::flushPending() {
  if (pending_.isEmpty()) return true;
  const QByteArray bytes = std::exchange(pending_, QByteArray());
  // `position_` already includes the buffered bytes: with 1000 bytes in the file and 64 pending it
  // is 1064, and the write starts at 1000.
  const uint64_t at = position_ - static_cast<uint64_t>(bytes.size());
  if (shouldFailFileOperation(FileOperation::Write, path_)) return failWrite("write", at, EIO);
  uint64_t done = 0;
  while (done < static_cast<uint64_t>(bytes.size())) {
    const ssize_t n = ::write(fd_, bytes.constData() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failWrite("write", at + done, n < 0 ? errno : ENOSPC);
    done += static_cast<uint64_t>(n);
  }
  return true;
}

bool BlockStorage::writeBytes(uint64_t offset, const void* bytes, uint64_t length) {
  if (!isValid() || mode_ == Mode::Reading) return false;
  // When appending, the offset is ignored and success may mean just that the bytes are buffered.
  // An error can then surface in a later append, flush, sync or close.
  if (mode_ == Mode::Appending) {
    pending_.append(static_cast<const char*>(bytes), static_cast<qsizetype>(length));
    position_ += length;
    if (static_cast<uint64_t>(pending_.size()) >= bufferSize_ && !flushPending()) return false;
    return true;
  }
  if (shouldFailFileOperation(FileOperation::Write, path_)) return failWrite("write", offset, EIO);
  const auto* p = static_cast<const char*>(bytes);
  uint64_t done = 0;
  while (done < length) {
    const ssize_t n = ::pwrite(fd_, p + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failWrite("write", offset + done, errno);
    // A regular file writes short only when the disk is full (or a size
    // limit is reached): the rest would fail too, so the write fails here,
    // and no later byte lands behind bytes that never reached the file.
    if (static_cast<uint64_t>(n) < length - done) {
      logError("Cannot write %llu bytes at %lld in file %s: only %lld were written",
               static_cast<unsigned long long>(length - done), static_cast<long long>(offset + done),
               qPrintable(path_), static_cast<long long>(n));
      writeFailed_ = true;
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// End means that not a single byte was there. A header cut short or an unknown marker is Invalid.
// The two lengths are returned unchecked, so callers have to compare them with the file before
// using them.
BlockStorage::HeaderRead BlockStorage::readHeader(uint64_t offset, Header* header) const {
  uint8_t h[kBlockHeaderLength];
  uint64_t got = 0;
  while (got < kBlockHeaderLength) {
    const ssize_t n = ::pread(fd_, h + got, kBlockHeaderLength - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<uint64_t>(n);
  }
  if (got == 0) return HeaderRead::End;
  header->marker = getBigEndian32(h);
  if (got < kBlockHeaderLength || !isKnownMarker(header->marker)) {
    logError("Invalid header at %lld in file %s", static_cast<long long>(offset), qPrintable(path_));
    return HeaderRead::Invalid;
  }
  header->payloadLength = getBigEndian32(h + 4);
  header->slackLength = getBigEndian32(h + 8);
  header->checksum = getBigEndian32(h + 12);
  return HeaderRead::Ok;
}

// Both the end of the file and a stop at damage give nullopt; `stoppedOnError_` tells them apart.
// `*error` is set but not cleared, so one flag can collect damage over a whole walk. On success
// `position_` lies behind the block, after a stop it stays at the damage.
std::optional<QByteArray> BlockStorage::nextStoredBlock(bool* isDeflated, bool* error) {
  *isDeflated = false;
  stoppedOnError_ = false;
  if (!isValid() || mode_ == Mode::Appending) return std::nullopt;
  auto fail = [&] {
    stoppedOnError_ = true;
    if (error) *error = true;
    return std::nullopt;
  };
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail();
  uint64_t fileLength = static_cast<uint64_t>(st.st_size);
  // While mending, damage at `p` is set aside and reading goes on there.
  auto mend = [&](uint64_t p) {
    if (!mendsDamage_ || !mendDamageAt(p, fileLength)) return false;
    if (::fstat(fd_, &st) != 0) return false;
    // Mending may have cut the file, so the length used by the later checks is read again.
    fileLength = static_cast<uint64_t>(st.st_size);
    return true;
  };
  // Whether a block ending at `next` is followed by a header or the end.
  auto leadsOn = [&](uint64_t next) {
    if (next == fileLength) return true;
    uint8_t m[4];
    return next < fileLength && readBytes(next, m, 4) && isKnownMarker(getBigEndian32(m));
  };
  uint64_t p = position_;
  for (;;) {
    Header h;
    const HeaderRead read = readHeader(p, &h);
    if (read == HeaderRead::End) {
      // The position now lies behind the last block, which is where an append in updating mode
      // puts the next one.
      position_ = p;
      return std::nullopt;
    }
    if (read == HeaderRead::Invalid) {
      if (mend(p)) continue;
      position_ = p;
      return fail();
    }
    // Recorded before the payload is checked, because error messages and optimizeLastBlock refer
    // to it. With a 16 byte header, payload 100 and slack 12 the block spans 128 bytes.
    lastPosition_ = p;
    lastLength_ = kBlockHeaderLength + uint64_t(h.payloadLength) + h.slackLength;
    const uint64_t next = p + lastLength_;
    if (h.payloadLength == 0) {
      // A deleted block has no checksum to prove its header. While mending, its length is believed
      // only if it leads to another header or the end; a wrong one would jump over live blocks.
      if (mendsDamage_ && !leadsOn(next)) {
        if (mend(p)) continue;
        position_ = p;
        return fail();
      }
      p = next;
      continue;
    }
    // The length comes from the file: check it against the bytes that are
    // there before allocating anything.
    if (h.payloadLength > fileLength - std::min(fileLength, p + kBlockHeaderLength)) {
      logError("Truncated data at %lld in file %s", static_cast<long long>(p), qPrintable(path_));
      if (mend(p)) continue;
      position_ = p;
      return fail();
    }
    QByteArray payload(static_cast<qsizetype>(h.payloadLength), Qt::Uninitialized);
    if (!readBytes(p + kBlockHeaderLength, payload.data(), h.payloadLength)) {
      logError("Truncated data at %lld in file %s", static_cast<long long>(p), qPrintable(path_));
      if (mend(p)) continue;
      position_ = p;
      return fail();
    }
    if (text::CRC32(payload.constData(), h.payloadLength) != h.checksum) {
      logError("Invalid checksum at %lld in file %s", static_cast<long long>(p), qPrintable(path_));
      if (error) *error = true;
      // A bad checksum normally costs this block alone and the walk goes on behind it. If no
      // header follows, the length itself is suspect, and mending searches for the next whole
      // block instead.
      if (mendsDamage_ && !leadsOn(next)) {
        if (mend(p)) continue;
        position_ = p;
        return fail();
      }
      p = next;
      continue;
    }
    if (mendsDamage_ && next > fileLength) {
      // The last block's slack was cut: its zeros come back, so that a block
      // appended later starts where this one says the next one does.
      const bool refused = shouldFailFileOperation(FileOperation::Write, path_);
      if (refused || ::ftruncate(fd_, static_cast<off_t>(next)) != 0) {
        failWrite("restore the slack of the last block", p, refused ? EIO : errno);
        position_ = p;
        return fail();
      }
      mended_ = true;
    }
    position_ = next;
    *isDeflated = h.marker == kBlockMarkerDeflated;
    return payload;
  }
}

// Looks at every byte offset, since damage may have shifted what follows. A marker alone proves
// little, as payloads can contain the same four bytes, so a candidate counts only when its full
// payload matches its checksum.
std::optional<uint64_t> BlockStorage::nextWholeBlockFrom(uint64_t from, uint64_t fileLength) const {
  constexpr uint64_t Chunk = 1 << 20;
  QByteArray window;
  for (uint64_t at = from; at + kBlockHeaderLength <= fileLength; at += Chunk) {
    // Windows overlap by 3 bytes so that a marker across the border is found: one starting at
    // index 1048575, the last of a chunk, needs the bytes up to index 1048578.
    const uint64_t n = std::min<uint64_t>(Chunk + 3, fileLength - at);
    window.resize(static_cast<qsizetype>(n));
    if (!readBytes(at, window.data(), n)) return std::nullopt;
    const auto* b = reinterpret_cast<const uint8_t*>(window.constData());
    for (uint64_t i = 0; i + 4 <= n && i < Chunk; ++i) {
      const uint32_t marker = getBigEndian32(b + i);
      // Only the markers this program writes: "STST" is text.
      if (marker != kBlockMarkerPlain && marker != kBlockMarkerDeflated) continue;
      const uint64_t y = at + i;
      Header h;
      uint8_t head[kBlockHeaderLength];
      if (y + kBlockHeaderLength > fileLength || !readBytes(y, head, kBlockHeaderLength)) continue;
      h.payloadLength = getBigEndian32(head + 4);
      h.checksum = getBigEndian32(head + 12);
      // Deleted blocks are passed over here because they carry no payload to verify. The
      // subtraction cannot wrap, as the header was just found to fit in the file.
      if (h.payloadLength == 0 || h.payloadLength > fileLength - y - kBlockHeaderLength) continue;
      QByteArray payload(static_cast<qsizetype>(h.payloadLength), Qt::Uninitialized);
      if (!readBytes(y + kBlockHeaderLength, payload.data(), h.payloadLength)) continue;
      if (text::CRC32(payload.constData(), h.payloadLength) == h.checksum) return y;
    }
  }
  return std::nullopt;
}

// Covers the range with headers of empty blocks whose slack spans the rest, so a walk steps over
// it. The old bytes behind those headers stay. The range must have room for at least one header.
bool BlockStorage::markRangeDeleted(uint64_t from, uint64_t to) {
  if (!isValid() || mode_ != Mode::Updating || to < from + kBlockHeaderLength) return false;
  while (from < to) {
    // A deleted block holds at most 4 GiB; a longer range takes several,
    // none shorter than a header.
    const uint64_t piece = to - from > 0xFFFFFFFFULL ? 0x80000000ULL : to - from;
    uint8_t h[kBlockHeaderLength];
    putHeader(h, kBlockMarkerPlain, 0, static_cast<uint32_t>(piece - kBlockHeaderLength), 0);
    if (!writeBytes(from, h, kBlockHeaderLength)) return false;
    mended_ = true;
    from += piece;
  }
  return true;
}

// True means that the walk can read again at the same offset: it finds either a deleted block
// leading to the next whole one, or the new end of the file.
bool BlockStorage::mendDamageAt(uint64_t offset, uint64_t fileLength) {
  if (mode_ != Mode::Updating) return false;
  // The search starts one header further on, so the gap before the block found has room for the
  // header that markRangeDeleted writes.
  if (const std::optional<uint64_t> next = nextWholeBlockFrom(offset + kBlockHeaderLength, fileLength)) {
    logError("Damaged bytes at %lld to %lld in file %s are set aside as deleted blocks", static_cast<long long>(offset),
             static_cast<long long>(*next), qPrintable(path_));
    return markRangeDeleted(offset, *next);
  }
  logError("Damaged bytes from %lld to the end of file %s are cut off", static_cast<long long>(offset),
           qPrintable(path_));
  if (shouldFailFileOperation(FileOperation::Write, path_)) return failWrite("cut the file", offset, EIO);
  if (::ftruncate(fd_, static_cast<off_t>(offset)) != 0) return failWrite("cut the file", offset, errno);
  mended_ = true;
  return true;
}

std::optional<QByteArray> BlockStorage::mutableCopyOfNextAvailableBlockMendingDamage(QByteArray* deflated,
                                                                                   bool* mended) {
  // The flag is set for this one call, so ordinary walks leave the file unchanged. In other modes
  // this reads like the plain method. `*mended` reports whether the file was altered, including
  // restored slack.
  mendsDamage_ = mode_ == Mode::Updating;
  mended_ = false;
  std::optional<QByteArray> block = mutableCopyOfNextAvailableBlock(deflated);
  mendsDamage_ = false;
  if (mended) *mended = mended_;
  return block;
}

// Reads one block without moving `position_`, so a running walk is not disturbed. The payload
// comes back as stored; the caller inflates it when `*isDeflated` is set. Deleted blocks give
// nullopt.
std::optional<QByteArray> BlockStorage::storedBlockAt(uint64_t offset, uint64_t fileLength, bool* isDeflated) const {
  *isDeflated = false;
  if (!isValid() || mode_ == Mode::Appending) return std::nullopt;
  Header h;
  if (readHeader(offset, &h) != HeaderRead::Ok || h.payloadLength == 0) return std::nullopt;
  if (h.payloadLength > fileLength - std::min(fileLength, offset + kBlockHeaderLength)) {
    logError("Truncated data at %lld in file %s", static_cast<long long>(offset), qPrintable(path_));
    return std::nullopt;
  }
  QByteArray payload(static_cast<qsizetype>(h.payloadLength), Qt::Uninitialized);
  if (!readBytes(offset + kBlockHeaderLength, payload.data(), h.payloadLength)) {
    logError("Truncated data at %lld in file %s", static_cast<long long>(offset), qPrintable(path_));
    return std::nullopt;
  }
  if (text::CRC32(payload.constData(), h.payloadLength) != h.checksum) {
    logError("Invalid checksum at %lld in file %s", static_cast<long long>(offset), qPrintable(path_));
    return std::nullopt;
  }
  *isDeflated = h.marker == kBlockMarkerDeflated;
  return payload;
}

std::optional<QByteArray> BlockStorage::mutableCopyOfNextAvailableBlock(QByteArray* deflated, bool* error) {
  if (deflated) deflated->clear();
  for (;;) {
    bool isDeflated = false;
    std::optional<QByteArray> payload = nextStoredBlock(&isDeflated, error);
    // A plain block returns with `deflated` still empty, which is how optimizeToPath tells the two
    // kinds apart.
    if (!payload || !isDeflated) return payload;
    std::optional<QByteArray> inflated = dataByInflatingData(*payload);
    if (!inflated) {
      // Unreadable compressed data costs only this block, like a bad checksum.
      logError("Invalid compressed data at %lld in file %s", static_cast<long long>(lastPosition_),
               qPrintable(path_));
      if (error) *error = true;
      // `position_` already lies behind the bad block, so the loop continues with the following
      // one.
      continue;
    }
    if (deflated) *deflated = *payload;
    return inflated;
  }
}

// The handler returns true to stop. The walk starts at the beginning and leaves `position_` behind
// the last block read.
void BlockStorage::enumerateBlocksUsingHandler(const std::function<bool(const QByteArray&)>& handler) {
  if (!isValid() || !handler || !seekToFileOffset(0)) return;
  while (std::optional<QByteArray> block = mutableCopyOfNextAvailableBlock()) {
    if (handler(*block)) break;
  }
}

uint64_t BlockStorage::slackFor(uint64_t payloadLength) const {
  if (blockSize_ == 0) return 0;
  // With block size 128 and a 16 byte header, a payload of 100 gives 116 and needs 12 bytes of
  // slack. A payload of 112 fills 128 exactly; the outer modulo then turns 128 into 0.
  return (blockSize_ - (payloadLength + kBlockHeaderLength) % blockSize_) % blockSize_;
}

QByteArray BlockStorage::blockForWriting(const QByteArray& data, uint32_t* marker) const {
  *marker = kBlockMarkerPlain;
  if (compressed_ && !data.isEmpty()) {
    std::optional<QByteArray> packed = dataByDeflatingData(data, 1);
    // The deflated form is used only when strictly smaller. Otherwise the data is stored plain,
    // which also spares inflating it on reading.
    if (packed && packed->size() < data.size()) {
      *marker = kBlockMarkerDeflated;
      return *packed;
    }
  }
  return data;
}

bool BlockStorage::appendBlockWithMarker(const QByteArray& bytes, uint32_t marker) {
  // An empty payload is refused because length zero marks a deleted block, and the header has 32
  // bits for the length.
  if (!isValid() || bytes.isEmpty() || static_cast<uint64_t>(bytes.size()) > 0xFFFFFFFFULL) return false;
  const uint64_t length = static_cast<uint64_t>(bytes.size());
  const uint64_t slack = slackFor(length);
  QByteArray block(static_cast<qsizetype>(kBlockHeaderLength + length + slack), '\0');
  auto* h = reinterpret_cast<uint8_t*>(block.data());
  putHeader(h, marker, static_cast<uint32_t>(length), static_cast<uint32_t>(slack),
            text::CRC32(bytes.constData(), length));
  std::memcpy(block.data() + kBlockHeaderLength, bytes.constData(), length);
  const uint64_t at = position_;
  struct stat st {};
  // Determined before writing: only a block placed at the end may be undone by cutting the file,
  // since anywhere else the cut would take existing blocks with it.
  const bool atEnd = mode_ == Mode::Updating && ::fstat(fd_, &st) == 0 && at >= static_cast<uint64_t>(st.st_size);
  if (!writeBytes(at, block.constData(), static_cast<uint64_t>(block.size()))) {
    // A block written in part would hide every block appended after it
    // from a walk (its length leads into them): the file is cut back.
    if (atEnd && ::ftruncate(fd_, st.st_size) != 0)
      failWrite("cut off a block written in part", static_cast<uint64_t>(st.st_size), errno);
    return false;
  }
  // In appending mode writeBytes has already advanced the position; adding the size here again
  // would count the block twice.
  if (mode_ != Mode::Appending) position_ = at + static_cast<uint64_t>(block.size());
  return true;
}

bool BlockStorage::appendBlock(const QByteArray& data) {
  uint32_t marker = 0;
  const QByteArray bytes = blockForWriting(data, &marker);
  return appendBlockWithMarker(bytes, marker);
}

// The bytes must already be deflated. Nothing checks that here, and a walk later skips a block it
// cannot inflate.
bool BlockStorage::appendCompressedBlock(const QByteArray& deflated) {
  return appendBlockWithMarker(deflated, kBlockMarkerDeflated);
}

bool BlockStorage::appendUncompressedBlock(const QByteArray& data) {
  return appendBlockWithMarker(data, kBlockMarkerPlain);
}

// Replaces a block within its old extent, so the following block keeps its offset: payload 100
// with slack 12 becomes payload 80 with slack 32. Returns false when the new bytes do not fit, and
// the caller has to store them elsewhere. A deleted block can be refilled this way, its slack
// being the capacity.
bool BlockStorage::updateBlock(const QByteArray& data, uint64_t offset) {
  if (!isValid() || mode_ != Mode::Updating) return false;
  uint32_t marker = 0;
  const QByteArray bytes = blockForWriting(data, &marker);
  if (bytes.isEmpty()) return false;
  Header old;
  if (readHeader(offset, &old) != HeaderRead::Ok) return false;
  const uint64_t capacity = uint64_t(old.payloadLength) + old.slackLength;
  const uint64_t length = static_cast<uint64_t>(bytes.size());
  if (length > capacity || capacity - length > 0xFFFFFFFFULL) return false;
  QByteArray block(static_cast<qsizetype>(kBlockHeaderLength + length), Qt::Uninitialized);
  putHeader(reinterpret_cast<uint8_t*>(block.data()), marker, static_cast<uint32_t>(length),
            static_cast<uint32_t>(capacity - length), text::CRC32(bytes.constData(), length));
  std::memcpy(block.data() + kBlockHeaderLength, bytes.constData(), length);
  return writeBytes(offset, block.constData(), static_cast<uint64_t>(block.size()));
}

// Rewrites just the header and turns the whole payload into slack; the old bytes remain in the
// file. Deleting a deleted block succeeds without a write.
bool BlockStorage::deleteBlockAtFileOffset(uint64_t offset) {
  if (!isValid() || mode_ != Mode::Updating) return false;
  Header old;
  if (readHeader(offset, &old) != HeaderRead::Ok) return false;
  if (old.payloadLength == 0) return true;
  const uint64_t capacity = uint64_t(old.payloadLength) + old.slackLength;
  if (capacity > 0xFFFFFFFFULL) return false;
  uint8_t h[kBlockHeaderLength];
  putHeader(h, kBlockMarkerPlain, 0, static_cast<uint32_t>(capacity), 0);
  return writeBytes(offset, h, kBlockHeaderLength);
}

// Writes zeros in pieces of at most 2048 bytes: 5000 bytes become 2048, 2048 and 904. A length of
// zero succeeds at once.
bool BlockStorage::wipeOutBlock(uint64_t offset, uint64_t length) {
  static const char zeros[2048] = {};
  while (length > 0) {
    const uint64_t n = std::min<uint64_t>(length, sizeof zeros);
    if (!writeBytes(offset, zeros, n)) return false;
    offset += n;
    length -= n;
  }
  return true;
}

// Compacts in place by rewriting the block last read at a lower offset or in a smaller size.
// `data` must be that block's content, since its extent comes from the latest walk. `*nextOffset`
// tells where the next block may go: behind the new copy, or at the old end when nothing was
// moved.
bool BlockStorage::optimizeLastBlock(const QByteArray& data, const QByteArray* deflated, uint64_t target,
                                     uint64_t* nextOffset) {
  const uint64_t oldEnd = lastPosition_ + lastLength_;
  auto fail = [&] {
    if (nextOffset) *nextOffset = oldEnd;
    return false;
  };
  if (!isValid() || mode_ != Mode::Updating) return fail();
  QByteArray bytes;
  uint32_t marker = kBlockMarkerPlain;
  if (deflated && !deflated->isEmpty() && compressed_) {
    bytes = *deflated;
    marker = kBlockMarkerDeflated;
  } else {
    bytes = blockForWriting(data, &marker);
  }
  if (bytes.isEmpty()) return fail();
  const uint64_t length = static_cast<uint64_t>(bytes.size());
  const uint64_t slack = slackFor(length);
  const uint64_t size = kBlockHeaderLength + length + slack;
  const bool movesDown = target < lastPosition_;
  const bool shrinksInPlace = target == lastPosition_ && size < lastLength_;
  // The new copy must end no later than the old block, or it would overwrite blocks not yet read.
  // A block at 512 with 256 bytes ends at 768; rewritten with 128 bytes at 384 it ends at 512.
  // Bytes from there to 768 get no header here, so the caller must reuse or cut them.
  if (!(movesDown || shrinksInPlace) || target + size > oldEnd) return fail();
  if (nextOffset) *nextOffset = target + size;
  QByteArray block(static_cast<qsizetype>(kBlockHeaderLength + length), Qt::Uninitialized);
  putHeader(reinterpret_cast<uint8_t*>(block.data()), marker, static_cast<uint32_t>(length),
            static_cast<uint32_t>(slack), text::CRC32(bytes.constData(), length));
  std::memcpy(block.data() + kBlockHeaderLength, bytes.constData(), length);
  // Copies may overlap, as the payload is held in memory. `position_` is untouched, so the walk
  // continues with the next old block.
  return writeBytes(target, block.constData(), static_cast<uint64_t>(block.size())) &&
         wipeOutBlock(target + kBlockHeaderLength + length, slack);
}

bool BlockStorage::truncateFileAtOffset(uint64_t length) {
  // Flushing comes first, or buffered bytes would land behind the cut afterwards. `position_` is
  // not adjusted; a caller that goes on writing has to set it.
  if (!isValid() || !flushPending()) return false;
  struct stat st {};
  if (::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) == length) return true;
  if (shouldFailFileOperation(FileOperation::Write, path_)) return failWrite("cut the file", length, EIO);
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return failWrite("cut the file", length, errno);
  return true;
}

// Copies the live blocks into another file, leaving deleted ones behind and computing the slack
// anew. The handler may leave out single blocks or cancel. With `skipErrors`, damaged blocks that
// were stepped over do not spoil the result, but a walk that stopped early does.
bool BlockStorage::optimizeToPath(const QString& path, bool skipErrors, BlockStorageIteration* handler) {
  if (path.isEmpty() || !isValid() || mode_ == Mode::Appending) return false;
  // Never copy a file onto itself: the same path, or another name of it.
  if (path == path_) return false;
  struct stat mine {}, theirs {};
  // A hard or symbolic link to this file shows the same device and inode. Emptying the target
  // would then empty the source.
  if (::fstat(fd_, &mine) == 0 && ::stat(QFile::encodeName(path).constData(), &theirs) == 0 &&
      mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino) {
    return false;
  }
  BlockStorage target(path, Mode::Appending);
  if (!target.isValid()) return false;
  target.setBufferSize(0x200000);
  if (!target.truncateFileAtOffset(0)) return false;
  // Opening for appending put the position at the old length of an existing target. After the cut
  // it must be zero, or offsets would be wrong.
  target.position_ = 0;
  target.setBlockSize(blockSize_);
  if (!seekToFileOffset(0)) return false;

  bool error = false;
  bool ok = true;
  QByteArray deflated;
  for (;;) {
    std::optional<QByteArray> block = mutableCopyOfNextAvailableBlock(&deflated, &error);
    if (!block) {
      // Reading that stopped at a damaged header or payload leaves the rest of
      // the file out of the copy: that is no success.
      if (stoppedOnError_) ok = false;
      break;
    }
    const bool copy = handler ? handler->storage(&target, *block, target.offsetInFile()) : true;
    // Bytes that are already deflated are copied as they are, which saves compressing them again.
    if (copy) {
      const bool written = (compressed_ && !deflated.isEmpty()) ? target.appendCompressedBlock(deflated)
                                                               : target.appendBlock(*block);
      if (!written) {
        ok = false;
        break;
      }
    }
    if (!skipErrors && error) {
      ok = false;
      break;
    }
    if (handler && handler->shouldCancelIterationOfStorage(this)) {
      ok = false;
      break;
    }
  }
  // Damage found on the way to the end yields no further block, so the loop leaves before its own
  // check and the flag is examined here.
  if (ok && !skipErrors && error) ok = false;
  if (ok && !target.synchronizeFile()) ok = false;
  if (!target.closeFile()) ok = false;
  return ok;
}

bool BlockStorage::backupToPath(const QString& path) {
  // Syncing first brings buffered blocks into the file, so the copy includes them.
  if (!isValid() || path.isEmpty() || !synchronizeFile()) return false;
  if (shouldFailFileOperation(FileOperation::Write, path)) return false;
  if (!services::copyPath(path_, path)) return false;
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The copy counts as a backup once it has reached the disk; a read-only descriptor is enough for
  // fsync.
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

bool BlockStorage::synchronizeFile() {
  if (!isValid()) return false;
  if (!flushPending()) return false;
  if (mode_ == Mode::Reading) return true;
  if (shouldFailFileOperation(FileOperation::Sync, path_)) return failWrite("sync", 0, EIO);
  const bool synced = ::fsync(fd_) == 0;
  // Saved at once, because later calls may overwrite errno before the failure is reported.
  const int error = errno;
  // Follows the fsync because the kernel drops only pages that are already written.
  if (mode_ == Mode::Appending) posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
  return synced || failWrite("sync", 0, error);
}

// Closing twice is harmless: the descriptor is reset even after an error, so the destructor does
// not close it again. `path_` is kept for the reopening methods below.
bool BlockStorage::closeFile() {
  if (!isValid()) return true;
  bool ok = flushPending();
  if (mode_ == Mode::Appending) posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
  ::flock(fd_, LOCK_UN);
  if (::close(fd_) != 0) ok = false;
  fd_ = -1;
  return ok;
}

// Switches the mode by closing and opening `path_` again, which resets the position to the start.
// The lock is released in between, so opening can fail if another holder takes it.
bool BlockStorage::openFileForReading() {
  if (!closeFile()) return false;
  return open(Mode::Reading, false);
}

// Unlike the constructor, this does not create a missing file.
bool BlockStorage::openFileForUpdating() {
  if (!closeFile()) return false;
  return open(Mode::Updating, false);
}

// Creates the file if it is gone, and continues at its end.
bool BlockStorage::openFileForAppending() {
  if (!closeFile()) return false;
  return open(Mode::Appending, true);
}

}  // namespace orvix::storage
