/*
 * Rewrites an HTML page with chosen markup left out, without building a tree. In the main passes
 * parseXmlWithHandler hands over one piece of markup at a time, and the handler appends the text
 * in front of it, then the piece itself, a filtered form of it, or nothing. Bit masks for styles
 * and scripts choose what goes; stripSCRIPTTag and stripHTMLAttributes hold those decisions for
 * several callers. State that must last from an opening tag to its end, such as a script being
 * removed, lives in locals the handler captures. For formatted notes a second stage removes whole
 * elements and consent overlays, then inserts the note markers.
 */
#include "formats/html_tools/html_cleanup.h"

#include "formats/charsets.h"
#include "formats/entity_conversion.h"
#include "formats/html/page_links.h"
#include "formats/html/tag_stripping.h"
#include "formats/markup_output.h"
#include "formats/link_predicates.h"
#include "formats/tag_attributes.h"
#include "platform/log.h"
#include "text/character_tables.h"
#include "text/string_transform.h"

namespace orvix::formats {

using detail::appendUnits;
using detail::containsAsciiNoCase;
using detail::equalsAsciiNoCase;
using detail::hasAsciiPrefixNoCase;
using detail::nameEquals;

namespace {

// Handed to stripTagsUsingHandler as its limit when consent overlays are removed; the value is
// 32768.
constexpr uint64_t kConsentOverlayLimit = 0x8000;

// Entries in these lists must be lower case, because containsAnyNoCase lowers the page text but
// not the term. An element counts as an overlay when its names hold one term from this list and
// one from the next, so "cookie" alone removes nothing.
const char* const kConsentTerms[] = {"cookie", "gdpr", "consent", "verification"};
// Terms are matched literally, which is why "popup" and "pop-up" both stand here.
const char* const kOverlayTerms[] = {"banner", "disclaimer", "notice", "overlay", "popup",
                                     "pop-up", "modal", "dialog", "backdrop"};
// Markers of consent-management scripts. The host is the consent-string
// service of the IAB framework's vendors.
const char* const kConsentScriptMarkers[] = {"displayconsent", "consensu.org", "commons.108b4b8c841923c47fd3",
                                             "wrappermessagingwithoutdetection", "onetrust-banner"};


bool isScriptName(const char16_t* u, uint64_t nameStart, uint64_t nameLength) {
  return nameLength == 6 && tagNameIs(u, nameStart, nameLength, "SCRIPT");
}

// An event-handler name: the name, or any part of it after a "/" (a browser
// splits "a/onclick" into two attributes), begins with "on".
bool isEventHandlerName(const char16_t* u, uint64_t nameStart, uint64_t nameLength) {
  // Walks the parts between slashes. For "a/onclick" the first part "a" fails, the slash is
  // skipped, and "onclick" at offset 2 matches. "button" does not match, since "on" must begin a
  // part.
  uint64_t start = nameStart;
  const uint64_t end = nameStart + nameLength;
  while (start < end) {
    // The length passed is what remains of the name, so a part of one unit at the end cannot match
    // by reading into the value.
    if (hasAsciiPrefixNoCase(u, start, end - start, "on")) return true;
    while (start < end && u[start] != u'/') ++start;
    while (start < end && u[start] == u'/') ++start;
  }
  return false;
}

// Attributes whose value is an address a browser may load or navigate to.
bool isAddressAttribute(const char16_t* u, uint64_t nameStart, uint64_t nameLength) {
  // The length picks the few names worth comparing. A new name must go under the case of its exact
  // length, or it will not be found.
  switch (nameLength) {
    case 3:
      return equalsAsciiNoCase(u, nameStart, nameLength, "src");
    case 4:
      return equalsAsciiNoCase(u, nameStart, nameLength, "href") || equalsAsciiNoCase(u, nameStart, nameLength, "data") ||
             equalsAsciiNoCase(u, nameStart, nameLength, "cite") || equalsAsciiNoCase(u, nameStart, nameLength, "ping");
    case 6:
      return equalsAsciiNoCase(u, nameStart, nameLength, "action") ||
             equalsAsciiNoCase(u, nameStart, nameLength, "poster") ||
             equalsAsciiNoCase(u, nameStart, nameLength, "lowsrc") || equalsAsciiNoCase(u, nameStart, nameLength, "dynsrc");
    case 8:
      return equalsAsciiNoCase(u, nameStart, nameLength, "codebase") ||
             equalsAsciiNoCase(u, nameStart, nameLength, "manifest");
    case 10:
      return equalsAsciiNoCase(u, nameStart, nameLength, "formaction") ||
             equalsAsciiNoCase(u, nameStart, nameLength, "background") ||
             equalsAsciiNoCase(u, nameStart, nameLength, "xlink:href");
    default:
      return false;
  }
}

// Appends a start tag rewritten through the attribute filter: "<" and the
// name (cut at a "/", which a browser ends the name at), the kept
// attributes, then "/>" or ">".
// kept, when given, sees every attribute that is written.
using KeptAttribute = FunctionRef<void(const char16_t* buffer, uint64_t nameStart, uint64_t nameLength,
                                       uint64_t valueStart, uint64_t valueLength)>;

// The masks go on to stripHTMLAttributes, and a zero mask switches that half of the filter off.
// Whatever they remove, the tag itself is still written, with at least its opening bracket and its
// end.
void appendFilteredTag(QString& out, const MarkupTag& tag, uint16_t styles, uint16_t scripts,
                       KeptAttribute kept = nullptr) {
  // The bindings follow the order in which MarkupTag declares its members, so reordering that
  // struct silently changes their meaning here and in the other handlers.
  const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
  // A name the scanner found outside the tag's units (markup it reads its
  // own way) is not copied: the tag is rebuilt from "<" and its attributes.
  const bool inside = nameLength > 0 && nameStart > tagStart && nameStart + nameLength <= tagStart + tagLength;
  // Everything from the opening bracket to nameEnd is copied as it stands. With a usable name,
  // nameEnd stops at the first slash; otherwise it stays one unit past tagStart and the bracket
  // alone is copied.
  uint64_t nameEnd = inside ? nameStart : tagStart + 1;
  if (inside)
    while (nameEnd < nameStart + nameLength && u[nameEnd] != u'/') ++nameEnd;
  appendUnits(out, u, tagStart, nameEnd - tagStart);
  appendAttributesOfTagCharacters(
      out, u + tagStart, tagLength,
      [&](const char16_t* b, uint64_t ns, uint64_t nl, uint64_t vs, uint64_t vl, AttributeKind) {
        // The positions refer to the buffer b passed to the callback, not to u, so the two must
        // not be mixed. Returning false leaves the attribute out.
        if (!stripHTMLAttributes(b, Range{ns, nl}, Range{vs, vl}, styles, scripts)) return false;
        // Called after the filter has accepted the attribute, so a CLASS that is being stripped
        // does not reach the observer.
        if (kept) kept(b, ns, nl, vs, vl);
        return true;
      });
  out.append(detail::hasEmptyForm(u, tagStart, tagLength) ? QStringLiteral("/>") : QStringLiteral(">"));
}

// Script and style tags have kinds of their own and fail this test, whatever their form;
// isStyleStartTag covers the style ones.
bool isStartTagOfKindTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength, TagKind kind) {
  return kind == TagKindTag && detail::isStartOrEmptyTag(u, tagStart, tagLength);
}

// STYLE start tags carry event handlers too (onload fires for a style
// element), so script removal rewrites them as well.
bool isStyleStartTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength, TagKind kind) {
  return (kind == TagKindStyle || kind == TagKindStyleOpen) && detail::isStartOrEmptyTag(u, tagStart, tagLength);
}

