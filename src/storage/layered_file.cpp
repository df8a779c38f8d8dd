/*
 * Lets a file be read and changed while its own bytes stay as they are: changed chunks go into
 * numbered layer files beside it. Opening follows the chain down from the highest layer, checks
 * each layer against the base and merges their maps into one sorted list of pieces. A writable
 * open then adds a new top layer, or writes the file itself when it has no layers and no second
 * hard link. Reads take a chunk from the top, else from the pieces, else from the base, else as
 * zeros. The top's map and header are written at sync or close, and close also folds small layers
 * into it. A failed write sets a lasting flag that makes later writes and syncs refuse.
 */
#include "storage/layered_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/byte_order.h"
#include "platform/log.h"
#include "storage/file_faults.h"
#include "services/file_manager_extensions.h"
#include "storage/index_check.h"

namespace orvix::storage {

namespace {

constexpr char kMagic[4] = {'O', 'V', 'L', 'F'};
constexpr uint32_t kVersion = 1;
// The fields and their check end at byte 84; the rest is zero. On disk the header has a whole
// chunk to itself.
constexpr uint64_t kHeaderBytes = 88;
// Eight bytes of chunk number and four of slot number.
constexpr uint64_t kMapEntry = 12;
// Highest layer number; more digits than this are not a layer name.
constexpr uint64_t kMaxLayerNumber = 999999999;

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Loops because pread may return less than asked. A return of 0 means the end of the file and
// stops the loop, so a short file answers false, with the count in got for callers that can use a
// part.
bool preadAll(int fd, void* dst, uint64_t n, uint64_t offset, uint64_t* got = nullptr) {
  uint64_t done = 0;
  while (done < n) {
    const ssize_t r = ::pread(fd, static_cast<uint8_t*>(dst) + done, n - done, off_t(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    done += uint64_t(r);
  }
  if (got) *got = done;
  return done == n;
}

// Bytes written before a failure stay in the file. A return of 0 counts as failure, as the loop
// would otherwise not end.
bool pwriteAll(int fd, const void* src, uint64_t n, uint64_t offset) {
  uint64_t done = 0;
  while (done < n) {
    const ssize_t w = ::pwrite(fd, static_cast<const uint8_t*>(src) + done, n - done, off_t(offset + done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += uint64_t(w);
  }
  return true;
}

// "<name>.<n>" with n a decimal number from 1 on, without leading zeros.
uint32_t layerNumberOf(const QString& file, const QString& name) {
  // The answer 0 means "not a layer". The size test also guarantees at least one character after
  // the dot, which front() below needs. For the name "db", "db.12" gives 12, while "db.", "db.012"
  // and "db.x" give 0.
  if (file.size() <= name.size() + 1 || !file.startsWith(name) || file.at(name.size()) != u'.') return 0;
  const QStringView digits = QStringView(file).mid(name.size() + 1);
  if (digits.size() > 9 || digits.front() == u'0') return 0;
  uint64_t n = 0;
  for (QChar c : digits) {
    if (c < u'0' || c > u'9') return 0;
    n = n * 10 + uint64_t(c.unicode() - u'0');
  }
  return n <= kMaxLayerNumber ? uint32_t(n) : 0;
}

// The layer numbers beside `name` in the folder open at `dirfd`, ascending.
std::vector<uint32_t> listLayers(int dirfd, const QString& name) {
  std::vector<uint32_t> numbers;
  // closedir closes the descriptor it was given, so it gets a duplicate and the caller's stays
  // open. The two share one read position, which is why the listing rewinds first.
  const int fd = ::dup(dirfd);
  if (fd < 0) return numbers;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return numbers;
  }
  ::rewinddir(dir);
  while (const dirent* e = ::readdir(dir))
    if (const uint32_t n = layerNumberOf(QFile::decodeName(e->d_name), name)) numbers.push_back(n);
  ::closedir(dir);
  // Callers take the last number as the highest and search the list by bisection, so it has to be
  // sorted.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

int openFolder(const QString& folder) {
  return ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

QString layerName(const QString& name, uint32_t number) { return name + u'.' + QString::number(number); }

// CRC-32C of the first and of the last (up to) one chunk of the base: what
// a layer remembers of the file it was made over.
bool baseFingerprint(int fd, uint64_t size, uint32_t chunk, uint32_t* head, uint32_t* tail) {
  std::vector<uint8_t> bytes(chunk);
  uint8_t* buffer = bytes.data();
  // A base shorter than a chunk has the same bytes in both checks, and an empty one has checks
  // over no bytes. With 10 bytes and chunks of 4, the head covers bytes 0 to 3 and the tail 6 to
  // 9.
  const uint64_t n = std::min<uint64_t>(size, chunk);
  if (!preadAll(fd, buffer, n, 0)) return false;
  *head = indexCheckCrc(buffer, n);
  if (!preadAll(fd, buffer, n, size - n)) return false;
  *tail = indexCheckCrc(buffer, n);
  return true;
}

void syncFolder(int dirfd) {
  if (dirfd >= 0) ::fsync(dirfd);
}

}  // namespace

// One layer file: its header and its map, sorted by chunk.
struct LayeredFile::Layer {
  QString name;
  uint32_t number = 0;
  // 0 means the layer lies directly on the base.
  uint32_t belowNumber = 0;
  int fd = -1;
  // Size of the file as it read beneath this layer. Opening compares it with what the chain really
  // gives there.
  uint64_t belowSize = 0;
  // Bytes beneath the layer show only up to here. It drops when the file is cut and does not rise
  // again, so growing the file later can't bring old bytes back.
  uint64_t lowerLimit = 0;
  // Size of the whole file as read through this layer, not of the layer file.
  uint64_t size = 0;
  uint64_t slotCount = 0;
  // With the two checks below, this ties the layer to the base it was made over.
  uint64_t baseSize = 0;
  uint32_t baseHead = 0, baseTail = 0;
  uint32_t chunk = ChunkSize;  // bytes per chunk (and of the header area)
  std::vector<std::pair<uint64_t, uint64_t>> map;  // chunk, slot

  // The header area takes the first chunk, so with chunks of 4096 bytes slot 0 starts at 4096 and
  // slot 2 at 12288.
  uint64_t slotOffset(uint64_t slot) const { return uint64_t(chunk) * (1 + slot); }
  // The map follows the last slot, so its place moves whenever slotCount changes.
  uint64_t mapOffset() const { return slotOffset(slotCount); }
  uint64_t chunkBytes() const { return slotCount * chunk; }

  ~Layer() {
    if (fd >= 0) {
      ::flock(fd, LOCK_UN);
      ::close(fd);
    }
  }

  // Integers are big-endian. The buffer is cleared first so that the unused bytes 20 to 23, which
  // the check covers, have a fixed value.
  void encodeHeader(uint8_t* h, uint64_t mapEntries) const {
    std::memset(h, 0, kHeaderBytes);
    std::memcpy(h, kMagic, 4);
    putBigEndian32(h + 4, kVersion);
    putBigEndian32(h + 8, chunk);
    putBigEndian32(h + 12, number);
    putBigEndian32(h + 16, belowNumber);
    putBigEndian64(h + 24, belowSize);
    putBigEndian64(h + 32, lowerLimit);
    putBigEndian64(h + 40, size);
    putBigEndian64(h + 48, slotCount);
    putBigEndian64(h + 56, mapEntries);
    putBigEndian64(h + 64, baseSize);
    putBigEndian32(h + 72, baseHead);
    putBigEndian32(h + 76, baseTail);
    // Has to come last, as it covers the 80 bytes before it.
    putBigEndian32(h + 80, indexCheckCrc(h, 80));
  }

  // Reads and checks the header and the map; the reason when they do not
  // read cleanly.
  QString read(uint32_t expectedChunk) {
    uint8_t h[kHeaderBytes];
    struct stat st;
    if (::fstat(fd, &st) != 0) return QStringLiteral("%1 cannot be read: %2").arg(name, errnoText());
    if (!S_ISREG(st.st_mode)) return QStringLiteral("%1 is not a regular file").arg(name);
    const uint64_t fileSize = uint64_t(st.st_size);
    if (!preadAll(fd, h, kHeaderBytes, 0)) return QStringLiteral("%1 is cut short").arg(name);
    if (std::memcmp(h, kMagic, 4) != 0) return QStringLiteral("%1 is not an update layer").arg(name);
    // No field other than the magic is used before the check has passed.
    if (getBigEndian32(h + 80) != indexCheckCrc(h, 80))
      return QStringLiteral("the header of %1 fails its check").arg(name);
    if (getBigEndian32(h + 4) != kVersion)
      return QStringLiteral("%1 is of version %2").arg(name).arg(getBigEndian32(h + 4));
    // Any power of two from the smallest to the largest chunk size; every
    // layer of a chain has the chain's.
    chunk = getBigEndian32(h + 8);
    // A power of two has no bit in common with the number below it: 4096 & 4095 is 0, while 6144 &
    // 6143 is 4096. An expectedChunk of 0 accepts any permitted size and is used for the first
    // layer read.
    if (chunk < MinChunkSize || chunk > MaxChunkSize || (chunk & (chunk - 1)) != 0 || (expectedChunk != 0 && chunk != expectedChunk))
      return QStringLiteral("%1 has chunks of another size").arg(name);
    // The number was taken from the file name, so a layer that was renamed to another number is
    // refused.
    if (getBigEndian32(h + 12) != number) return QStringLiteral("%1 names another layer").arg(name);
    belowNumber = getBigEndian32(h + 16);
    belowSize = getBigEndian64(h + 24);
    lowerLimit = getBigEndian64(h + 32);
    size = getBigEndian64(h + 40);
    slotCount = getBigEndian64(h + 48);
    const uint64_t entries = getBigEndian64(h + 56);
    baseSize = getBigEndian64(h + 64);
    baseHead = getBigEndian32(h + 72);
    baseTail = getBigEndian32(h + 76);
    // Numbers must fall strictly from layer to layer, which is what makes the walk down the chain
    // end.
    if (belowNumber >= number) return QStringLiteral("%1 lies over a later layer").arg(name);
    if (lowerLimit > belowSize) return QStringLiteral("%1 shows more of the file below than it has").arg(name);
    // The order matters: slotCount is bounded by the file size before mapOffset() multiplies with
    // it, and entries by slotCount. The map buffer allocated next can therefore not be larger than
    // the file.
    if (slotCount > fileSize / chunk || entries > slotCount || fileSize < mapOffset() + kMapEntry * entries + 4)
      return QStringLiteral("%1 is cut short").arg(name);
    std::vector<uint8_t> bytes(kMapEntry * entries + 4);
    if (!preadAll(fd, bytes.data(), bytes.size(), mapOffset())) return QStringLiteral("%1 is cut short").arg(name);
    if (getBigEndian32(bytes.data() + kMapEntry * entries) != indexCheckCrc(bytes.data(), kMapEntry * entries))
      return QStringLiteral("the map of %1 fails its check").arg(name);
    map.reserve(entries);
    // Rounded up, so a last partial chunk counts: 10 bytes in chunks of 4 make 3.
    const uint64_t chunks = (size + chunk - 1) / chunk;
    std::vector<bool> used(slotCount, false);
    for (uint64_t i = 0; i < entries; ++i) {
      const uint8_t* e = bytes.data() + kMapEntry * i;
      // Inside this loop chunk is a chunk number and hides the member of the same name, which is a
      // size in bytes.
      const uint64_t chunk = getBigEndian64(e), slot = getBigEndian32(e + 8);
      // Chunk numbers must rise strictly and no slot may serve two chunks. The merge in openChain
      // and the bisection below rely on that order.
      if (chunk >= chunks || slot >= slotCount || used[slot] || (!map.empty() && chunk <= map.back().first))
        return QStringLiteral("the map of %1 is damaged").arg(name);
      used[slot] = true;
      map.emplace_back(chunk, slot);
    }
    // A cut inside a chunk hides the rest of it below: the layer holds
    // that chunk itself.
    if (lowerLimit < belowSize && lowerLimit % chunk != 0 &&
        !std::binary_search(map.begin(), map.end(), std::make_pair(lowerLimit / chunk, uint64_t(0)),
                            [](const auto& a, const auto& b) { return a.first < b.first; }))
      return QStringLiteral("the map of %1 is damaged").arg(name);
    return QString();
  }
};

LayeredFile::View::~View() {
  // One unmapping of the full length covers the base pages and the anonymous pages alike, as they
  // form one region.
  if (data_) ::munmap(data_, mapped_);
}

// Gives back the memory of untouched base pages, which are read from the file again when next
// used. Pages holding layer bytes or zeros must be kept, because dropping a private copy would
// bring the base's bytes back.
void LayeredFile::View::release(uint64_t from, uint64_t to) const {
  static const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  // The range shrinks inward to whole pages, so nothing outside it is dropped. With pages of 4096,
  // 5000 to 13000 becomes 8192 to 12288, a single page.
  from = (from + page - 1) / page * page;
  to = std::min(to, baseEnd_) / page * page;
  uint64_t run = from;  // the start of the current run of base pages
  for (uint64_t at = from; at < to; at += page) {
    const uint64_t index = at / page;
    // A view that maps the plain file has no copied_ entries, so all of its pages count as base
    // pages.
    if (index < copied_.size() && copied_[index]) {
      if (at > run) ::madvise(data_ + run, at - run, MADV_DONTNEED);
      run = at + page;
    }
  }
  if (to > run) ::madvise(data_ + run, to - run, MADV_DONTNEED);
}

LayeredFile::~LayeredFile() {
  // Finishes a writer that was not closed. The result is lost here, so callers who need to know
  // whether their changes were stored call close() themselves.
  if (top_ || (writable_ && inPlace_)) close();
  below_.clear();
  top_.reset();
  if (baseFd_ >= 0) {
    ::flock(baseFd_, LOCK_UN);
    ::close(baseFd_);
  }
  if (dirfd_ >= 0) ::close(dirfd_);
}

QStringList LayeredFile::layerPaths(const QString& path) {
  const QFileInfo info(path);
  QStringList paths;
  const int dirfd = openFolder(info.absolutePath());
  if (dirfd < 0) return paths;
  for (uint32_t n : listLayers(dirfd, info.fileName()))
    paths << info.absolutePath() + u'/' + layerName(info.fileName(), n);
  ::close(dirfd);
  return paths;
}

bool LayeredFile::hasLayers(const QString& path) { return !layerPaths(path).isEmpty(); }

// Adds the file sizes of the base and all open layers; one whose size can't be read counts as
// nothing.
uint64_t LayeredFile::bytesOnDisk() const {
  uint64_t total = 0;
  struct stat st;
  if (::fstat(baseFd_, &st) == 0) total += uint64_t(st.st_size);
  for (const auto& layer : below_)
    if (::fstat(layer->fd, &st) == 0) total += uint64_t(st.st_size);
  if (top_ && ::fstat(top_->fd, &st) == 0) total += uint64_t(st.st_size);
  return total;
}

uint64_t LayeredFile::layerOverhead() const {
  const uint64_t onDisk = bytesOnDisk();
  // The unsigned difference would wrap when the file reads longer than its parts, as after growing
  // it with a truncate, hence the test.
  return onDisk > size_ ? onDisk - size_ : 0;
}

bool LayeredFile::foldIntoBase(const QString& path) {
  // The layer name test needs a dot after the name, so this temporary name is never taken for a
  // layer. A leftover is removed first, because copyTo refuses an existing target.
  const QString whole = path + u'-';
  ::unlink(QFile::encodeName(whole).constData());
  if (!copyAsItReads(path, whole)) {
    ::unlink(QFile::encodeName(whole).constData());
    return false;
  }
  // The whole copy replaces the base in one rename; until the layers are
  // gone the chain no longer matches that base, so a stop in between leaves
  // a file that fails its open (the index folder is then built again).
  if (shouldFailFileOperation(FileOperation::Rename, path) ||
      ::rename(QFile::encodeName(whole).constData(), QFile::encodeName(path).constData()) != 0) {
    ::unlink(QFile::encodeName(whole).constData());
    return false;
  }
  // The layers go only after the rename has succeeded; before that they are still needed to read
  // the file.
  return removeLayers(path);
}

// A file with a second hard link needs layers for writing, since a change in place would show
// under its other names too. For reading, only existing layers matter.
bool LayeredFile::needsLayers(const QString& path, Mode mode) {
  if (hasLayers(path)) return true;
  if (mode != Mode::Writable) return false;
  struct stat st;
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_nlink > 1;
}

bool LayeredFile::removeLayers(const QString& path) {
  bool ok = true;
  for (const QString& layer : layerPaths(path)) {
    // One failure does not stop the loop, and a layer that is already gone counts as removed.
    if (shouldFailFileOperation(FileOperation::Remove, layer) ||
        (::unlink(QFile::encodeName(layer).constData()) != 0 && errno != ENOENT))
      ok = false;
  }
  const int dirfd = openFolder(QFileInfo(path).absolutePath());
  syncFolder(dirfd);
  if (dirfd >= 0) ::close(dirfd);
  return ok;
}

LayeredFile::Stamp LayeredFile::stampOf(const QString& path) {
  const QFileInfo info(path);
  Stamp s;
  const int dirfd = openFolder(info.absolutePath());
  if (dirfd < 0) return s;
  const std::vector<uint32_t> layers = listLayers(dirfd, info.fileName());
  // The highest layer alone stands for the whole chain, which saves opening and checking the rest.
  // Every writable open that changes a layered file leaves a new highest layer.
  const QString file = layers.empty() ? info.fileName() : layerName(info.fileName(), layers.back());
  const int fd = ::openat(dirfd, QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  ::close(dirfd);
  if (fd < 0) return s;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    s.seconds = int64_t(st.st_mtim.tv_sec);
    s.nanoseconds = uint32_t(st.st_mtim.tv_nsec);
    s.size = uint64_t(st.st_size);
    if (!layers.empty()) {
      uint8_t h[kHeaderBytes];
      s.layer = layers.back();
      // The stamp holds the size of the file as it reads, from the layer's header, not the layer
      // file's own. It is 0 when the header can't be read or fails its check.
      s.size = preadAll(fd, h, kHeaderBytes, 0) && std::memcmp(h, kMagic, 4) == 0 &&
                       getBigEndian32(h + 80) == indexCheckCrc(h, 80)
                   ? getBigEndian64(h + 40)
                   : 0;
    }
  }
  ::close(fd);
  return s;
}

std::unique_ptr<LayeredFile> LayeredFile::open(const QString& path, Mode mode, QString* why, uint32_t chunkSize) {
  std::unique_ptr<LayeredFile> file(new LayeredFile);
  if (chunkSize < MinChunkSize || chunkSize > MaxChunkSize || (chunkSize & (chunkSize - 1)) != 0) {
    if (why) *why = QStringLiteral("%1 bytes is no chunk size").arg(chunkSize);
    return nullptr;
  }
  // Only a wish at this point: openChain replaces it with the chain's own size when there are
  // layers.
  file->chunk_ = chunkSize;
  const QFileInfo info(path);
  file->path_ = path;
  file->folder_ = info.absolutePath();
  file->name_ = info.fileName();
  QString reason;
  // On failure the half-opened object is destroyed on return, which closes its descriptors and
  // drops its locks.
  if (!file->openChain(mode, &reason)) {
    if (why) *why = reason;
    return nullptr;
  }
  return file;
}

bool LayeredFile::openChain(Mode mode, QString* why) {
  dirfd_ = openFolder(folder_);
  if (dirfd_ < 0) {
    *why = QStringLiteral("%1 cannot be opened: %2").arg(folder_, errnoText());
    return false;
  }
  const std::vector<uint32_t> numbers = listLayers(dirfd_, name_);
  writable_ = mode == Mode::Writable;
  const QByteArray base = QFile::encodeName(name_);
  baseFd_ = ::openat(dirfd_, base.constData(), O_RDONLY | O_CLOEXEC);
  if (baseFd_ < 0) {
    *why = QStringLiteral("%1 cannot be opened: %2").arg(name_, errnoText());
    return false;
  }
  struct stat st;
  if (::fstat(baseFd_, &st) != 0 || !S_ISREG(st.st_mode)) {
    *why = QStringLiteral("%1 is not a regular file").arg(name_);
    return false;
  }
  baseSize_ = uint64_t(st.st_size);
  // Writing in place needs all three: a writable open, no layer files and no second name for the
  // file.
  inPlace_ = writable_ && numbers.empty() && st.st_nlink <= 1;
  if (inPlace_) {
    // Nothing shares the file: it is written as it is.
    ::close(baseFd_);
    // The lock is exclusive and does not wait, so opening fails while another open of the same
    // file holds a lock, even one in this process.
    baseFd_ = ::openat(dirfd_, base.constData(), O_RDWR | O_CLOEXEC);
    if (baseFd_ < 0 || ::flock(baseFd_, LOCK_EX | LOCK_NB) != 0) {
      *why = QStringLiteral("%1 cannot be opened for writing: %2").arg(name_, errnoText());
      return false;
    }
    // No part of the file is hidden, so every limit equals its size.
    size_ = baseLimit_ = belowSize_ = topLowerLimit_ = baseSize_;
    return true;
  }
  // A shared lock lets several layered opens of one base exist together while keeping out a writer
  // in place.
  if (::flock(baseFd_, LOCK_SH | LOCK_NB) != 0) {
    *why = QStringLiteral("%1 is locked").arg(name_);
    return false;
  }
  // The chain: from the highest layer down through the layer each names
  // beneath it. Layers it does not pass (left by a folding that ended
  // before their files were removed) are not read.
  std::vector<std::unique_ptr<Layer>> chain;
  // Starting at the highest number makes the newest state the one that is read. The loop ends at a
  // layer whose belowNumber is 0.
  for (uint32_t next = numbers.empty() ? 0 : numbers.back(); next != 0;) {
    if (!std::binary_search(numbers.begin(), numbers.end(), next)) {
      *why = QStringLiteral("%1 is missing").arg(layerName(name_, next));
      return false;
    }
    auto layer = std::make_unique<Layer>();
    layer->number = next;
    layer->name = layerName(name_, next);
    layer->fd = ::openat(dirfd_, QFile::encodeName(layer->name).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (layer->fd < 0) {
      *why = QStringLiteral("%1 cannot be opened: %2").arg(layer->name, errnoText());
      return false;
    }
    if (::flock(layer->fd, LOCK_SH | LOCK_NB) != 0) {
      *why = QStringLiteral("%1 is locked").arg(layer->name);
      return false;
    }
    // The first layer read sets the chunk size that all others must have.
    if (QString damage = layer->read(chain.empty() ? 0 : chain.front()->chunk); !damage.isEmpty()) {
      *why = damage;
      return false;
    }
    next = layer->belowNumber;
    chain.push_back(std::move(layer));
  }
  // The chain's chunk size holds for a new top layer too; a file without
  // layers gets the size asked for.
  if (!chain.empty()) chunk_ = chain.front()->chunk;
  // A plain file opened for reading has nothing to compare, so the two reads are saved. A writable
  // open needs the values for its new layer.
  if (!chain.empty() || writable_) {
    if (!baseFingerprint(baseFd_, baseSize_, chunk_, &baseHeadCrc_, &baseTailCrc_)) {
      *why = QStringLiteral("%1 cannot be read").arg(name_);
      return false;
    }
  }
  // A base that was replaced or changed in size makes the whole chain unusable, since the layers
  // hold only the differences from the old one.
  for (const auto& layer : chain)
    if (layer->baseSize != baseSize_ || layer->baseHead != baseHeadCrc_ || layer->baseTail != baseTailCrc_) {
      *why = QStringLiteral("%1 was made over another %2").arg(layer->name, name_);
      return false;
    }
  scratch_.resize(chunk_);
  std::reverse(chain.begin(), chain.end());
  // What each layer shows, lowest first: a layer hides everything beneath
  // it from its lower limit on, and its own chunks replace those beneath.
  std::vector<Piece> shown;
  uint64_t size = baseSize_;
  baseLimit_ = baseSize_;
  for (const auto& layer : chain) {
    // Each layer must start from exactly the size that the layers under it produce.
    if (layer->belowSize != size) {
      *why = QStringLiteral("%1 does not fit the file beneath it").arg(layer->name);
      return false;
    }
    baseLimit_ = std::min(baseLimit_, layer->lowerLimit);
    // Rounded up: with a lower limit of 10 and chunks of 4, hiding starts at chunk 3. Chunk 2 is
    // cut in the middle, and read() has made sure the layer holds that one itself.
    const uint64_t firstHidden = (layer->lowerLimit + chunk_ - 1) / chunk_;
    std::vector<Piece> next;
    next.reserve(shown.size() + layer->map.size());
    auto own = layer->map.begin();
    for (const Piece& p : shown) {
      // The pieces are sorted, so all that follow are hidden as well.
      if (p.chunk >= firstHidden) break;
      while (own != layer->map.end() && own->first < p.chunk) next.push_back({own->first, layer.get(), own->second}), ++own;
      // The piece beneath is dropped without advancing own; the layer's entry is added in the next
      // round or by the loop below.
      if (own != layer->map.end() && own->first == p.chunk) continue;
      next.push_back(p);
    }
    for (; own != layer->map.end(); ++own) next.push_back({own->first, layer.get(), own->second});
    shown.swap(next);
    size = layer->size;
  }
  pieces_ = std::move(shown);
  // The pieces point at the Layer objects. Moving the vector of owning pointers leaves those
  // objects where they are, so the pointers stay valid.
  below_ = std::move(chain);
  size_ = belowSize_ = topLowerLimit_ = size;
  return !writable_ || makeTopLayer(why);
}

bool LayeredFile::makeTopLayer(QString* why) {
  auto top = std::make_unique<Layer>();
  const std::vector<uint32_t> numbers = listLayers(dirfd_, name_);
  // Counts from the highest file present, even one that no chain passes, so an existing name is
  // not used again.
  top->number = numbers.empty() ? 1 : numbers.back() + 1;
  if (top->number > kMaxLayerNumber) {
    *why = QStringLiteral("%1 has no layer number left").arg(name_);
    return false;
  }
  top->name = layerName(name_, top->number);
  top->belowNumber = below_.empty() ? 0 : below_.back()->number;
  // At first the new layer shows everything beneath it and has no chunks of its own.
  top->belowSize = top->lowerLimit = top->size = size_;
  top->baseSize = baseSize_;
  top->baseHead = baseHeadCrc_;
  top->baseTail = baseTailCrc_;
  top->chunk = chunk_;
  const QString topPath = folder_ + u'/' + top->name;
  if (shouldFailFileOperation(FileOperation::Write, topPath)) {
    *why = QStringLiteral("%1 cannot be written").arg(top->name);
    return false;
  }
  // O_EXCL makes this fail when the name has appeared since the listing, instead of taking over
  // another writer's layer.
  top->fd = ::openat(dirfd_, QFile::encodeName(top->name).constData(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (top->fd < 0) {
    *why = QStringLiteral("%1 cannot be made: %2").arg(top->name, errnoText());
    return false;
  }
  if (::flock(top->fd, LOCK_EX | LOCK_NB) != 0) {
    *why = QStringLiteral("%1 is locked").arg(top->name);
    ::unlinkat(dirfd_, QFile::encodeName(top->name).constData(), 0);
    return false;
  }
  top_ = std::move(top);
  // The header and the map are written with the first sync: a layer that
  // gets no change is removed at close without a byte written.
  dirty_ = false;
  return true;
}

int LayeredFile::numberOfLayers() const { return int(below_.size()) + (top_ ? 1 : 0); }

// ---- reading ----

uint64_t LayeredFile::readBelow(uint64_t offset, uint8_t* dst, uint64_t n) const {
  // Beneath the top: the pieces of the layers, then the base, then zeros.
  const uint64_t limit = std::min(top_ ? topLowerLimit_ : size_, size_);
  // Everything starts as zeros, so the loop fills in only what exists and simply passes over gaps.
  // The answer is n, or 0 when a read failed.
  std::memset(dst, 0, n);
  uint64_t pos = offset;
  const uint64_t end = std::min(offset + n, limit);
  while (pos < end) {
    const uint64_t chunk = pos / chunk_;
    auto it = std::lower_bound(pieces_.begin(), pieces_.end(), chunk,
                               [](const Piece& p, uint64_t c) { return p.chunk < c; });
    if (it != pieces_.end() && it->chunk == chunk) {
      // The run of following chunks that lie one after the other in the
      // same layer file is read at once.
      auto last = it;
      while (std::next(last) != pieces_.end() && (last + 1)->chunk == last->chunk + 1 &&
             (last + 1)->layer == it->layer && (last + 1)->slot == last->slot + 1 && (last + 1)->chunk * chunk_ < end)
        ++last;
      const uint64_t within = pos % chunk_;
      const uint64_t k = std::min((last->chunk + 1) * chunk_, end) - pos;
      if (!preadAll(it->layer->fd, dst + (pos - offset), k, it->layer->slotOffset(it->slot) + within)) return 0;
      pos += k;
      continue;
    }
    // The base up to the next piece.
    const uint64_t runEnd = std::min(end, it == pieces_.end() ? end : it->chunk * chunk_);
    // The base shows only up to the lowest limit of any layer over it; the rest of the run keeps
    // its zeros.
    const uint64_t shown = std::min(baseLimit_, baseSize_);
    if (pos < shown) {
      const uint64_t k = std::min(runEnd, shown) - pos;
      if (!preadAll(baseFd_, dst + (pos - offset), k, pos)) return 0;
    }
    pos = runEnd;
  }
  return n;
}

bool LayeredFile::readBelowTop(uint64_t chunk, uint8_t* dst) const {
  return readBelow(chunk * chunk_, dst, chunk_) == chunk_;
}

uint64_t LayeredFile::readAt(uint64_t offset, void* dst, uint64_t n) const {
  // At or past the end there is nothing to read, and requests that cross it are shortened.
  // Otherwise the answer is the full shortened count, or 0 for a failed read through layers.
  if (offset >= size_) return 0;
  n = std::min(n, size_ - offset);
  uint8_t* out = static_cast<uint8_t*>(dst);
  if (inPlace_) {
    uint64_t got = 0;
    preadAll(baseFd_, out, n, offset, &got);
    if (got < n) std::memset(out + got, 0, n - got);
    return n;
  }
  if (!top_ || topChunks_.empty()) return readBelow(offset, out, n) == n ? n : 0;
  uint64_t pos = offset;
  const uint64_t end = offset + n;
  while (pos < end) {
    const uint64_t chunk = pos / chunk_, within = pos % chunk_;
    auto it = topChunks_.find(chunk);
    // A run of chunks of the top in consecutive slots, or of chunks the top
    // does not hold, is read at once.
    uint64_t next = chunk + 1;
    // Chunks 5, 6 and 7 in slots 2, 3 and 4 form one run and need one read; if 7 were in slot 9,
    // the run would stop after 6.
    for (; next * chunk_ < end; ++next) {
      const auto n = topChunks_.find(next);
      const bool inRun = it == topChunks_.end() ? n == topChunks_.end()
                                                : n != topChunks_.end() && n->second == it->second + (next - chunk);
      if (!inRun) break;
    }
    const uint64_t k = std::min(next * chunk_, end) - pos;
    if (it != topChunks_.end()) {
      if (!preadAll(top_->fd, out + (pos - offset), k, top_->slotOffset(it->second) + within)) return 0;
    } else if (readBelow(pos, out + (pos - offset), k) != k) {
      return 0;
    }
    pos += k;
  }
  return n;
}

// ---- writing ----

uint64_t LayeredFile::takeSlot() {
  // Slots freed by truncate are used before the layer file grows.
  if (!freeSlots_.empty()) {
    const uint64_t slot = freeSlots_.back();
    freeSlots_.pop_back();
    return slot;
  }
  return top_->slotCount++;
}

// The range may reach over several slots, since consecutive slots lie next to each other in the
// file. Any failure here sets failed_, after which neither writes nor syncs are accepted.
bool LayeredFile::writeSlot(uint64_t slot, uint64_t within, const void* src, uint64_t n) {
  if (!pwriteAll(top_->fd, src, n, top_->slotOffset(slot) + within)) {
    logError("Failed to write %s (%s).", qPrintable(folder_ + u'/' + top_->name), std::strerror(errno));
    failed_ = true;
    return false;
  }
  return true;
}

// May start past the end of the file; the gap then reads as zeros. In place it is a plain write,
// otherwise each changed chunk gets a slot in the top.
bool LayeredFile::writeAt(uint64_t offset, const void* src, uint64_t n) {
  if (!writable_ || failed_) return false;
  // Writing nothing succeeds and does not extend the file, whatever the offset.
  if (n == 0) return true;
  const QString target = top_ ? folder_ + u'/' + top_->name : path_;
  if (shouldFailFileOperation(FileOperation::Write, target)) {
    failed_ = true;
    return false;
  }
  const uint8_t* in = static_cast<const uint8_t*>(src);
  dirty_ = true;
  if (inPlace_) {
    if (!pwriteAll(baseFd_, in, n, offset)) {
      logError("Failed to write %s (%s).", qPrintable(path_), std::strerror(errno));
      failed_ = true;
      return false;
    }
    size_ = std::max(size_, offset + n);
    return true;
  }
  // A window of chunks at a time: what lies beneath the top for the window
  // is read in one pass (one read for a run of the base), and chunks that
  // change and get consecutive new slots go out in one write.
  constexpr uint64_t kWindowChunks = 256;
  const uint64_t end = offset + n;
  // From here on nothing beneath the top shows, so a new chunk starts as zeros.
  const uint64_t shownEnd = std::min(topLowerLimit_, size_);
  for (uint64_t first = offset / chunk_; first * chunk_ < end; first += kWindowChunks) {
    // With chunks of 4, an offset of 6 and 5 bytes, end is 11, the first chunk is 1 and this is 3,
    // so chunks 1 and 2 are covered.
    const uint64_t last = std::min((end - 1) / chunk_ + 1, first + kWindowChunks);  // past the window
    window_.resize((last - first) * chunk_);
    uint8_t* const window = window_.data();
    // Gives the part of the write that falls in a chunk: where it starts inside the chunk, how
    // long it is and where its source bytes are. In the example of offset 6 and 5 bytes, chunk 1
    // gets within 2 and 2 bytes, chunk 2 gets within 0 and 3 bytes.
    auto range = [&](uint64_t chunk, uint64_t* within, uint64_t* k) {
      const uint64_t from = std::max(offset, chunk * chunk_), to = std::min(end, (chunk + 1) * chunk_);
      *within = from - chunk * chunk_;
      *k = to - from;
      return in + (from - offset);
    };
    // The first change of a chunk gives the top layer a copy of the chunk
    // as it reads now, with the change; so the window is read when one of
    // its chunks the top does not hold shows beneath or is written in part.
    bool read = false;
    for (uint64_t chunk = first; chunk < last && !read; ++chunk) {
      uint64_t within, k;
      range(chunk, &within, &k);
      read = !topChunks_.count(chunk) && (chunk * chunk_ < shownEnd || k != chunk_);
    }
    if (read && readBelow(first * chunk_, window, (last - first) * chunk_) != (last - first) * chunk_) {
      failed_ = true;
      return false;
    }
    uint64_t runChunk = 0, runSlot = 0, runLength = 0;  // chunks of the window bound for consecutive slots
    // Writes the waiting run with one call and resets it. An empty run counts as success.
    auto writeRun = [&] {
      const bool ok = runLength == 0 || writeSlot(runSlot, 0, window + (runChunk - first) * chunk_, runLength * chunk_);
      runLength = 0;
      return ok;
    };
    for (uint64_t chunk = first; chunk < last; ++chunk) {
      uint64_t within, k;
      const uint8_t* part = range(chunk, &within, &k);
      // The top already holds the full chunk, so only the changed bytes go into its slot and no
      // copy is made.
      if (auto it = topChunks_.find(chunk); it != topChunks_.end()) {
        if (!writeRun() || !writeSlot(it->second, within, part, k)) return false;
        continue;
      }
      uint8_t* bytes = window + (chunk - first) * chunk_;
      // A write that changes nothing leaves the chunk where it is.
      if ((chunk * chunk_ < shownEnd || k != chunk_) && std::memcmp(bytes + within, part, k) == 0) continue;
      std::memcpy(bytes + within, part, k);
      const uint64_t slot = takeSlot();
      // Reused slots need not follow one another, so a run ends when either the chunk or the slot
      // number jumps.
      if (runLength > 0 && (runChunk + runLength != chunk || runSlot + runLength != slot) && !writeRun()) return false;
      if (runLength == 0) runChunk = chunk, runSlot = slot;
      ++runLength;
      topChunks_.emplace(chunk, slot);
    }
    if (!writeRun()) return false;
  }
  // Raised only after all windows are written; a failure returns earlier and leaves the size as it
  // was.
  size_ = std::max(size_, offset + n);
  return true;
}

// Cuts or extends the file. With layers, a cut leaves the files beneath alone and only lowers what
// shows of them.
bool LayeredFile::truncate(uint64_t size) {
  if (!writable_ || failed_) return false;
  if (size == size_) return true;
  dirty_ = true;
  if (inPlace_) {
    if (::ftruncate(baseFd_, off_t(size)) != 0) {
      logError("ftruncate failed (%d): Desired size %lld", errno, (long long)size);
      failed_ = true;
      return false;
    }
    size_ = size;
    return true;
  }
  if (size > size_) {
    // Bytes past the old end read as zeros: the top's chunks hold zeros
    // there, and nothing beneath shows past its lower limit.
    size_ = size;
    return true;
  }
  const uint64_t chunk = size / chunk_, within = size % chunk_;
  // A cut inside a chunk needs its tail cleared. With a new size of 10 and chunks of 4, chunk 2
  // keeps 2 bytes, and the chunks from 3 on are dropped below.
  if (within != 0) {
    const std::vector<uint8_t> zeros(chunk_, 0);
    if (auto it = topChunks_.find(chunk); it != topChunks_.end()) {
      // Old bytes left behind the cut would show again if the file grew later.
      if (!writeSlot(it->second, within, zeros.data(), chunk_ - within)) return false;
    } else if (size < topLowerLimit_) {
      // What the layers beneath show past the cut is hidden from here on:
      // the chunk it falls in comes from the top, cut.
      std::vector<uint8_t> scratch(chunk_);
      uint8_t* bytes = scratch.data();
      if (!readBelowTop(chunk, bytes)) {
        failed_ = true;
        return false;
      }
      std::memset(bytes + within, 0, chunk_ - within);
      const uint64_t slot = takeSlot();
      if (!writeSlot(slot, 0, bytes, chunk_)) return false;
      topChunks_.emplace(chunk, slot);
    }
  }
  const uint64_t firstGone = (size + chunk_ - 1) / chunk_;
  for (auto it = topChunks_.begin(); it != topChunks_.end();) {
    if (it->first >= firstGone) {
      freeSlots_.push_back(it->second);
      it = topChunks_.erase(it);
    } else {
      ++it;
    }
  }
  // Only ever lowered. After a cut from 100 to 40 and growth back to 100, bytes 40 to 99 read as
  // zeros rather than as the old contents beneath.
  topLowerLimit_ = std::min(topLowerLimit_, size);
  size_ = size;
  return true;
}

bool LayeredFile::writeTopMapAndHeader() {
  Layer& top = *top_;
  // Freed slotCount at the end are given back.
  std::sort(freeSlots_.begin(), freeSlots_.end());
  // Only free slots at the very end can go, as the others have used slots behind them. With 6
  // slots of which 2 and 5 are free, the count drops to 5 and slot 2 stays free for reuse.
  while (!freeSlots_.empty() && freeSlots_.back() + 1 == top.slotCount) {
    freeSlots_.pop_back();
    --top.slotCount;
  }
  std::vector<std::pair<uint64_t, uint64_t>> entries(topChunks_.begin(), topChunks_.end());
  // read() refuses a map whose chunk numbers don't rise.
  std::sort(entries.begin(), entries.end());
  std::vector<uint8_t> map(kMapEntry * entries.size() + 4);
  for (size_t i = 0; i < entries.size(); ++i) {
    putBigEndian64(map.data() + kMapEntry * i, entries[i].first);
    putBigEndian32(map.data() + kMapEntry * i + 8, uint32_t(entries[i].second));
  }
  // The map has its own check, so damage to it is found apart from damage to the header.
  putBigEndian32(map.data() + kMapEntry * entries.size(), indexCheckCrc(map.data(), kMapEntry * entries.size()));
  top.lowerLimit = topLowerLimit_;
  top.size = size_;
  top.belowSize = belowSize_;
  std::vector<uint8_t> headerArea(chunk_, 0);
  uint8_t* header = headerArea.data();
  top.encodeHeader(header, entries.size());
  const QString topPath = folder_ + u'/' + top.name;
  // The chunks and the map first, the header that points at them last.
  bool ok = !shouldFailFileOperation(FileOperation::Write, topPath) &&
            pwriteAll(top.fd, map.data(), map.size(), top.mapOffset()) &&
            ::ftruncate(top.fd, off_t(top.mapOffset() + map.size())) == 0;
  // This sync must come before the header is written. Otherwise the header could reach the disk
  // first and point at a map or chunks that are not there yet.
  ok = ok && !shouldFailFileOperation(FileOperation::Sync, topPath) && ::fdatasync(top.fd) == 0;
  ok = ok && pwriteAll(top.fd, header, chunk_, 0) && ::fdatasync(top.fd) == 0;
  if (!ok) {
    logError("Failed to write %s (%s).", qPrintable(topPath), std::strerror(errno));
    failed_ = true;
    return false;
  }
  dirty_ = false;
  return true;
}

// A writer that has already failed answers false without trying again, and one without changes
// answers true without touching the disk.
bool LayeredFile::sync() {
  if (!writable_) return true;
  if (failed_) return false;
  if (!dirty_) return true;
  if (inPlace_) {
    if (shouldFailFileOperation(FileOperation::Sync, path_) || ::fdatasync(baseFd_) != 0) {
      failed_ = true;
      return false;
    }
    dirty_ = false;
    return true;
  }
  return writeTopMapAndHeader();
}

// Layers just beneath the top that hold no more than what lies above them
// go into the top (a run of updates then keeps a few layers, each at least
// as large as all above it), and so does every layer beyond MaxLayers.
bool LayeredFile::foldIntoTop() {
  // Counts what lies above the layer being looked at, beginning with the top's own chunks.
  uint64_t above = topChunks_.size() * uint64_t(chunk_);
  std::vector<uint8_t> scratch(chunk_);
  uint8_t* bytes = scratch.data();
  while (!below_.empty()) {
    Layer& layer = *below_.back();
    const bool tooMany = int(below_.size()) + 1 > MaxLayers;
    // With 3 chunks in the top and layers of 2, 4 and 20 chunks beneath, the 2 go in (5 above),
    // then the 4 (9 above), and the 20 stay, being more than 9.
    if (!tooMany && layer.chunkBytes() > above) break;
    for (const auto& [chunk, slot] : layer.map) {
      // The top's own version of a chunk is newer and wins, and chunks past the top's lower limit
      // are hidden already.
      if (topChunks_.count(chunk) || chunk * chunk_ >= topLowerLimit_) continue;
      if (!preadAll(layer.fd, bytes, chunk_, layer.slotOffset(slot))) {
        failed_ = true;
        return false;
      }
      const uint64_t to = takeSlot();
      if (!writeSlot(to, 0, bytes, chunk_)) return false;
      topChunks_.emplace(chunk, to);
    }
    above += layer.chunkBytes();
    // Lowered only after the loop: the layer's limit hides what is beneath it, not its own chunks,
    // which the loop still had to copy.
    topLowerLimit_ = std::min(topLowerLimit_, layer.lowerLimit);
    // The top now rests on what the folded layer rested on, so it takes over that layer's size and
    // number beneath. The next open checks both.
    belowSize_ = layer.belowSize;
    top_->belowNumber = layer.belowNumber;
    // Kept, not destroyed, since its file must stay until the new header is on disk, and the
    // pieces still point at it.
    folded_.push_back(std::move(below_.back()));
    below_.pop_back();
  }
  return true;
}

// Ends writing. A second call does nothing and reports only whether an earlier write had failed.
bool LayeredFile::close() {
  bool ok = !failed_;
  if (!writable_) return ok;
  if (inPlace_) {
    ok = sync() && ok;
  } else if (top_) {
    // All three tests are needed: growing or cutting the file can change its size or lower limit
    // without leaving a chunk in the top.
    if (!failed_ && topChunks_.empty() && size_ == belowSize_ && topLowerLimit_ == belowSize_) {
      // Nothing changed: the layer goes.
      const QString topPath = folder_ + u'/' + top_->name;
      top_.reset();
      if (!shouldFailFileOperation(FileOperation::Remove, topPath))
        ::unlinkat(dirfd_, QFile::encodeName(QFileInfo(topPath).fileName()).constData(), 0);
      syncFolder(dirfd_);
    } else {
      ok = ok && foldIntoTop();
      dirty_ = true;
      ok = ok && writeTopMapAndHeader();
      // The folded layers' files go only once the top no longer rests on
      // them; a stop in between leaves files no chain passes.
      if (ok) {
        for (const auto& layer : folded_) {
          const QString layerPath = folder_ + u'/' + layer->name;
          // A file that can't be removed makes the answer false, but the others are still tried
          // and the new state is already stored.
          if (shouldFailFileOperation(FileOperation::Remove, layerPath) ||
              ::unlinkat(dirfd_, QFile::encodeName(layer->name).constData(), 0) != 0)
            ok = false;
        }
        syncFolder(dirfd_);
      }
      top_.reset();
    }
  }
  folded_.clear();
  writable_ = false;
  return ok;
}

// ---- views and copies ----

std::unique_ptr<LayeredFile::View> LayeredFile::map() const {
  // An empty file gives no view, as a mapping can't have length zero. Callers have to tell this
  // null from a failure by looking at the size.
  if (size_ == 0) return nullptr;
  const uint64_t page = uint64_t(::sysconf(_SC_PAGESIZE));
  const uint64_t mapped = (size_ + page - 1) / page * page;
  std::unique_ptr<View> view(new View);
  const bool plain = below_.empty() && !top_;
  if (plain && size_ <= baseSize_) {
    void* m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, baseFd_, 0);
    if (m == MAP_FAILED) return nullptr;
    view->data_ = static_cast<uint8_t*>(m);
    view->size_ = size_;
    view->mapped_ = size_;
    view->baseEnd_ = size_;
    return view;
  }
  // Anonymous memory starts as zeros, which supplies every byte that neither the base nor a layer
  // gives.
  void* region = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return nullptr;
  uint8_t* bytes = static_cast<uint8_t*>(region);
  // Set before anything else can fail, so that the view's destructor unmaps the region on every
  // early return.
  view->data_ = bytes;
  view->size_ = size_;
  view->mapped_ = mapped;
  // The base where it shows, mapped in place (pages the layers change are
  // copied when written below).
  const uint64_t limit = top_ ? std::min(topLowerLimit_, size_) : size_;
  const uint64_t shown = std::min({baseSize_, baseLimit_, limit});
  if (shown > 0) {
    const uint64_t length = std::min((shown + page - 1) / page * page, (baseSize_ + page - 1) / page * page);
    // MAP_FIXED lays the base over the start of the region already reserved. The mapping is
    // private, so the writes below never reach the base file.
    if (::mmap(bytes, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, baseFd_, 0) == MAP_FAILED)
      return nullptr;
    // Clears the base's bytes behind the shown part of its last page. With pages of 4096 and 10000
    // bytes shown, 10000 to 12287 become zeros and baseEnd_ is 8192.
    if (shown < length) std::memset(bytes + shown, 0, std::min(length, mapped) - shown);
    // The page the zeros start in was written: it is not the base's.
    view->baseEnd_ = shown / page * page;
  }
  view->copied_.assign(mapped / page, false);
  // Marks every page a chunk touches, since a chunk may be smaller or larger than a page.
  // View::release then leaves those pages alone.
  auto markCopied = [&](uint64_t at) {
    for (uint64_t p = at / page; p <= (std::min(at + chunk_, size_) - 1) / page && p < view->copied_.size(); ++p)
      view->copied_[p] = true;
  };
  for (const Piece& p : pieces_) {
    const uint64_t at = p.chunk * chunk_;
    // The pieces are sorted, so none after this one can show.
    if (at >= limit) break;
    // The top's version is copied in the next loop, so this older one need not be read.
    if (top_ && topChunks_.count(p.chunk)) continue;
    if (!preadAll(p.layer->fd, bytes + at, std::min<uint64_t>(chunk_, size_ - at), p.layer->slotOffset(p.slot)))
      return nullptr;
    markCopied(at);
  }
  if (top_)
    for (const auto& [chunk, slot] : topChunks_) {
      const uint64_t at = chunk * chunk_;
      if (at >= size_) continue;
      if (!preadAll(top_->fd, bytes + at, std::min<uint64_t>(chunk_, size_ - at), top_->slotOffset(slot)))
        return nullptr;
      markCopied(at);
    }
  ::mprotect(bytes, mapped, PROT_READ);
  return view;
}

// Writes the file as it reads now, with all layers applied, into one new file. An existing target
// is refused, not overwritten.
bool LayeredFile::copyTo(const QString& target) const {
  if (shouldFailFileOperation(FileOperation::Write, target)) return false;
  const int fd = ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::vector<uint8_t> buffer(1 << 20);
  bool ok = true;
  for (uint64_t at = 0; ok && at < size_;) {
    const uint64_t n = std::min<uint64_t>(buffer.size(), size_ - at);
    ok = readAt(at, buffer.data(), n) == n && pwriteAll(fd, buffer.data(), n, at);
    at += n;
  }
  ok = ok && !shouldFailFileOperation(FileOperation::Sync, target) && ::fsync(fd) == 0;
  // close() stands first so that it runs even after an earlier failure.
  ok = ::close(fd) == 0 && ok;
  // A partial copy is removed, so a target made here remains only when it is complete.
  if (!ok) ::unlink(QFile::encodeName(target).constData());
  return ok;
}

bool LayeredFile::copyAsItReads(const QString& from, const QString& to) {
  if (!hasLayers(from)) return services::copyPath(from, to);
  auto file = open(from, Mode::ReadOnly);
  return file && file->copyTo(to);
}

namespace {

struct StreamCookie {
  LayeredFile* file;
  // Whether closing the stream also closes and deletes the LayeredFile.
  bool owned;
  uint64_t position = 0;
};

ssize_t streamRead(void* c, char* buffer, size_t size) {
  auto* cookie = static_cast<StreamCookie*>(c);
  const uint64_t n = cookie->file->readAt(cookie->position, buffer, size);
  cookie->position += n;
  return ssize_t(n);
}

ssize_t streamWrite(void* c, const char* buffer, size_t size) {
  auto* cookie = static_cast<StreamCookie*>(c);
  // Always writes at the end of the file, wherever the stream was positioned. The 0 on failure is
  // what fopencookie expects, as its write function must not answer with a negative number.
  if (!cookie->file->writeAt(cookie->file->size(), buffer, size)) return 0;
  // Moved to the new end, so a read after a write starts there until the stream is repositioned.
  cookie->position = cookie->file->size();
  return ssize_t(size);
}

int streamSeek(void* c, off64_t* offset, int whence) {
  auto* cookie = static_cast<StreamCookie*>(c);
  int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(cookie->position) : int64_t(cookie->file->size());
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
  const int64_t to = base + int64_t(*offset);
  // Positions before the start are refused, but one past the end is accepted, and reading there
  // gives nothing.
  if (to < 0) return -1;
  cookie->position = uint64_t(to);
  *offset = to;
  return 0;
}

// Runs when the stream is closed. The cookie is freed in any case, and a failed close of an owned
// file is passed on as -1 so that fclose reports it.
int streamClose(void* c) {
  auto* cookie = static_cast<StreamCookie*>(c);
  bool ok = true;
  if (cookie->owned) {
    ok = cookie->file->close();
    delete cookie->file;
  }
  delete cookie;
  return ok ? 0 : -1;
}

}  // namespace

FILE* LayeredFile::openStream(LayeredFile* file, bool owned) {
  if (!file) return nullptr;
  auto* cookie = new StreamCookie{file, owned};
  const cookie_io_functions_t functions{streamRead, streamWrite, streamSeek, streamClose};
  // Despite the "w+" nothing is truncated: stdio only learns from it that reading and writing are
  // allowed, and the four functions do all the work on the file.
  FILE* stream = ::fopencookie(cookie, file->isWritable() ? "w+" : "r", functions);
  // Only the cookie is freed here, so when no stream could be made the LayeredFile still belongs
  // to the caller, even with owned set.
  if (!stream) delete cookie;
  return stream;
}

}  // namespace orvix::storage
