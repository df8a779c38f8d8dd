/*
 * Watches folder trees through inotify on a thread of its own and hands batches of changed folders
 * to a handler. The thread first adds a watch for each folder under the roots, then polls the
 * inotify descriptor and a wake pipe, notes the folders that events name and delivers them once
 * the latency has passed since the first. Pending changes are shared with callers under mutex_;
 * the watch tables belong to the thread while it runs. When the kernel drops events or watches run
 * out, the batch says that everything changed.
 */
#include "platform/folder_event_stream.h"

#include <QFile>
#include <QHash>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "platform/log.h"

namespace orvix {

namespace {

// IN_ONLYDIR makes adding a watch fail for anything but a folder, and IN_DONT_FOLLOW keeps links
// from leading out of the tree. IN_EXCL_UNLINK silences files that are deleted but still open.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                IN_EXCL_UNLINK;

double monotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString withoutTrailingSlash(QString path) {
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path;
}

// The character after the prefix must be a slash: "/a/b/c" lies in "/a/b", "/a/bc" does not.
// `folder` must come without a trailing slash; "/" is handled apart because it ends in one.
bool liesIn(const QString& path, const QString& folder) {
  if (folder == QLatin1String("/")) return path.startsWith(u'/');
  return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == u'/');
}

uint64_t kernelWatchLimit() {
  QFile f(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  return f.readAll().trimmed().toULongLong();
}

}  // namespace

// The watch descriptors and their folders; used on the stream's thread only.
struct FolderEventStream::Watches {
  std::unordered_map<int, QString> folderOfWatch;
  QHash<QString, int> watchOfFolder;