// Lower-case ASCII terms searched for in one pass over the units: only a
// unit that begins some term is compared further.
struct TermSet {
  // Holds a pointer to the caller's array, not a copy, so the array must outlive the set; the
  // lists used here have static storage. Each term must be non-empty and begin with an ASCII
  // character, since its first byte is used as an index into the bitmap.
  const char* const* terms;
  size_t count;
  // A bitmap of the 128 ASCII codes in two words. For "cookie", c is 99: 99 >> 6 selects word 1
  // and 99 & 63 selects bit 35.
  uint64_t first[2] = {0, 0};
  template <size_t N>
  explicit TermSet(const char* const (&list)[N]) : terms(list), count(N) {
    for (const char* t : list) first[static_cast<unsigned char>(t[0]) >> 6] |= uint64_t(1) << (t[0] & 63);
  }
};

// Finds a term anywhere in the range, also inside a longer word: "Cookies-bar" contains "cookie".
// An empty range gives false.
bool containsAnyNoCase(const char16_t* u, uint64_t start, uint64_t length, const TermSet& set) {
  const uint64_t end = start + length;
  for (uint64_t i = start; i < end; ++i) {
    char16_t c = u[i];
    if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
    // The test against 128 has to come first, because it keeps the index into the two-word bitmap
    // in range.
    if (c >= 128 || !(set.first[c >> 6] & (uint64_t(1) << (c & 63)))) continue;
    for (size_t k = 0; k < set.count; ++k) {
      const char* t = set.terms[k];
      if (static_cast<unsigned char>(t[0]) != c) continue;
      uint64_t j = 1;
      // Stops at the end of the term, at the end of the range or at the first difference. Only in
      // the first case is t[j] zero, so a term cut off by the end of the range is no match.
      for (; t[j] && i + j < end; ++j) {
        char16_t d = u[i + j];
        if (d >= u'A' && d <= u'Z') d = char16_t(d + 32);
        if (d != char16_t(static_cast<unsigned char>(t[j]))) break;
      }
      if (!t[j]) return true;
    }
  }
  return false;
}

// A function-local static is built once, on first use, and its initialisation is thread-safe in
// C++, so the bitmap is not rebuilt for each tag.
const TermSet& consentTerms() {
  static const TermSet set(kConsentTerms);
  return set;
}
const TermSet& overlayTerms() {
  static const TermSet set(kOverlayTerms);
  return set;
}
const TermSet& consentScriptMarkers() {
  static const TermSet set(kConsentScriptMarkers);
  return set;
}

