/*
 * Reads a defaults value as file name extensions by bringing a dotted string and a stored list
 * into one list form and filtering that.
 */
#include "service_strings/defaults_extensions.h"

#include "text/paths.h"

namespace orvix::services {

QStringList pathExtensionsForKey(const Defaults& defaults, const QString& key) {
  QVariant value = defaults.objectForKey(key);
  // Empty pieces survive the split, as in "md..x", and are left to the extension check below.
  if (value.metaType().id() == QMetaType::QString) value = QVariant(value.toString().split(u'.'));
  QStringList extensions;
  if (value.metaType().id() != QMetaType::QVariantList && value.metaType().id() != QMetaType::QStringList)
    return extensions;
  for (const QVariant& item : value.toList())
    if (item.metaType().id() == QMetaType::QString && text::isValidPathExtension(item.toString()))
      extensions.append(item.toString());
  return extensions;
}

}  // namespace orvix::services
