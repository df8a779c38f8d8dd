/*
 * Decodes bus replies by checking the D-Bus signature before reading, so a value of another shape
 * gives a null element or an empty list. Single references and lists of them share one reader,
 * which moves the argument's read position past one structure. No state is kept between calls.
 */
#include "platform/gui/atspi_values.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace orvix::atspi {

namespace {

// The argument a value carries, read-only (its overloads of beginArray,
// endArray and the like read, where a writable one's would write); one
// with an empty signature when the value carries none.
const QDBusArgument argumentOf(const QVariant& value) {
  return value.canConvert<QDBusArgument>() ? value.value<QDBusArgument>() : QDBusArgument();
}

AccessibleElement readReference(const QDBusArgument& argument) {
  AccessibleElement element;
  QDBusObjectPath path;
  argument.beginStructure();
  argument >> element.busName >> path;
  argument.endStructure();
  element.path = path.path();
  return element;
}

}  // namespace

AccessibleElement elementOf(const QVariant& value) {
  QVariant v = value;
  // Only one variant layer is peeled; a variant inside a variant carries no argument here and ends
  // as a null element.
  if (v.userType() == qMetaTypeId<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
  const QDBusArgument argument = argumentOf(v);
  if (argument.currentSignature() != QLatin1String("(so)")) return {};
  return readReference(argument);
}

std::vector<AccessibleElement> elementsOf(const QVariant& value) {
  std::vector<AccessibleElement> elements;
  const QDBusArgument argument = argumentOf(value);
  if (argument.currentSignature() != QLatin1String("a(so)")) return elements;
  // Each pass must consume one whole structure, because atEnd() turns true only when the read
  // position has passed the last element.
  argument.beginArray();
  while (!argument.atEnd()) elements.push_back(readReference(argument));
  argument.endArray();
  return elements;
}

QStringList stringsOf(const QVariant& value) {
  // QtDBus already turns a plain "as" into a QStringList, which leaves no argument to read; the
  // signature path serves lists still in wire form.
  if (value.userType() == QMetaType::QStringList) return value.toStringList();
  QStringList list;
  const QDBusArgument argument = argumentOf(value);
  if (argument.currentSignature() == QLatin1String("as")) argument >> list;
  return list;
}

QList<uint> wordsOf(const QVariant& value) {
  QList<uint> words;
  const QDBusArgument argument = argumentOf(value);
  if (argument.currentSignature() != QLatin1String("au")) return words;
  argument.beginArray();
  while (!argument.atEnd()) {
    uint word = 0;
    argument >> word;
    words.append(word);
  }
  argument.endArray();
  return words;
}

}  // namespace orvix::atspi