// The start of a tag written to the output begins with one of the prefixes
// (as the element removal by prefix compares them: ignoring case).
bool beginsWithPrefix(const QString& out, qsizetype at, const QStringList& prefixes) {
  // Expects at to be no greater than the size of out; nothing before that position is looked at.
  const qsizetype available = out.size() - at;
  const QChar* o = out.constData() + at;
  // Every prefix is "<" and one of these letters (div, link, legend, p,
  // fieldset, select, option, optgroup, output, button, datalist, keygen).
  if (available < 2) return false;
  // Setting bit 0x20 lowers an ASCII letter, so D (0x44) becomes d (0x64). A prefix with a new
  // first letter must be added to these cases as well, or it is rejected here before it is
  // compared.
  switch (o[1].unicode() | 0x20) {
    case u'd': case u'l': case u'p': case u'f': case u's': case u'o': case u'b': case u'k':
      break;
    default:
      return false;
  }
  for (const QString& p : prefixes) {
    const qsizetype n = p.size();
    // A prefix longer than what remains cannot match, and skipping it keeps the loop below inside
    // the buffer.
    if (n > available) continue;
    qsizetype i = 0;
    for (; i < n; ++i) {
      char16_t a = o[i].unicode(), b = p[i].unicode();
      if (a >= u'A' && a <= u'Z') a = char16_t(a + 32);
      if (b >= u'A' && b <= u'Z') b = char16_t(b + 32);
      if (a != b) break;
    }
    if (i == n) return true;
  }
  return false;
}

bool isConsentScriptTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  // A known marker decides at once. Otherwise two words must meet in the same tag: a source named
  // cookie-manager.js qualifies because "manage" is found inside "manager", while cookie.js does
  // not.
  if (containsAnyNoCase(u, tagStart, tagLength, consentScriptMarkers())) return true;
  if (containsAsciiNoCase(u, tagStart, tagLength, "cookie") || containsAsciiNoCase(u, tagStart, tagLength, "gdpr")) {
    if (containsAsciiNoCase(u, tagStart, tagLength, "consent") ||
        containsAsciiNoCase(u, tagStart, tagLength, "disclaimer") ||
        containsAsciiNoCase(u, tagStart, tagLength, "manage"))
      return true;
  }
  return containsAsciiNoCase(u, tagStart, tagLength, "popup") &&
         containsAsciiNoCase(u, tagStart, tagLength, "verification");
}

// The tag declares a character set (META CHARSET, a META content type with
// a charset, an XML declaration with ENCODING).
bool declaresCharset(const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart,
                     uint64_t tagLength) {
  const Range tag{tagStart, tagLength};
  if (nameEquals(u, nameStart, nameLength, "META") && detail::isStartOrEmptyTag(u, tagStart, tagLength)) {
    // A CHARSET attribute settles the matter even when its value is empty; otherwise the charset
    // is looked for in the CONTENT value.
    if (!attributeOfTagCharacters(u, tag, "CHARSET").isNull()) return true;
    const QString content = contentAttributeOfTagCharacters(u, tag);
    return !content.isNull() && !headerCharset(content).isNull();
  }
  // The question mark after the bracket tells an XML declaration from an element that happens to
  // be named xml, and the length test comes first so that this unit exists.
  return nameEquals(u, nameStart, nameLength, "XML") && tagLength > 1 && u[tagStart + 1] == u'?' &&
         !attributeOfTagCharacters(u, tag, "ENCODING").isNull();
}

// Inserts the markers into the note in place (one move of the tail, no new
// buffer when the capacity suffices).
void addFormattedNoteMarkers(QString& s) {
  // Remains NotFound when no HEAD start tag comes before BODY, in which case the string is left as
  // it is.
  uint64_t headEnd = NotFound;
  bool charset = false, marker = false;
  GetTagsOfString(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    if (kind != TagKindTag || nameLength == 0) return false;
    if (nameEquals(u, nameStart, nameLength, "BODY")) return true;
    // The first HEAD start tag wins, and the offset just behind that tag is where the markers go.
    if (headEnd == NotFound && nameEquals(u, nameStart, nameLength, "HEAD") &&
        detail::isStartOrEmptyTag(u, tagStart, tagLength))
      headEnd = tagStart + tagLength;
    if (!charset) charset = declaresCharset(u, nameStart, nameLength, tagStart, tagLength);
    if (!marker && nameEquals(u, nameStart, nameLength, "META")) {
      const QString name = attributeOfTagCharacters(u, Range{tagStart, tagLength}, "NAME");
      // A META without a NAME gives a string that differs from the marker name, so it needs no
      // separate test.
      marker = name.compare(QLatin1String("VX:isEditableNote"), Qt::CaseInsensitive) == 0;
    }
    return false;
  });
  // A note that already has the marker is not touched at all, so running this twice does not add a
  // second one. A missing charset is not added in that case either.
  if (marker || headEnd == NotFound) return;
  QString markers;
  if (!charset)
    markers = QStringLiteral("<meta http-equiv=\"content-type\" content=\"text/html; charset=%1\">\n")
                  .arg(QStringLiteral("utf-8"));
  markers += QStringLiteral("<meta name=\"%1\" content=\"Yes\"/>\n").arg(QStringLiteral("VX:isEditableNote"));
  // The offset was measured in this same string, so nothing may change s between the scan and the
  // insertion.
  s.insert(qsizetype(headEnd), markers);
}

}  // namespace

