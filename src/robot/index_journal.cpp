// The page storage's change journal: a header with the token of the index
// it follows, then one entry per change. docs/formats/index-build.md has
// the layout.
#include "robot/index_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <random>

#include "platform/atomic_file.h"
#include "platform/log.h"

namespace orvix::robot {

namespace {

constexpr char kMagic[4] = {'O', 'V', 'J', 'C'};
constexpr uint32_t kVersion = 1;
constexpr int kHeaderSize = 16;
constexpr uint8_t kChange = 1, kEverything = 2;
// A key longer than any path or URL the storage files is not a key.
constexpr uint32_t kMaxKeyBytes = 1u << 20;


void put32(QByteArray& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.append(char(v >> (8 * i)));
}
void put64(QByteArray& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.append(char(v >> (8 * i)));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

QByteArray header(uint64_t token) {
  QByteArray h(kMagic, 4);
  put32(h, kVersion);
  put64(h, token);
  return h;
}

bool writeAll(int fd, const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

IndexJournal::~IndexJournal() { closeFile(); }

void IndexJournal::closeFile() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  everythingNoted_ = false;
}

void IndexJournal::append(uint8_t kind, const QByteArray& bytes) {
  if (paused_) return;
  std::lock_guard<std::mutex> guard(lock_);
  if (fd_ < 0) {
    const QByteArray native = QFile::encodeName(path_);
    fd_ = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      QFile::remove(path_);
      if (!failed_) logError(QStringLiteral("Couldn't open %1: %2").arg(path_, QString::fromLocal8Bit(strerror(errno))));
      failed_ = true;
      return;
    }
    struct stat st;
    size_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
    // A new journal follows no index: token 0.
    if (size_ == 0) {
      const QByteArray h = header(0);
      writeAll(fd_, h.constData(), size_t(h.size()));
      size_ = h.size();
    }
  }
  if (everythingNoted_) return;
  if (size_ > sizeLimit_) {
    QByteArray h = header(0);
    h.append(char(kEverything));
    put32(h, 0);
    if (::ftruncate(fd_, 0) == 0 && writeAll(fd_, h.constData(), size_t(h.size()))) {
      size_ = h.size();
      everythingNoted_ = true;
      return;
    }
  }
  QByteArray entry;
  entry.reserve(5 + bytes.size());
  entry.append(char(kind));
  put32(entry, uint32_t(bytes.size()));
  entry.append(bytes);
  // One write per entry: with O_APPEND an entry is never split by another.
  if (kind == kEverything) everythingNoted_ = true;
  size_ += entry.size();
  if (!writeAll(fd_, entry.constData(), size_t(entry.size()))) {
    if (!failed_) logError(QStringLiteral("Couldn't write %1: %2").arg(path_, QString::fromLocal8Bit(strerror(errno))));
    failed_ = true;
    // A change the journal lost must not be missed by an update: without
    // the file (or with a new one, token 0) the next build is full.
    closeFile();
    QFile::remove(path_);
  }
}

void IndexJournal::noteChange(const QString& key) {
  if (!key.isEmpty()) append(kChange, key.toUtf8());
}

void IndexJournal::noteEverything() { append(kEverything, QByteArray()); }

void IndexJournal::sync() {
  std::lock_guard<std::mutex> guard(lock_);
  if (fd_ >= 0) ::fdatasync(fd_);
}

IndexJournal::Snapshot IndexJournal::read() const {
  Snapshot s;
  QFile file(path_);
  if (!file.open(QIODevice::ReadOnly)) return s;
  const QByteArray bytes = file.readAll();
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  const uint64_t n = uint64_t(bytes.size());
  if (n < kHeaderSize || std::memcmp(p, kMagic, 4) != 0 || get32(p + 4) != kVersion) return s;
  s.token = get64(p + 8);
  uint64_t at = kHeaderSize;
  while (at + 5 <= n) {
    const uint8_t kind = p[at];
    const uint32_t length = get32(p + at + 1);
    if ((kind != kChange && kind != kEverything) || length > kMaxKeyBytes || at + 5 + length > n) break;
    if (kind == kEverything)
      s.everything = true;
    else
      s.keys.insert(QString::fromUtf8(reinterpret_cast<const char*>(p + at + 5), qsizetype(length)));
    at += 5 + length;
  }
  // A damaged or cut entry (a crash while writing it) leaves the changes
  // unknown: only a full build is safe.
  if (at != n) s.everything = true;
  s.length = at;
  s.valid = true;
  return s;
}

bool IndexJournal::restart(uint64_t token, uint64_t readLength) {
  std::lock_guard<std::mutex> guard(lock_);
  closeFile();
  QByteArray rest;
  QFile file(path_);
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray bytes = file.readAll();
    if (readLength >= kHeaderSize && uint64_t(bytes.size()) > readLength) rest = bytes.mid(qsizetype(readLength));
  }
  Error error;
  if (!writeFileAtomically(path_, header(token) + rest, &error)) {
    logError(QStringLiteral("Couldn't write %1: %2").arg(path_, error.text));
    // Without a journal that names the new index, the next build is full.
    QFile::remove(path_);
    return false;
  }
  failed_ = false;
  return true;
}

uint64_t IndexJournal::newToken() {
  std::random_device device;
  uint64_t t = 0;
  while (t == 0) t = uint64_t(device()) << 32 | device();
  return t;
}

}  // namespace orvix::robot
