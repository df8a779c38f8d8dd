// DestinationPopUpButton: a pop-up button for choosing a destination in the
// sibling document database, one of its databases or a group inside one,
// shown as a menu tree (databases at the top, groups in submenus). It fills
// itself in the background from the sibling client and remembers the choice
// by its identifier.
//
//   DestinationPopUpButton picker(siblingDatabaseClient());
//   picker.populateWithDestinations();        // fills later, on the main thread
//   QString uuid = picker.selectedUUID();
//
// Nothing in the application creates this control; with the sibling
// database absent on Linux, its menu stays empty.
//
// Thread-safety: main thread; only the retrieval runs on a worker thread.
#pragma once

#include <QIcon>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QVariantMap>

#include "platform/threads.h"

class QAction;
class QMenu;

namespace orvix::app {

class SiblingDatabaseClient;

// The destination an item stands for, its look and what choosing it calls.
struct DestinationItem {
  QString uuid;                // the destination's identifier, kept as the item's data
  QVariantList children = {};  // child entries ("Name", "UUID", their own children under "")
  QIcon icon = QIcon();        // null: the database image or the shared folder icon
  QObject* target = nullptr;   // the object whose `slot` the item and its children's items invoke
  const char* slot = nullptr;  // a SLOT() signature on `target`; null: nothing is connected
  bool isDatabase = false;     // the destination is a database (a group otherwise)
};

// Appends an item for a destination (represented by its identifier) and,
// for children, a submenu built the same way to any depth. Without an icon
// a database gets the database image, a group the shared folder icon.
QAction* addItemWithName(QMenu* menu, const QString& name, const DestinationItem& destination);

class DestinationPopUpButton : public QPushButton {
  Q_OBJECT
 public:
  explicit DestinationPopUpButton(SiblingDatabaseClient& client, QWidget* parent = nullptr);
  ~DestinationPopUpButton() override;

  QMenu* destinationMenu() const { return menu_; }
  const QString& selectedUUID() const { return selectedUUID_; }
  // Clears the choice for null.
  void setSelectedUUID(const QString& uuid);
  // Shows the chosen destination's item (found in any submenu), or none.
  void selectItem();
  // The item the button shows; null when none.
  QAction* selectedAction() const { return shown_; }
  // Checks the item whose identifier is the choice; every item stays
  // enabled.
  bool validateMenuItem(QAction* item);
  // Empties the menu and asks the sibling database on a worker thread.
  void populateWithDestinations();
  // Builds the menu from database entries ({…tree, "Name", "Inbox"}).
  void didRetrieveDestinations(const QList<QVariantMap>& destinations);

 signals:
  void destinationsRetrieved();

 public slots:
  void didSelectDestination();

 private:
  QAction* findAction(QMenu* menu, const QString& uuid) const;
  void validateAll(QMenu* menu);

  SiblingDatabaseClient& client_;
  QMenu* menu_;
  QAction* shown_ = nullptr;
  QString selectedUUID_;
  // The database questions; joined before the members above go.
  WorkerGroup workers_;
};

}  // namespace orvix::app
