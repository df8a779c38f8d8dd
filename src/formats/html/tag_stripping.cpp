/*
 * Leaves selected tags or whole elements out of a copy of the markup, or copies only the selected
 * ones. Each item from the scanner spans from textStart, where the text before a tag begins, to
 * the end of that tag, so a copy is built by appending or skipping such spans. Whole elements are
 * followed with a depth count of tags of the same name. A null result string stands for nothing
 * done or found and an empty one for everything left out, so it matters when out stops being null.
 * The article function first keeps the main element and then removes navigation from it.
 */
#include "formats/html/tag_stripping.h"

#include "formats/link_predicates.h"
#include "text/buffer_compare.h"
#include "text/character_tables.h"
#include "web/urls/url.h"
#include "web/urls/url_classification.h"

#include <cstring>

namespace orvix::formats {

namespace {

// A zero length does nothing, so a null out stays null until something real is added.
void appendUnits(QString& out, const char16_t* u, uint64_t start, uint64_t length) {
  if (length) out.append(reinterpret_cast<const QChar*>(u + start), static_cast<qsizetype>(length));
}

bool isVoidElement(const char16_t* name, uint64_t length) {
  static const char* const voids[] = {"AREA", "BASE",   "BR",     "COL",   "EMBED", "HR",  "IMG", "INPUT",
                                      "KEYGEN", "LINK", "META", "PARAM", "SOURCE", "TRACK", "WBR"};
  // isNameOf gets only a pointer, so the lengths are compared first and a longer or shorter name
  // does not reach it.
  for (const char* v : voids)
    if (std::strlen(v) == length && isNameOf(name, v)) return true;
  return false;
}

// Names are held as positions and compared inside the buffer, without copies. Case is ignored, so
// "div" can close "DIV".
bool sameName(const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t otherStart, uint64_t otherLength) {
  return nameLength == otherLength &&
         text::fastCaseInsensitiveCompareUnichars(u + nameStart, nameLength, u + otherStart, otherLength) == 0;
}

bool nameEqualsUpper(const char16_t* u, uint64_t nameStart, uint64_t nameLength, const char* upper, size_t upperLength) {
  if (nameLength != upperLength) return false;
  const text::ConversionTable table = text::initUpperCharsTable();
  // Only the markup side is converted, so upper must already be in upper case: "b" would match no
  // tag at all. The cast through unsigned char keeps a byte above 127 from being sign-extended
  // into another unit.
  for (size_t i = 0; i < upperLength; ++i)
    if (table[u[nameStart + i]] != static_cast<char16_t>(static_cast<unsigned char>(upper[i]))) return false;
  return true;
}

// Start tag for counting: at least 3 units, no "/" after "<" nor before ">".
bool isOpeningTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  // In a tag of three units such as "<p>" both tests look at the same letter.
  return tagLength >= 3 && u[tagStart + 1] != u'/' && u[tagStart + tagLength - 2] != u'/';
}
bool isClosingTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  return tagLength >= 4 && u[tagStart + 1] == u'/';
}

// The prefix is compared with the raw characters from "<" on, and only case is ignored. A prefix
// that asks for an id right after DIV misses a DIV whose class comes first.
bool matchesPrefix(const char16_t* u, uint64_t tagStart, uint64_t tagLength, const QStringList& prefixes) {
  for (const QString& p : prefixes) {
    const auto n = static_cast<uint64_t>(p.size());
    // An empty prefix would match every tag, and a tag shorter than the prefix must not be read
    // beyond its end.
    if (n == 0 || tagLength < n) continue;
    if (text::fastCaseInsensitiveCompareUnichars(u + tagStart, n, reinterpret_cast<const char16_t*>(p.utf16()), n) == 0)
      return true;
  }
  return false;
}

}  // namespace

