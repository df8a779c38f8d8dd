// Property lists as Qt values, through libplist.
//
// A property list maps to QVariant as follows: dictionary ↔ QVariantMap,
// array ↔ QVariantList (a QStringList is written as an array), string ↔
// QString, data ↔ QByteArray, date ↔ QDateTime (stored as seconds since
// 2001-01-01 UTC), boolean ↔ bool, real ↔ double (float is written as a
// real), integer ↔ qint64 (unsigned values written as quint64). Reading
// accepts the XML and the binary format (libplist 2.2 knows no other);
// writing produces the binary format.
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

}  // namespace orvix::services