bool isScriptURLValue(QStringView value) {
  // A script URL needs a colon, written or as a reference.
  if (value.isEmpty() || (!value.contains(u':') && !value.contains(u'&'))) return false;
  // Character references as a browser reads them in attribute values,
  // numeric ones also without ";", and the named ones that spell a colon or
  // white space; then every unit at or below U+0020 removed (browsers strip
  // them around a URL and drop tabs and line breaks inside it).
  QString decoded;
  // Builds just the beginning of the address. The prefixes tested at the end have at most 11
  // units, so stopping at 24 decoded units loses nothing and keeps long data: values cheap.
  decoded.reserve(value.size());
  const qsizetype n = value.size();
  for (qsizetype i = 0; i < n && decoded.size() < 24; ++i) {
    const char16_t c = value[i].unicode();
    if (c == u'&' && i + 1 < n) {
      if (value[i + 1] == u'#') {
        qsizetype j = i + 2;
        const bool hex = j < n && (value[j] == u'x' || value[j] == u'X');
        if (hex) ++j;
        uint32_t code = 0;
        const qsizetype digits = j;
        // Traced for "&#106;avascript:": the digits give 106, the letter j, the semicolon is
        // skipped, and i is set to 5 so that the loop continues with the "a" at 6.
        for (; j < n; ++j) {
          const char16_t d = value[j].unicode();
          int v = -1;
          if (d >= u'0' && d <= u'9') v = d - u'0';
          else if (hex && d >= u'a' && d <= u'f') v = d - u'a' + 10;
          else if (hex && d >= u'A' && d <= u'F') v = d - u'A' + 10;
          if (v < 0) break;
          code = code * (hex ? 16 : 10) + uint32_t(v);
          // Clamping after each digit keeps the next step within 32 bits: 0x10FFFF * 16 + 15 is
          // 0x10FFFFFF. Without it a long run of digits could wrap round to an ordinary letter.
          if (code > 0x10FFFF) code = 0x10FFFF;
        }
        // Without a digit, as in "&#;", this is no reference, and the ampersand is kept as a plain
        // character further down.
        if (j > digits) {
          if (j < n && value[j] == u';') ++j;
          // Control characters and spaces vanish, so a tab written as "&#9;" does not split the
          // scheme name. A code above U+FFFF becomes a single question mark, since no scheme
          // tested below contains such a character.
          if (code > 0x20) decoded.append(code < 0x10000 ? QChar(char16_t(code)) : QChar(u'?'));
          i = j - 1;
          continue;
        }
      } else {
        const qsizetype semi = value.indexOf(u';', i);
        // Limits the search to short names, so that a semicolon far away in a query string is not
        // taken for the end of a reference.
        if (semi > i && semi - i <= 12) {
          const QString entity = value.mid(i, semi - i + 1).toString().toLower();
          const char16_t* replacement = nullptr;
          if (entity == u"&colon;") replacement = u":";
          else if (entity == u"&tab;" || entity == u"&newline;") replacement = u" ";
          if (replacement) {
            decoded.append(QChar(*replacement));
            i = semi;
            continue;
          }
          const QString converted = stringByConvertingEntitiesToCharacters(value.mid(i, semi - i + 1).toString());
          // A result of one unit counts as a decoded reference. Anything else leaves the ampersand
          // to be copied literally, and the scan goes on with the next unit.
          if (converted.size() == 1) {
            decoded.append(converted);
            i = semi;
            continue;
          }
        }
      }
    }
    if (c > 0x20) decoded.append(QChar(c));
  }
  // The scheme must stand at the very start, so an ordinary address that carries "javascript:" in
  // its query is not a script URL.
  return decoded.startsWith(QLatin1String("javascript:"), Qt::CaseInsensitive) ||
         decoded.startsWith(QLatin1String("vbscript:"), Qt::CaseInsensitive) ||
         decoded.startsWith(QLatin1String("livescript:"), Qt::CaseInsensitive);
}

// Tells whether this SCRIPT tag is to be left out. The caller passes in whether it is already
// removing an element and stores the answer, which is how the decision made at the start tag
// reaches the end tag.
bool stripSCRIPTTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength, TagKind kind, uint16_t o,
                    bool removing) {
  if ((o & 0x1e) == 0) return false;
  if (tagLength >= 3 && u[tagStart + 1] != u'/') {
    // With all four bits set each start tag goes, so its attributes need not be read.
    if ((o & 0x1e) == 0x1e) return true;
    const Range tag{tagStart, tagLength};
    // The order makes the classes exclusive. A script without SRC is inline even if it has ASYNC,
    // and one with both ASYNC and DEFER counts as async.
    if (rangeOfAttributeOfTagCharacters(u, tag, "SRC").location == NotFound) return o & StripInlineScripts;
    if (rangeOfAttributeOfTagCharacters(u, tag, "ASYNC").location != NotFound) return o & StripAsyncScripts;
    if (rangeOfAttributeOfTagCharacters(u, tag, "DEFER").location != NotFound) return o & StripDeferredScripts;
    return o & StripExternalScripts;
  }
  // An end tag follows the fate of its start tag, so the end of a kept script stays.
  return removing && kind == TagKindScriptClose;
}

