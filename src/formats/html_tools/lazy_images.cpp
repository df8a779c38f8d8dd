/*
 * Tells whether a page leans on scripts to show its images, and rewrites image tags so that the
 * markup alone names the source. The eager rewrite scans the page twice: the first pass collects
 * the IMG tags inside NOSCRIPT by their SRC, the second copies the page and hands IMG and PICTURE
 * SOURCE tags to rewriteImage. Both passes share one EagerImageState, in which earlier tags leave
 * sources for later ones, so the result depends on page order. Throughout, a null string means
 * that an attribute is missing and an empty one that it has no content.
 */
#include "formats/html_tools/lazy_images.h"

#include "formats/html/page_links.h"
#include "formats/markup_output.h"
#include "formats/link_predicates.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"

#include <QHash>

namespace orvix::formats {

using detail::appendUnits;
using detail::equalsAsciiNoCase;
using detail::nameEquals;

namespace {

// An attribute without a value gives an empty string that is not null, so callers can still tell
// it from an attribute that is missing.
QString valueOf(const char16_t* u, uint64_t valueStart, uint64_t valueLength) {
  if (valueStart == NotFound) return QStringLiteral("");
  return QString(reinterpret_cast<const QChar*>(u + valueStart), qsizetype(valueLength));
}

// A value written between double quotes.
QString quoted(const QString& value) {
  // Only the quotation mark needs replacing: the value comes raw from the page, so entities in it
  // are already written as entities and must not be escaped twice.
  QString v = value;
  v.replace(u'"', QLatin1String("&quot;"));
  return v;
}

// Relies on the enum order: each kind from TagKindScript to TagKindScriptClose counts, so a new
// kind placed between them would count as well.
bool isScriptKind(TagKind kind) { return kind >= TagKindScript && kind <= TagKindScriptClose; }

// The integer after "min-width:" in a MEDIA value, 0 without one.
int minimumWidth(const QString& media) {
  // The search text is 10 units long, which is the offset skipped below. "(min-width: 400px)"
  // leaves "400px)" after trimming and gives 400.
  const qsizetype at = media.indexOf(QLatin1String("min-width:"), 0, Qt::CaseInsensitive);
  if (at < 0) return 0;
  const QString rest = media.mid(at + 10).trimmed();
  int width = 0;
  for (QChar c : rest) {
    // Stops at the first unit that is no digit, so the unit of measure is ignored: "40em" gives 40
    // and ranks below "400px".
    if (c < u'0' || c > u'9') break;
    // Keeps the sum inside an int: the largest value that still grows is 99999999, which becomes
    // at most 999999999. Further digits are read and dropped.
    if (width < 100000000) width = width * 10 + (c.unicode() - u'0');
  }
  return width;
}

// The first candidate of a SRCSET: cut at ",", ";", " " and "?resize=".
QString firstCandidate(const QString& srcset) {
  QString c = srcset.trimmed();
  // Each cut works on what the one before left. "l.jpg?resize=800 1x, l2.jpg 2x" becomes
  // "l.jpg?resize=800 1x", then "l.jpg?resize=800", and the step after the loop leaves "l.jpg".
  for (QChar stop : {QChar(u','), QChar(u';'), QChar(u' ')}) {
    const qsizetype at = c.indexOf(stop);
    if (at >= 0) c.truncate(at);
  }
  const qsizetype at = c.indexOf(QLatin1String("?resize="), 0, Qt::CaseInsensitive);
  if (at >= 0) c.truncate(at);
  return c;
}

// The values that outlive a tag: the fallbacks from the first pass, the depths, the best source of
// the current PICTURE and the source of an open A-IMG. The last four strings are scratch space
// that rewriteImage clears for each tag.
struct EagerImageState {
  // Maps the raw SRC of an IMG inside NOSCRIPT to the place of that tag. The ranges are offsets
  // into the scanned text, so both passes have to scan the same string.
  QHash<QString, Range> fallbacks;
  uint64_t fallbackCount = 0;
  uint64_t noscriptDepth = 0;
  uint64_t pictureDepth = 0;
  QString pictureSource;
  int pictureMinWidth = 0;
  QString customImageSource;
  QString src, srcset, sizes, classValue;
};

// Writes one IMG or SOURCE start tag anew. Attributes it has no interest in are copied first, in
// their order; class, source and sizes are held back in the state and written at the end, once the
// whole tag has been read.
void rewriteImage(QString& out, EagerImageState& st, const char16_t* u, Range tag, bool isImage) {
  // Looks for a NOSCRIPT copy of this picture: the first source attribute whose raw value is a
  // known fallback SRC decides. Only an IMG may be replaced this way, not a SOURCE.
  if (isImage && !st.fallbacks.isEmpty()) {
    Range fallback = RangeNotFound;
    enumerateAttributesOfTagCharacters(u + tag.location, tag.length,
                                       [&](const char16_t* b, uint64_t ns, uint64_t nl, uint64_t vs, uint64_t vl,
                                           AttributeKind) {
                                         if (vs == NotFound || !isImageSourceAttributeName(b, ns, nl, false))
                                           return false;
                                         const auto it = st.fallbacks.constFind(valueOf(b, vs, vl));
                                         if (it == st.fallbacks.constEnd()) return false;
                                         fallback = it.value();
                                         return true;
                                       });
    // From here on everything is read from the fallback tag, so the attributes of the lazy one are
    // dropped. With data-src "f.jpg" and a fallback holding alt "F", the written tag carries that
    // alt.
    if (fallback.location != NotFound) tag = fallback;
  }
  const bool empty = detail::hasEmptyForm(u, tag.location, tag.length);
  out.append(isImage ? QStringLiteral("<IMG loading=\"eager\" decoding=\"sync\"") : QStringLiteral("<SOURCE"));
  // Null stands for "not seen in this tag". Without the reset, a tag with no source would take
  // over the one of the tag before it.
  st.src = st.srcset = st.sizes = st.classValue = QString();
  bool srcsetTaken = false;
  // The callback answers true to have an attribute copied as it stands. False keeps it out, either
  // because it is written later or because it is to vanish.
  appendAttributesOfTagCharacters(
      out, u + tag.location, tag.length,
      [&](const char16_t* b, uint64_t ns, uint64_t nl, uint64_t vs, uint64_t vl, AttributeKind) {
        if (isImageSourceAttributeName(b, ns, nl, false)) {
          // A plain SRC fills the slot only while it is free, while the other names overwrite it.
          // So data-src wins on either side of src, and among several such names the last one
          // wins.
          if (!equalsAsciiNoCase(b, ns, nl, "src") || st.src.isNull()) st.src = valueOf(b, vs, vl);
          return false;
        }
        if (equalsAsciiNoCase(b, ns, nl, "srcset")) {
          // Of several plain SRCSETs the first counts, and none counts after a DATA-SRCSET, which
          // always replaces what was taken before.
          if (!srcsetTaken) st.srcset = valueOf(b, vs, vl);
          srcsetTaken = true;
          return false;
        }
        if (equalsAsciiNoCase(b, ns, nl, "data-srcset")) {
          st.srcset = valueOf(b, vs, vl);
          srcsetTaken = true;
          return false;
        }
        if (equalsAsciiNoCase(b, ns, nl, "class")) {
          st.classValue = valueOf(b, vs, vl);
          return false;
        }
        if (equalsAsciiNoCase(b, ns, nl, "sizes")) {
          st.sizes = valueOf(b, vs, vl);
          return false;
        }
        // The old LOADING and DECODING go, since an IMG has already been given its own pair and
        // would otherwise carry them twice.
        return !equalsAsciiNoCase(b, ns, nl, "loading") && !equalsAsciiNoCase(b, ns, nl, "decoding");
      });
  if (!st.classValue.isNull()) {
    QString c = st.classValue;
    // The lazy-load class is removed only where it stands first, and by exact case: "lazyload
    // round" becomes "round", "round lazyload" stays. If it was the only class, no CLASS attribute
    // is written at all.
    if (c == u"lazyload" || c == u"lazy-loading" || c == u"loading-lazy") c = QString();
    else if (c.startsWith(QLatin1String("lazyload "))) c = c.mid(9);
    else if (c.startsWith(QLatin1String("lazy-loading ")) || c.startsWith(QLatin1String("loading-lazy "))) c = c.mid(13);
    if (!c.isNull()) out.append(QStringLiteral(" class=\"%1\"").arg(quoted(c)));
  }
  if (isImage) {
    // Has to come before the choice below: a placeholder left in SRC would win there and the real
    // SRCSET would be dropped.
    if (!st.srcset.isNull() && isPlaceholderSRC(st.src)) st.src = QString();
    if (!st.src.isNull() && st.src.startsWith(QLatin1String("data:image"), Qt::CaseInsensitive) &&
        !st.customImageSource.isNull())
      st.src = st.customImageSource;
    // One source is written, in the order SRC, SRCSET, best SOURCE of the PICTURE. An IMG with a
    // real SRC therefore loses its SRCSET and SIZES.
    if (!st.src.isNull()) {
      out.append(QStringLiteral(" src=\"%1\"").arg(quoted(st.src)));
    } else if (!st.srcset.isNull()) {
      out.append(QStringLiteral(" srcset=\"%1\"").arg(quoted(st.srcset)));
      if (!st.sizes.isNull()) out.append(QStringLiteral(" sizes=\"%1\"").arg(quoted(st.sizes)));
    } else if (!st.pictureSource.isNull()) {
      // Reached by an IMG without any source of its own. Only SOURCE tags that stood before it can
      // help, because the output is written as the page is read.
      out.append(QStringLiteral(" src=\"%1\"").arg(quoted(st.pictureSource)));
    }
  } else if (!st.srcset.isNull()) {
    out.append(QStringLiteral(" srcset=\"%1\"").arg(quoted(st.srcset)));
    if (!st.sizes.isNull()) out.append(QStringLiteral(" sizes=\"%1\"").arg(quoted(st.sizes)));
    const int width = minimumWidth(attributeOfTagCharacters(u, tag, "MEDIA"));
    // The first SOURCE is taken whatever its width, a later one only if strictly wider, so the
    // earlier wins a tie. With 400 for "m.jpg" and then 800 for "l.jpg", the IMG gets "l.jpg".
    if (st.pictureSource.isNull() || st.pictureMinWidth < width) {
      st.pictureSource = firstCandidate(st.srcset);
      st.pictureMinWidth = width;
    }
  }
  out.append(empty ? QStringLiteral("/>") : QStringLiteral(">"));
}

}  // namespace

// The rewrite passes false for thumb, so it copies data-thumb like an ordinary attribute; only the
// DIV check of the detection passes true.
bool isImageSourceAttributeName(const char16_t* u, uint64_t nameStart, uint64_t nameLength, bool thumb) {
  return equalsAsciiNoCase(u, nameStart, nameLength, "src") || equalsAsciiNoCase(u, nameStart, nameLength, "data-src") ||
         equalsAsciiNoCase(u, nameStart, nameLength, "data-image") ||
         equalsAsciiNoCase(u, nameStart, nameLength, "data-lazy-src") ||
         equalsAsciiNoCase(u, nameStart, nameLength, "data-retina-src") ||
         (thumb && equalsAsciiNoCase(u, nameStart, nameLength, "data-thumb"));
}

bool isPlaceholderSRC(const QString& src) {
  // Null means there is no SRC at all, which callers treat apart; an empty SRC does count as a
  // placeholder.
  if (src.isNull()) return false;
  if (src.isEmpty() || src.compare(QLatin1String("about:blank"), Qt::CaseInsensitive) == 0) return true;
  // Placeholders are tiny. A longer data URL is taken for the picture itself, so this test has to
  // stand before the prefix tests.
  if (src.size() > 1023) return false;
  return src.startsWith(QLatin1String("data:image/gif"), Qt::CaseInsensitive) ||
         src.startsWith(QLatin1String("data:image/svg"), Qt::CaseInsensitive) ||
         src.startsWith(QLatin1String("data:image/png"), Qt::CaseInsensitive);
}

bool hasWebImageExtension(const QString& address) {
  QStringView path(address);
  // Cuts the query and the fragment first, as a dot or slash in them would mislead the searches
  // below. "t.WEBP?x=1" leaves "t.WEBP", and the extension matches in any case.
  for (qsizetype i = 0; i < path.size(); ++i)
    if (path[i] == u'?' || path[i] == u'#') {
      path = path.left(i);
      break;
    }
  // Only the last path segment counts, so for "pics.png/view" the dot in the folder name is not
  // taken for an extension.
  const qsizetype slash = path.lastIndexOf(u'/');
  if (slash >= 0) path = path.mid(slash + 1);
  const qsizetype dot = path.lastIndexOf(u'.');
  if (dot < 0) return false;
  const QStringView ext = path.mid(dot + 1);
  for (const char* e : {"jpg", "jpe", "jp2", "png", "gif", "jpeg", "webp"})
    if (ext.compare(QLatin1String(e), Qt::CaseInsensitive) == 0) return true;
  return false;
}

bool containsLazilyLoadedImages(const QString& s) {
  bool script = false, lazy = false;
  uint64_t pictureDepth = 0;
  GetTagsOfString(s, [&](const MarkupTag& item) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
    if (kind == TagKindEnd) return false;
    // The body of a script or style is no tag, even if its text looks like one.
    const bool start = kind != TagKindScriptBody && kind != TagKindStyleBody &&
                       detail::isStartOrEmptyTag(u, tagStart, tagLength);
    const Range tag{tagStart, tagLength};
    // Once a lazy image is found, lazy stays true: no further image is examined and the scan only
    // looks for a script.
    if (lazy || !start) {
      if (isScriptKind(kind)) script = true;
      else if (start && isLINKSCRIPTTag(u, nameStart, nameLength, tagStart, tagLength)) script = true;
    } else if (nameEquals(u, nameStart, nameLength, "DIV")) {
      enumerateAttributesOfTagCharacters(u + tagStart, tagLength,
                                         [&](const char16_t* b, uint64_t ns, uint64_t nl, uint64_t vs, uint64_t vl,
                                             AttributeKind) {
                                           if (vs == NotFound || !isImageSourceAttributeName(b, ns, nl, true))
                                             return false;
                                           // Each source attribute sets the answer anew, and the
                                           // first with an image extension ends the search.
                                           lazy = hasWebImageExtension(valueOf(b, vs, vl));
                                           return lazy;
                                         });
    } else if (nameEquals(u, nameStart, nameLength, "IMG")) {
      const QString src = imageSourceAttributeOfTagCharacters(u, tag);
      // An IMG without any source is lazy. Beside a SRCSET the SRC must be a placeholder; without
      // one a DATA-SRCSET decides. A placeholder SRC with neither of them does not count.
      if (src.isNull()) lazy = true;
      else if (!attributeOfTagCharacters(u, tag, "SRCSET").isNull()) lazy = isPlaceholderSRC(src);
      else lazy = !attributeOfTagCharacters(u, tag, "DATA-SRCSET").isNull();
    } else if (pictureDepth > 0 && nameEquals(u, nameStart, nameLength, "SOURCE")) {
      // Asked only inside a PICTURE, because SOURCE also belongs to audio and video.
      lazy = !attributeOfTagCharacters(u, tag, "DATA-SRCSET").isNull() &&
             attributeOfTagCharacters(u, tag, "SRCSET").isNull();
    }
    // Stands outside the chain above, so that the depth is kept for closing tags and after a lazy
    // image was found.
    if (nameEquals(u, nameStart, nameLength, "PICTURE"))
      pictureDepth = countNestedTag(u, tagStart, tagLength, pictureDepth);
    return script && lazy;
  });
  return script && lazy;
}

