/*
 * Finds what an HTML page refers to, reads or rewrites its BASE tag, puts a style element in its
 * head, cuts out its body and tests whether a text looks like HTML. The collecting functions hand
 * a lambda to the markup scanner, which calls it with positions into a character buffer; answering
 * true ends the scan, false goes on. Lists of URL strings are gathered in a URLSet, which
 * normalises them and drops repeats. The BASE edits scan first and then change a copy at the
 * positions found, while the style sheet is added as the page is being copied.
 */
#include "formats/html/page_resources.h"

#include "formats/entity_conversion.h"
#include "formats/html/page_links.h"
#include "formats/link_normalization.h"
#include "formats/link_predicates.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"
#include "service_strings/base64.h"
#include "text/character_tables.h"
#include "text/string_construction.h"
#include "web/url_strings/url_scheme_predicates.h"

#include <QSet>
#include <QVariantMap>

namespace orvix::formats {

namespace {

// Callers test the result with isNull and take null for a missing attribute.
QString attr(const char16_t* u, uint64_t tagStart, uint64_t tagLength, const char* name) {
  return attributeOfTagCharacters(u, Range{tagStart, tagLength}, name);
}

// A set of normalised URL strings kept in first-seen order.
struct URLSet {
  // The list carries the order and the set makes the repeat test quick, so add has to change both
  // together.
  QStringList list;
  QSet<QString> seen;
  void add(const QString& normalized) {
    // Null is dropped here, so a normaliser that answers null adds nothing.
    if (normalized.isNull() || seen.contains(normalized)) return;
    seen.insert(normalized);
    list.append(normalized);
  }
  void addURL(const QString& value) {
    if (!value.isNull()) add(normalizedStringURL(value));
  }
  // LINK references go through another normaliser than the rest: the tests expect href=i.ico to be
  // listed as "/i.ico", while src=a.png stays "a.png".
  void addRel(const QString& value) {
    if (!value.isNull()) add(normalizedRelLink(value));
  }
};

// Narrows the scan to named start tags. End tags and items without a name answer false here, so
// the handler does not see them, and its own true still ends the scan.
template <class Handler>
void scanStartTags(const QString& s, Handler handler) {
  if (s.isEmpty()) return;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    if (tag.nameLength == 0 || !isStartTag(tag.buffer, tag.tagStart, tag.tagLength)) return false;
    return handler(tag.buffer, tag.nameStart, tag.nameLength, tag.tagStart, tag.tagLength);
  });
}

QString baseTag(const QString& url) {
  // The URL goes into a quoted attribute, so its characters are turned into entities first: "?a&b"
  // is written as "?a&amp;b".
  return QStringLiteral("<BASE href=\"%1\"/>\n").arg(stringByConvertingCharactersToStandardEntities(url));
}

// Character positions in the scanned string; NotFound marks a part that was not met before the
// scan ended. headEnd is the index just behind the first HEAD start tag, where a new BASE can go.
struct BaseTagContext {
  uint64_t baseStart = NotFound;
  uint64_t baseLength = 0;
  uint64_t headEnd = NotFound;
};

BaseTagContext findBaseTag(const QString& s) {
  BaseTagContext c;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    // HEAD, BASE and BODY all have four letters. The name tests get only a pointer, so the length
    // has to be checked before them.
    if (nameLength != 4) return false;
    const char16_t* name = u + nameStart;
    if (isNameOf(name, "HEAD")) {
      // Later HEAD tags do not move the insertion point.
      if (isStartTag(u, tagStart, tagLength) && c.headEnd == NotFound) c.headEnd = tagStart + tagLength;
    } else if (isBASETag(name)) {
      // A BASE without HREF is passed over and the scan goes on. One with HREF ends it, so headEnd
      // is still unset if that BASE stands before the HEAD.
      if (!attr(u, tagStart, tagLength, "HREF").isNull()) {
        c.baseStart = tagStart;
        c.baseLength = tagLength;
        return true;
      }
    } else if (isBODYTag(name)) {
      return true;
    }
    return false;
  });
  return c;
}

}  // namespace

QString htmlFavIcon(const QString& s) {
  QString result;
  // Each start tag overwrites result, but the scan stops at the first value that is not null.
  // Without an icon the last value written is null.
  scanStartTags(s, [&](const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart, uint64_t tagLength) {
    result = getFavIcon(u, nameStart, nameLength, tagStart, tagLength);
    return !result.isNull();
  });
  return result;
}