QString _stripTagsUsingHandler(const QString& s, MarkupTagHandler handler, bool bodies, uint64_t limit) {
  if (!handler) return s;
  QString out;
  if (!bodies) {
    // Holds the kind of the closing item while a removed script or style is being skipped, and 0
    // otherwise.
    int skipUntil = 0;
    parseXmlWithHandler(s, [&](const MarkupTag& tag) {
      const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
      if (skipUntil) {
        if (kind == skipUntil) skipUntil = 0;
        return false;
      }
      const bool remove = handler(tag);
      if (!remove) {
        // Nothing is copied before the first removal; from then on each kept item is appended with
        // the text before it.
        if (!out.isNull()) appendUnits(out, u, textStart, tagStart + tagLength - textStart);
        return false;
      }
      // Even if the handler selects the end item, the text before it must still be kept.
      if (kind == TagKindEnd) {
        if (!out.isNull()) appendUnits(out, u, textStart, tagStart - textStart);
        return false;
      }
      // The first removal copies everything up to the tag in one go. The empty literal makes out
      // non-null even when the tag stands at 0, so a string made up of removed tags answers empty
      // and not s.
      if (out.isNull()) {
        out = QStringLiteral("");
        out.reserve(s.size());
        appendUnits(out, u, 0, tagStart);
      } else {
        appendUnits(out, u, textStart, tagStart - textStart);
      }
      if (kind == TagKindScriptOpen) skipUntil = TagKindScriptClose;
      else if (kind == TagKindStyleOpen) skipUntil = TagKindStyleClose;
      return false;
    });
    return out.isNull() ? s : out;
  }

  uint64_t elementName = 0, elementNameLength = 0, count = 0, elementStart = NotFound;
  const uint64_t length = static_cast<uint64_t>(s.size());
  // Element mode copies from the start of the string, and out stops being null with the first unit
  // appended.
  auto append = [&](const char16_t* u, uint64_t start, uint64_t n) {
    if (n == 0) return;
    if (out.isNull()) {
      out = QStringLiteral("");
      out.reserve(s.size());
    }
    appendUnits(out, u, start, n);
  };
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    if (count > 0) {
      if (kind == TagKindEnd) {
        // The string ended before the matching end tag, so the element is put back whole, from its
        // start tag on.
        append(u, elementStart, length - elementStart);
        return false;
      }
      // In "x<div class='ad'><div>y</div>z</div>w" with the outer DIV selected, count goes 1, 2,
      // 1, 0 and only x and w are copied.
      if (nameLength > 0 && sameName(u, nameStart, nameLength, elementName, elementNameLength)) {
        if (isOpeningTag(u, tagStart, tagLength)) ++count;
        else if (isClosingTag(u, tagStart, tagLength)) --count;
        if (count == 0) {
          const uint64_t end = tagStart + tagLength;
          // The length includes both tags. An element of exactly limit units is removed, and a
          // longer one is copied back in full.
          if (end - elementStart > limit) append(u, elementStart, end - elementStart);
          if (out.isNull()) out = QStringLiteral("");
        }
      }
      return false;
    }
    append(u, textStart, tagStart - textStart);
    // The handler is asked about named start tags only, not about end tags or the bodies of
    // scripts and styles.
    const bool asks = nameLength > 0 && tagLength >= 3 && u[tagStart + 1] != u'/' &&
                      (kind == TagKindTag || kind == TagKindScript || kind == TagKindScriptOpen ||
                       kind == TagKindStyle || kind == TagKindStyleOpen);
    if (asks && handler(tag)) {
      if (out.isNull()) out = QStringLiteral("");
      // These have no end tag to wait for; setting count for them would make what follows look
      // like their content.
      const bool alone = (tagLength >= 4 && u[tagStart + tagLength - 2] == u'/') ||
                         isVoidElement(u + nameStart, nameLength) || kind == TagKindScript || kind == TagKindStyle;
      if (!alone) {
        elementName = nameStart;
        elementNameLength = nameLength;
        elementStart = tagStart;
        count = 1;
      }
      return false;
    }
    append(u, tagStart, tagLength);
    return false;
  });
  // out is null here only if nothing was appended or removed, as with an empty string.
  return out.isNull() ? s : out;
}