QString stringByLoadingImagesEagerly(const QString& s) {
  // Gives back the argument itself, so a null string stays null.
  if (s.isEmpty()) return s;
  EagerImageState st;
  // First pass, which writes nothing. It must be complete before the second, because a fallback
  // usually follows the lazy IMG it belongs to.
  GetTagsOfString(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    if (kind != TagKindTag) return false;
    if (nameEquals(u, nameStart, nameLength, "NOSCRIPT")) {
      st.noscriptDepth = countNestedTag(u, tagStart, tagLength, st.noscriptDepth);
    } else if (st.noscriptDepth > 0 && nameEquals(u, nameStart, nameLength, "IMG") &&
               detail::isStartOrEmptyTag(u, tagStart, tagLength)) {
      const QString src = attributeOfTagCharacters(u, Range{tagStart, tagLength}, "SRC");
      // A fallback without SRC could not be matched to anything. When two share a SRC, the later
      // one replaces the earlier.
      if (!src.isEmpty()) {
        st.fallbacks.insert(src, Range{tagStart, tagLength});
        ++st.fallbackCount;
      }
    }
    return false;
  });
  // The first pass counted every NOSCRIPT, the second counts only those whose tags it removes. A
  // NOSCRIPT left unclosed would otherwise make the second pass drop the tags of ordinary ones.
  st.noscriptDepth = 0;
  QString out;
  out.reserve(s.size());
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    // The text before a tag goes out first, whatever happens to the tag. At the end of the page
    // this is the rest of the text, so the handler may return right after it.
    appendUnits(out, u, textStart, tagStart - textStart);
    if (kind == TagKindEnd) return false;
    const bool start = kind == TagKindTag && detail::isStartOrEmptyTag(u, tagStart, tagLength);
    const bool open = kind == TagKindTag && detail::isOpenTag(u, tagStart, tagLength);
    if (start && (nameEquals(u, nameStart, nameLength, "IMG") ||
                  (st.pictureDepth > 0 && nameEquals(u, nameStart, nameLength, "SOURCE")))) {
      // The name is IMG or SOURCE here, so a length of 3 tells them apart.
      rewriteImage(out, st, u, Range{tagStart, tagLength}, nameLength == 3);
      return false;
    }
    if (kind == TagKindTag && nameEquals(u, nameStart, nameLength, "NOSCRIPT")) {
      if (open) {
        const QString cls = attributeOfTagCharacters(u, Range{tagStart, tagLength}, "CLASS");
        // Inside a removed NOSCRIPT a nested one is counted whatever its class, so that opening
        // and closing tags vanish in pairs. An ordinary NOSCRIPT outside keeps both its tags.
        if (st.noscriptDepth > 0 || cls.startsWith(QLatin1String("loading-lazy"), Qt::CaseInsensitive) ||
            cls.startsWith(QLatin1String("lazy-loading"), Qt::CaseInsensitive) ||
            cls.startsWith(QLatin1String("lazyload"), Qt::CaseInsensitive)) {
          ++st.noscriptDepth;
          return false;
        }
      } else if (tagLength > 3 && u[tagStart + 1] == u'/' && st.noscriptDepth > 0) {
        --st.noscriptDepth;
        return false;
      }
    } else if (kind == TagKindTag && nameLength == 5 && nameEquals(u, nameStart, nameLength, "A-IMG")) {
      if (open) {
        st.customImageSource = imageSourceAttributeOfTagCharacters(u, Range{tagStart, tagLength});
        // A template such as "${u}" is no address. Clearing it to null makes an IMG inside keep
        // its own data URL.
        if (st.customImageSource.startsWith(QLatin1String("${")) && st.customImageSource.endsWith(u'}'))
          st.customImageSource = QString();
      } else {
        st.customImageSource = QString();
      }
    } else if (kind == TagKindTag && nameEquals(u, nameStart, nameLength, "PICTURE")) {
      // Opening and closing tags both pass here and both forget the chosen source, so an IMG after
      // the PICTURE cannot inherit it.
      st.pictureDepth = countNestedTag(u, tagStart, tagLength, st.pictureDepth);
      st.pictureSource = QString();
      st.pictureMinWidth = 0;
    }
    appendUnits(out, u, tagStart, tagLength);
    return false;
  });
  return out;
}

