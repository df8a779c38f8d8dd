// Change events of folder trees, over inotify: the stand-in for a
// file-system event stream.
//
// A stream watches every folder below its root folders (links are not
// followed) and reports, in batches, the folders in which something was
// created, deleted, renamed, written or had its attributes changed: the
// folder that holds the changed item, as the event stream reports
// directories. A folder made while watching is watched at once, and it and
// the folders already inside it are reported too, so nothing made in it
// before its watch existed is lost. A batch goes out `latency` seconds after
// its first event, each folder once. Events under the ignored folders (the
// program's own data) are dropped.
//
// inotify keeps no history: nothing that happened while no stream ran is
// ever reported. When the kernel's queue overflowed or the watch limit
// (fs.inotify.max_user_watches) was reached, changes may have been missed:
// the batch then says "everything changed" (and the limit is logged once).
//
// The watches are set up on the stream's own thread, which also reads the
// events and calls the handler; the handler must pass the batch on to the
// thread that uses it.
//
//   FolderEventStream stream({"/home/u/Documents"}, 1.0, [&](const FolderEvents& e) {
//     QMetaObject::invokeMethod(controller, [=] { controller->addChangedFolders(e); });
//   });
//   stream.start();
//   ...
//   stream.stop();  // also in the destructor
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace orvix {

struct FolderEvents {
  QStringList folders;             // changed folders, each once, in no particular order
  bool everythingChanged = false;  // events were lost (overflow, watch limit)
};

class FolderEventStream {
 public:
  using Handler = std::function<void(const FolderEvents&)>;

  FolderEventStream(const QStringList& roots, double latency, Handler handler);
  ~FolderEventStream();
  FolderEventStream(const FolderEventStream&) = delete;
  FolderEventStream& operator=(const FolderEventStream&) = delete;

  // Events in these folders (and below) are dropped. Set before start().
  void setIgnoredFolders(const QStringList& folders) { ignored_ = folders; }
  // Starts the thread; false when inotify is not available (logged).
  bool start();
  // Ends the thread; pending events are dropped.
  void stop();
  // Hands the pending batch to the handler now, on the calling thread.
  void flush();
  // Waits until the watches of the roots are set up; false on time-out.
  bool waitUntilReady(double seconds) const;

  const QStringList& roots() const { return roots_; }
  // Folders watched now.
  uint64_t watchCount() const { return watchCount_.load(); }

  // Tests: stop reading the kernel's queue (so that it overflows), and a
  // lower watch limit than the kernel's.
  void setReadingPaused(bool paused);
  void setWatchLimitForTesting(uint64_t limit) { testWatchLimit_ = limit; }

 private:
  struct Watches;
  void run();
  void addTree(const QString& folder, bool reportFolders);
  bool isIgnored(const QString& path) const;
  void note(const QString& folder);
  void noteEverything();
  void deliver();
  void readEvents();

  QStringList roots_;
  QStringList ignored_;
  double latency_;
  Handler handler_;
  int inotify_ = -1;
  int wakeFds_[2] = {-1, -1};
  std::thread thread_;
  std::unique_ptr<Watches> watches_;
  std::atomic<uint64_t> watchCount_{0};
  std::atomic<bool> readingPaused_{false};
  uint64_t testWatchLimit_ = 0;
  bool limitLogged_ = false;

  mutable std::mutex mutex_;  // guards the pending batch and readiness
  mutable std::condition_variable readyCondition_;
  bool ready_ = false;
  QSet<QString> pendingFolders_;
  bool pendingEverything_ = false;
  double firstPendingAt_ = -1;  // monotonic seconds of the batch's first event; -1 none
};

}  // namespace orvix
