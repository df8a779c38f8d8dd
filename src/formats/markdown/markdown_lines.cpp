/*
 * Classifies single Markdown lines by their leading characters and measures where their content
 * begins; it also trims white from a range. indentationOfMarkdownLine does the general work, and
 * the QString forms pass their units on to the pointer forms. The rule for list markers is written
 * out separately in three functions that differ in detail, so a change in one does not reach the
 * others.
 */
#include "formats/markdown/markdown_lines.h"

#include "formats/markdown/markdown_scanning.h"
#include "text/character_tables.h"
#include "text/string_units.h"

namespace orvix::formats {

using text::characterIsMember;

namespace {

bool isSpace(char16_t c) { return characterIsMember(text::spaceCharacterSetRep(), c); }
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Gives n when only spaces are left, so callers have to compare before they read the unit.
uint64_t skipSpaces(const char16_t* s, uint64_t i, uint64_t n) {
  while (i < n && isSpace(s[i])) ++i;
  return i;
}

}  // namespace

// Returns the index where content starts, behind a list marker if there is one, and reports the
// line's flags through typeOut. A line of only spaces and tabs gives n and type 0.
uint64_t indentationOfMarkdownLine(const char16_t* s, uint64_t n, uint16_t previousType, uint16_t context,
                                   uint16_t* typeOut) {
  uint16_t type = 0;
  uint64_t width = 0, p = 0;
  while (p < n && (s[p] == u'\t' || isSpace(s[p]))) {
    // A tab adds 4 wherever it stands, not up to the next tab stop: a space and a tab make 5.
    width += s[p] == u'\t' ? 4 : 1;
    ++p;
  }
  if (p == n) {
    if (typeOut) *typeOut = 0;
    return n;
  }
  const char16_t c = s[p];
  uint64_t index = p;
  bool hasContent = !characterIsMember(text::whiteCharacterSetRep(), c);
  const bool quoteContext = context & MarkdownQuoteContext;
  // Requires a space after the marker, so a star that opens emphasis makes no list item.
  auto bullet = [&] {
    if (p + 1 < n && isSpace(s[p + 1])) {
      type = MarkdownLineListItem;
      index = skipSpaces(s, p + 1, n);
    }
  };
  switch (c) {
    case u'*':
    case u'+':
      bullet();
      break;
    case u'-':
      // In "- [x] a" the brackets are at 2 and 4 and the content starts at 6. The unit between the
      // brackets may be anything.
      if (p + 4 < n && isSpace(s[p + 1]) && s[p + 2] == u'[' && s[p + 4] == u']') {
        type = MarkdownLineListItem;
        index = skipSpaces(s, p + 5, n);
      } else {
        bullet();
      }
      break;
    case u'>':
      // index stays on the sign, so for a quote the content includes it.
      if (width < 4 || quoteContext) type = MarkdownLineQuote;
      break;
    default:
      if (isAsciiDigit(c)) {
        uint64_t k = p;
        while (k < n && isAsciiDigit(s[k])) ++k;
        if (k < n && s[k] == u'.' && (k + 1 >= n || isSpace(s[k + 1]))) {
          type = MarkdownLineListItem;
          index = skipSpaces(s, k + 1, n);
        }
      }
      break;
  }
  // Four columns mean indented code, unless the line before was a list item or a quote is open;
  // then the other flags stay beside it. index is not taken back, so it still points behind a list
  // marker whose flag was cleared.
  if (width >= 4) {
    type |= MarkdownLineIndentedCode;
    if (!(previousType & MarkdownLineListItem) && !quoteContext) type &= uint16_t(~3u);
  }
  // A list item is not flagged as a quote as well, even inside one. Other lines with content
  // inherit the quote from the context.
  if (type & MarkdownLineListItem) type &= uint16_t(~MarkdownLineQuote);
  else if (quoteContext && hasContent) type |= MarkdownLineQuote;
  if (typeOut) *typeOut = type;
  return index;
}

uint16_t typeOfMarkdownLine(const QString& line) {
  if (line.isEmpty()) return 0;
  uint16_t type = 0;
  indentationOfMarkdownLine(text::units(line), text::length(line), 0, 0, &type);
  return type;
}

uint64_t indentationOfMarkdownLine(const QString& line) {
  if (line.isEmpty()) return 0;
  return indentationOfMarkdownLine(text::units(line), text::length(line), 0, 0, nullptr);
}

// Tells whether a line can underline a heading: two or more equals signs give 2, two or more
// dashes give 3, anything else 0. Mixing the two signs gives 0.
int levelOfMarkdownLine(const char16_t* s, uint64_t n) {
  uint64_t equals = 0, dashes = 0, lead = 0;
  for (uint64_t i = 0; i < n; ++i) {
    const char16_t c = s[i];
    if (c == u'=') {
      if (dashes) return 0;
      ++equals;
    } else if (c == u'-') {
      if (equals) return 0;
      ++dashes;
    } else if (isSpace(c)) {
      // The limit of three spaces holds only before the first sign. Later spaces are allowed, so
      // "- -" counts as two dashes.
      if (equals == 0 && dashes == 0 && (c == u'\t' || ++lead > 3)) return 0;
    } else if (!characterIsMember(text::whiteCharacterSetRep(), c)) {
      return 0;
    }
  }
  if (dashes >= 2) return 3;
  if (equals >= 2) return 2;
  return 0;
}

int levelOfMarkdownLine(const QString& line) { return levelOfMarkdownLine(text::units(line), text::length(line)); }

// Unlike indentationOfMarkdownLine, this accepts a bullet at the very end of the line and rejects
// the number 0. The range runs from the line's start through one space after the marker: "  - a"
// gives {0,4}.
uint16_t listTypeOfMarkdownLine(const char16_t* s, uint64_t n, Range* range) {
  if (range) *range = RangeNotFound;
  uint64_t p = skipSpaces(s, 0, n);
  if (p >= n) return 0;
  uint16_t kind = 0;
  uint64_t markerEnd = 0;
  const char16_t c = s[p];
  if (c == u'-' && n - (p + 1) >= 4 && isSpace(s[p + 1]) && s[p + 2] == u'[' && s[p + 4] == u']') {
    kind = MarkdownListTask;
    markerEnd = p + 5;
  } else if (c == u'*' || c == u'+' || c == u'-') {
    if (p + 1 == n || isSpace(s[p + 1])) {
      kind = MarkdownListBullet;
      markerEnd = p + 1;
    }
  } else if (isAsciiDigit(c)) {
    uint64_t k = p, value = 0;
    while (k < n && isAsciiDigit(s[k])) {
      // Growth stops at this bound, so the product cannot overflow; further digits are skipped.
      // Only being above zero matters here.
      if (value < (uint64_t(1) << 60)) value = value * 10 + (s[k] - u'0');
      ++k;
    }
    if (k < n && s[k] == u'.' && (k + 1 == n || isSpace(s[k + 1])) && value > 0) {
      kind = MarkdownListOrdered;
      markerEnd = k + 1;
    }
  }
  if (kind && range) {
    if (markerEnd < n && isSpace(s[markerEnd])) ++markerEnd;
    *range = makeRange(0, markerEnd);
  }
  return kind;
}

uint16_t listTypeOfMarkdownLine(const QString& line, Range* range) {
  return listTypeOfMarkdownLine(text::units(line), text::length(line), range);
}

// Reports the list marker in front of a caret. A selection, or a caret at the start of a line or
// within its indentation, gives 0, with the outputs already reset.
uint16_t markdownListTypeInRange(const QString& str, Range range, const MarkdownListLineOutputs& outputs) {
  Range* lineRange = outputs.lineRange;
  bool* emptyLine = outputs.emptyLine;
  Range* indentationRange = outputs.indentationRange;
  int64_t* orderedValue = outputs.orderedValue;
  Range* valueRange = outputs.valueRange;
  if (lineRange) *lineRange = RangeNotFound;
  if (emptyLine) *emptyLine = false;
  if (indentationRange) *indentationRange = RangeNotFound;
  if (orderedValue) *orderedValue = -1;
  if (valueRange) *valueRange = RangeNotFound;
  const char16_t* s = text::units(str);
  const uint64_t n = text::length(str);
  const uint64_t loc = range.location;
  if (range.length != 0 || loc == 0 || loc > n) return 0;
  // The object replacement character U+FFFC ends a line here just as a line break does.
  uint64_t start = loc;
  while (start > 0 && !isMarkdownLineBreak(s[start - 1]) && s[start - 1] != 0xFFFC) --start;
  if (start == loc) return 0;
  const uint64_t p = skipSpaces(s, start, loc);
  if (p >= loc) return 0;
  uint16_t kind = 0;
  uint64_t markerEnd = 0;
  Range marker = RangeNotFound, number = RangeNotFound;
  int64_t value = -1;
  const char16_t c = s[p];
  if (c == u'-' && loc > p + 4 && p + 4 < n && isSpace(s[p + 1]) && s[p + 2] == u'[' && s[p + 4] == u']') {
    kind = MarkdownListTask;
    markerEnd = p + 5;
    marker = makeRange(start, markerEnd - start);
  } else if (c == u'*' || c == u'+' || c == u'-') {
    if (p + 1 == loc || (p + 1 < n && isSpace(s[p + 1]))) {
      kind = MarkdownListBullet;
      markerEnd = p + 1;
      marker = makeRange(start, markerEnd - start);
    }
  } else if (isAsciiDigit(c)) {
    uint64_t k = p;
    int64_t v = 0;
    while (k < loc && isAsciiDigit(s[k])) {
      // For very long numbers the value reported is that of the leading digits.
      if (v < (int64_t(1) << 58)) v = v * 10 + (s[k] - u'0');
      ++k;
    }
    if (k < loc && s[k] == u'.' && !(k + 1 < loc && !isSpace(s[k + 1])) && v >= 1) {
      kind = MarkdownListOrdered;
      markerEnd = k + 1;
      // For ordered items this is the indentation alone, and the number with its dot goes to
      // valueRange: "  3. x" gives {0,2} and {2,2}. Other kinds include their marker.
      marker = makeRange(start, p - start);
      number = makeRange(p, k + 1 - p);
      value = v;
    }
  }
  if (!kind) return 0;
  // Looks past the caret up to n, so text behind the caret makes the item not empty.
  uint64_t q = skipSpaces(s, markerEnd, n);
  const bool empty = q == n || isMarkdownLineBreak(s[q]) || s[q] == 0xFFFC;
  uint64_t lineEnd = markerEnd;
  while (lineEnd < n && !isMarkdownLineBreak(s[lineEnd]) && s[lineEnd] != 0xFFFC) ++lineEnd;
  if (lineRange) *lineRange = makeRange(start, lineEnd - start);
  if (emptyLine) *emptyLine = empty;
  if (indentationRange) *indentationRange = marker;
  if (orderedValue) *orderedValue = value;
  if (valueRange) *valueRange = number;
  return kind;
}

// Shrinks the range to its content, with U+FFFC counted as content. If all of it is white, an
// empty range at its end is returned: {0,3} becomes {3,0}. A range beyond the text comes back
// unchanged.
Range trimMarkdownTextInRange(const QString& str, Range range) {
  if (range.length == 0) return range;
  const char16_t* s = text::units(str);
  const uint64_t n = text::length(str);
  if (range.location > n || range.length > n - range.location) return range;
  const uint8_t* white = text::whiteCharacterSetRep();
  uint64_t a = range.location, b = range.location + range.length;
  while (a < b && s[a] != 0xFFFC && characterIsMember(white, s[a])) ++a;
  while (b > a && s[b - 1] != 0xFFFC && characterIsMember(white, s[b - 1])) --b;
  if (a == b) return makeRange(range.location + range.length, 0);
  return makeRange(a, b - a);
}

}  // namespace orvix::formats
