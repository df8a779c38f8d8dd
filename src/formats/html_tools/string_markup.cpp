/*
 * Wraps given strings in markup elements and reports the markup elements a page already has. For
 * adding, the search strings are normalised, the tag scanner delivers the page tag by tag, and
 * each text run outside excluded elements is searched in a decoded, collapsed copy. Hits are kept
 * as ranges of the original page, so the output is cut from the source and its entities and
 * spacing survive. Adding and enumerating recognise markup by the same tag test and find an
 * element's end by counting tags of the same name.
 */
#include "formats/html_tools/string_markup.h"

#include "formats/entity_conversion.h"
#include "formats/markup_output.h"
#include "formats/markup_scanner.h"
#include "formats/tag_attributes.h"
#include "text/character_tables.h"

#include <algorithm>
#include <vector>

namespace orvix::formats {

using detail::nameEquals;

namespace {

bool isOrdinaryStartTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  return detail::isOpenTag(u, tagStart, tagLength);
}

// Folds only ASCII letters, by subtracting 32 ("m" is 109, "M" is 77); other units must be equal.
// Both names are positions in the same buffer.
bool sameName(const char16_t* u, uint64_t a, uint64_t aLength, uint64_t b, uint64_t bLength) {
  if (aLength != bLength) return false;
  for (uint64_t i = 0; i < aLength; ++i) {
    char16_t x = u[a + i], y = u[b + i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

// Element depth rule: a start tag adds one, an end tag takes one away when
// above 0, the "/>" form changes nothing.
void followDepth(uint64_t& depth, const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  if (tagLength >= 3 && u[tagStart + 1] == u'/') {
    // The depth is unsigned: without this check a stray end tag would wrap it to a huge value and
    // block marking for the rest of the page.
    if (depth > 0) --depth;
  } else if (detail::isOpenTag(u, tagStart, tagLength)) {
    ++depth;
  }
}

// A range in the page's own UTF-16 units, not in the normalised text.
struct Hit {
  uint64_t location, length;
};

// Searches one text run [start, end) of the page for the strings and adds
// the hits that overlap none found before.
void searchRun(const char16_t* u, uint64_t start, uint64_t end, const QStringList& strings,
               const StringMarkupOptions& options, std::vector<Hit>& hits) {
  const bool caseSensitive = options.caseSensitive, anchored = options.anchored;
  if (end <= start) return;
  const uint8_t* white = text::whiteCharacterSetRep();
  const uint8_t* alnum = text::alphaNumCharacterSetRep();
  QString norm;
  norm.reserve(qsizetype(end - start));
  std::vector<uint64_t> from, to;  // each normalised unit's source range in the page
  from.reserve(end - start);
  to.reserve(end - start);
  auto push = [&](QChar c, uint64_t f, uint64_t t) {
    norm.append(c);
    from.push_back(f);
    to.push_back(t);
  };
  uint64_t i = start;
  while (i < end) {
    const char16_t c = u[i];
    if (c == u'&') {
      // Looks for the closing ";" with at most 11 units between it and the "&". White space or
      // another "&" ends the attempt, so a bare "&" in running text stays text.
      uint64_t j = i + 1;
      while (j < end && j - i <= 11 && u[j] != u';' && u[j] != u'&' && !text::characterIsMember(white, u[j])) ++j;
      if (j < end && u[j] == u';' && j > i + 1) {
        const QString entity(reinterpret_cast<const QChar*>(u + i), qsizetype(j + 1 - i));
        const QString decoded = stringByConvertingEntitiesToCharacters(entity);
        // A result that is no shorter counts as not decoded; the "&" is then handled below as an
        // ordinary unit.
        if (decoded.size() < entity.size()) {
          for (QChar d : decoded) {
            if (text::characterIsMember(white, d.unicode())) {
              // A run of white space becomes one space whose source range grows with each further
              // blank. In "A&nbsp;&nbsp;b" the space covers units 1 to 13, so a hit on "a b" takes
              // in both entities.
              if (norm.isEmpty() || norm.back() != u' ') push(u' ', i, j + 1);
              else to.back() = j + 1;
            } else {
              // Each unit decoded from an entity gets the range of the whole entity, so a hit
              // can't cut one in half. In "R&amp;D" the "&" maps to units 1 to 6.
              push(d, i, j + 1);
            }
          }
          i = j + 1;
          continue;
        }
      }
    }
    if (text::characterIsMember(white, c)) {
      if (norm.isEmpty() || norm.back() != u' ') push(u' ', i, i + 1);
      else to.back() = i + 1;
    } else {
      push(QChar(c), i, i + 1);
    }
    ++i;
  }
  const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
  for (const QString& string : strings) {
    qsizetype at = 0;
    while ((at = norm.indexOf(string, at, cs)) >= 0) {
      const qsizetype last = at + string.size() - 1;
      // Neighbours are looked up in the normalised run, so a decoded entity counts as the
      // character it stands for. The run's ends count as boundaries, even where text goes on
      // behind a tag.
      const bool passOver = anchored && ((at > 0 && text::characterIsMember(alnum, norm[at - 1].unicode())) ||
                                         (last + 1 < norm.size() &&
                                          text::characterIsMember(alnum, norm[last + 1].unicode())));
      if (!passOver) {
        // Reaches from the source start of the first matched unit to the source end of the last.
        // This needs a non-empty string, which the caller ensures.
        const Hit hit{from[size_t(at)], to[size_t(last)] - from[size_t(at)]};
        // Ranges that only touch do not overlap. Strings are tried in list order, so for "ab" and
        // "abc" in "abc" the range 0 to 2 is taken first and 0 to 3 is refused.
        const bool overlaps = std::any_of(hits.begin(), hits.end(), [&](const Hit& h) {
          return hit.location < h.location + h.length && h.location < hit.location + hit.length;
        });
        if (!overlaps) hits.push_back(hit);
      }
      at += std::max<qsizetype>(1, string.size());
    }
  }
}

QString escapedStyle(QString style) {
  // The "&" must be replaced first, or the entities added by the next lines would be escaped
  // again.
  style.replace(u'&', QLatin1String("&amp;"));
  style.replace(u'"', QLatin1String("&quot;"));
  style.replace(u'<', QLatin1String("&lt;"));
  style.replace(u'>', QLatin1String("&gt;"));
  return style;
}

}  // namespace

// The name's length selects the few names worth comparing. The name alone decides for most kinds,
// so an end tag would be classified too; callers test for a start tag first.
int htmlMarkupTypeOfTag(const char16_t* u, uint64_t nameStart, uint64_t nameLength, uint64_t tagStart,
                        uint64_t tagLength) {
  if (!u || nameLength == 0) return HtmlMarkupNone;
  switch (nameLength) {
    case 1:
      if (nameEquals(u, nameStart, nameLength, "U")) return HtmlMarkupUnderline;
      if (nameEquals(u, nameStart, nameLength, "Q")) return HtmlMarkupQuote;
      break;
    case 4:
      if (nameEquals(u, nameStart, nameLength, "MARK")) return HtmlMarkupHighlight;
      if (nameEquals(u, nameStart, nameLength, "FONT") || nameEquals(u, nameStart, nameLength, "SPAN")) {
        const QString style = attributeOfTagCharacters(u, Range{tagStart, tagLength}, "STYLE");
        // A substring test: the property may stand anywhere in the style, and its value is not
        // looked at.
        if (style.contains(QLatin1String("background-color"))) return HtmlMarkupHighlight;
      }
      break;
    case 6:
      if (nameEquals(u, nameStart, nameLength, "STRIKE")) return HtmlMarkupStrikeThrough;
      break;
    case 10:
      if (nameEquals(u, nameStart, nameLength, "BLOCKQUOTE")) return HtmlMarkupBlockQuote;
      break;
    default:
      break;
  }
  return HtmlMarkupNone;
}

QString stringByAddingMarkup(const QString& s, unsigned index, const QStringList& strings,
                             const StringMarkupOptions& options) {
  const QString& style = options.style;
  uint64_t* count = options.count;
  // Cleared before the early returns, so the caller never reads an old number.
  if (count) *count = 0;
  // The index picks a name from a table of three and is also compared with the markup kind, so
  // larger values are turned away here.
  if (index > 2 || s.isEmpty() || strings.isEmpty()) return s;
  QStringList normalized;
  const uint8_t* white = text::whiteCharacterSetRep();
  for (const QString& string : strings) {
    QString n;
    n.reserve(string.size());
    for (QChar c : string) {
      // Collapses white space as searchRun does with the page; otherwise a string with two blanks
      // could never match. Entities in the search strings are not decoded.
      if (text::characterIsMember(white, c.unicode())) {
        if (n.isEmpty() || n.back() != u' ') n.append(u' ');
      } else {
        n.append(c);
      }
    }
    // A lone space would match every gap between words, and searchRun can't take an empty string.
    if (!n.isEmpty() && n != u" ") normalized.append(n);
  }
  if (normalized.isEmpty()) return s;

  std::vector<Hit> hits;
  uint64_t head = 0, title = 0, textarea = 0, nesting = 0, openName = 0, openNameLength = 0;
  GetTagsOfString(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    // The text lies in front of this tag, so it is searched before the tag changes any state. It
    // also comes before the kind test, so text ahead of an item that is no tag is not lost.
    if (nesting == 0 && head == 0 && title == 0 && textarea == 0)
      searchRun(u, textStart, tagStart, normalized, options, hits);
    if (kind != TagKindTag || nameLength == 0) return false;
    if (nesting > 0) {
      // Only tags with the name that opened the markup count. In a highlighted SPAN an inner MARK
      // changes nothing, and the matching SPAN end tag closes it.
      if (sameName(u, nameStart, nameLength, openName, openNameLength)) {
        if (tagLength >= 3 && u[tagStart + 1] == u'/') --nesting;
        else if (isOrdinaryStartTag(u, tagStart, tagLength)) ++nesting;
      }
    } else if (isOrdinaryStartTag(u, tagStart, tagLength) &&
               htmlMarkupTypeOfTag(u, nameStart, nameLength, tagStart, tagLength) == int(index)) {
      nesting = 1;
      openName = nameStart;
      openNameLength = nameLength;
    }
    // Followed inside existing markup as well, so the depths stay right when it ends. A BODY start
    // tag resets head and title, so one left unclosed no longer blocks the body text.
    if (nameEquals(u, nameStart, nameLength, "TEXTAREA")) followDepth(textarea, u, tagStart, tagLength);
    else if (nameEquals(u, nameStart, nameLength, "TITLE")) followDepth(title, u, tagStart, tagLength);
    else if (nameEquals(u, nameStart, nameLength, "HEAD")) followDepth(head, u, tagStart, tagLength);
    else if (nameEquals(u, nameStart, nameLength, "BODY") && isOrdinaryStartTag(u, tagStart, tagLength))
      head = title = 0;
    return false;
  });
  if (count) *count = hits.size();
  if (hits.empty()) return s;
  static const char* const kNames[] = {"mark", "strike", "u"};
  const QString name = QLatin1String(kNames[index]);
  // Both arguments go in with one arg call, so a "%1" inside the style is not taken for a
  // placeholder.
  const QString startTag = style.isEmpty() ? QStringLiteral("<%1>").arg(name)
                                           : QStringLiteral("<%1 style=\"%2\">").arg(name, escapedStyle(style));
  const QString endTag = QStringLiteral("</%1>").arg(name);
  // Hits arrive grouped by search string within a run, while the copying below needs them in page
  // order.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.location < b.location; });
  QString out;
  out.reserve(s.size() + qsizetype(hits.size()) * (startTag.size() + endTag.size()));
  uint64_t at = 0;
  for (const Hit& h : hits) {
    out.append(QStringView(s).mid(qsizetype(at), qsizetype(h.location - at)));
    out.append(startTag).append(QStringView(s).mid(qsizetype(h.location), qsizetype(h.length))).append(endTag);
    // Marks the end of what has been copied. This relies on hits being sorted and free of overlap.
    at = h.location + h.length;
  }
  out.append(QStringView(s).mid(qsizetype(at)));
  return out;
}

void enumerateHtmlMarkupUsingHandler(const QString& s, HtmlMarkupHandler handler) {
  if (!handler || s.isEmpty()) return;
  uint64_t openName = 0, openNameLength = 0, start = 0, nesting = 0;
  int openKind = HtmlMarkupNone;
  QString style;
  parseXmlWithHandler(s, [&](const MarkupTag& tag) {
    const auto& [u, nameStart, nameLength, tagStart, tagLength, textStart, kind] = tag;
    if (kind != TagKindTag || nameLength == 0) return false;
    if (nesting == 0) {
      if (!isOrdinaryStartTag(u, tagStart, tagLength)) return false;
      const int type = htmlMarkupTypeOfTag(u, nameStart, nameLength, tagStart, tagLength);
      if (type == HtmlMarkupNone) return false;
      openName = nameStart;
      openNameLength = nameLength;
      openKind = type;
      start = tagStart;
      nesting = 1;
      // Kept from the start tag, because the handler is called only when the matching end tag
      // turns up.
      style = attributeOfTagCharacters(u, Range{tagStart, tagLength}, "STYLE");
      return false;
    }
    if (!sameName(u, nameStart, nameLength, openName, openNameLength)) return false;
    if (tagLength >= 3 && u[tagStart + 1] == u'/') {
      // Reports from the start tag through this end tag and passes on the handler's wish to stop.
      // An element never closed is never reported, and markup inside an open element is not
      // reported separately.
      if (--nesting == 0) return handler(u, start, tagStart + tagLength - start, openKind, style);
    } else if (isOrdinaryStartTag(u, tagStart, tagLength)) {
      ++nesting;
    }
    return false;
  });
}

uint64_t numberOfHtmlMarkups(const QString& s) {
  uint64_t n = 0;
  enumerateHtmlMarkupUsingHandler(s, [&](const char16_t*, uint64_t, uint64_t, int kind, const QString&) {
    // Leaves out the two quote kinds, which have higher numbers. HtmlMarkupNone never reaches the
    // handler.
    if (kind <= HtmlMarkupUnderline) ++n;
    return false;
  });
  return n;
}

}  // namespace orvix::formats
