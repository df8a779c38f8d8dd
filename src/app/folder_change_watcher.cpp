/*
 * Collects changed folders from an event stream until a robot launch takes them. Batches arrive
 * through a queued call, are merged into one pending list and announced to the observer. A launch
 * moves that list aside, and a refusal merges it back. Starting a stream demands a full run, since
 * earlier changes were not seen.
 */
#include "app/folder_change_watcher.h"

#include <QPointer>

#include "app/settings/settings.h"
#include "platform/log.h"
#include "services/collections.h"
#include "services/tilde_paths.h"
#include "text/paths.h"

namespace orvix::app {

FolderChangeWatcher::FolderChangeWatcher(Settings& settings, QObject* parent) : QObject(parent), settings_(settings) {}

FolderChangeWatcher::~FolderChangeWatcher() { disableFSEventStream(); }

bool FolderChangeWatcher::scheduleWatches(int64_t code) { return code == -1 || (code >= 1 && code <= 3); }

void FolderChangeWatcher::enableFSEventStreamForLastFolders() {
  if (!scheduleWatches(settings_.updateIndex())) {
    disableFSEventStream();
    return;
  }
  const QStringList folders = lastFolders_ ? lastFolders_() : QStringList();
  QStringList expanded;
  for (const QString& f : folders) expanded << services::expandTildeInPath(f);
  // Expanded paths are compared, in order, because eventFolders_ holds them expanded; a reordered
  // list therefore restarts the stream.
  if (stream_) {
    if (expanded == eventFolders_) return;
    disableFSEventStream();
  }
  enableFSEventStreamForFolders(folders);
}

void FolderChangeWatcher::enableFSEventStreamForFolders(const QStringList& folders) {
  if (folders.isEmpty() || stream_) return;
  eventFolders_.clear();
  for (const QString& f : folders) eventFolders_ << services::expandTildeInPath(f);
  QPointer<FolderChangeWatcher> self(this);
  // The queued call runs the batch from the watcher's own event loop, where self is tested again
  // because the watcher may be gone by then.
  stream_ = std::make_unique<FolderEventStream>(eventFolders_, latency_, [self](const FolderEvents& events) {
    QMetaObject::invokeMethod(
        self.data(), [self, events] {
          if (self) self->streamDidReport(events);
        },
        Qt::QueuedConnection);
  });
  stream_->setIgnoredFolders(ignored_);
  if (!stream_->start()) {
    stream_.reset();
    eventFolders_.clear();
    return;
  }
  // Nothing is replayed: whatever changed while no stream ran is unknown.
  needsFullRun_ = true;
}

// needsFullRun_ is left as it was, so a full run still owed survives the end of the stream.
void FolderChangeWatcher::disableFSEventStream() {
  stream_.reset();
  eventFolders_.clear();
  lastFSEventPaths_.clear();
}

void FolderChangeWatcher::flushFSEventStream() {
  if (stream_) stream_->flush();
}

void FolderChangeWatcher::scheduleDidChange() {
  if (scheduleWatches(settings_.updateIndex())) {
    if (!stream_) enableFSEventStreamForLastFolders();
  } else {
    disableFSEventStream();
  }
}

void FolderChangeWatcher::setLastFSEventPaths(const QStringList& paths) {
  // An empty batch must not reach the observer, which would re-arm the update timer for nothing.
  if (paths.isEmpty()) return;
  lastFSEventPaths_ = services::minimumCoverOfPaths(lastFSEventPaths_ + paths);
  if (changed_) changed_();
}

void FolderChangeWatcher::streamDidReport(const FolderEvents& events) {
  if (!stream_) return;  // a batch of a stream ended since
  if (events.everythingChanged) {
    needsFullRun_ = true;
    // Everything counts as changed: the watched folders themselves.
    setLastFSEventPaths(eventFolders_);
  }
  setLastFSEventPaths(events.folders);
}

void FolderChangeWatcher::robotDidLaunch(bool fullRun) {
  // The copies must be taken before the list is cleared; robotWasRefused() restores from them.
  launchedPaths_ = lastFSEventPaths_;
  launchedNeedingFullRun_ = needsFullRun_;
  lastFSEventPaths_.clear();
  skippedEvents_.clear();
  // A run over changed folders only leaves the demand for a full run standing.
  if (fullRun) needsFullRun_ = false;
}

void FolderChangeWatcher::robotWasRefused() {
  needsFullRun_ = needsFullRun_ || launchedNeedingFullRun_;
  // Changes reported since the launch are kept too: /a/b handed over and /a seen since fold into
  // /a. The observer is not told.
  if (!launchedPaths_.isEmpty()) lastFSEventPaths_ = services::minimumCoverOfPaths(lastFSEventPaths_ + launchedPaths_);
  launchedPaths_.clear();
}

}  // namespace orvix::app
