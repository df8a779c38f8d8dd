/*
 * Builds the History submenu once, with fixed Back and Forward items, and refreshes it whenever it
 * is about to show. The controller decides whether the two items are enabled, while the history
 * fills in the entries and does the moving. The host menu does not own the submenu; this object
 * does.
 */
#include "app/wiring/history_menu.h"

#include <QAction>
#include <QMenu>

#include "app/resultlist/search_history.h"
#include "app/base/find_controller_interface.h"

namespace orvix::app {

HistoryMenu::HistoryMenu(SearchHistory& history, IFindController& controller, QObject* parent)
    : QObject(parent), history_(history), controller_(controller), menu_(std::make_unique<QMenu>(tr("History"))) {
  menu_->menuAction()->setObjectName(QStringLiteral("historyMenuItem"));
  back_ = menu_->addAction(tr("Back"));
  // The controller's validation recognises the item by this name.
  back_->setObjectName(QStringLiteral("goBack:"));
  connect(back_, &QAction::triggered, &history_, [this] { history_.goBack(); });
  forward_ = menu_->addAction(tr("Forward"));
  forward_->setObjectName(QStringLiteral("goForward:"));
  connect(forward_, &QAction::triggered, &history_, [this] { history_.goForward(); });
  connect(menu_.get(), &QMenu::aboutToShow, this, &HistoryMenu::menuNeedsUpdate);
}

HistoryMenu::~HistoryMenu() = default;

void HistoryMenu::installInto(QMenu* menu, QAction* before) {
  if (!menu) return;
  const QList<QAction*> actions = menu->actions();
  // Stays -1 when the given item is null or not in this menu; the submenu is then appended, after
  // a separator unless the menu is empty or already ends with one.
  const qsizetype at = before ? actions.indexOf(before) : -1;
  if (at < 0) {
    if (!actions.isEmpty() && !actions.last()->isSeparator()) menu->addSeparator();
    menu->addMenu(menu_.get());
    return;
  }
  // Before the separator that opens Quit's section, so that the submenu
  // ends the section above it; a section of its own otherwise.
  if (at > 0 && actions[at - 1]->isSeparator()) {
    menu->insertMenu(actions[at - 1], menu_.get());
  } else {
    menu->insertMenu(before, menu_.get());
    menu->insertSeparator(before);
  }
}

void HistoryMenu::menuNeedsUpdate() {
  controller_.validateMenuItem(*back_);
  controller_.validateMenuItem(*forward_);
  history_.menuNeedsUpdate(menu_.get());
}

}  // namespace orvix::app
