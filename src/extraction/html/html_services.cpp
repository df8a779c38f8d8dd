/*
 * Points the markup entries of the process-wide services table at the formats library, through
 * lambdas that convert only where the two sides use different types. The table is copied, changed
 * and stored back whole, so entries set earlier by other installers survive, and the EPUB entries
 * stay as they were. Copy and store are two separate steps, so installers must run one after
 * another.
 */
#include "extraction/html/html_services.h"

#include "extraction/extraction_services.h"
#include "formats/charsets.h"
#include "formats/entity_conversion.h"
#include "formats/html/html_to_text.h"
#include "formats/html/page_metadata.h"
#include "formats/html/tag_stripping.h"
#include "formats/html_tools/link_rewriting.h"
#include "formats/html_tools/resource_embedding.h"
#include "web/urls/url.h"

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
    // The options are copied field by field between two separate structs, so a field added to both
    // must be added here too or it keeps its default.
    return formats::stringByConvertingHTMLtoPlainTextNonUmlauted(
        markup,
        {.nonUmlauted = o.nonUmlauted, .reformat = o.reformat, .onlyBody = o.onlyBody, .googleTags = o.googleTags});
  };
  s.normalizedHtmlTitle = [](const QString& markup) { return formats::normalizedHtmlTitle(markup); };
  s.htmlMetaAttributes = [](const QString& markup) {
    QMap<QString, QString> out;
    const QVariantMap meta = formats::htmlMetaAttributesByConvertingEntitiesToCharacters(markup);
    // A value with no single string form, such as a list of two strings, becomes an empty string
    // under its key.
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
  s.stripTinderBoxDocument = [](const QString& markup, bool* brokenOff) {
    return formats::stripTinderBoxDocument(markup, brokenOff);
  };
  s.embedImages = [](const QString& source, const QString& baseURL,
                     const std::function<std::optional<std::pair<QString, QByteArray>>(const QString& url)>& resolve) {
    // The callback holds resolve by reference, so it must not be kept beyond this call.
    return formats::sourceByEmbeddingImages(
        source, web::URL::fromString(baseURL), [&](const QString& url) -> std::optional<formats::StoredImage> {
          auto found = resolve(url);
          if (!found) return std::nullopt;
          // found is local to this callback, so its MIME type and bytes can be moved out.
          return formats::StoredImage{std::move(found->first), std::move(found->second)};
        });
  };
  setExtractionServices(s);
}

}  // namespace orvix::extraction
