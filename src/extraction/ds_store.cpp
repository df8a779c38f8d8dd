#include "extraction/ds_store.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "extraction/directory_walker.h"
#include "extraction/reading_notes.h"
#include "platform/log.h"
#include "text/normalization.h"

namespace orvix::extraction {
namespace {

constexpr uint32_t kMagic1 = 1;
constexpr uint32_t kBud1 = 0x42756431;    // "Bud1"
constexpr uint32_t kComment = 0x636D6D74;  // "cmmt"
constexpr uint64_t kHeaderOffset = 4;
// No real store comes near this; larger blocks are treated as damage rather
// than read into memory.
constexpr uint64_t kMaximumBlockSize = 64ULL << 20;

uint32_t fourCC(const char* s) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// A bounded big-endian reader over a block's bytes: a read that would pass
// the end moves to the end and yields 0.
class BlockReader {
 public:
  explicit BlockReader(const QByteArray& bytes, uint64_t position = 0) : data_(bytes), pos_(position) {}
  bool atEnd() const { return pos_ >= size(); }
  uint64_t position() const { return pos_; }
  uint64_t remaining() const { return atEnd() ? 0 : size() - pos_; }
  uint32_t u32() {
    const char* p = take(4);
    if (!p) return 0;
    return (uint32_t(uint8_t(p[0])) << 24) | (uint32_t(uint8_t(p[1])) << 16) | (uint32_t(uint8_t(p[2])) << 8) |
           uint32_t(uint8_t(p[3]));
  }
  const char* take(uint64_t n) {
    if (n > remaining()) {
      pos_ = size();
      return nullptr;
    }
    const char* p = data_.constData() + pos_;
    pos_ += n;
    return p;
  }
  void skip(uint64_t n) { pos_ = n > remaining() ? size() : pos_ + n; }

