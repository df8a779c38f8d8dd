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
#include <QStringList>
#include <optional>
#include <string_view>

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

// The candidate addresses of an IMG: its SRC, then the address of each
// SRCSET entry ("a.png 1x, b.png 2x"); empty entries are left out.
QStringList imageCandidates(const QString& source, const QString& sourceSet) {
  QStringList candidates{source};
  if (sourceSet.isEmpty()) return candidates;
  for (const QString& part : sourceSet.split(u',')) {
    const QString entry = part.trimmed();
    if (entry.isEmpty()) continue;
    qsizetype end = 0;
    while (end < entry.size() && !entry[end].isSpace()) ++end;
    candidates << entry.left(end);
  }
  return candidates;
}

// A MIME type that can stand in a data URL inside an attribute value as it
// is: "type/subtype" of token characters. Anything else (blanks, quotes,
// markup characters, parameters) would end or break the value.
bool isPlainMIMEType(const QString& type) {
  const qsizetype slash = type.indexOf(u'/');
  if (slash <= 0 || slash == type.size() - 1) return false;
  for (qsizetype i = 0; i < type.size(); ++i) {
    const char16_t c = type[i].unicode();
    const bool token = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                       (c != 0 && std::u16string_view(u"!#$&^_.+-").find(c) != std::u16string_view::npos);
    if (!token && i != slash) return false;
  }
  return true;
}

// The value with every occurrence of sourceSet removed and of source
// replaced, in one pass from the left that tries the longer of the two
// first: a SRCSET that holds the SRC ("a.png 1x, b.png 2x") goes whole, a
// SRC that holds the SRCSET or equals it is replaced whole, so the image is
// never lost to the other's edit.
QString editedValue(QStringView value, const QString& source, const QString& sourceSet, const QString& replacement) {
  const bool setFirst = sourceSet.size() > source.size();
  QString out;
  qsizetype i = 0;
  while (i < value.size()) {
    const auto at = [&](const QString& s) { return !s.isEmpty() && value.mid(i).startsWith(s); };
    if (setFirst && at(sourceSet)) {
      i += sourceSet.size();
    } else if (at(source)) {
      out += replacement;
      i += source.size();
    } else if (at(sourceSet)) {
      i += sourceSet.size();
    } else {
      out += value[i++];
    }
  }
  return out;
}

// Copies the tag with sourceSet removed from its attribute values and
// source replaced in them by replacement; names and the text between values
// are copied as they are.
void appendTagEmbedding(QString& out, const char16_t* u, uint64_t tagStart, uint64_t tagLength, const QString& source,
                        const QString& sourceSet, const QString& replacement) {
  const char16_t* tag = u + tagStart;
  uint64_t copied = 0;
  enumerateAttributesOfTagCharacters(tag, tagLength,
                                     [&](const char16_t*, uint64_t, uint64_t, uint64_t vs, uint64_t vl, AttributeKind) {
                                       if (vs == NotFound || vl == 0) return false;
                                       const QStringView value(tag + vs, qsizetype(vl));
                                       const QString edited = editedValue(value, source, sourceSet, replacement);
                                       if (edited == value) return false;
                                       appendUnits(out, tag, copied, vs - copied);
                                       out.append(edited);
                                       copied = vs + vl;
                                       return false;
                                     });
  appendUnits(out, tag, copied, tagLength - copied);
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

QString sourceByEmbeddingImages(const QString& s, const web::URL& base, const StoredImageLookup& lookup) {
  if (s.isEmpty() || !lookup) return s;
  QString out;
  out.reserve(s.size());
  parseXmlWithHandler(s, [&](const MarkupTag& item) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
    appendUnits(out, u, textStart, tagStart - textStart);
    if (kind == TagKindEnd) return false;
    if (kind == TagKindTag && nameEquals(u, nameStart, nameLength, "IMG")) {
      const Range tag{tagStart, tagLength};
      const QString source = attributeOfTagCharacters(u, tag, "SRC");
      if (!source.isEmpty()) {
        const QString sourceSet = attributeOfTagCharacters(u, tag, "SRCSET");
        std::optional<StoredImage> image;
        for (const QString& candidate : imageCandidates(source, sourceSet)) {
          if (web::isDataStringURL(candidate)) continue;
          const QString link = normalizedStringURL(candidate);
          if (link.isNull()) continue;
          const web::URL url = base.isNull() ? web::URL::fromString(link) : web::URLRelativeTo(base, link);
          if (url.isNull()) continue;
          image = lookup(url.absoluteString());
          if (image) break;
        }
        if (image && isPlainMIMEType(image->mimeType)) {
          appendTagEmbedding(out, u, tagStart, tagLength, source, sourceSet,
                             QStringLiteral("data:%1;base64,%2")
                                 .arg(image->mimeType, QString::fromLatin1(image->data.toBase64())));
          return false;
        }
      }
    }
    appendUnits(out, u, tagStart, tagLength);
    return false;
  });
  return out;
}

}  // namespace orvix::formats