QString stripTagsUsingHandler(const QString& s, MarkupTagHandler handler, bool bodies) {
  // No length exceeds UINT64_MAX, so no element is put back for its size.
  return _stripTagsUsingHandler(s, handler, bodies, UINT64_MAX);
}

QString stripTagsUsingHandler(const QString& s, MarkupTagHandler handler, bool bodies, uint64_t limit) {
  return _stripTagsUsingHandler(s, handler, bodies, limit);
}

QString stripTags(const QString& s) {
  if (s.isNull()) return s;
  QString out;
  out.reserve(s.size());
  const uint8_t* white = text::whiteCharacterSetRep();
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    // The text is taken from the span before a tag, so an item that directly follows another has
    // nothing to add.
    if (tag.tagStart == tag.textStart || tag.kind == TagKindScriptBody || tag.kind == TagKindStyleBody) return false;
    // Keeps words apart that only a tag separated: "a<b>b</b>c" becomes "a b c". Only the end of
    // out is looked at, so a run that itself begins with white space gets the blank too.
    if (!out.isEmpty() && !text::characterIsMember(white, out.back().unicode())) out.append(u' ');
    appendUnits(out, tag.buffer, tag.textStart, tag.tagStart - tag.textStart);
    return false;
  });
  return out;
}

QString stripTag(const QString& s, const char* upperName) {
  if (!upperName || !*upperName) return s;
  const size_t n = std::strlen(upperName);
  return _stripTagsUsingHandler(
      s,
      [&](const MarkupTag& tag) {
        return tag.nameLength > 0 && nameEqualsUpper(tag.buffer, tag.nameStart, tag.nameLength, upperName, n);
      },
      false, UINT64_MAX);
}

QString _stripTagBodies(const QString& s, const QStringList& prefixes, bool except) {
  QStringList used;
  for (const QString& p : prefixes)
    if (!p.isEmpty()) used.append(p);
  // With nothing to match, keeping finds nothing and answers null, while removing changes nothing
  // and answers s.
  if (used.isEmpty() || s.isEmpty()) return except ? QString() : s;

  if (!except) {
    return _stripTagsUsingHandler(
        s,
        [&](const MarkupTag& tag) {
          return matchesPrefix(tag.buffer, tag.tagStart, tag.tagLength, used);
        },
        true, UINT64_MAX);
  }

  // The keeping form.
  QString out;
  uint64_t elementName = 0, elementNameLength = 0, count = 0;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    if (count > 0) {
      // Inside a kept element each item is copied with the text before it. Nested matches are part
      // of that copy and are not kept a second time. An element that never closes runs to the end
      // of the string and gets no line feed.
      appendUnits(out, u, textStart, tagStart + tagLength - textStart);
      if (nameLength > 0 && sameName(u, nameStart, nameLength, elementName, elementNameLength)) {
        if (isOpeningTag(u, tagStart, tagLength)) ++count;
        else if (isClosingTag(u, tagStart, tagLength)) --count;
        // Keeping "<nav" in "a<nav>b</nav>c" gives the NAV element and a line feed; a and c are
        // not copied.
        if (count == 0) out.append(u'\n');
      }
      return false;
    }
    if (tagLength >= 3 && u[tagStart + 1] != u'/' && matchesPrefix(u, tagStart, tagLength, used)) {
      if (out.isNull()) out = QStringLiteral("");
      appendUnits(out, u, tagStart, tagLength);
      // A self-closing tag is complete, so count stays 0 and the search goes on behind it.
      if (!(tagLength >= 4 && u[tagStart + tagLength - 2] == u'/') && nameLength > 0) {
        elementName = nameStart;
        elementNameLength = nameLength;
        count = 1;
      }
    }
    return false;
  });
  return out;
}

