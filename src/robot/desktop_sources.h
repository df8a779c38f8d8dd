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

class AddressBookContactSource : public ContactSource {
 public:
  // Every person of the address book's folder (services::AddressBook),
  // with the metadata the index keeps.
  std::vector<ContactRecord> people() override;
};

// The theme's icon of a file extension as PNG data of size × size pixels;
// empty when the theme has none.
QByteArray themeKindIconPNG(const QString& extension, int size);

}  // namespace orvix::robot
