// Property lists as Qt values: XML and binary through libplist, JSON
// through QJsonDocument, the OpenStep text form through a small reader and
// writer of our own.
//
// A property list maps to QVariant as follows: dictionary ↔ QVariantMap,
// array ↔ QVariantList (a QStringList is written as an array), string ↔
// QString, data ↔ QByteArray, date ↔ QDateTime (stored as seconds since
// 2001-01-01 UTC), boolean ↔ bool, real ↔ double (float is written as a
// real), integer ↔ qint64 (unsigned values written as quint64).
// `propertyListFromData` reads the XML and the binary format only;
// `propertyListFromDataInAnyForm` also reads JSON and the OpenStep form.
#pragma once

#include <QByteArray>
#include <QVariant>
#include <optional>

namespace orvix::services {

// The property list held in `data`, in XML or binary form; nothing when the
// bytes are no property list.
std::optional<QVariant> propertyListFromData(const QByteArray& data);

// The binary serialisation of `value`; an empty array when the value (or a
// value inside it) has no property-list form.
QByteArray binaryPropertyListFromValue(const QVariant& value);

// The XML serialisation, for files meant to be read by people.
QByteArray xmlPropertyListFromValue(const QVariant& value);

// A property list written as JSON: objects, arrays, strings, numbers and
// Booleans. A null has no property-list form: nothing.
std::optional<QVariant> propertyListFromJSONData(const QByteArray& data);

// A property list in the OpenStep text form, in UTF-8 or in UTF-16 with its
// byte-order mark: dictionaries { key = value; }, arrays ( a, b ), data
// <0fbd7a00 11>, strings in double or single quotes (backslash escapes for
// quotes, control characters, \U and up to four hex digits, and up to three
// octal digits) or plain (letters, digits and _$+/:.-), comments // and
// /* */; also the brace-less dictionary of a strings file ("key" = "value";
// and "key"; for a key that is its own value). Values come back as strings,
// data, arrays and dictionaries. Nothing for any other text.
std::optional<QVariant> propertyListFromOpenStepData(const QByteArray& data);

// XML or binary, else JSON, else the OpenStep form.
std::optional<QVariant> propertyListFromDataInAnyForm(const QByteArray& data);

// The OpenStep text (UTF-8), four spaces of indentation a level, ending in a
// line break. The form knows only strings, data, arrays and dictionaries:
// numbers are written as their digits, Booleans as 1 and 0, dates as
// "2001-01-01 00:00:00 +0000". An empty array when a value has no such form.
QByteArray openStepPropertyListFromValue(const QVariant& value);

}  // namespace orvix::services