QVariantList htmlFeedLinks(const QString& s) {
  QVariantList feeds;
  scanStartTags(s, [&](const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart, uint64_t tagLength) {
    // Three things must hold: REL contains "alternate", TYPE names RSS, Atom or RDF, and HREF is
    // not empty. REL and TYPE are substring tests without case, so a TYPE with a charset behind it
    // passes too.
    if (nameLength != 4 || !isLINKTag(u + nameStart)) return false;
    if (!containsSubstringNoCase(attr(u, tagStart, tagLength, "REL"), QStringLiteral("alternate"))) return false;
    const QString type = attr(u, tagStart, tagLength, "TYPE");
    if (!containsSubstringNoCase(type, QStringLiteral("rss+xml")) &&
        !containsSubstringNoCase(type, QStringLiteral("atom+xml")) &&
        !containsSubstringNoCase(type, QStringLiteral("rdf+xml")))
      return false;
    const QString href = attr(u, tagStart, tagLength, "HREF");
    if (href.isEmpty()) return false;
    QVariantMap feed;
    feed.insert(QStringLiteral("url"), normalizedRelLink(href));
    const QString title = attr(u, tagStart, tagLength, "TITLE");
    // Attribute text still carries its entities here: "News &amp; more" becomes "News & more".
    if (!title.isEmpty()) feed.insert(QStringLiteral("title"), stringByConvertingEntitiesToCharacters(title));
    feed.insert(QStringLiteral("type"), type);
    feeds.append(feed);
    // Repeats are not filtered, so two equal LINKs give two entries.
    return false;
  });
  return feeds;
}

QStringList htmlImages(const QString& s) {
  URLSet set;
  scanStartTags(s, [&](const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart, uint64_t tagLength) {
    const char16_t* name = u + nameStart;
    if (nameLength == 4 && isLINKTag(name)) {
      const QString rel = attr(u, tagStart, tagLength, "REL");
      // Four is the length of "icon", the shorter of the two words. A substring is enough, so
      // "shortcut icon" matches as well.
      if (rel.size() >= 4 && (containsSubstringNoCase(rel, QStringLiteral("icon")) ||
                              containsSubstringNoCase(rel, QStringLiteral("image"))))
        set.addRel(attr(u, tagStart, tagLength, "HREF"));
    } else if (nameLength == 4 && isBODYTag(name)) {
      set.addURL(attr(u, tagStart, tagLength, "BACKGROUND"));
    } else if (nameLength == 3 && isNameOf(name, "IMG")) {
      // This lookup accepts more than SRC: an IMG that has only data-src=lazy.png is listed too.
      set.addURL(imageSourceAttributeOfTagCharacters(u, Range{tagStart, tagLength}));
    }
    return false;
  });
  return set.list;
}

QStringList htmlStylesheetsAndScripts(const QString& s) {
  URLSet set;
  scanStartTags(s, [&](const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart, uint64_t tagLength) {
    const char16_t* name = u + nameStart;
    if (nameLength == 4 && isLINKTag(name)) {
      const QString rel = attr(u, tagStart, tagLength, "REL");
      // r points into the characters of rel and is valid only while rel lives unchanged.
      const char16_t* r = reinterpret_cast<const char16_t*>(rel.utf16());
      // The words sought have at least five letters, so a REL of four or fewer cannot match.
      if (rel.size() > 4 && (containsSubstringNoCase(rel, QStringLiteral("style")) ||
                             fastContainsSubstringNoCase(r, uint64_t(rel.size()), QStringLiteral("sheet")) ||
                             fastContainsSubstringNoCase(r, uint64_t(rel.size()), QStringLiteral("script"))))
        set.addRel(attr(u, tagStart, tagLength, "HREF"));
    } else if ((nameLength == 5 && isNameOf(name, "STYLE")) || (nameLength == 6 && isNameOf(name, "SCRIPT")) ||
               (nameLength == 8 && isASCRIPTTag(name))) {
      const QString src = attr(u, tagStart, tagLength, "SRC");
      const QString normalized = src.isNull() ? QString() : normalizedStringURL(src);
      // A SRC that normalises to a URL settles the tag; otherwise the tag is searched for an
      // import.
      if (!normalized.isNull()) {
        set.add(normalized);
        return false;
      }
      const QStringView tag(u + tagStart, static_cast<qsizetype>(tagLength));
      // Only the characters of the tag itself are searched, not the body of the element. With
      // @import "imp.css" the first double quote after the keyword opens the URL and the next one
      // closes it, giving imp.css; without both quotes the tag adds nothing.
      const qsizetype import = tag.indexOf(QLatin1String("@import"), 0, Qt::CaseInsensitive);
      if (import < 0) return false;
      const qsizetype open = tag.indexOf(u'"', import);
      if (open < 0) return false;
      const qsizetype close = tag.indexOf(u'"', open + 1);
      if (close < 0) return false;
      set.addURL(tag.mid(open + 1, close - open - 1).toString());
    }
    return false;
  });
  return set.list;
}

