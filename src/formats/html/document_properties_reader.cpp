/*
 * Registers a reader with attributed text that runs htmlDocumentProperties and flattens its
 * variant map into plain strings.
 */
#include "formats/html/document_properties_reader.h"

#include "attributed/files/html_document_properties.h"
#include "formats/html/page_metadata.h"

#include <QStringList>

namespace orvix::formats {

void installHTMLDocumentPropertiesReader() {
  text::setHTMLDocumentPropertiesReader([](const QString& html) {
    QMap<QString, QString> properties;
    const QVariantMap found = htmlDocumentProperties(html);
    for (auto it = found.begin(); it != found.end(); ++it) {
      // Lists need their own branch, as QVariant's toString gives an empty string for a list of
      // several entries.
      if (it.value().typeId() == QMetaType::QStringList)
        properties.insert(it.key(), it.value().toStringList().join(QStringLiteral(", ")));
      else
        properties.insert(it.key(), it.value().toString());
    }
    return properties;
  });
}

}  // namespace orvix::formats
