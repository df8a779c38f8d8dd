#include "storage/index_check.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "platform/atomic_file.h"

namespace orvix::storage {

namespace {

constexpr char kMagic[] = "orvix index check";
constexpr int kVersion = 1;

uint32_t crcOf(const QByteArray& bytes) {
  return uint32_t(::crc32(::crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData()),
                          uInt(bytes.size())));
}

// Files that belong to the index: everything but hidden names (temporary
// files of an atomic write, locks) and the check file itself.
bool counts(const QString& relative) {
  if (relative == QLatin1String(kIndexCheckFileName)) return false;
  for (const QStringView part : QStringView(relative).split(u'/'))
    if (part.startsWith(u'.')) return false;
  return true;
}

QStringList filesOf(const QString& folder) {
  QStringList files;
  const QDir base(folder);
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString relative = base.relativeFilePath(it.next());
    if (counts(relative)) files << relative;
  }
  files.sort();
  return files;
}

// CRC-32 of a whole file, read in large pieces; nullopt-like false on a read error.
bool fileCrc(const QString& path, int64_t expectedSize, uint32_t* crc, const std::atomic<bool>* cancel) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  constexpr size_t kPiece = 1 << 20;
  std::vector<unsigned char> buffer(kPiece);
  uLong value = ::crc32(0L, Z_NULL, 0);
  int64_t total = 0;
  bool ok = true;
  while (true) {
    if (cancel && cancel->load(std::memory_order_relaxed)) break;
    const ssize_t n = ::read(fd, buffer.data(), kPiece);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    if (n == 0) break;
    value = ::crc32(value, buffer.data(), uInt(n));
    total += n;
    if (total > expectedSize) break;  // grew: the size check tells
  }
  ::close(fd);
  *crc = uint32_t(value);
  return ok;
}

}  // namespace

IndexCheck IndexCheck::measure(const QString& folder, Error* error) {
  IndexCheck check;
  check.state_ = State::Valid;
  for (const QString& relative : filesOf(folder)) {
    const QString path = folder + u'/' + relative;
    struct stat st {};
    Entry entry;
    entry.path = relative;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 ||
        !fileCrc(path, st.st_size, &entry.crc, nullptr)) {
      setError(error, Error(QStringLiteral("orvix.index-check"), errno,
                            QStringLiteral("Cannot read %1 to record its checksum").arg(path)));
      check.state_ = State::Damaged;
      return check;
    }
    entry.size = st.st_size;
    check.entries_ << entry;
  }
  return check;
}

QByteArray IndexCheck::serialized() const {
  QByteArray out = QByteArray(kMagic) + ' ' + QByteArray::number(kVersion) + '\n';
  out += "files " + QByteArray::number(entries_.size()) + '\n';
  for (const Entry& e : entries_)
    out += QByteArray::number(qint64(e.size)) + ' ' + QByteArray::number(e.crc, 16).rightJustified(8, '0') + ' ' +
           QUrl::toPercentEncoding(e.path, "/") + '\n';
  out += "end " + QByteArray::number(crcOf(out), 16).rightJustified(8, '0') + '\n';
  return out;
}