 private:
  uint64_t size() const { return static_cast<uint64_t>(data_.size()); }
  const QByteArray& data_;
  uint64_t pos_;
};

QString fromUTF16BE(const char* p, uint64_t units) {
  QString s(static_cast<qsizetype>(units), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(s.data());
  for (uint64_t i = 0; i < units; ++i) out[i] = char16_t((uint8_t(p[2 * i]) << 8) | uint8_t(p[2 * i + 1]));
  return s;
}

// Reads a record's value; answers whether one was found (`value` holds it
// when it is a string).
bool readValue(BlockReader& in, uint32_t type, bool wanted, QString* value) {
  if (type == fourCC("blob")) {
    const uint32_t length = in.u32();
    const char* p = in.take(length);
    if (!p || length == 0) return false;
    if (wanted && value) *value = QString();  // data, no comment text
    return true;
  }
  if (type == fourCC("bool")) return in.take(1) != nullptr;
  if (type == fourCC("comp") || type == fourCC("dutc")) return in.take(8) != nullptr;
  if (type == fourCC("long") || type == fourCC("shor") || type == fourCC("type")) return in.take(4) != nullptr;
  if (type == fourCC("ustr")) {
    const uint32_t count = in.u32();
    const char* p = in.take(uint64_t(count) * 2);
    if (!p || count == 0) return false;
    if (wanted && value) *value = fromUTF16BE(p, count);
    return true;
  }
  return false;  // unknown type: nothing consumed
}

// Reads one record; a "cmmt" record is stored in `comments`. False when the
// name could not be read in full (ends the node).
bool readRecord(BlockReader& in, QHash<QString, QString>& comments) {
  const uint32_t units = in.u32();
  const char* name = in.take(uint64_t(units) * 2);
  if (!name) return false;
  const uint32_t code = in.u32();
  const uint32_t type = in.u32();
  if (code == kComment) {
    QString comment;
    const bool found = readValue(in, type, true, &comment);
    QString filename = fromUTF16BE(name, units);
    text::normalizeString(filename);
    comments.insert(filename, found ? comment : QString());
  } else {
    readValue(in, type, false, nullptr);
  }
  return true;
}

struct ThreadCache {
  std::unique_ptr<DSStore> store;
  double time = 0;
  QString dsFile;
  QDateTime modification;
};

ThreadCache& threadCache() {
  thread_local ThreadCache cache;
  return cache;
}

std::mutex& clockMutex() {
  static std::mutex m;
  return m;
}
std::function<double()>& clockFunction() {
  static std::function<double()> clock;
  return clock;
}
double now() {
  {
    std::lock_guard lock(clockMutex());
    if (clockFunction()) return clockFunction()();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString parentFolder(const QString& path) {
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash < 0) return {};
  return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

std::unique_ptr<DSStore> DSStore::storeWithDirectory(const QString& directory) {
  std::unique_ptr<DSStore> store(new DSStore);
  if (!store->open(directory)) return nullptr;
  return store;
}

DSStore::~DSStore() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

bool DSStore::open(const QString& directory) {
  QFileInfo folder(directory);
  if (directory.isEmpty() || !folder.isDir()) return false;
  directory_ = directory;
  const QByteArray file = QFile::encodeName(directory + QStringLiteral("/.DS_Store"));
  fd_ = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) return false;
  if (::flock(fd_, LOCK_SH | LOCK_NB) != 0) return false;
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  fileSize_ = static_cast<uint64_t>(st.st_size);

  auto readAt = [&](uint64_t position, uint64_t length) -> std::optional<QByteArray> {
    if (length > kMaximumBlockSize || position > fileSize_ || length > fileSize_ - position) return std::nullopt;
    QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
    uint64_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd_, bytes.data() + done, length - done, static_cast<off_t>(position + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      done += static_cast<uint64_t>(n);
    }
    return bytes;
  };

  const std::optional<QByteArray> header = readAt(0, 20);
  if (!header) return false;
  BlockReader h(*header);
  const uint32_t magic = h.u32();
  const uint32_t bud1 = h.u32();
  const uint32_t rootOffset = h.u32();
  const uint32_t rootSize = h.u32();
  const uint32_t rootOffset2 = h.u32();
  if (magic != kMagic1 || bud1 != kBud1 || rootOffset != rootOffset2) return false;
  const std::optional<QByteArray> root = readAt(uint64_t(rootOffset) + kHeaderOffset, rootSize);
  if (!root) return false;
  BlockReader r(*root);
  const uint32_t count = r.u32();
  r.u32();
  const uint64_t tableLength = (uint64_t(count) + 255) / 256 * 256;
  if (tableLength * 4 > fileSize_ - kHeaderOffset || tableLength * 4 > r.remaining()) return false;
  offsets_.resize(count);
  for (uint64_t i = 0; i < tableLength; ++i) {
    const uint32_t address = r.u32();
    if (i < count) offsets_[i] = address;
  }
  const uint32_t directoryCount = r.u32();
  if (directoryCount == 0) return false;
  for (uint32_t i = 0; i < directoryCount; ++i) {
    const char* length = r.take(1);
    if (!length || uint8_t(*length) == 0) break;
    const char* name = r.take(uint8_t(*length));
    if (!name) break;
    const uint32_t block = r.u32();
    entries_.insert(QString::fromLatin1(name, uint8_t(*length)), block);
  }
  const auto dsdb = entries_.constFind(QStringLiteral("DSDB"));
  if (dsdb != entries_.constEnd()) {
    if (const std::optional<QByteArray> block = blockAtIndex(*dsdb)) {
      BlockReader d(*block);
      rootNode_ = d.u32();
      levels_ = d.u32();
      records_ = d.u32();
      nodes_ = d.u32();
      pageSize_ = d.u32();
    }
  }
  return true;
}

std::optional<QByteArray> DSStore::blockAtIndex(uint32_t index) const {
  if (index >= offsets_.size() || offsets_[index] == 0) return std::nullopt;
  const uint32_t address = offsets_[index];
  const uint64_t offset = address & ~0x1FU;
  const uint64_t size = uint64_t(1) << (address & 0x1F);
  if (size == 0 || offset + size > fileSize_ || size > kMaximumBlockSize) return std::nullopt;
  QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
  uint64_t done = 0;
  const uint64_t position = offset + kHeaderOffset;
  while (done < size) {
    const ssize_t n = ::pread(fd_, bytes.data() + done, size - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<uint64_t>(n);
  }
  if (done < size) bytes.clear();  // a block that cannot be read in full reads as empty
  return bytes;
}

// The tree is walked with a stack of its own, not by recursion: a damaged
// or crafted file can chain its nodes hundreds of thousands deep, and each
// level of a recursive walk would take a frame of the thread's stack.
// Records and subtrees are taken in the order of the file (an inner node's
// record, then the child before it; the rightmost child last), as a
// recursive walk takes them.
//
// Each node is read once (the visited marks). The blocks of a sound file
// never overlap, so a walk reads at most the file's size: a crafted file
// whose nodes share their bytes could otherwise make a walk read, and hold,
// far more than the file (every node a large block over the same bytes).
// Past that bound the walk stops, keeps the comments read so far and says
// so once per file and process.
void DSStore::walk(uint32_t root, std::vector<uint8_t>& visited) {
  struct Frame {
    uint32_t node;
    uint32_t rightmost;  // P: descended into once the pairs are read
    uint32_t left;       // pairs still to read
    uint64_t position;   // where the next pair starts in `block`
    QByteArray block;
  };
  std::vector<Frame> stack;
  uint64_t budget = fileSize_;
  bool overBudget = false;
  // Takes a node: a leaf's records at once, an inner node onto the stack.
  const auto enter = [&](uint32_t node) {
    if (node >= visited.size()) {
      logInfo("Invalid node %u (max %zu).", node, visited.size());
      return;
    }
    if (visited[node]) {
      logInfo("Node %u already used.", node);
      return;
    }
    visited[node] = 1;
    std::optional<QByteArray> block = blockAtIndex(node);
    if (!block) return;
    const uint64_t size = static_cast<uint64_t>(block->size());
    if (size > budget) {
      overBudget = true;
      return;
    }
    budget -= size;
    BlockReader in(*block);
    const uint32_t p = in.u32();
    const uint32_t count = in.u32();
    if (p == 0) {
      for (uint32_t i = 0; i < count && !in.atEnd(); ++i) {
        if (!readRecord(in, comments_)) break;
      }
      return;
    }
    stack.push_back(Frame{node, p, count, in.position(), std::move(*block)});
  };
  enter(root);
  while (!stack.empty() && !overBudget) {
    Frame& top = stack.back();
    BlockReader in(top.block, top.position);
    if (top.left > 0 && !in.atEnd()) {
      --top.left;
      const uint32_t child = in.u32();
      const bool read = readRecord(in, comments_);
      top.position = in.position();
      if (!read) {
        top.left = 0;  // a record cut short ends the node's pairs
      } else if (child != top.node) {
        enter(child);  // may grow the stack: `top` is not used after it
      }
      continue;
    }
    const uint32_t node = top.node, p = top.rightmost;
    stack.pop_back();
    if (p != node) enter(p);
  }
  if (overBudget) {
    const QString path = directory_ + QStringLiteral("/.DS_Store");
    static std::mutex toldMutex;
    static QSet<QString> told;
    std::lock_guard lock(toldMutex);
    if (!told.contains(path)) {
      told.insert(path);
      noteReading(ReadingNoteKind::Truncated,
                  QStringLiteral("the comments of %1 were read only in part: its tree asks for more than the "
                                 "file's %2 bytes")
                      .arg(path)
                      .arg(fileSize_));
    }
  }
}

QString DSStore::finderCommentForFilename(const QString& filename) {
  if (filename.isEmpty()) return {};
  if (!cached_) {
    cached_ = true;
    std::vector<uint8_t> visited(offsets_.size(), 0);
    walk(rootNode_, visited);
  }
  return comments_.value(text::normalizedString(filename));
}

QString finderCommentAtPath(const QString& path) {
  const QString folder = parentFolder(path);
  if (folder.isEmpty()) return {};
  const QString name = path.mid(path.lastIndexOf(u'/') + 1);
  ThreadCache& cache = threadCache();
  const double t = now();
  if (cache.store && cache.store->directory() == folder && t - cache.time <= 60.0) {
    return cache.store->finderCommentForFilename(name);
  }
  cache.store.reset();
  cache.store = DSStore::storeWithDirectory(folder);
  if (!cache.store) return {};
  cache.time = t;
  return cache.store->finderCommentForFilename(name);
}

QDateTime finderCommentModificationDateAtPath(const QString& path) {
  if (path.isEmpty()) return {};
  const QString folder = parentFolder(path);
  const QString dsFile = (folder == QLatin1String("/") ? QString() : folder) + QStringLiteral("/.DS_Store");
  ThreadCache& cache = threadCache();
  if (!cache.dsFile.isNull() && cache.dsFile == dsFile) return cache.modification;
  cache.dsFile = dsFile;
  cache.modification = fileModificationDateAtPath(dsFile);
  return cache.modification;
}

QString spotlightCommentAtPath(const QString&) { return {}; }

void invalidateFinderCommentsCache() {
  ThreadCache& cache = threadCache();
  cache.store.reset();
  cache.time = 0;
  cache.dsFile = QString();
  cache.modification = QDateTime();
}

void setDSStoreClock(std::function<double()> clock) {
  std::lock_guard lock(clockMutex());
  clockFunction() = std::move(clock);
}

}  // namespace orvix::extraction