  // inotify answers the same descriptor for a folder it already watches, so a folder met again
  // under a new path must first lose its old path entry.
  void add(int wd, const QString& folder) {
    auto old = folderOfWatch.find(wd);
    if (old != folderOfWatch.end()) watchOfFolder.remove(old->second);
    folderOfWatch[wd] = folder;
    watchOfFolder.insert(folder, wd);
  }
  void removeWatch(int wd) {
    auto it = folderOfWatch.find(wd);
    if (it == folderOfWatch.end()) return;
    auto back = watchOfFolder.find(it->second);
    // The path may already belong to a newer folder with another descriptor, if one was deleted
    // and made again; that entry must stay.
    if (back != watchOfFolder.end() && *back == wd) watchOfFolder.erase(back);
    folderOfWatch.erase(it);
  }
  // The watches of a folder and everything below it (a folder moved away).
  std::vector<int> watchesBelow(const QString& folder) const {
    std::vector<int> found;
    for (const auto& [wd, path] : folderOfWatch)
      if (liesIn(path, folder)) found.push_back(wd);
    return found;
  }
};

FolderEventStream::FolderEventStream(const QStringList& roots, double latency, Handler handler)
    : latency_(latency), handler_(std::move(handler)), watches_(std::make_unique<Watches>()) {
  for (const QString& r : roots) {
    const QString root = withoutTrailingSlash(r);
    if (!root.isEmpty() && !roots_.contains(root)) roots_.append(root);
  }
}

FolderEventStream::~FolderEventStream() { stop(); }

bool FolderEventStream::start() {
  if (thread_.joinable()) return true;
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) {
    logError(QStringLiteral("Folder watching is not available: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    return false;
  }
  if (::pipe2(wakeFds_, O_NONBLOCK | O_CLOEXEC) != 0) {
    ::close(inotify_);
    inotify_ = -1;
    return false;
  }
  // Done before the thread starts, since it reads the list without a lock and liesIn needs paths
  // without a trailing slash.
  for (QString& f : ignored_) f = withoutTrailingSlash(f);
  {
    std::lock_guard lock(mutex_);
    ready_ = false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

// The thread is joined before the descriptors it polls are closed. Changes not yet delivered are
// dropped. The handler must not call this on the stream's thread, which would then join itself.
void FolderEventStream::stop() {
  if (thread_.joinable()) {
    const char byte = 'q';
    [[maybe_unused]] ssize_t n = ::write(wakeFds_[1], &byte, 1);
    thread_.join();
  }
  for (int& fd : wakeFds_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  if (inotify_ >= 0) ::close(inotify_);
  inotify_ = -1;
  watches_ = std::make_unique<Watches>();
  watchCount_ = 0;
  std::lock_guard lock(mutex_);
  pendingFolders_.clear();
  pendingEverything_ = false;
  firstPendingAt_ = -1;
}

bool FolderEventStream::waitUntilReady(double seconds) const {
  std::unique_lock lock(mutex_);
  return readyCondition_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return ready_; });
}

void FolderEventStream::setReadingPaused(bool paused) {
  readingPaused_ = paused;
  // While paused, poll does not ask for inotify input, so without this byte the thread could sleep
  // on with events waiting. Pausing needs no wake, as the flag is checked again before reading.
  if (!paused && wakeFds_[1] >= 0) {
    const char byte = 'w';
    [[maybe_unused]] ssize_t n = ::write(wakeFds_[1], &byte, 1);
  }
}

bool FolderEventStream::isIgnored(const QString& path) const {
  for (const QString& f : ignored_)
    if (liesIn(path, f)) return true;
  return false;
}

void FolderEventStream::note(const QString& folder) {
  if (isIgnored(folder)) return;
  std::lock_guard lock(mutex_);
  pendingFolders_.insert(folder);
  // Only the first change sets the time, so a steady flow of changes cannot put off delivery; -1
  // means nothing is pending.
  if (firstPendingAt_ < 0) firstPendingAt_ = monotonicSeconds();
}

void FolderEventStream::noteEverything() {
  std::lock_guard lock(mutex_);
  pendingEverything_ = true;
  if (firstPendingAt_ < 0) firstPendingAt_ = monotonicSeconds();
}

// Runs the handler on the caller's thread without waiting for the latency. Events still in the
// kernel's queue are not part of the batch.
void FolderEventStream::flush() { deliver(); }

void FolderEventStream::deliver() {
  FolderEvents batch;
  {
    std::lock_guard lock(mutex_);
    if (firstPendingAt_ < 0) return;
    batch.folders = QStringList(pendingFolders_.cbegin(), pendingFolders_.cend());
    batch.everythingChanged = pendingEverything_;
    pendingFolders_.clear();
    pendingEverything_ = false;
    firstPendingAt_ = -1;
  }
  // Called with the lock released, because the handler may call methods that take mutex_
  // themselves.
  if (handler_) handler_(batch);
}

// Watches `folder` and every folder below it (no links followed). With
// `reportFolders` (a folder made while watching), each of them is also
// noted as changed.
void FolderEventStream::addTree(const QString& top, bool reportFolders) {
  std::vector<QString> stack{top};
  const uint64_t limit = testWatchLimit_;
  while (!stack.empty()) {
    const QString folder = std::move(stack.back());
    stack.pop_back();
    if (isIgnored(folder)) continue;
    const QByteArray encoded = QFile::encodeName(folder);
    int wd;
    if (limit && watchCount_.load() >= limit) {
      wd = -1;  // the test's own limit
      // Takes the same path as the kernel's own refusal, so the code below serves both.
      errno = ENOSPC;
    } else {
      // The watch comes before the listing: a subfolder made in between shows up in the listing,
      // as an event or both. The other order would leave a gap in which it is missed.
      wd = ::inotify_add_watch(inotify_, encoded.constData(), kWatchMask);
    }
    if (wd < 0) {
      if (errno == ENOSPC) {
        if (!limitLogged_) {
          limitLogged_ = true;
          const uint64_t kernel = limit ? limit : kernelWatchLimit();
          logWarning(QStringLiteral("Folder watching reached the limit of %1 watched folders "
                                    "(fs.inotify.max_user_watches); changes below %2 are not seen, "
                                    "so the next update indexes everything.")
                         .arg(kernel)
                         .arg(folder));
        }
        noteEverything();
        // Folders still on the stack stay unwatched. The warning is logged once, but each time the
        // limit is hit everything is marked as changed.
        return;
      }
      continue;  // gone meanwhile, not a folder, no access
    }
    const bool fresh = watches_->folderOfWatch.find(wd) == watches_->folderOfWatch.end();
    watches_->add(wd, folder);
    if (fresh) watchCount_ = watches_->folderOfWatch.size();
    if (reportFolders) note(folder);
    DIR* dir = ::opendir(encoded.constData());
    if (!dir) continue;
    while (dirent* entry = ::readdir(dir)) {
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      bool isFolder = entry->d_type == DT_DIR;
      // Some file systems do not fill in the type. The stat does not follow links, so a link to a
      // folder is not descended into.
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st{};
        isFolder = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      if (isFolder) {
        stack.push_back((folder == QLatin1String("/") ? folder : folder + u'/') + QFile::decodeName(name));
      }
    }
    ::closedir(dir);
  }
}

void FolderEventStream::readEvents() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) return;  // EAGAIN: all read
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // `len` counts the name with its padding, so this reaches the next event. It must happen
      // before any `continue` below, or the loop would stay on the same event.
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      // An overflow event carries descriptor -1 and belongs to no folder, so it has to be handled
      // before the lookup.
      if (e->mask & IN_Q_OVERFLOW) {
        logWarning("Folder watching: the kernel's event queue overflowed; the next update indexes everything.");
        noteEverything();
        continue;
      }
      auto it = watches_->folderOfWatch.find(e->wd);
      // Events may still be queued for a watch that was already dropped.
      if (it == watches_->folderOfWatch.end()) continue;
      const QString folder = it->second;
      // The kernel has removed this watch, for example because the folder was deleted, so its
      // descriptor leaves the tables.
      if (e->mask & IN_IGNORED) {
        watches_->removeWatch(e->wd);
        watchCount_ = watches_->folderOfWatch.size();
        continue;
      }
      if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) continue;  // the parent reports it
      const QString name = e->len ? QFile::decodeName(e->name) : QString();
      const QString child = name.isEmpty() ? folder : (folder == QLatin1String("/") ? folder : folder + u'/') + name;
      if (isIgnored(child)) continue;
      note(folder);
      if (e->mask & IN_ISDIR) {
        if (e->mask & IN_MOVED_FROM) {
          // Its watches would keep the old paths: drop them; a move within
          // the tree adds them anew under the new name.
          for (int wd : watches_->watchesBelow(child)) {
            ::inotify_rm_watch(inotify_, wd);
            // Removed at once, so the IN_IGNORED event that follows finds no entry and is skipped.
            watches_->removeWatch(wd);
          }
          watchCount_ = watches_->folderOfWatch.size();
        } else if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
          // Whatever was put into the folder before its watch existed made no event, so the whole
          // subtree is walked and each folder in it reported.
          addTree(child, true);
        }
      }
    }
  }
}