QString stringByStrippingImageLoadingAndDecodingAttributes(const QString& s) {
  if (s.isEmpty()) return s;
  QString out;
  out.reserve(s.size());
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    appendUnits(out, u, textStart, tagStart - textStart);
    if (kind == TagKindTag && nameEquals(u, nameStart, nameLength, "IMG") &&
        detail::isStartOrEmptyTag(u, tagStart, tagLength)) {
      // The tag is rebuilt, not cut: the name comes out in capitals, while the kept attributes go
      // through the same helper as in the eager rewrite.
      out.append(QLatin1String("<IMG"));
      appendAttributesOfTagCharacters(out, u + tagStart, tagLength,
                                      [&](const char16_t* b, uint64_t ns, uint64_t nl, uint64_t, uint64_t,
                                          AttributeKind) {
                                        return !equalsAsciiNoCase(b, ns, nl, "loading") &&
                                               !equalsAsciiNoCase(b, ns, nl, "decoding");
                                      });
      // The helper writes attributes only, so the end is added here in the form the original tag
      // had.
      out.append(detail::hasEmptyForm(u, tagStart, tagLength) ? QStringLiteral("/>") : QStringLiteral(">"));
    } else {
      appendUnits(out, u, tagStart, tagLength);
    }
    return false;
  });
  return out;
}

}  // namespace orvix::formats
