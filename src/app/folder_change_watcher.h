// Watching of the indexed folders between robot runs.
//
// The watcher runs a folder event stream (platform/folder_event_stream.h)
// over the "Folder" list of the configuration the last robot run received,
// collects the changed folders (folded into their minimum cover, so the set
// stays small), and re-arms the update timer at each batch. It watches only
// when the schedule can use the changes: on change (-1) and hourly, daily
// or weekly (1, 2, 3); manual runs are full anyway.
//
// inotify replays nothing, so the watcher says when the next automatic run
// must be full (`needsFullRun`): after every start of a stream (the
// application's launch, a changed schedule or folder list), after the
// kernel's queue overflowed and when the watch limit was reached. The stream
// stays alive through a robot run: changes made during the run are kept for
// the next one. The application's data folder is never watched (its own
// writes and the robot's are no changes).
//
// Main thread only; the stream delivers through a queued call.
#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/changed_folders.h"
#include "app/base/collaborators.h"
#include "platform/folder_event_stream.h"

namespace orvix::app {

class Settings;

class FolderChangeWatcher : public QObject, public FolderWatcher {
  Q_OBJECT
 public:
  explicit FolderChangeWatcher(Settings& settings, QObject* parent = nullptr);
  ~FolderChangeWatcher() override;

  // Where the folder list comes from (the launcher's `lastFolders`) and whom
  // a batch tells (the launcher's `initUpdateTimer`).
  void setLastFoldersProvider(std::function<QStringList()> provider) { lastFolders_ = std::move(provider); }
  void setChangeObserver(std::function<void()> observer) { changed_ = std::move(observer); }
  // Folders never watched (the data folder). Applies to the next stream.
  void setIgnoredFolders(const QStringList& folders) { ignored_ = folders; }
  void setLatency(double seconds) { latency_ = seconds; }

  // The stream over `lastFolders`, when the schedule watches and the list
  // is not empty (nothing before the first robot run wrote one). A running
  // stream over the same folders is kept; over others it is replaced.
  void enableFSEventStreamForLastFolders() override;
  // Nothing for an empty list or when a stream exists.
  void enableFSEventStreamForFolders(const QStringList& folders);
  // Ends the stream and forgets the folders and the collected changes.
  void disableFSEventStream() override;
  // Hands pending events over now.
  void flushFSEventStream();
  // The schedule changed: start or end watching to match it.
  void scheduleDidChange();
  static bool scheduleWatches(int64_t updateIndex);

  const QStringList& eventFolders() const { return eventFolders_; }
  // The changed folders collected since the last robot launch.
  const QStringList& lastFSEventPaths() const { return lastFSEventPaths_; }
  // Adds folders (folded into the minimum cover) and tells the observer.
  void setLastFSEventPaths(const QStringList& paths);
  bool needsFullRun() const { return needsFullRun_; }
  SkipCache& skippedEvents() { return skippedEvents_; }
  bool isWatching() const { return stream_ != nullptr; }
  FolderEventStream* stream() const { return stream_.get(); }

  // The robot was launched with the collected changes (or with a full
  // run): they are forgotten, the skip cache is cleared, and a full run
  // satisfies `needsFullRun`.
  void robotDidLaunch(bool fullRun);
  // The robot's run failed (it crashed, left files unread or could not
  // store records): what it was to cover is covered by the next run, which
  // is full.
  void robotDidFail() { needsFullRun_ = true; }
  // The robot refused the run (another robot holds the page storage): it
  // read nothing, so the changes it was given are collected again and a
  // full run it was to make is still needed.
  void robotWasRefused();
  // A batch of the stream (delivered on the main thread).
  void streamDidReport(const FolderEvents& events);

 private:
  Settings& settings_;
  std::function<QStringList()> lastFolders_;
  std::function<void()> changed_;
  QStringList ignored_;
  double latency_ = 1.0;
  std::unique_ptr<FolderEventStream> stream_;
  QStringList eventFolders_;
  QStringList lastFSEventPaths_;
  SkipCache skippedEvents_;
  bool needsFullRun_ = true;
  // What the running robot was given, for a refused run.
  QStringList launchedPaths_;
  bool launchedNeedingFullRun_ = false;
};

}  // namespace orvix::app