// Despite the name, true means the attribute is kept and false means it is dropped; nothing is
// changed here.
bool stripHTMLAttributes(const char16_t* u, Range name, Range value, uint16_t styles, uint16_t scripts) {
  const uint64_t nameStart = name.location, nameLength = name.length;
  const uint64_t valueStart = value.location, valueLength = value.length;
  if (styles) {
    if (nameLength == 2 && (styles & StripIDAttributes) && equalsAsciiNoCase(u, nameStart, nameLength, "id"))
      return false;
    if (nameLength == 5 && (styles & StripClassAttributes) && equalsAsciiNoCase(u, nameStart, nameLength, "class"))
      return false;
    if (nameLength == 5 && (styles & StripStyleAttributes) && equalsAsciiNoCase(u, nameStart, nameLength, "style"))
      return false;
  }
  if (scripts & StripEventHandlers) {
    if (isEventHandlerName(u, nameStart, nameLength)) return false;
    // A srcdoc value is a whole HTML document that could bring handlers and scripts of its own, so
    // it goes without a look at its content.
    if (equalsAsciiNoCase(u, nameStart, nameLength, "srcdoc")) return false;
    // An attribute without a value has no valid valueStart and must not reach the pointer
    // arithmetic. A script address costs the tag this one attribute; the tag stays.
    if (valueStart != NotFound && isAddressAttribute(u, nameStart, nameLength) &&
        isScriptURLValue(QStringView(u + valueStart, qsizetype(valueLength))))
      return false;
  }
  return true;
}

QString stripStyles(const QString& s) { return stripStyles(s, StripAllStyles); }

QString stripStyles(const QString& s, uint16_t o) {
  if (o == 0 || s.isEmpty()) return s;
  QString out;
  out.reserve(s.size());
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    // The text comes before any decision, because the closing TagKindEnd item delivers what
    // follows the last tag. Returning earlier would lose the end of the page.
    appendUnits(out, u, textStart, tagStart - textStart);
    if (kind == TagKindEnd) return false;
    // The range test relies on the style kinds standing next to each other in the enumeration. It
    // takes the tags and the style text between them.
    if ((o & StripEmbeddedStyles) && kind >= TagKindStyle && kind <= TagKindStyleClose) return false;
    if ((o & StripLinkedStyles) && isLINKSTYLETag(u, nameStart, nameLength, tagStart, tagLength)) return false;
    // The bits of 0x1c are those for attributes. When none is set the tag is copied unit for unit,
    // which keeps its original spacing.
    if ((o & 0x1c) && isStartTagOfKindTag(u, tagStart, tagLength, kind))
      appendFilteredTag(out, tag, o, 0);
    else
      appendUnits(out, u, tagStart, tagLength);
    return false;
  });
  return out;
}

QString stripScripts(const QString& s) { return stripScripts(s, StripAllScripts); }

QString stripScripts(const QString& s, uint16_t o) {
  if (o == 0 || s.isEmpty()) return s;
  QString out;
  out.reserve(s.size());
  // Lives outside the handler because the start tag, body and end tag of a script arrive in
  // separate calls.
  bool removing = false;
  parseXmlWithHandler(s, [&](const MarkupTag& item) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
    appendUnits(out, u, textStart, tagStart - textStart);
    if (kind == TagKindEnd) return false;
    // The length is checked first because isASCRIPTTag gets a bare pointer and no length.
    if ((o & StripLinkedScripts) && ((nameLength == 8 && isASCRIPTTag(u + nameStart)) ||
                                     isLINKSCRIPTTag(u, nameStart, nameLength, tagStart, tagLength)))
      return false;
    if (isScriptName(u, nameStart, nameLength)) {
      // For an inline script being removed, the open tag sets the flag, the body is skipped below,
      // and the close tag is dropped and clears it. A kept script leaves the flag false, so its
      // body is copied.
      removing = stripSCRIPTTag(u, tagStart, tagLength, kind, o, removing);
      if (removing) {
        if (kind != TagKindScriptOpen) removing = false;  // a lone tag, or the end of the element
        return false;
      }
    } else if (kind == TagKindScriptBody && removing) {
      return false;
    }
    if ((o & StripEventHandlers) && (isStartTagOfKindTag(u, tagStart, tagLength, kind) ||
                                     isStyleStartTag(u, tagStart, tagLength, kind)))
      appendFilteredTag(out, item, 0, o);
    else
      appendUnits(out, u, tagStart, tagLength);
    return false;
  });
  return out;
}

QString stripRemarks(const QString& s) {
  if (s.isEmpty()) return s;
  QString out;
  out.reserve(s.size());
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    appendUnits(out, tag.buffer, tag.textStart, tag.tagStart - tag.textStart);
    // Comments are dropped by kind, so comment-like text inside a script body, which has another
    // kind, is copied.
    if (tag.kind != TagKindComment) appendUnits(out, tag.buffer, tag.tagStart, tag.tagLength);
    return false;
  });
  return out;
}

