#include "services/property_list.h"

#include "services/plist_value.h"

namespace orvix::services {

// The system's property-list value type and its libplist codec live in the
// services; here they are seen as Qt values.

std::optional<QVariant> propertyListFromData(const QByteArray& data) {
  std::optional<services::PlistValue> value = services::plistValueFromData(data);
  if (!value) return std::nullopt;
  return value->toVariant();
}

QByteArray binaryPropertyListFromValue(const QVariant& value) {
  bool ok = false;
  const services::PlistValue plist = services::PlistValue::fromVariant(value, &ok);
  return ok ? services::binaryPlistData(plist) : QByteArray();
}

QByteArray xmlPropertyListFromValue(const QVariant& value) {
  bool ok = false;
  const services::PlistValue plist = services::PlistValue::fromVariant(value, &ok);
  return ok ? services::xmlPlistData(plist) : QByteArray();
}

}  // namespace orvix::services
