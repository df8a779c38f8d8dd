// IFindController: what the find panel, its field and filter panel, the
// result list, the history and the desktop hooks call on the application's
// central controller (searching, see-also, panel control, toggles and menu
// validation). The controller implements it; the panel side holds a pointer
// to it and never includes the controller itself.
//
//   controller->performSearch(FindSender::User);        // the field's action
//   QString tail = controller->completionForWildcard(u"bo*"_s);
//   controller->relatedURL(QUrl::fromLocalFile(path), QString());
//
// Main thread only. Every operation that needs the index takes its lock with
// tryLock and answers false / nothing at once when a load or another request
// holds it; none of them waits.
#pragma once

#include <QString>
#include <QUrl>
#include <QVariant>
#include <cstdint>

class QAction;
class QMimeData;
class QObject;

namespace orvix::app {

// Who started an operation: the old "sender". `None` is the programmatic
// call (the hot key, a timer-less replay); `User` a click, a menu item or
// Return in the field; `Controller` the controller itself (attach, look-up).
enum class FindSender { None, User, Controller };

class IFindController {
 public:
  virtual ~IFindController() = default;

  // ---- search ----
  // The search field's action: reads the field, normalises, searches under
  // tryLock. Busy or loading: the list stays and a user action beeps.
  virtual void performSearch(FindSender sender) = 0;
  // One query (already normalised) into the list; true when something was
  // put into the list or requested.
  virtual bool searchString(const QString& query, bool always, bool engines) = 0;
  // The field was emptied (Escape, the cancel button): empties the list.
  virtual void didClearFindField() = 0;
  // Completion source of the find field: the most frequent indexed word
  // matching `wildcard` ("bo*", "b?*"); null when none or the index is busy.
  virtual QString completionForWildcard(const QString& wildcard) = 0;

  // ---- see-also ----
  // A live tick (`fromTimer`) or an explicit request for the front document.
  virtual void performRelated(bool fromTimer) = 0;
  virtual bool performRelatedLive(bool live) = 0;
  // A path or a record URL string ("addressbook://…", "/home/…").
  virtual bool relatedFiles(const QString& pathOrURL) = 0;
  virtual bool relatedFilename(const QString& urlSuffix) = 0;
  virtual bool relatedURL(const QUrl& url, const QString& displayString) = 0;
  virtual bool relatedString(const QString& text) = 0;
  virtual void invalidateRelations() = 0;
  // Dropped or pasted content (files, URLs, text, mail drags): the drop
  // target asks canPerformRelated first; performSeeAlso… beeps when nothing
  // was looked up (false) and opens the panel otherwise (true).
  virtual bool canPerformRelated(const QMimeData* data) const = 0;
  virtual bool performRelatedForMimeData(const QMimeData* data) = 0;
  virtual bool performSeeAlsoForMimeData(const QMimeData* data) = 0;
  // Opens the panel and searches `text` as if typed; false for empty text.
  virtual bool lookupStringAction(const QString& text) = 0;
  // The index has not finished its first load, or a reload runs: searches
  // and see-also would find its lock taken. A request that must not be
  // lost waits for indexDidLoad (the panel's field runs its text again then).
  virtual bool waitsForIndex() const = 0;
  // Starts the index's load now when it waits (60 s after a launch at login).
  virtual void loadIndexNow() = 0;

  // ---- panel control ----
  virtual void togglePanel(FindSender sender) = 0;
  // Opens the panel as the hot key does, in the mode it was left in; a
  // panel already open comes to the front (the key would close it).
  virtual void showPanel() = 0;
  virtual void attach() = 0;
  virtual void openPanelIfNecessary() = 0;
  // `seeAlso`: the menu item's tag (0 search mode, 1 see-also mode).
  virtual void toggleMode(bool seeAlso) = 0;
  virtual void focusSearchField() = 0;
  virtual bool liveUpdate() const = 0;
  virtual void setLiveUpdate(bool on) = 0;
  virtual void toggleLiveUpdate() = 0;
  virtual void toggleIconPreviews() = 0;
  virtual void toggleAdditionalDetails() = 0;
  virtual void toggleAutoHideAttached() = 0;
  virtual void toggleViewOptions() = 0;
  virtual void toggleWebSearch() = 0;
  virtual void updatePreferencesPanel() = 0;

  // ---- the view options and the user's category choices ----
  virtual void didChangeCategoryOrder() = 0;
  virtual void didChangeCategories() = 0;
  virtual void didChangeEnabledTypeMask(uint32_t mask) = 0;
  virtual void didSelect(bool selected, uint32_t typeMask) = 0;
  virtual void didChangeRelevancy(double value) = 0;
  // `sorting`: the chosen sort order (the pop-up item's tag).
  virtual void didChangeSorting(int sorting) = 0;

  // ---- windows, assistants, menus ----
  virtual void orderFrontPreferencesPanel() = 0;
  virtual void orderFrontAboutPanel() = 0;
  // The assistants' web pages: true lets the page navigate to `url`. The
  // application's own schemes act only when `trustedOrigin` (the page is
  // the assistant's own and the navigation a user's) and never navigate.
  virtual bool assistantLoadRequest(const QUrl& url, bool trustedOrigin) = 0;
  virtual void applicationWillResignActive() = 0;
  // Another top-level window became key (null: none).
  virtual void windowDidBecomeKey(QObject* window) = 0;
  // Titles, checks and enables a menu item. The item's objectName() is its
  // action ("toggleIndex:", "toggleMode:", "goBack:" …), data() its tag.
  // Answers the enabled state it set.
  virtual bool validateMenuItem(QAction& item) = 0;
};

}  // namespace orvix::app