QString stripObjectsAndLinks(const QString& s, const StripObjectsOptions& options) {
  // L decides just about LINK tags that are neither style sheets nor scripts. Frames, embedded
  // objects and media go whatever it says.
  const bool L = options.objectsAndLinks, R = options.replaceImages, N = options.formattedNote;
  const uint16_t S = options.styles, C = options.scripts;
  if (s.isEmpty()) return s;
  // One bit for each kind of element whose inner text is to be dropped. Text is copied while no
  // bit is set; tags in between still go through the rules below.
  enum Element : unsigned { Object = 1, Applet = 2, IFrame = 4, Audio = 8, Video = 16, Canvas = 32, NoScript = 64 };
  unsigned elements = 0;
  bool script = false, clipping = false, consent = false;
  const QStringList prefixes = N ? stripForClippingTags() + stripForFormattedNoteTags() : QStringList();
  const uint8_t* white = text::whiteCharacterSetRep();
  QString out;
  out.reserve(s.size() + (N ? 160 : 0));  // room for the note markers
  parseXmlWithHandler(s, [&](const MarkupTag& item) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
    if (elements == 0) appendUnits(out, u, textStart, tagStart - textStart);
    if (kind == TagKindEnd || kind == TagKindComment) return false;
    if ((S & StripEmbeddedStyles) && kind >= TagKindStyle && kind <= TagKindStyleClose) return false;
    const bool opens = detail::isOpenTag(u, tagStart, tagLength);
    // Returns false so that a case can end with it: the tag is not written, and just the bit for
    // its content changes.
    auto follow = [&](unsigned flag) {
      if (opens) elements |= flag;
      else elements &= ~flag;
      return false;
    };
    const Range tag{tagStart, tagLength};
    // The length is settled first because many of the name tests take a pointer alone and rely on
    // the caller for the number of units.
    switch (nameLength) {
      case 3:
        if (R && tagNameIs(u, nameStart, nameLength, "IMG")) {
          // The replacement text is ALT, else TITLE, and an image with neither leaves nothing
          // behind.
          QString text = attributeOfTagCharacters(u, tag, "ALT");
          if (text.isEmpty()) text = attributeOfTagCharacters(u, tag, "TITLE");
          if (text.isEmpty()) return false;
          // True when a separating space is needed, that is when the output ends in something
          // other than white space. "Text" followed by an image with ALT "A" becomes "Text A" and
          // a newline.
          const bool blank = !out.isEmpty() && !text::characterIsMember(white, out.back().unicode());
          out.append(blank ? QStringLiteral(" %1\n").arg(text) : QStringLiteral("%1\n").arg(text));
          return false;
        }
        break;
      case 4:
        if (isLINKTag(u + nameStart)) {
          // Style and script links are judged by their own masks before L is considered, so a
          // style sheet survives when L is set but StripLinkedStyles is not.
          if (isLINKSTYLETag(u, nameStart, nameLength, tagStart, tagLength)) {
            if (S & StripLinkedStyles) return false;
          } else if (isLINKSCRIPTTag(u, nameStart, nameLength, tagStart, tagLength)) {
            if (C & StripLinkedScripts) return false;
          } else {
            if (L) return false;
            const QString rel = attributeOfTagCharacters(u, tag, "REL");
            // Looks for parts of the value, so "shortcut icon" and "apple-touch-icon" are caught
            // as well. These links go even when L is off.
            if (containsAsciiNoCase(rel, "icon") || containsAsciiNoCase(rel, "manifest") ||
                containsAsciiNoCase(rel, "alternate"))
              return false;
          }
        } else if (isMETATag(u + nameStart)) {
          // A refresh would reload the page or lead away from it.
          if (attributeOfTagCharacters(u, tag, "HTTP-EQUIV").compare(QLatin1String("refresh"), Qt::CaseInsensitive) ==
              0)
            return false;
        }
        break;
      case 5:
        // These elements have no content, so dropping the tag is enough and no bit is needed.
        if (tagNameIs(u, nameStart, nameLength, "PARAM") || tagNameIs(u, nameStart, nameLength, "FRAME") ||
            tagNameIs(u, nameStart, nameLength, "EMBED"))
          return false;
        if (isAUDIOTag(u + nameStart)) return follow(Audio);
        if (isVIDEOTag(u + nameStart)) return follow(Video);
        break;
      case 6:
        if (isScriptName(u, nameStart, nameLength)) {
          // Works with the script flag as stripScripts does; a kept SCRIPT tag leaves the switch
          // and is written below.
          script = stripSCRIPTTag(u, tagStart, tagLength, kind, C, script);
          if (script) {
            if (kind != TagKindScriptOpen) script = false;
            return false;
          }
          break;
        }
        if (isIFRAMETag(u + nameStart)) return follow(IFrame);
        if (isAPPLETTag(u + nameStart)) return follow(Applet);
        if (isCANVASTag(u + nameStart)) return follow(Canvas);
        if (isOBJECTTag(u + nameStart)) {
          // The tag is dropped either way. With a DATA attribute the text inside, shown by
          // browsers as a fallback, goes too; without one it is kept.
          if (opens && !attributeOfTagCharacters(u, tag, "DATA").isNull()) elements |= Object;
          else elements &= ~unsigned(Object);
          return false;
        }
        break;
      case 8:
        if (isNOSCRIPTTag(u + nameStart)) return follow(NoScript);
        if ((C & StripLinkedScripts) && isASCRIPTTag(u + nameStart)) return false;
        break;
      default:
        break;
    }
    if (script && kind == TagKindScriptBody) return false;
    // Remembers where this tag will begin in the output, so that the tests below can read it as
    // written rather than as it was in the source.
    const qsizetype at = out.size();
    // Whether a written start tag can be a consent overlay: its CLASS or ID
    // values name a consent and an overlay term (seen here on the attributes
    // as written).
    bool rewritten = true, consentName = false, overlayName = false;
    auto names = [&](const char16_t* b, uint64_t ns, uint64_t nl, uint64_t vs, uint64_t vl) {
      if ((nl == 5 || nl == 2) && vs != NotFound &&
          (equalsAsciiNoCase(b, ns, nl, "class") || equalsAsciiNoCase(b, ns, nl, "id"))) {
        // The flags gather over both attributes, so class "cookie" with id "banner" makes an
        // overlay.
        consentName = consentName || containsAnyNoCase(b, vs, vl, consentTerms());
        overlayName = overlayName || containsAnyNoCase(b, vs, vl, overlayTerms());
      }
    };
    if (((S & 0x1c) || (C & StripEventHandlers)) && isStartTagOfKindTag(u, tagStart, tagLength, kind)) {
      // The observer is passed until a candidate has been found; after that the answer cannot
      // change and the searches would be wasted.
      appendFilteredTag(out, item, S, C, N && !consent ? KeptAttribute(names) : nullptr);
    } else if ((C & StripEventHandlers) && isStyleStartTag(u, tagStart, tagLength, kind)) {
      appendFilteredTag(out, item, 0, C, N && !consent ? KeptAttribute(names) : nullptr);
    } else {
      appendUnits(out, u, tagStart, tagLength);
      rewritten = false;
    }
    // Whether the element removal by prefix below will find anything: the
    // same test on the start tags as they were written.
    // The same for the consent overlays: only a start tag that names a
    // consent term can be removed there.
    if (N && nameLength > 0 && kind != TagKindComment && kind != TagKindSection && kind != TagKindScriptBody &&
        kind != TagKindStyleBody && kind != TagKindScriptClose && kind != TagKindStyleClose &&
        detail::isStartOrEmptyTag(u, tagStart, tagLength)) {
      // Tested on the output because stripTagBodies will run on the output: a DIV whose CLASS was
      // stripped no longer begins with a CLASS prefix.
      if (!clipping) clipping = beginsWithPrefix(out, at, prefixes);
      if (!consent && !rewritten) {
        const char16_t* written = reinterpret_cast<const char16_t*>(out.utf16());
        // Searches the whole tag, which can also hit other attributes. That costs just an extra
        // pass, since stripConsentOverlays looks at CLASS and ID again before it removes anything.
        consent = containsAnyNoCase(written, uint64_t(at), uint64_t(out.size() - at), consentTerms()) &&
                  containsAnyNoCase(written, uint64_t(at), uint64_t(out.size() - at), overlayTerms());
      } else if (!consent) {
        consent = consentName && overlayName;
      }
    }
    return false;
  });
  if (!N) return out;
  // The passes over the whole string run when a tag asked for them. The markers come last, so that
  // they are placed in the final text and not themselves subject to removal.
  if (clipping) out = stripTagBodies(out, prefixes);
  if (consent) out = stripConsentOverlays(out);
  addFormattedNoteMarkers(out);
  return out;
}

