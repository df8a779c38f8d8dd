/*
 * Fills a button's menu with a tree of destinations and keeps one chosen identifier in step with
 * the check marks and with the button's text and icon. A refill empties the menu, asks the client
 * on a worker, then appends the answered entries and looks the identifier up again. The identifier
 * is the lasting state: the menu items are destroyed by a refill, so a pointer to one must not be
 * kept across it.
 */
#include "app/destination_picker/destination_picker.h"

#include <QApplication>
#include <QMenu>
#include <QPixmap>

#include "app/results/sibling_database.h"
#include "services/icons/workspace_icons.h"

namespace orvix::app {

namespace {

constexpr int kIconSide = 16;

// Built on the first call and then shared, so the image lookup and the scaling run once. A null
// image falls back to the theme's folder icon.
const QIcon& folderIcon() {
  static const QIcon icon = [] {
    const QImage image = services::safeIconForFileType(QStringLiteral("'fldr'"));
    if (image.isNull()) return QIcon::fromTheme(QStringLiteral("folder"));
    return QIcon(QPixmap::fromImage(image.scaled(kIconSide, kIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
  }();
  return icon;
}

QIcon databaseIcon() {
  return QIcon::fromTheme(QStringLiteral("server-database"), QIcon::fromTheme(QStringLiteral("drive-harddisk")));
}

}  // namespace

QAction* addItemWithName(QMenu* menu, const QString& name, const DestinationItem& destination) {
  const auto& [uuid, children, icon, target, slot, isDatabase] = destination;
  QAction* item = menu->addAction(name);
  if (target && slot) QObject::connect(item, SIGNAL(triggered()), target, slot);
  if (!children.isEmpty()) {
    auto* submenu = new QMenu(name, menu);
    for (const QVariant& child : children) {
      const QVariantMap entry = child.toMap();
      // A child has its identifier under "UUID" and its own children under the empty key.
      // isDatabase keeps its default of false, so nested items get the folder icon.
      addItemWithName(submenu, entry.value(QStringLiteral("Name")).toString(),
                      {.uuid = entry.value(QStringLiteral("UUID")).toString(),
                       .children = entry.value(QString()).toList(),
                       .target = target,
                       .slot = slot});
    }
    item->setMenu(submenu);
  }
  item->setIcon(!icon.isNull() ? icon : isDatabase ? databaseIcon() : folderIcon());
  item->setData(uuid);
  item->setCheckable(true);
  return item;
}

DestinationPopUpButton::DestinationPopUpButton(SiblingDatabaseClient& client, QWidget* parent)
    : QPushButton(parent), client_(client), menu_(new QMenu(this)) {
  setMenu(menu_);
  connect(menu_, &QMenu::aboutToShow, this, [this] { validateAll(menu_); });
}

DestinationPopUpButton::~DestinationPopUpButton() {
  workers_.cancel();  // questions not yet asked are dropped: no button would take the answers
  setSelectedUUID(QString());
}

// Searches depth first and returns the first match. QString compares null and empty as equal, so a
// null uuid would match an item with an empty identifier; both outside callers test for null
// first.
QAction* DestinationPopUpButton::findAction(QMenu* menu, const QString& uuid) const {
  for (QAction* a : menu->actions()) {
    if (a->data().toString() == uuid) return a;
    if (a->menu()) {
      if (QAction* found = findAction(a->menu(), uuid)) return found;
    }
  }
  return nullptr;
}

void DestinationPopUpButton::validateAll(QMenu* menu) {
  for (QAction* a : menu->actions()) {
    validateMenuItem(a);
    if (a->menu()) validateAll(a->menu());
  }
}

bool DestinationPopUpButton::validateMenuItem(QAction* item) {
  item->setChecked(!selectedUUID_.isNull() && item->data().toString() == selectedUUID_);
  return true;
}

void DestinationPopUpButton::selectItem() {
  QAction* item = selectedUUID_.isNull() ? nullptr : findAction(menu_, selectedUUID_);
  shown_ = item;
  if (item) {
    item->setChecked(true);
    setText(item->text());
    setIcon(item->icon());
  } else {
    setText(QString());
    setIcon(QIcon());
  }
}

void DestinationPopUpButton::setSelectedUUID(const QString& uuid) {
  if (!selectedUUID_.isNull()) {
    // Must come before the assignment below, because the old item is found by the old identifier.
    if (QAction* old = findAction(menu_, selectedUUID_)) old->setChecked(false);
  }
  selectedUUID_ = uuid;
  selectItem();
}

void DestinationPopUpButton::didSelectDestination() {
  // sender() is set only while a signal is being delivered, so a direct call changes nothing.
  if (auto* item = qobject_cast<QAction*>(sender())) setSelectedUUID(item->data().toString());
}

void DestinationPopUpButton::populateWithDestinations() {
  // clear() deletes the actions but not their submenus, which are children of menu_. They are
  // gathered while the actions still lead to them; deeper submenus are deleted with their parents.
  QList<QMenu*> submenus;
  for (QAction* a : menu_->actions()) {
    if (a->menu()) submenus << a->menu();
  }
  menu_->clear();
  qDeleteAll(submenus);
  shown_ = nullptr;
  SiblingDatabaseClient* client = &client_;
  workers_.run([this, client] {
    const QList<QVariantMap> destinations = retrieveDestinations(*client);
    WorkerGroup::deliver(this, [this, destinations] { didRetrieveDestinations(destinations); });
  });
}

void DestinationPopUpButton::didRetrieveDestinations(const QList<QVariantMap>& destinations) {
  for (const QVariantMap& entry : destinations) {
    addItemWithName(menu_, entry.value(QStringLiteral("Name")).toString(),
                    {.uuid = entry.value(QStringLiteral("DB")).toString(),
                     .children = entry.value(QString()).toList(),
                     .target = this,
                     .slot = SLOT(didSelectDestination()),
                     .isDatabase = true});
  }
  // Runs once all items exist, and before the signal, so that listeners already see the restored
  // choice.
  selectItem();
  emit destinationsRetrieved();
}

}  // namespace orvix::app
