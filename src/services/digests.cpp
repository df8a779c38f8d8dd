#include "services/digests.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>

namespace orvix::services {
namespace {

// Feeds a file's bytes in 64 KiB chunks; false when it cannot be read.
bool feedFile(QCryptographicHash& hash, const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray chunk(65536, Qt::Uninitialized);
  for (;;) {
    const qint64 n = file.read(chunk.data(), chunk.size());
    if (n < 0) return false;
    if (n == 0) return true;
    hash.addData(QByteArrayView(chunk.constData(), n));
  }
}

}  // namespace

QByteArray SHA1Digest(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha1); }
QString SHA1DigestStringValue(const QByteArray& data) { return QString::fromLatin1(SHA1Digest(data).toHex()); }
QByteArray SHA256Digest(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256);
}
QString SHA256DigestStringValue(const QByteArray& data) { return QString::fromLatin1(SHA256Digest(data).toHex()); }

// Cloud items that are not downloaded do not exist on Linux, so every
// existing path is read.
std::optional<QByteArray> SHA1DigestAtPath(const QString& path) {
  if (path.isEmpty()) return std::nullopt;
  const QFileInfo info(path);
  if (!info.exists()) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha1);
  if (!info.isDir()) {
    if (!feedFile(hash, path)) return std::nullopt;
    return hash.result();
  }
  // "DIR", "DIR/" and "DIR//." name the same folder: the relative paths are
  // taken against its clean form.
  const QDir root(QDir::cleanPath(info.absoluteFilePath()));
  QStringList relative;
  QDirIterator it(root.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) relative.append(root.relativeFilePath(it.next()));
  std::sort(relative.begin(), relative.end());
  bool fed = false;
  for (const QString& name : relative) {
    if (name.startsWith(u'.')) continue;
    const QFileInfo file(root.filePath(name));
    if (!file.isFile() || file.isSymLink() || file.isHidden() || file.size() <= 0) continue;
    if (!feedFile(hash, file.filePath())) return std::nullopt;
    fed = true;
  }
  if (!fed) return std::nullopt;
  return hash.result();
}

QString SHA1DigestStringValueAtPath(const QString& path) {
  const std::optional<QByteArray> digest = SHA1DigestAtPath(path);
  return digest ? QString::fromLatin1(digest->toHex()) : QString::fromLatin1("", 0);
}

}  // namespace orvix::services