QString stripCookieConsentScripts(const QString& s) {
  if (s.isEmpty()) return s;
  QString out;
  out.reserve(s.size());
  bool removing = false;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    appendUnits(out, u, textStart, tagStart - textStart);
    switch (kind) {
      case TagKindScriptOpen:
      case TagKindScript:
        if (isConsentScriptTag(u, tagStart, tagLength)) {
          // A SCRIPT tag that stands alone has no body or end tag to wait for. Setting the flag
          // for it would swallow the body of the next script.
          removing = kind == TagKindScriptOpen;
          return false;
        }
        break;
      case TagKindScriptBody:
        if (removing) return false;
        // Here the start tag has already been copied, so the script stays in the page as an empty
        // element.
        if (containsAnyNoCase(u, tagStart, tagLength, consentScriptMarkers()))
          return false;
        break;
      case TagKindScriptClose:
        if (removing) {
          removing = false;
          return false;
        }
        break;
      default:
        break;
    }
    appendUnits(out, u, tagStart, tagLength);
    return false;
  });
  return out;
}

// Prefixes are compared literally apart from case, so attribute order and quotes matter. An entry
// with an open end also matches longer values, as "ad-banner-" does "ad-banner-top", while one
// ending in a bracket needs exactly that tag.
QStringList stripForClippingTags() {
  return {QStringLiteral("<div class=\"google-dfp-ad-"),
          QStringLiteral("<div class=\"ac-w-ph__dsc\">"),
          QStringLiteral("<div class=\"ad-banner-"),
          QStringLiteral("<div id=\"onetrust-banner"),
          QStringLiteral("<link rel=\"dns-prefetch\""),
          QStringLiteral("<link rel=\"preconnect\""),
          QStringLiteral("<p id=\"CookieBoxTextDescription\">"),
          QStringLiteral("<div class=\"cookie-box\">"),
          QStringLiteral("<div id=\"cmpbox\"")};
}

