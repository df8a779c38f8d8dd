#include "extraction/html/html_services.h"

#include "extraction/extraction_services.h"
#include "formats/charsets.h"
#include "formats/entity_conversion.h"
#include "formats/html/html_to_text.h"
#include "formats/html/page_metadata.h"
#include "formats/html/tag_stripping.h"

namespace orvix::extraction {

void installHTMLExtractionServices() {
  ExtractionServices s = extractionServices();
  s.markupContentsOfFile = [](const QString& path, uint64_t defaultEncoding) {
    return formats::stringWithMarkupContentsOfFile(path, defaultEncoding);
  };
  s.markupDataToString = [](const QByteArray& data, const QString& encodingName, uint64_t defaultEncoding,
                            const QString& url) {
    return formats::stringWithMarkupData(data, encodingName, defaultEncoding, url);
  };
  s.htmlToPlainText = [](const QString& markup, const HTMLTextOptions& o) {
    return formats::stringByConvertingHTMLtoPlainTextNonUmlauted(
        markup,
        {.nonUmlauted = o.nonUmlauted, .reformat = o.reformat, .onlyBody = o.onlyBody, .googleTags = o.googleTags});
  };
  s.normalizedHtmlTitle = [](const QString& markup) { return formats::normalizedHtmlTitle(markup); };
  s.htmlMetaAttributes = [](const QString& markup) {
    QMap<QString, QString> out;
    const QVariantMap meta = formats::htmlMetaAttributesByConvertingEntitiesToCharacters(markup);
    for (auto it = meta.cbegin(); it != meta.cend(); ++it) out.insert(it.key(), it.value().toString());
    return out;
  };
  s.stripTags = [](const QString& markup) { return formats::stripTags(markup); };
  s.stripTagBodies = [](const QString& markup, const QStringList& tags) {
    return formats::stripTagBodies(markup, tags);
  };
  s.convertEntities = [](const QString& text) { return formats::stringByConvertingEntitiesToCharacters(text); };
  s.convertStandardEntities = [](const QString& text) {
    return formats::stringByConvertingStandardEntitiesToCharacters(text);
  };
  s.headerEncoding = [](const QString& markup) { return formats::headerEncoding(markup); };
  setExtractionServices(s);
}

}  // namespace orvix::extraction
