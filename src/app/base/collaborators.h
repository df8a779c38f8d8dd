// The parts of the application that other work builds (the find panel and
// its status item, the global hot key, the robot launcher and scheduler,
// folder watching), as the controller calls them. Each base class does
// nothing, so the controller runs with any of them missing; the parts
// override what they implement and are handed to FindDelegate.
#pragma once

#include <QString>
#include <functional>

namespace orvix::app {

// The global hot key and its event handler.
class HotKeyService {
 public:
  virtual ~HotKeyService() = default;
  virtual void registerHotkeyHandler() {}
  virtual void unregisterHotkeyHandler() {}
  virtual void initializeHotKey() {}
  virtual void deinitializeHotKey() {}
};

// The robot launcher and the index-update scheduler.
class RobotLauncher {
 public:
  virtual ~RobotLauncher() = default;
  // Starts a run now (when none runs).
  virtual void updateIndex() {}
  // Ends a running robot; its run is not reloaded.
  virtual void cancelIndex() {}
  virtual bool isUpdatingIndex() const { return false; }
  // Arms the update timer by the schedule; never earlier than the
  // controller's firstUpdateInterval().
  virtual void initUpdateTimer() {}
  virtual void invalidateUpdateTimer() {}
};

// Watching of the indexed folders.
class FolderWatcher {
 public:
  virtual ~FolderWatcher() = default;
  virtual void enableFSEventStreamForLastFolders() {}
  virtual void disableFSEventStream() {}
};

// The status item in the desktop's tray.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void show() {}
  virtual void remove() {}
};

// The find panel with its search field.
class FindPanel {
 public:
  virtual ~FindPanel() = default;
  virtual void setWidth(int /*points*/) {}
  virtual void setAttached(bool) {}
  virtual void setStatusItem(StatusItem*) {}
  virtual void setLiveUpdate(bool) {}
  // The search field: enabled while the index is usable.
  virtual void setSearchFieldEnabled(bool) {}
  virtual void hideProgress() {}
  virtual void setIndexNotAvailable(bool) {}
  // See-also (drop) mode of the search field.
  virtual bool isDropMode() const { return false; }
  virtual void giveUpFirstResponder() {}
  virtual void focusSearchField() {}
  virtual void close() {}
};

// The other windows and helpers the controller opens, closes or ends.
class ApplicationParts {
 public:
  virtual ~ApplicationParts() = default;
  // The welcome page of a first run.
  virtual void welcome() {}
  virtual void closePreferencesWindow() {}
  virtual void closeSupportAssistant() {}
  virtual void terminateDownloader() {}
  virtual void closeWebIconStorage() {}
  // Reselects the Results pane when the preferences window shows it.
  virtual void reselectResultsPane() {}
};

}  // namespace orvix::app
