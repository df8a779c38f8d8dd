#include "storage/property_list.h"

#include "services/plist_value.h"

namespace orvix::storage {

// The system's property-list value type and its libplist codec live in the
// services; here they are seen as Qt values.

std::optional<QVariant> propertyListFromData(const QByteArray& data) {
  std::optional<services::PlistValue> value = services::propertyListFromData(data);
  if (!value) return std::nullopt;
  return value->toVariant();
}

QByteArray binaryPropertyListFromValue(const QVariant& value) {
  bool ok = false;
  const services::PlistValue plist = services::PlistValue::fromVariant(value, &ok);
  return ok ? services::binaryPropertyListData(plist) : QByteArray();
}

QByteArray xmlPropertyListFromValue(const QVariant& value) {
  bool ok = false;
  const services::PlistValue plist = services::PlistValue::fromVariant(value, &ok);
  return ok ? services::xmlPropertyListData(plist) : QByteArray();
}

}  // namespace orvix::storage