QString stripTagBodies(const QString& s, const QStringList& prefixes) { return _stripTagBodies(s, prefixes, false); }
QString stripTagBodiesExcept(const QString& s, const QStringList& prefixes) {
  return _stripTagBodies(s, prefixes, true);
}

QString tagBody(const QString& s, const char* upperName, bool inner) {
  if (!upperName || !*upperName || s.isEmpty()) return QString();
  const size_t n = std::strlen(upperName);
  QString out;
  uint64_t count = 0;
  bool found = false;
  GetTagsOfString(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    const bool ofName = nameLength > 0 && nameEqualsUpper(u, nameStart, nameLength, upperName, n);
    if (!found) {
      // The first opening tag of the name starts the copy. A self-closing one is passed over,
      // because isOpeningTag refuses it.
      if (ofName && isOpeningTag(u, tagStart, tagLength)) {
        found = true;
        count = 1;
        if (!inner) appendUnits(out, u, tagStart, tagLength);
      }
      return false;
    }
    // The text before a tag belongs to the element even when that tag ends it, so it is added
    // before count is tested.
    appendUnits(out, u, textStart, tagStart - textStart);
    if (ofName) {
      if (isOpeningTag(u, tagStart, tagLength)) ++count;
      else if (isClosingTag(u, tagStart, tagLength)) --count;
      if (!inner) appendUnits(out, u, tagStart, tagLength);
      // Ends the scan at the matching end tag, so later elements of the name are not looked at.
      return count == 0;
    }
    appendUnits(out, u, tagStart, tagLength);
    return false;
  });
  // An element without content gives null in the inner form, the same answer as no element at all.
  if (!found || out.isEmpty()) return QString();
  return out;
}

QString stringByStrippingHtmlArticleWithURL(const QString& s, const QString& url) {
  // Article pages of the PubMed literature database: the current host and
  // the older mobile pages.
  static const char* const pubMedPatterns[] = {"://pubmed.ncbi.nlm.nih.gov/", "://www.ncbi.nlm.nih.gov/m/pubmed/"};
  for (const char* pattern : pubMedPatterns) {
    if (!url.contains(QLatin1String(pattern))) continue;
    // The parts come out in page order, not in the order of this list. A prefix without a closing
    // quote, such as the one with "citedby-", matches any class value that begins so.
    const QString parts = stripTagBodiesExcept(
        s, {QStringLiteral("<h1 class=\"heading-title\""), QStringLiteral("<div class=\"authors\""),
            QStringLiteral("<div class=\"abstract\""), QStringLiteral("<div class=\"references\""),
            QStringLiteral("<div class=\"citedby-"), QStringLiteral("<div class=\"similar-articles\"")});
    // Null means that none of the parts was there, and then the general search below is tried.
    if (!parts.isNull()) return stripTagBodies(parts, {QStringLiteral("<button")});
    break;
  }
  // ARTICLE is preferred, and the other containers are tried only when the page has none. This
  // relies on the keeping form answering null when nothing matched.
  QString selected = stripTagBodiesExcept(s, {QStringLiteral("<article")});
  if (selected.isNull()) {
    if (web::isWikipediaArticle(web::URL::fromString(url)))
      selected = stripTagBodiesExcept(s, {QStringLiteral("<main id=\"content\""), QStringLiteral("<div id=\"content\"")});
    else
      selected = stripTagBodiesExcept(s, {QStringLiteral("<main")});
  }
  if (selected.isNull()) return QString();
  // Removal runs on the kept markup, so headers and footers outside it are gone already and only
  // those nested inside are left to drop.
  return stripTagBodies(selected, {QStringLiteral("<footer"), QStringLiteral("<header"), QStringLiteral("<nav"),
                                   QStringLiteral("<aside"), QStringLiteral("<div id=\"toc\""),
                                   QStringLiteral("<div id=\"left-navigation\""),
                                   QStringLiteral("<div id=\"right-navigation\""), QStringLiteral("<div class=\"vector-")});
}

}  // namespace orvix::formats
