/*
 * Finds where markup lies in a Markdown text and builds the text that adds or removes it. The
 * toggle asks containsCriticMarkupType for the hull of the markup around the selection; the answer
 * decides between switching on and off and can become the range to replace. cleanEmphasis or
 * removeMarkers then strips old markers, and insertMarkers adds new ones line by line. Marking
 * search hits uses the same query to pass over text that already carries the markup.
 */
#include "formats/markdown/markdown_editing.h"

#include <algorithm>
#include <vector>

#include "formats/markdown/markdown_lines.h"
#include "formats/markdown/markdown_links.h"
#include "formats/markdown/markdown_scanning.h"
#include "formats/markdown/markdown_syntax.h"
#include "text/character_tables.h"
#include "text/string_units.h"

namespace orvix::formats {

using text::characterIsMember;

namespace {

// A query that starts on one of these units reads on from the unit after it, not from the line it
// closes. An empty range on a line feed therefore finds nothing, as start is already past end.
bool isBreakOfQuery(char16_t c) {
  return c == 0x03 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x2028 || c == 0x2029;
}

// Ranges are half open, so neighbours do not meet: {0,3} and {3,2} fail on 3 < 3.
bool intersects(Range a, Range b) { return a.location < b.end() && b.location < a.end(); }

bool covers(Range outer, Range inner) { return outer.location <= inner.location && inner.end() <= outer.end(); }

Range unionRange(Range a, Range b) {
  const uint64_t start = std::min(a.location, b.location);
  return makeRange(start, std::max(a.end(), b.end()) - start);
}

}  // namespace

// Widens the range to whole lines, runs the markup enumerator over that extract and joins the
// matching spans that meet the range. At least one of type and style has to be given; with neither
// the answer is false.
bool containsCriticMarkupType(const QString& s, int64_t type, uint16_t style, Range range, Range* effectiveRange) {
  if (effectiveRange) *effectiveRange = RangeNotFound;
  const char16_t* u = text::units(s);
  const uint64_t n = text::length(s);
  // The length is compared with what is left after location, since adding the two could overflow.
  // A caret at the end of the text is refused too, which keeps the read of u[range.location] in
  // bounds.
  if ((type < 0 && style == 0) || range.location >= n || range.length > n - range.location) return false;
  uint64_t start;
  if (isBreakOfQuery(u[range.location])) {
    start = range.location + 1;
  } else {
    start = range.location;
    while (start > 0 && !isMarkdownLineBreak(u[start - 1])) --start;
  }
  uint64_t end = range.end();
  while (end < n && !isMarkdownLineBreak(u[end])) ++end;
  const uint8_t* white = text::whiteCharacterSetRep();
  while (start < end && characterIsMember(white, u[start])) ++start;
  if (start >= end) return false;
  const QString extract = text::stringOfUnits(u + start, end - start);
  Range linkRange = RangeNotFound;
  if (style & MarkdownStyleLink) {
    // The enumerator sees the extract, so the range is shifted to its coordinates. A range wholly
    // inside the skipped indentation becomes empty: with start 2, {0,1} gives {0,0}.
    const uint64_t a = std::max(range.location, start);
    linkRange = makeRange(a - start, range.end() > a ? range.end() - a : 0);
  }
  const char16_t* e = text::units(extract);
  const uint64_t en = text::length(extract);
  bool found = false;
  Range hull = RangeNotFound;
  enumerateCriticMarkupUsingHandler(
      extract,
      [&](const QString&, const MarkdownSpan& span) {
        if (style != 0 && !(span.style & style)) return false;
        if (type >= 0 && span.type != type) return false;
        Range r = span.range;
        const uint16_t shared = uint16_t(span.style & style);
        // For these styles the span is widened over adjoining markers, so that replacing the hull
        // takes them along. If the span for *b* were just {1,1}, a would drop to 0 and b rise to
        // 3. An escaped marker stops the walk to the left.
        if (style != 0 && (shared & (MarkdownStyleItalic | MarkdownStyleBold | MarkdownStyleSuperscript |
                                     MarkdownStyleSubscript))) {
          auto isMarker = [&](char16_t c) {
            if (shared & (MarkdownStyleItalic | MarkdownStyleBold)) return c == u'*' || c == u'_';
            return c == u'^' || c == u'~';
          };
          uint64_t a = r.location, b = r.end();
          while (a > 0 && isMarker(e[a - 1]) && !(a >= 2 && e[a - 2] == u'\\')) --a;
          while (b < en && isMarker(e[b])) ++b;
          r = makeRange(a, b - a);
        }
        const Range absolute = makeRange(r.location + start, r.length);
        // intersects fails for an empty range at the first unit of a span, so a caret is tested as
        // a point instead.
        const bool counts = range.length == 0 ? absolute.contains(range.location) : intersects(absolute, range);
        if (counts) {
          hull = found ? unionRange(hull, absolute) : absolute;
          found = true;
        }
        return false;
      },
      true, (style & MarkdownStyleLink) != 0, linkRange);
  if (found && effectiveRange) *effectiveRange = hull;
  return found;
}

namespace {

// Removes characters of the emphasis runs: bits 1 and 2 the whole run, bit
// 2 its even part, bit 1 one character of an odd run (at its end).
QString cleanEmphasis(const QString& text, uint16_t bits) {
  QString out;
  const qsizetype n = text.size();
  for (qsizetype i = 0; i < n;) {
    const QChar c = text.at(i);
    // A backslash protects one character only: of two stars after it, the first is copied and the
    // second starts a run of its own.
    if ((c == u'*' || c == u'_') && !(i > 0 && text.at(i - 1) == u'\\')) {
      qsizetype k = i;
      while (k < n && text.at(k) == c) ++k;
      const qsizetype run = k - i;
      // Of three stars, bits 3 keep none, bit 2 keeps one and bit 1 keeps two. Of two stars, bit 1
      // keeps both.
      qsizetype keep = run;
      if ((bits & 3) == 3) keep = 0;
      else if (bits & 2) keep = run & 1;
      else if (bits & 1) keep = (run & 1) ? run - 1 : run;
      out.append(QString(keep, c));
      i = k;
    } else {
      out.append(c);
      ++i;
    }
  }
  return out;
}

QString removeMarkers(const QString& text, const QStringList& markers) {
  QString out = text;
  for (const QString& marker : markers) {
    // An empty marker would match at the same place for ever.
    if (marker.isEmpty()) continue;
    qsizetype from = 0;
    while (true) {
      const qsizetype at = out.indexOf(marker, from, Qt::CaseInsensitive);
      if (at < 0) break;
      if (at > 0 && out.at(at - 1) == u'\\') {
        from = at + 1;
        continue;
      }
      out.remove(at, marker.size());
      from = at;
    }
  }
  return out;
}

// Puts prefix before each line's content and suffix after its last
// character that is not white; lines without content stay.
QString insertMarkers(const QString& text, const QString& prefix, const QString& suffix) {
  QString out;
  const char16_t* u = text::units(text);
  const uint64_t n = text::length(text);
  const uint8_t* white = text::whiteCharacterSetRep();
  uint64_t start = 0;
  while (start < n) {
    uint64_t k = start;
    while (k < n && !text::isLineEndUnit(u[k])) ++k;
    if (k < n) {
      if (u[k] == u'\r' && k + 1 < n && u[k + 1] == u'\n') ++k;
      ++k;
    }
    // The list marker stays outside the markup: in "- item" the content starts at 2, which gives
    // "- {--item--}". The line is judged alone, without the type of the one before it.
    const uint64_t contentStart = start + indentationOfMarkdownLine(u + start, k - start, 0, 0, nullptr);
    uint64_t last = k;
    while (last > contentStart && characterIsMember(white, u[last - 1])) --last;
    if (last > contentStart) {
      out.append(text::stringOfUnits(u + start, contentStart - start));
      out.append(prefix);
      out.append(text::stringOfUnits(u + contentStart, last - contentStart));
      out.append(suffix);
      out.append(text::stringOfUnits(u + last, k - last));
    } else {
      out.append(text::stringOfUnits(u + start, k - start));
    }
    start = k;
  }
  return out;
}

}  // namespace

// Works in three steps: find the effective range, strip its old markers, then wrap what is left if
// switching on. Emphasis is worked out on two style bits, other markup by plain presence.
QString stringByTogglingMarkupWithPrefixes(const QString& s, const QStringList& prefixes, const QStringList& suffixes,
                                           Range range, const MarkupToggleOptions& options) {
  const int64_t type = options.type;
  const uint16_t style = options.style;
  Range* replacementRange = options.replacementRange;
  Range* selectedRange = options.selectedRange;
  if (replacementRange) *replacementRange = RangeNotFound;
  if (selectedRange) *selectedRange = RangeNotFound;
  const uint64_t n = text::length(s);
  if (prefixes.isEmpty() || prefixes.size() != suffixes.size() || range.location > n ||
      range.length > n - range.location)
    return QString();
  QString prefix = prefixes.first(), suffix = suffixes.first();
  Range effective = range;
  bool inserting = true;
  const bool emphasis = style == MarkdownStyleItalic || style == MarkdownStyleBold;
  uint16_t present = 0;
  if (emphasis) {
    // White at the edges of the selection does not count in the covering test. A style that covers
    // only part is taken as absent: making all of "**a** b" bold strips the inner stars and gives
    // "**a b**".
    const Range trimmed = trimMarkdownTextInRange(s, range);
    Range bold, italic;
    if (containsCriticMarkupType(s, -1, MarkdownStyleBold, range, &bold) && covers(bold, trimmed)) {
      effective = bold;
      present = MarkdownStyleBold;
    }
    if (containsCriticMarkupType(s, -1, MarkdownStyleItalic, range, &italic) && covers(italic, trimmed)) {
      effective = present ? unionRange(effective, italic) : italic;
      present |= MarkdownStyleItalic;
    }
    // The bits double as the number of stars. Bold made italic is 2 ^ 1 = 3 stars, italic taken
    // from that is 3 ^ 1 = 2, and bold on bold is 0, which only strips. The passed prefix and
    // suffix are not used for the text.
    const uint16_t resulting = present ^ style;
    if (resulting >= 1 && resulting <= 3) prefix = suffix = QString(qsizetype(resulting), u'*');
    if (present == 0) effective = range;
    inserting = resulting >= 1 && resulting <= 3;
  } else {
    Range found;
    // Any overlap is enough to switch off, and the whole hull is replaced even when the selection
    // holds just a part of it.
    if (containsCriticMarkupType(s, type, style, range, &found)) {
      effective = found;
      inserting = false;
    }
  }
  // Nothing is selected and there is no markup to remove, so an empty pair goes in with the caret
  // between its halves: position 1 plus the 3 units of "{==" is 4.
  if (effective.length == 0) {
    if (replacementRange) *replacementRange = range;
    if (selectedRange) *selectedRange = makeRange(range.location + uint64_t(prefix.size()), 0);
    return prefix + suffix;
  }
  const QString original = s.mid(qsizetype(effective.location), qsizetype(effective.length));
  QString cleaned;
  if (emphasis) {
    cleaned = cleanEmphasis(original, uint16_t(present | style));
  } else {
    cleaned = removeMarkers(original, prefixes);
    if (style == 0) cleaned = removeMarkers(cleaned, suffixes);
  }
  const QString result = inserting ? insertMarkers(cleaned, prefix, suffix) : cleaned;
  // Happens when the selection has no content to wrap, such as blank lines. Both output ranges
  // then stay at RangeNotFound.
  if (result == original) return QString();
  if (replacementRange) *replacementRange = effective;
  if (selectedRange) *selectedRange = makeRange(effective.location, uint64_t(result.size()));
  return result;
}

QString stringByTogglingMarkupType(const QString& s, int64_t type, Range range, Range* replacementRange,
                                   Range* selectedRange) {
  // The first pair is the one inserted; later entries serve only to remove other spellings.
  QStringList prefixes, suffixes;
  switch (type) {
    case CriticMarkupHighlight:
      prefixes = {QStringLiteral("{=="), QStringLiteral("=="), QStringLiteral("^^")};
      suffixes = {QStringLiteral("==}"), QStringLiteral("=="), QStringLiteral("^^")};
      break;
    case CriticMarkupDeletion:
      prefixes = {QStringLiteral("{--"), QStringLiteral("~~")};
      suffixes = {QStringLiteral("--}"), QStringLiteral("~~")};
      break;
    case CriticMarkupInsertion:
      prefixes = {QStringLiteral("{++"), QStringLiteral("<ins>")};
      suffixes = {QStringLiteral("++}"), QStringLiteral("</ins>")};
      break;
    default:
      if (replacementRange) *replacementRange = RangeNotFound;
      if (selectedRange) *selectedRange = RangeNotFound;
      return QString();
  }
  return stringByTogglingMarkupWithPrefixes(
      s, prefixes, suffixes, range,
      {.type = type, .replacementRange = replacementRange, .selectedRange = selectedRange});
}

// Collects hits term by term, discards those that fail a test and inserts the markers at the end.
// The hits kept do not overlap, which the insertion relies on.
QString stringByAddingMarkup(const QString& s, int64_t type, const QStringList& strings, bool caseSensitive,
                             bool anchored, uint64_t* count) {
  if (count) *count = 0;
  // type later indexes the two marker tables, so the bound of 2 belongs to their size.
  if (type < 0 || type > 2 || s.isEmpty() || strings.isEmpty()) return s;
  const uint8_t* white = text::whiteCharacterSetRep();
  const uint8_t* alnum = text::alphaNumCharacterSetRep();
  QStringList terms;
  // Empty and all-white terms are left out. An empty one would also stall the search, which
  // advances by the length of the term.
  for (const QString& t : strings) {
    for (QChar c : t) {
      if (!characterIsMember(white, c.unicode())) {
        terms.append(t);
        break;
      }
    }
  }
  if (terms.isEmpty()) return s;
  const uint64_t n = text::length(s);
  std::vector<Range> excluded;
  enumerateMarkdownElements(s, MarkdownElementImage | MarkdownElementLink, makeRange(0, n),
                            [&](const MarkdownElement& e) {
                              // A link with text stays markable inside that text. For "see
                              // [cat](cat.png)" the excluded parts are {4,1} and {8,10}, so the
                              // hit {5,3} touches neither.
                              if (e.kind == MarkdownElementLink && !e.containsImage && e.textRange.length > 0) {
                                excluded.push_back(makeRange(e.range.location, e.textRange.location - e.range.location));
                                excluded.push_back(makeRange(e.textRange.end(), e.range.end() - e.textRange.end()));
                              } else {
                                excluded.push_back(e.range);
                              }
                              return false;
                            });
  std::vector<Range> hits;
  const Qt::CaseSensitivity cs = caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive;
  enumerateMarkdownInRange(s, makeRange(0, n), MarkdownSkipCode | MarkdownSkipMetadata,
                           [&](const char16_t* u, uint64_t loc, uint64_t len) {
                             const QStringView run(reinterpret_cast<const QChar*>(u + loc), qsizetype(len));
                             for (const QString& term : terms) {
                               qsizetype from = 0;
                               while (from < run.size()) {
                                 const qsizetype at = run.indexOf(term, from, cs);
                                 if (at < 0) break;
                                 from = at + term.size();
                                 const Range hit = makeRange(loc + uint64_t(at), uint64_t(term.size()));
                                 bool drop = false;
                                 for (uint64_t k = hit.location; k < hit.end() && !drop; ++k)
                                   drop = isMarkdownLineBreak(u[k]);
                                 if (!drop && anchored)
                                   drop = (hit.location > 0 && characterIsMember(alnum, u[hit.location - 1])) ||
                                          (hit.end() < n && characterIsMember(alnum, u[hit.end()]));
                                 for (size_t k = 0; k < excluded.size() && !drop; ++k)
                                   drop = intersects(hit, excluded[k]);
                                 // Earlier terms win: with "cat" and "at", the hit {0,3} blocks
                                 // {1,2}.
                                 for (size_t k = 0; k < hits.size() && !drop; ++k)
                                   drop = intersects(hit, hits[k]);
                                 if (!drop) drop = containsCriticMarkupType(s, type, 0, hit, nullptr);
                                 if (!drop) hits.push_back(hit);
                               }
                             }
                             return false;
                           });
  if (hits.empty()) return s;
  // Hits arrive by run and term, so within a run they can be out of text order.
  std::sort(hits.begin(), hits.end(), [](Range a, Range b) { return a.location < b.location; });
  static const char16_t* const opening[] = {u"{==", u"{--", u"{++"};
  static const char16_t* const closing[] = {u"==}", u"--}", u"++}"};
  QString out = s;
  // Going from back to front keeps the earlier ranges valid. The closing marker goes in first
  // because the opening one would shift its place.
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
    out.insert(qsizetype(it->end()), QString::fromUtf16(closing[type]));
    out.insert(qsizetype(it->location), QString::fromUtf16(opening[type]));
  }
  if (count) *count = hits.size();
  return out;
}

}  // namespace orvix::formats