// Form controls, which stripObjectsAndLinks removes for formatted notes in addition to the
// clipping prefixes; stripForClipping leaves them alone.
QStringList stripForFormattedNoteTags() {
  return {QStringLiteral("<fieldset"), QStringLiteral("<legend"),   QStringLiteral("<select"),
          QStringLiteral("<optgroup"), QStringLiteral("<option"),   QStringLiteral("<button"),
          QStringLiteral("<datalist"), QStringLiteral("<keygen"),   QStringLiteral("<output")};
}

QString stripConsentOverlays(const QString& s) {
  // A page without a consent term cannot hold an overlay, so it is returned before any tag is
  // parsed.
  if (!containsAnyNoCase(reinterpret_cast<const char16_t*>(s.utf16()), 0, uint64_t(s.size()), consentTerms()))
    return s;
  return stripTagsUsingHandler(
      s,
      [&](const MarkupTag& item) {
        const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = item;
        // Pages often put state classes on these two elements, and a match there would remove the
        // whole document.
        if (nameLength == 4 && (tagNameIs(u, nameStart, nameLength, "HTML") || isBODYTag(u + nameStart)))
          return false;
        // A cheap test on the raw tag that spares most tags the extraction of two attributes.
        if (!containsAnyNoCase(u, tagStart, tagLength, consentTerms())) return false;
        const Range tag{tagStart, tagLength};
        // The space keeps a term from arising across the seam: class "pop" and id "up" must not
        // read as "popup".
        const QString names = attributeOfTagCharacters(u, tag, "CLASS") + u' ' + attributeOfTagCharacters(u, tag, "ID");
        const char16_t* n = reinterpret_cast<const char16_t*>(names.utf16());
        return containsAnyNoCase(n, 0, uint64_t(names.size()), consentTerms()) &&
               containsAnyNoCase(n, 0, uint64_t(names.size()), overlayTerms());
      },
      true, kConsentOverlayLimit);
}

QString stripForClipping(const QString& s) {
  // The element removal by prefix runs only when some "<" of the page begins
  // one of the prefixes (ignoring case): every tag it can remove starts so.
  const QStringList prefixes = stripForClippingTags();
  bool any = false;
  // Stops at the first hit, since one candidate is enough to make the removal worthwhile.
  for (qsizetype at = s.indexOf(u'<'); at >= 0 && !any; at = s.indexOf(u'<', at + 1))
    any = beginsWithPrefix(s, at, prefixes);
  return stripConsentOverlays(any ? stripTagBodies(s, prefixes) : s);
}

// Writes its results to the log and asserts nothing. Each comparison is logged as 1 when it holds
// and 0 when it does not, so someone has to read the output.
void testStrippingOfHTML() {
  const QString page = QStringLiteral(
      "<html><head><title>Sample</title><link rel=\"stylesheet\" href=\"a.css\"><style>p{color:red}</style>"
      "<link rel=\"preload\" as=\"script\" href=\"x.js\"><script src=\"a.js\"></script>"
      "<script async=\"async\" src=\"b.js\"></script><script>document.title='x'</script></head>"
      "<body onload=\"go()\"><!-- note --><p class=\"c\" id=\"i\" style=\"s\">Text<img src=\"a.png\" alt=\"A\"></p>"
      "<iframe src=\"f.html\">fallback</iframe><a-script src=\"c.js\"></a-script></body></html>");
  const QString all = stripScripts(page, StripAllScripts);
  // Two passes, one for linked scripts and one for SCRIPT elements, to be compared with a single
  // pass that has both flags set.
  const QString linkedThenScripts = stripScripts(stripScripts(page, StripLinkedScripts), StripScripts);
  const QString allStyles = stripStyles(page, StripAllStyles);
  const QString linkedThenEmbedded = stripStyles(stripStyles(page, StripLinkedStyles), StripEmbeddedStyles);
  logInfo(QStringLiteral("stripScripts: %1").arg(all));
  logInfo(QStringLiteral("stripStyles: %1").arg(allStyles));
  logInfo(QStringLiteral("stripRemarks: %1").arg(stripRemarks(page)));
  logInfo(QStringLiteral("stripObjectsAndLinks: %1")
              .arg(stripObjectsAndLinks(
                  page, {.objectsAndLinks = true, .styles = 31, .scripts = 0xffff, .replaceImages = true})));
  logInfo(QStringLiteral("StripAllScripts==StripLinkedScripts+StripScripts: %1")
              .arg(int(stripScripts(page, StripLinkedScripts | StripScripts) == linkedThenScripts)));
  // The third pass with 0x1c removes the attributes, which the linked and embedded passes leave in
  // place; without it the P tag would still differ from the result for all styles.
  logInfo(QStringLiteral("StripAllStyles==StripLinkedStyles+StripEmbeddedStyles+attributes: %1")
              .arg(int(stripStyles(linkedThenEmbedded, 0x1c) == allStyles)));
  logInfo(QStringLiteral("stripScripts without handlers: %1").arg(int(!all.contains(QLatin1String("onload")))));
  logInfo(QStringLiteral("stripStyles without STYLE: %1").arg(int(!allStyles.contains(QLatin1String("<style")))));
  logInfo(QStringLiteral("stripRemarks without comments: %1")
              .arg(int(!stripRemarks(page).contains(QLatin1String("<!--")))));
}

}  // namespace orvix::formats
