// The History submenu of the tray menu (which is also the find panel's
// action menu): Back and Forward, then the past searches and see-also
// lookups, newest first, and "Clear entries". The entries are rebuilt each
// time the menu opens; Back and Forward are enabled as the controller's
// menu validation decides (whether the history can move that way).
//
//   HistoryMenu historyMenu(history, find);
//   historyMenu.installInto(statusItem.menu(), statusItem.quitAction());
//
// Main thread only.
#pragma once

#include <QObject>
#include <memory>

class QAction;
class QMenu;

namespace orvix::app {

class IFindController;
class SearchHistory;

class HistoryMenu : public QObject {
  Q_OBJECT
 public:
  HistoryMenu(SearchHistory& history, IFindController& controller, QObject* parent = nullptr);
  ~HistoryMenu() override;

  QMenu* menu() const { return menu_.get(); }
  QAction* backItem() const { return back_; }
  QAction* forwardItem() const { return forward_; }

  // Puts the submenu into `menu` in its own section before `before` (the
  // Quit item); at the end when `before` is not in the menu.
  void installInto(QMenu* menu, QAction* before);
  // What the menu does as it opens: validates Back and Forward and rebuilds
  // the entries after Forward.
  void menuNeedsUpdate();

 private:
  SearchHistory& history_;
  IFindController& controller_;
  std::unique_ptr<QMenu> menu_;
  QAction* back_ = nullptr;
  QAction* forward_ = nullptr;
};

}  // namespace orvix::app
