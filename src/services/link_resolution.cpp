/*
 * Walks an absolute path one component at a time, swapping each symbolic link for its target, and
 * remembers every step in a shared least-recently-used cache. A call first looks up the whole
 * path; on a miss it tidies the components by text, picks a starting prefix from the mount table
 * and extends it. Each extended prefix comes from the cache or else from the file system. The
 * cache, its counters and the mount table share one mutex, held for the whole resolution. The
 * alias function resolves a single path directly and touches none of this state.
 */
#include "services/link_resolution.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"

namespace orvix::services {

namespace {

// Mount points, longest first; re-read when the kernel says the table
// changed (POLLPRI on /proc/self/mountinfo).
class MountTable {
 public:
  const QStringList& points() {
    if (fd_ < 0 || changed()) load();
    return points_;
  }

 private:
  // A zero timeout makes this a check that never blocks.
  bool changed() {
    pollfd p{fd_, POLLPRI, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR));
  }
  void load() {
    if (fd_ >= 0) ::close(fd_);
    // Opened before the table is read below, so a mount made in between still signals on this
    // descriptor and causes another load. If the open fails, fd_ stays negative and every call to
    // points() loads again.
    fd_ = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    points_.clear();
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (file.open(QIODevice::ReadOnly)) {
      for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 5) continue;
        QByteArray point = fields[4];
        // Octal escapes for blanks and the like.
        for (const char* esc : {"\\040", "\\011", "\\012", "\\134"}) {
          const char value = static_cast<char>(strtol(esc + 1, nullptr, 8));
          point.replace(esc, QByteArray(1, value));
        }
        // The root is left out because resolution starts at "/" when no point matches.
        if (point != "/") points_ << QFile::decodeName(point);
      }
    }
    std::sort(points_.begin(), points_.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    points_.removeDuplicates();
  }
  int fd_ = -1;
  QStringList points_;
};

// The list holds the entries in order of use, newest first, and the hash maps each key to its list
// node. Methods do not lock; the caller holds the mutex.
class LinksCache {
 public:
  // The value for key, refreshed as most recently used.
  bool find(const QString& key, QString* value) {
    auto it = index_.constFind(key);
    if (it == index_.constEnd()) return false;
    // Splicing relinks the node without copying it, so the iterator kept in the hash stays valid.
    order_.splice(order_.begin(), order_, it.value());
    *value = it.value()->second;
    return true;
  }
  void insert(const QString& key, const QString& value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
      it.value()->second = value;
      order_.splice(order_.begin(), order_, it.value());
      return;
    }
    order_.emplace_front(key, value);
    index_.insert(key, order_.begin());
    if (index_.size() > LinksCacheLimit) {
      // The hash entry goes first, since its key is read from the node that pop_back destroys.
      index_.remove(order_.back().first);
      order_.pop_back();
    }
  }
  void clear() {
    index_.clear();
    order_.clear();
  }
  qsizetype size() const { return index_.size(); }

  std::mutex mutex;
  uint64_t uses = 0, hits = 0, misses = 0;
  MountTable mounts;

 private:
  std::list<std::pair<QString, QString>> order_;
  QHash<QString, std::list<std::pair<QString, QString>>::iterator> index_;
};

LinksCache& linksCache() {
  static LinksCache* cache = new LinksCache();  // lives to the end of the process
  return *cache;
}

// "/a/./b//c/../d" → {"a", "b", "d"}.
QStringList standardizedComponents(const QString& path) {
  QStringList components;
  for (const QString& c : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (c == QLatin1String(".")) continue;
    if (c == QLatin1String("..")) {
      // Works on text alone, before any link is read; a ".." at the root is dropped.
      if (!components.isEmpty()) components.removeLast();
      continue;
    }
    components << c;
  }
  return components;
}

QString join(const QString& prefix, const QString& component) {
  return prefix.endsWith(QLatin1Char('/')) ? prefix + component : prefix + QLatin1Char('/') + component;
}

// The target of a symbolic link at path, fully resolved; null when the path
// is no link or the link dangles.
QString linkTarget(const QString& path) {
  const QByteArray encoded = QFile::encodeName(path);
  struct stat st{};
  // lstat looks at the link itself, where stat would follow it.
  if (::lstat(encoded.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return QString();
  char resolved[PATH_MAX];
  if (!::realpath(encoded.constData(), resolved)) return QString();
  return QFile::decodeName(resolved);
}

}  // namespace

QString stringByResolvingAliasFileAtPath(const QString& path) {
  if (path.isEmpty()) return path;
  const QString target = linkTarget(path);
  return target.isNull() ? path : target;
}

// Example: with /a/b linked to /x and no mount point involved, "/a/b/c" goes through "/a", then
// "/x", then "/x/c". A first call counts one use and three misses.
QString stringByResolvingLinksInPath(const QString& path) {
  if (path.isNull() || path.isEmpty()) return path;
  if (!path.startsWith(QLatin1Char('/'))) return path;
  LinksCache& cache = linksCache();
  std::lock_guard lock(cache.mutex);
  QString answer;
  if (cache.find(path, &answer)) {
    ++cache.hits;
    ++cache.uses;
    return answer;
  }
  const QStringList components = standardizedComponents(path);
  QString prefix = QStringLiteral("/");
  qsizetype next = 0;
  if (components.size() >= 2 && path.startsWith(QLatin1String("/Volumes/"))) {
    prefix = QLatin1Char('/') + components[0] + QLatin1Char('/') + components[1];
    next = 2;
  } else {
    const QString standardized = QLatin1Char('/') + components.join(QLatin1Char('/'));
    for (const QString& point : cache.mounts.points()) {
      // The added slash keeps the point "/mnt/data" from matching "/mnt/database".
      if (standardized == point || standardized.startsWith(point + QLatin1Char('/'))) {
        prefix = point;
        // Skips the components the mount point covers: for "/mnt/data" the loop starts at index 2.
        next = standardizedComponents(point).size();
        break;
      }
    }
  }
  for (; next < components.size(); ++next) {
    const QString candidate = join(prefix, components[next]);
    QString cached;
    if (cache.find(candidate, &cached)) {
      ++cache.hits;
      prefix = cached;
      continue;
    }
    const QString target = linkTarget(candidate);
    prefix = target.isNull() ? candidate : target;
    cache.insert(candidate, prefix);
    ++cache.misses;
  }
  // The whole path is kept too, so that the next resolution of a path
  // through a link is one lookup as well (a path without links is already
  // stored under itself).
  if (!components.isEmpty()) cache.insert(path, prefix);
  // Uses count calls while hits and misses count lookups of prefixes, so their sum can exceed the
  // uses.
  ++cache.uses;
  return prefix;
}

void resetLinksCache() {
  LinksCache& cache = linksCache();
  std::lock_guard lock(cache.mutex);
  cache.clear();
  cache.uses = cache.hits = cache.misses = 0;
}

LinksCacheCounters linksCacheCounters() {
  LinksCache& cache = linksCache();
  std::lock_guard lock(cache.mutex);
  return LinksCacheCounters{cache.uses, cache.hits, cache.misses, static_cast<uint64_t>(cache.size())};
}

void dumpLinksCache() {
  // The snapshot takes and releases the mutex itself, so a caller must not already hold it.
  const LinksCacheCounters c = linksCacheCounters();
  logInfo("Links cache %ld times used (%ld hits, %ld misses)", static_cast<long>(c.uses),
          static_cast<long>(c.hits), static_cast<long>(c.misses));
}

}  // namespace orvix::services
