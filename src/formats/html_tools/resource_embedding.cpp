#include "formats/html_tools/resource_embedding.h"

#include "formats/charsets.h"
#include "formats/entity_conversion.h"
#include "formats/markup_output.h"
#include "formats/link_normalization.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"
#include "web/urls/link_classification.h"
#include "web/urls/url_classification.h"
#include "web/urls/url_construction.h"
#include "web/url_strings/url_scheme_predicates.h"

#include <QFile>
#include <QFileInfo>
#include <optional>

namespace orvix::formats {

using detail::appendUnits;
using detail::nameEquals;

namespace {

constexpr uint64_t kUTF8 = 4;

// Reads files of one folder only: the canonical path of a file (symbolic
// links resolved) must lie inside the canonical folder.
class ConfinedReader {
 public:
  explicit ConfinedReader(const QString& folder)
      : root_(folder.isEmpty() ? QString() : QFileInfo(folder).canonicalFilePath()) {}

  std::optional<QByteArray> read(const web::URL& url) const {
    if (root_.isEmpty() || !url.isFileURL()) return std::nullopt;
    const QFileInfo info(url.path());
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !(root_ == u"/" || canonical.startsWith(root_ + u'/'))) return std::nullopt;
    const QFileInfo target(canonical);
    if (!target.isFile()) return std::nullopt;
    QFile file(canonical);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
  }

 private:
  QString root_;
};

web::URL resolve(const web::URL& base, const QString& raw, bool withoutFragment = false) {
  if (raw.isEmpty()) return web::URL();
  QString link = normalizedStringURL(raw);
  if (link.isNull()) return web::URL();
  const qsizetype hash = withoutFragment ? link.indexOf(u'#') : -1;
  if (hash >= 0 && !link.mid(hash).startsWith(QLatin1String("#!"))) link.truncate(hash);
  return web::URLRelativeTo(base, link);
}

// Copies the tag with the value of its image-source attribute (the first of
// the names in lookup order that has a value) replaced; names, other values
// and the rest of the tag stay as they are.
void appendTagReplacingImageSource(QString& out, const char16_t* u, uint64_t tagStart, uint64_t tagLength,
                                   const QString& replacement) {
  static const char* const kNames[] = {"src", "data-src", "data-lazy-src", "data-retina-src", "data-image"};
  const char16_t* tag = u + tagStart;
  uint64_t best = std::size(kNames), start = NotFound, length = 0;
  enumerateAttributesOfTagCharacters(tag, tagLength,
                                     [&](const char16_t* b, uint64_t ns, uint64_t nl, uint64_t vs, uint64_t vl,
                                         AttributeKind) {
                                       if (vs == NotFound || vl == 0) return false;
                                       for (uint64_t i = 0; i < best; ++i)
                                         if (detail::equalsAsciiNoCase(b, ns, nl, kNames[i], std::strlen(kNames[i]))) {
                                           best = i;
                                           start = vs;
                                           length = vl;
                                           break;
                                         }
                                       return false;
                                     });
  if (start == NotFound) {
    appendUnits(out, tag, 0, tagLength);
    return;
  }
  appendUnits(out, tag, 0, start);
  out.append(replacement);
  appendUnits(out, tag, start + length, tagLength - start - length);
}

QString mimeTypeFor(const web::URL& url, const QByteArray& data) {
  QString type = web::MIMETypeForExtension(url.pathExtension());
  if (type.isEmpty()) type = web::imageMIMEType(data);
  return type.isEmpty() ? QStringLiteral("application/octet-stream") : type;
}

}  // namespace

QString embedResourcesUsingBaseURL(const QString& s, const web::URL& base, bool anchor) {
  if (base.isNull() || !base.isFileURL()) return s;
  return embedResourcesUsingBaseURL(s, base, anchor, QFileInfo(base.path()).path());
}

QString embedResourcesUsingBaseURL(const QString& s, const web::URL& base, bool anchor, const QString& rootFolder) {
  if (s.isNull()) return s;
  if (s.isEmpty() || base.isNull() || !base.isFileURL()) return s;
  const ConfinedReader reader(rootFolder);
  QString pending = anchor ? stringByConvertingCharactersToStandardEntities(base.lastPathComponent()) : QString();
  QString out;
  out.reserve(s.size());
  parseXmlWithHandler(s, [&](const MarkupTag& item) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
    appendUnits(out, u, textStart, tagStart - textStart);
    if (kind == TagKindEnd) return false;
    const Range tag{tagStart, tagLength};
    if (kind == TagKindTag && nameEquals(u, nameStart, nameLength, "A")) {
      const web::URL url = resolve(base, attributeOfTagCharacters(u, tag, "HREF"), true);
      if (url.isFileURL()) {
        if (anchor)
          out.append(QStringLiteral("<a href=\"#%1\">\n")
                         .arg(stringByConvertingCharactersToStandardEntities(url.lastPathComponent())));
        else
          out.append(QLatin1String("<a>\n"));
      } else {
        appendUnits(out, u, tagStart, tagLength);
      }
      return false;
    }
    if (kind == TagKindTag && nameEquals(u, nameStart, nameLength, "IMG")) {
      const QString source = imageSourceAttributeOfTagCharacters(u, tag);
      if (!source.isEmpty() && !web::isDataStringURL(source)) {
        const web::URL url = resolve(base, source);
        if (const std::optional<QByteArray> data = reader.read(url)) {
          if (data->isEmpty()) return false;  // an empty image disappears
          const QString dataURL =
              QStringLiteral("data:%1;base64,%2").arg(mimeTypeFor(url, *data), QString::fromLatin1(data->toBase64()));
          appendTagReplacingImageSource(out, u, tagStart, tagLength, dataURL);
          return false;
        }
      }
      appendUnits(out, u, tagStart, tagLength);
      return false;
    }
    if (kind == TagKindTag && nameEquals(u, nameStart, nameLength, "LINK") &&
        attributeOfTagCharacters(u, tag, "REL").compare(QLatin1String("stylesheet"), Qt::CaseInsensitive) == 0) {
      const web::URL url = resolve(base, attributeOfTagCharacters(u, tag, "HREF"));
      if (url.isFileURL()) {
        if (const std::optional<QByteArray> data = reader.read(url)) {
          QString css = stringWithMarkupData(*data, kUTF8);
          // A "</style" in the sheet would end the element early.
          css.replace(QLatin1String("</style"), QLatin1String("<\\/style"), Qt::CaseInsensitive);
          out.append(QStringLiteral("<style><!--\n%1\n--></style>\n").arg(css));
        }
        return false;
      }
    }
    appendUnits(out, u, tagStart, tagLength);
    if (!pending.isNull() && nameEquals(u, nameStart, nameLength, "BODY")) {
      out.append(QStringLiteral("<a name=\"%1\"/>\n").arg(pending));
      pending = QString();
    }
    return false;
  });
  return out;
}

}  // namespace orvix::formats