IndexCheck IndexCheck::read(const QString& folder) {
  IndexCheck check;
  QFile file(folder + u'/' + QLatin1String(kIndexCheckFileName));
  if (!file.exists()) return check;
  check.state_ = State::Damaged;
  auto damaged = [&](const QString& why) {
    check.damage_ = QStringLiteral("its check file %1 %2").arg(file.fileName(), why);
    check.entries_.clear();
    return check;
  };
  // A check file lists a few dozen files; anything far larger is not one.
  if (!file.open(QIODevice::ReadOnly) || file.size() > 16 * 1024 * 1024) return damaged(QStringLiteral("cannot be read"));
  const QByteArray bytes = file.readAll();
  const qsizetype endAt = bytes.lastIndexOf("\nend ");
  if (endAt < 0 || !bytes.endsWith('\n')) return damaged(QStringLiteral("is incomplete"));
  bool ok = false;
  const uint32_t stored = bytes.mid(endAt + 5).trimmed().toUInt(&ok, 16);
  if (!ok || stored != crcOf(bytes.left(endAt + 1))) return damaged(QStringLiteral("is damaged"));
  const QList<QByteArray> lines = bytes.left(endAt).split('\n');
  const QList<QByteArray> head = lines.value(0).split(' ');
  if (!lines.value(0).startsWith(QByteArray(kMagic) + ' ')) return damaged(QStringLiteral("is not a check file"));
  const int version = head.last().toInt(&ok);
  // A later version may record more; this one cannot check it and loads the
  // index unchecked, as one without the file.
  if (!ok || version < 1) return damaged(QStringLiteral("is not a check file"));
  if (version > kVersion) {
    check.state_ = State::Absent;
    return check;
  }
  if (!lines.value(1).startsWith("files ")) return damaged(QStringLiteral("is damaged"));
  const qsizetype count = lines.value(1).mid(6).toLongLong(&ok);
  if (!ok || count != lines.size() - 2) return damaged(QStringLiteral("is damaged"));
  for (qsizetype i = 2; i < lines.size(); ++i) {
    const QList<QByteArray> fields = lines[i].split(' ');
    if (fields.size() != 3) return damaged(QStringLiteral("is damaged"));
    Entry e;
    bool sizeOk = false, crcOk = false;
    e.size = fields[0].toLongLong(&sizeOk);
    e.crc = fields[1].toUInt(&crcOk, 16);
    e.path = QUrl::fromPercentEncoding(fields[2]);
    if (!sizeOk || !crcOk || e.size < 0 || e.path.isEmpty() || e.path.contains(QLatin1String("..")))
      return damaged(QStringLiteral("is damaged"));
    check.entries_ << e;
  }
  check.state_ = State::Valid;
  return check;
}

QString IndexCheck::checkSizes(const QString& folder) const {
  if (state_ == State::Damaged) return damage_;
  if (state_ == State::Absent) return QString();
  QStringList expected;
  for (const Entry& e : entries_) {
    const QString path = folder + u'/' + e.path;
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
      return QStringLiteral("%1 is missing").arg(path);
    if (st.st_size != e.size)
      return QStringLiteral("%1 has %2 bytes instead of %3").arg(path).arg(qint64(st.st_size)).arg(qint64(e.size));
    expected << e.path;
  }
  expected.sort();
  const QStringList present = filesOf(folder);
  if (present.size() != expected.size()) {
    for (const QString& p : present)
      if (!std::binary_search(expected.cbegin(), expected.cend(), p))
        return QStringLiteral("%1 does not belong to it").arg(folder + u'/' + p);
  }
  return QString();
}

QString IndexCheck::checkContents(const QString& folder, const std::atomic<bool>* cancel) const {
  if (state_ == State::Damaged) return damage_;
  for (const Entry& e : entries_) {
    if (cancel && cancel->load(std::memory_order_relaxed)) return QString();
    const QString path = folder + u'/' + e.path;
    uint32_t crc = 0;
    if (!fileCrc(path, e.size, &crc, cancel)) return QStringLiteral("%1 cannot be read").arg(path);
    if (cancel && cancel->load(std::memory_order_relaxed)) return QString();
    if (crc != e.crc) return QStringLiteral("%1 is damaged (its checksum differs)").arg(path);
  }
  return QString();
}

bool writeIndexCheck(const QString& folder, Error* error) {
  const IndexCheck check = IndexCheck::measure(folder, error);
  if (check.state() != IndexCheck::State::Valid) return false;
  return writeFileAtomically(folder + u'/' + QLatin1String(kIndexCheckFileName), check.serialized(), error);
}

QString verifyIndexFolder(const QString& folder) {
  const IndexCheck check = IndexCheck::read(folder);
  QString damage = check.checkSizes(folder);
  if (damage.isEmpty()) damage = check.checkContents(folder);
  return damage;
}

}  // namespace orvix::storage