QStringList htmlEmbeddedObjects(const QString& s) {
  URLSet set;
  scanStartTags(s, [&](const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart, uint64_t tagLength) {
    const char16_t* name = u + nameStart;
    // OBJECT names its resource in DATA, the media elements and EMBED in SRC.
    if (nameLength == 6 && isOBJECTTag(name)) set.addURL(attr(u, tagStart, tagLength, "DATA"));
    else if ((nameLength == 6 && isNameOf(name, "SOURCE")) || (nameLength == 5 && isVIDEOTag(name)) ||
             (nameLength == 5 && isAUDIOTag(name)) || (nameLength == 5 && isNameOf(name, "TRACK")) ||
             (nameLength == 5 && isEMBEDTag(name)))
      set.addURL(attr(u, tagStart, tagLength, "SRC"));
    return false;
  });
  return set.list;
}

QStringList htmlCSSTexts(const QString& s) {
  URLSet set;  // texts, in first-seen order
  if (s.isEmpty()) return {};
  // The scanner is called directly because style bodies are told by their kind, which
  // scanStartTags does not pass on.
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    if (kind == TagKindTag && isLINKSTYLETag(u, nameStart, nameLength, tagStart, tagLength)) {
      const QString href = attr(u, tagStart, tagLength, "HREF");
      if (!href.isNull() && web::isDataStringURL(href)) {
        const QByteArray bytes = services::decodedBase64DataURL(href);
        // Data that cannot be decoded ends up as a null text, which is left out while the scan
        // goes on.
        const QString css = bytes.isNull() ? QString() : text::stringWithData(bytes, 4);
        if (!css.isNull()) set.add(css);
      }
    } else if (kind == TagKindStyleBody) {
      // For a body item tagStart and tagLength span the style text, which is copied out of the
      // buffer here. Repeats must be equal to the letter: texts that differ by one blank are both
      // kept.
      set.add(QString(reinterpret_cast<const QChar*>(u + tagStart), static_cast<qsizetype>(tagLength)));
    }
    return false;
  });
  return set.list;
}

web::URL htmlBaseURL(const QString& s, bool remoteOnly) {
  web::URL result;
  if (s.isEmpty()) return result;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    if (tag.nameLength != 4) return false;
    if (isBODYTag(tag.buffer + tag.nameStart)) return true;
    if (isBASETag(tag.buffer + tag.nameStart) && isStartTag(tag.buffer, tag.tagStart, tag.tagLength)) {
      const QString href = attr(tag.buffer, tag.tagStart, tag.tagLength, "HREF");
      // An unusable HREF leaves result invalid and the scan goes on, so a later BASE can still
      // win: with "#x" first and a full http URL second, the second is answered.
      if (!href.isNull()) result = baseURL(href, remoteOnly);
    }
    return result.isValid();
  });
  return result;
}

// Null and empty differ: null leaves the page alone, empty takes an existing BASE out, and any
// other URL replaces it or goes in behind the HEAD tag.
QString stringBySettingBaseURL(const QString& s, const QString& url) {
  if (url.isNull()) return s;
  const BaseTagContext c = findBaseTag(s);
  if (c.baseStart != NotFound) {
    QString copy = s;
    // Removal leaves everything before baseStart in place, so the same index serves for the
    // insertion.
    copy.remove(static_cast<qsizetype>(c.baseStart), static_cast<qsizetype>(c.baseLength));
    if (!url.isEmpty()) copy.insert(static_cast<qsizetype>(c.baseStart), baseTag(url));
    return copy;
  }
  if (c.headEnd == NotFound || url.isEmpty()) return s;
  QString copy = s;
  copy.insert(static_cast<qsizetype>(c.headEnd), baseTag(url));
  return copy;
}