void FolderEventStream::run() {
  for (const QString& root : roots_) addTree(root, false);
  {
    std::lock_guard lock(mutex_);
    ready_ = true;
  }
  readyCondition_.notify_all();
  for (;;) {
    int timeout = -1;
    {
      std::lock_guard lock(mutex_);
      if (firstPendingAt_ >= 0) {
        const double left = firstPendingAt_ + latency_ - monotonicSeconds();
        // Rounded up so that poll does not wake just before the time is due: 0.2504 s left gives
        // 250 + 1 = 251 ms.
        timeout = left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
      }
    }
    if (timeout == 0) {
      deliver();
      continue;
    }
    pollfd fds[2] = {{wakeFds_[0], POLLIN, 0}, {inotify_, static_cast<short>(readingPaused_ ? 0 : POLLIN), 0}};
    const int r = ::poll(fds, 2, timeout);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents) {
      char bytes[16];
      bool quit = false;
      ssize_t got;
      // Empties the pipe, or poll would return again at once. A 'q' anywhere among the bytes ends
      // the thread; a 'w' only brings about another turn of the loop.
      while ((got = ::read(wakeFds_[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < got; ++i) quit = quit || bytes[i] == 'q';
      if (quit) return;
    }
    // The pause may have been set while poll was waiting; the events then stay in the kernel's
    // queue.
    if (!readingPaused_ && (fds[1].revents & POLLIN)) readEvents();
  }
}

}  // namespace orvix
