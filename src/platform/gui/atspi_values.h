// The values the accessibility bus (AT-SPI2) answers with, decoded from
// their D-Bus form: object references (so) and a(so), string lists (as)
// and state words (au). The accessibility bus and the accessibility reader
// both read them here. A value of another signature decodes to none.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

namespace orvix {

// An object on the accessibility bus: the application's connection and
// the object's path.
struct AccessibleElement {
  QString busName;
  QString path;
  bool isNull() const { return busName.isEmpty() || path.isEmpty(); }
  bool operator==(const AccessibleElement& other) const = default;
};

namespace atspi {

// One object reference (so), also inside a variant; null when not one.
AccessibleElement elementOf(const QVariant& value);

// A list of object references a(so), in the order given, null ones kept.
std::vector<AccessibleElement> elementsOf(const QVariant& value);

// A list of strings (as).
QStringList stringsOf(const QVariant& value);

// A list of 32-bit words (au), such as an object's state set.
QList<uint> wordsOf(const QVariant& value);

}  // namespace atspi

}  // namespace orvix