QString stringByAddingBaseURL(const QString& s, const QString& url) {
  if (url.isEmpty()) return s;
  const BaseTagContext c = findBaseTag(s);
  // An existing BASE wins here, unlike in stringBySettingBaseURL, and a page without a HEAD tag
  // offers no place for a new one.
  if (c.baseStart != NotFound || c.headEnd == NotFound) return s;
  QString copy = s;
  copy.insert(static_cast<qsizetype>(c.headEnd), baseTag(url));
  return copy;
}

QString stringByAddingStyleSheet(const QString& s, const QString& css) {
  if (css.isEmpty() || s.isEmpty()) return s;
  // A "</style" in the text would end the element early and let what
  // follows run as markup: "<\/style" is the same text to a CSS reader.
  QString safe = css;
  // at stands on the "<" of a match and the backslash goes in at the next index. Adding 2 resumes
  // at the "/" behind it, so the same spot cannot match twice and the loop ends.
  for (qsizetype at = 0; (at = safe.indexOf(QLatin1String("</style"), at, Qt::CaseInsensitive)) >= 0; at += 2)
    safe.insert(at + 1, u'\\');
  // CSS readers skip the comment marks around the text. arg runs once, so a "%1" within the sheet
  // stays as it is.
  const QString element = QStringLiteral("<style><!--\n%1\n--></style>\n").arg(safe);
  QString out;
  out.reserve(s.size() + element.size());
  bool added = false;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    // Each item brings the text before it and the tag itself, so the copy has no gaps and the
    // element lands right behind the tag just written.
    out.append(reinterpret_cast<const QChar*>(tag.buffer + tag.textStart),
               static_cast<qsizetype>(tag.tagStart + tag.tagLength - tag.textStart));
    // A self-closing HEAD has no content that could hold the element, so the search goes on.
    if (!added && tag.nameLength == 4 && isNameOf(tag.buffer + tag.nameStart, "HEAD") &&
        isStartTag(tag.buffer, tag.tagStart, tag.tagLength) &&
        !isSelfClosingTag(tag.buffer, tag.tagStart, tag.tagLength)) {
      out.append(element);
      added = true;
    }
    return false;
  });
  return added ? out : s;
}

QString htmlInnerBody(const QString& s) {
  const Range first = rangeOfFirstTag(s, "BODY"), last = rangeOfLastTag(s, "BODY");
  // With a single BODY tag both ranges are the same and there is nothing to cut. The position test
  // keeps the length below from going negative.
  if (!first.found() || !last.found() || first == last || last.location < first.end()) return s;
  // In "<html><body><p>x</p></body></html>" first spans 6 to 12 and last begins at 20, so the
  // eight units from 12 are answered.
  return s.mid(static_cast<qsizetype>(first.end()), static_cast<qsizetype>(last.location - first.end()));
}

QString htmlOuterBody(const QString& s) {
  const Range first = rangeOfFirstTag(s, "BODY"), last = rangeOfLastTag(s, "BODY");
  if (!first.found() || !last.found() || first == last || last.location < first.end()) return s;
  // For the page in the example of htmlInnerBody this runs from 6 to 27, which is 21 units with
  // both tags.
  return s.mid(static_cast<qsizetype>(first.location), static_cast<qsizetype>(last.end() - first.location));
}

bool isHTML(const QString& s) {
  if (s.size() <= 5) return false;
  const uint8_t* white = text::whiteCharacterSetRep();
  // b and e enclose the text without its outer white space, e being exclusive. A text of white
  // space alone ends with b == e and is refused before s[b] is read.
  qsizetype b = 0, e = s.size();
  while (b < e && text::characterIsMember(white, s[b].unicode())) ++b;
  while (e > b && text::characterIsMember(white, s[e - 1].unicode())) --e;
  if (b == e || s[b] != u'<' || s[e - 1] != u'>') return false;
  // Standing between "<" and ">" is not enough, since a lone B element does so too. "<HTML" is
  // left open at its end, so it also matches a tag with attributes.
  for (const char* marker : {"<!DOCTYPE HTML", "<HTML", "</BODY>", "</TABLE>", "<TITLE>"})
    if (s.contains(QLatin1String(marker), Qt::CaseInsensitive)) return true;
  return false;
}

}  // namespace orvix::formats
