// SearchHistory: the history side of the application controller. It turns
// typed searches and see-also lookups into history items, keeps the item
// shown now for Back and Forward, replays an item the user picks and
// builds the History menu.
//
// A history item is a dictionary: "s" (search string) or "u" (absolute URL
// string), "d" (YES for a see-also lookup), "t" (title, optional). Two
// items are the same only when every key and value is equal.
//
//   SearchHistory history(scheduler, defaults, supportFolder + "/History.plist");
//   history.setPanel(&panel);            // Back/Forward buttons, field mode
//   history.setReplayTarget(&controller);
//   history.searchDidRun(query);         // stored after 1 s of quiet
//   history.didPerformRelated(QUrl(u), "Title");
//
// Main thread only.
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>

#include "app/resultlist/persistent_history.h"

class QMenu;
class QAction;

namespace orvix::services {
class Defaults;
}

namespace orvix::app {

class IFindController;
class IFindPanel;
class Scheduler;

inline constexpr uint64_t kHistoryCapacity = 10;
inline constexpr char kHistoryFileName[] = "History.plist";

// The longest text an entry keeps: a search or see-also text is cut to it,
// a title too, and a URL longer than it is not stored (the file stays small
// whatever the panel or the session bus hands over).
inline constexpr qsizetype kMaximumHistoryText = 16 * 1024;

// The subject of a history item: a QUrl made from "u" when present, else
// the string under "s" (an invalid QVariant when neither).
QVariant historyItemSubject(const PersistentHistory::Item& item);

class SearchHistory : public QObject, public PersistentHistoryDelegate {
  Q_OBJECT
 public:
  SearchHistory(Scheduler& scheduler, services::Defaults& defaults, const QString& file, QObject* parent = nullptr);

  PersistentHistory& history() { return history_; }
  // The panel whose Back/Forward buttons and search field follow the
  // history; the controller that replays items; how the application is
  // brought to the front after a replay. Each may be missing.
  void setPanel(IFindPanel* panel) { panel_ = panel; }
  void setReplayTarget(IFindController* controller) { controller_ = controller; }
  void setActivateApplication(std::function<void()> activate) { activate_ = std::move(activate); }
  // Menu images of searches and see-also entries.
  void setImages(const QIcon& search, const QIcon& relation) {
    searchImage_ = search;
    relationImage_ = relation;
  }

  // ---- the current item ----
  QVariant currentItem() const { return currentItem_; }
  void setCurrentItem(const QVariant& subject) { currentItem_ = subject; }
  // The index of the first item whose "u" is the URL's absolute string or
  // whose "s" is the string; -1 when none (or for another kind).
  int indexOfHistoryItem(const QVariant& subject) const;
  int indexOfCurrentItem() const { return indexOfHistoryItem(currentItem_); }

  // ---- recording ----
  // A typed search ran: the pending store is rescheduled for 1 s from now,
  // and the string becomes the current item without being stored.
  void searchDidRun(const QString& query);
  // Makes the subject current and, unless replaying, stores the item.
  void addItemToHistory(const QVariant& subject, const QString& title, bool related);
  // Stores the pending typed search unless it is already the newest entry.
  void addLastSearchToHistory();
  void didPerformSearch(const QString& query) { addItemToHistory(query, QString(), false); }
  // After a see-also lookup of a QUrl or a string.
  void didPerformRelated(const QVariant& subject, const QString& displayString);
  void clearHistory();

  // ---- moving ----
  void loadHistory(const PersistentHistory::Item& item);
  bool canGoBack() const;
  bool canGoForward() const;
  void goBack();
  void goForward();
  // YES: back (older), NO: forward (newer); wraps at both ends.
  void go(bool back);
  // Refreshes the panel's Back and Forward buttons.
  void didChangeDropMode();

  // ---- menus ----
  // Inserts the entries at `index` (a separator first when index > 0),
  // followed by a separator and "Clear entries"; "No entries" when empty.
  void initHistoryMenu(QMenu* menu, int index);
  // A new menu holding only the entries.
  QMenu* historyMenu(QWidget* parent = nullptr);
  // Rebuilds the entries after the last action named "goForward:".
  void menuNeedsUpdate(QMenu* menu);
  // The menu title of an item (the "t", else the subject's short form),
  // cut after 30 characters.
  static QString menuTitleForItem(const PersistentHistory::Item& item);

 private:
  PersistentHistory::Item makeItem(const QVariant& subject, const QString& title, bool related) const;

  Scheduler& scheduler_;
  services::Defaults& defaults_;
  PersistentHistory history_;
  IFindPanel* panel_ = nullptr;
  IFindController* controller_ = nullptr;
  std::function<void()> activate_;
  QVariant currentItem_;
  QString lastSearch_;  // null when none is pending
  bool lockHistory_ = false;
  QIcon searchImage_, relationImage_;
};

}  // namespace orvix::app
