// The robot's database sources on the desktop integration: the address book
// (the vCard folder of the system services) as a ContactSource, and the icon
// theme as the renderer of kind icons.
//
//   bot.setContactSource(std::make_unique<AddressBookContactSource>());
//   bot.setKindIconRenderer(&themeKindIconPNG);   // needs a QGuiApplication
#pragma once

#include <QByteArray>
#include <QString>

#include "robot/database_sources.h"

namespace orvix::robot {

// The people of the vCard folder, then those of GNOME's address books. The
// cards last read from each of GNOME's books are kept in `keptBooksPath`
// (JSON, private): while the server does not answer (a run at login before
// the session starts it, a server that hangs) or one of its books cannot be
// read, the kept cards stand in, so that their records stay in the index
// until a run that reaches the server. A book the server no longer lists is
// forgotten. An empty path keeps nothing.
class AddressBookContactSource : public ContactSource {
 public:
  explicit AddressBookContactSource(QString keptBooksPath = {}) : keptBooksPath_(std::move(keptBooksPath)) {}
  // Every person, with the metadata the index keeps.
  std::vector<ContactRecord> people() override;

 private:
  QString keptBooksPath_;
};

// The theme's icon of a file extension as PNG data of size × size pixels;
// empty when the theme has none.
QByteArray themeKindIconPNG(const QString& extension, int size);

}  // namespace orvix::robot
