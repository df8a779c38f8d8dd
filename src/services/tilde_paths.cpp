/*
 * Turns a leading "~" into a home folder and back. Both directions take the home folder from one
 * helper that strips trailing slashes, so the rest of the code can put exactly one slash after it.
 * Input that cannot be resolved comes back unchanged.
 */
#include "services/tilde_paths.h"

#include <QDir>
#include <QFile>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "services/process_queries.h"

namespace orvix::services {
namespace {

// One password-database entry's home folder; empty when there is none.
template <typename Lookup>
QString homeFromPasswd(Lookup lookup) {
  // The strings of the entry point into this buffer, so the folder is decoded to a QString before
  // the buffer goes. A failed lookup, also one that needs more room, counts as no entry.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (lookup(&entry, buffer.data(), buffer.size(), &found) != 0 || !found || !entry.pw_dir) return QString();
  return QFile::decodeName(entry.pw_dir);
}

QString homeOf(const QString& user) {
  const QByteArray name = QFile::encodeName(user);
  return homeFromPasswd([&](passwd* entry, char* buffer, size_t size, passwd** found) {
    return getpwnam_r(name.constData(), entry, buffer, size, found);
  });
}

QString homeFolder() {
  QString home;
  if (isSandboxed()) {
    home = homeFromPasswd([](passwd* entry, char* buffer, size_t size, passwd** found) {
      return getpwuid_r(getuid(), entry, buffer, size, found);
    });
  }
  // The size test keeps a home folder of "/" from becoming empty.
  if (home.isEmpty()) home = QDir::homePath();
  while (home.size() > 1 && home.endsWith(u'/')) home.chop(1);
  return home;
}

// A home folder and the rest of a path that starts with "/": one slash
// between them, also when the home folder is the root.
QString joined(const QString& home, QStringView rest) {
  if (rest.isEmpty()) return home;
  return home.endsWith(u'/') ? home + rest.mid(1).toString() : home + rest.toString();
}

}  // namespace

QString expandTildeInPath(const QString& path) {
  if (!path.startsWith(u'~')) return path;
  const QString home = homeFolder();
  if (path == QLatin1String("~") || path == QLatin1String("~/")) return home;
  if (path.startsWith(QLatin1String("~/"))) return joined(home, QStringView(path).mid(1));
  if (isSandboxed()) return path;
  // "~name" or "~name/rest".
  const qsizetype slash = path.indexOf(u'/');
  // For "~ann/docs" the slash is at 4, so the name is the 3 characters "ann" and the rest is
  // "/docs".
  const QString user = path.mid(1, slash < 0 ? -1 : slash - 1);
  const QString other = homeOf(user);
  if (other.isEmpty()) return path;
  return slash < 0 ? other : joined(other, QStringView(path).mid(slash));
}

QString abbreviateWithTildeInPath(const QString& path) {
  const QString home = homeFolder();
  if (home.isEmpty() || home == QLatin1String("/") || !path.startsWith(home)) return path;
  if (path.size() == home.size()) return QStringLiteral("~");
  // With the home "/home/ann", "/home/anna" has an "a" here and stays as it is.
  if (path[home.size()] != u'/') return path;
  if (path.size() == home.size() + 1) return QStringLiteral("~");
  return u'~' + path.mid(home.size());
}

}  // namespace orvix::services
