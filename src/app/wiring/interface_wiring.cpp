#include "app/wiring/interface_wiring.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>

#include "app/find_delegate.h"
#include "platform/log.h"
#include "ui/tables/folder_lists.h"

namespace orvix::app {

InterfaceWiring::InterfaceWiring(FindDelegate& controller) {
  QPointer<FindDelegate> owner(&controller);
  ui::setNumberOfItemsForPathCallback([owner](const QString& path) -> uint64_t {
    return owner ? owner->numberOfItemsForPath(path) : 0;
  });
}

InterfaceWiring::~InterfaceWiring() { ui::setNumberOfItemsForPathCallback({}); }

QAction* InterfaceWiring::installScriptsMenu(OrvixAppDelegate& delegate, QMenu* menu, QAction* before) {
  const QString folder = delegate.scriptsMenuPath();
  if (!menu || folder.isEmpty()) return nullptr;
  // The folder is the user's: only they may add scripts to it.
  if (!QDir(folder).exists()) {
    if (QDir().mkpath(folder))
      QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    else
      logError(QStringLiteral("Cannot create the scripts folder %1").arg(folder));
  }
  const QString title = QObject::tr("Scripts");
  auto* item = new QAction(title, menu);
  item->setObjectName(QStringLiteral("scriptsMenuItem"));
  delegate.setScriptMenuItem(item);
  delegate.initScriptsMenu();
  // A menu bar shows the item's icon alone; an item inside a menu needs its
  // title as well.
  item->setText(title);
  if (QMenu* scripts = delegate.scriptsMenu()) {
    scripts->setTitle(title);
    scripts->setParent(menu, scripts->windowFlags());  // goes with the tray menu
  }

  const QList<QAction*> actions = menu->actions();
  const qsizetype at = before ? actions.indexOf(before) : -1;
  QAction* anchor = at < 0 ? nullptr : (at > 0 && actions.at(at - 1)->isSeparator() ? actions.at(at - 1) : before);
  menu->insertAction(anchor, item);
  return item;
}

}  // namespace orvix::app
