/*
 * Finds the metadata lines at the head of a text, tracks link targets, tags, code and math unit by
 * unit, and hands the text between them to a handler. The range clipping, dictionary and stripping
 * functions all rest on the one index that the block scanner returns. The enumerator feeds the
 * units from index 0 up to the range's end to the separator parser, in order, because the state at
 * a unit depends on what came before it. Searchable text is assembled from the enumerated runs.
 */
#include "formats/markdown/markdown_scanning.h"

#include "text/character_tables.h"
#include "text/string_lines.h"
#include "text/string_units.h"

namespace orvix::formats {

using text::characterIsMember;

namespace {

// Key characters that end the metadata block: ! " # ' ( ) * , ; ? [ \ ] ` { }
bool isForbiddenKeyCharacter(char16_t c) {
  switch (c) {
    case u'!': case u'"': case u'#': case u'\'': case u'(': case u')': case u'*': case u',':
    case u';': case u'?': case u'[': case u'\\': case u']': case u'`': case u'{': case u'}':
      return true;
    default:
      return false;
  }
}

}  // namespace

// blockEnd moves only past a finished line or fence, or to n when the text ends inside a value, so
// an early return gives the last good end and drops the line in progress. In "Title: A\nno colon
// here\n" the second line never reaches a value and the result stays 9.
uint64_t markdownMetadataBlockEnd(const char16_t* s, uint64_t n) {
  if (!s || n == 0) return 0;
  const uint8_t* white = text::whiteCharacterSetRep();
  const uint8_t* alnum = text::alphaNumCharacterSetRep();
  const uint8_t* digit = text::digitCharacterSetRep();
  const uint8_t* space = text::spaceCharacterSetRep();
  bool atLineStart = true, inValue = false, valueHasContent = false, fenceOpen = false;
  uint64_t lines = 0, blockEnd = 0;
  uint64_t i = 0;
  while (i < n) {
    const char16_t c = s[i];
    // A fence opens only before the first key line. All breaks after it are taken together, since
    // a blank line met as a line of its own would end the block.
    if (atLineStart && c == u'-' && i + 3 < n && s[i + 1] == u'-' && s[i + 2] == u'-' &&
        isMarkdownLineBreak(s[i + 3]) && (lines == 0 || fenceOpen)) {
      uint64_t j = i + 3;
      while (j < n && isMarkdownLineBreak(s[j])) ++j;
      blockEnd = j;
      if (fenceOpen) return blockEnd;
      fenceOpen = true;
      i = j;
      continue;
    }
    // A list item such as "1. x" has to be caught here, because a digit is otherwise a valid first
    // unit of a key.
    if (atLineStart && characterIsMember(digit, c) && i + 2 < n && s[i + 1] == u'.' &&
        characterIsMember(space, s[i + 2]))
      return blockEnd;
    // A colon inside a value starts the value again: in "Time: 10:30" the second colon clears
    // valueHasContent and the 3 sets it. After a backslash, before a slash or as the last unit it
    // counts as an ordinary unit.
    if (c == u':' && i > 0 && s[i - 1] != u'\\' && i + 1 < n && s[i + 1] != u'/') {
      atLineStart = false;
      inValue = true;
      valueHasContent = false;
      ++i;
      continue;
    }
    if (isMarkdownLineBreak(c)) {
      // A line that never reached a value ends the block, blank lines included. An empty value is
      // refused only in the first key line.
      if (!inValue || (!valueHasContent && lines == 0)) return blockEnd;
      uint64_t j = i + 1;
      if (c == u'\r' && j < n && s[j] == u'\n') ++j;
      blockEnd = j;
      ++lines;
      atLineStart = true;
      inValue = false;
      valueHasContent = false;
      i = j;
      continue;
    }
    if (inValue) {
      if (!characterIsMember(white, c)) valueHasContent = true;
      ++i;
      continue;
    }
    // Only key units get this far, as values are consumed above.
    if (c > 0x7E || isForbiddenKeyCharacter(c)) return blockEnd;
    if (atLineStart && !characterIsMember(alnum, c)) return blockEnd;
    atLineStart = false;
    ++i;
  }
  // A last line without a break has not been counted yet, so "Title: A" gives 8 here instead of 0.
  if (inValue) blockEnd = n;
  return blockEnd;
}

Range skipMultiMarkdownHeaders(const char16_t* characters, uint64_t count, Range range) {
  const uint64_t blockEnd = markdownMetadataBlockEnd(characters, count);
  const uint64_t end = range.location + range.length;
  if (blockEnd > end) return RangeNotFound;
  if (blockEnd == end) return makeRange(blockEnd, 0);
  // Neither operand can exceed end at this point, so the length below cannot wrap.
  const uint64_t location = std::max(blockEnd, range.location);
  return makeRange(location, end - location);
}

// Matches openers and closers only through the counters in st, so the units must arrive in order
// from index 0. A unit after a backslash changes nothing.
void parseMarkdownSeparatorsForEnumerating(MarkdownSeparatorState& st, const char16_t* s, uint64_t i, uint64_t n,
                                           char16_t p, char16_t c) {
  if (p == u'\\') return;
  switch (c) {
    case u'\n':
    case u'\r':
      // Only link targets and definitions end with the line; open code and math runs carry on.
      st.linkDepth = 0;
      return;
    case u'(':
      if (p == u']') ++st.linkDepth;
      return;
    case u')':
      if (st.linkDepth > 0) --st.linkDepth;
      return;
    case u':':
      if (p == u']' && i >= 2) {
        // Starts at i - 2, before the closing bracket, and looks for the opener in the same line.
        // In "[id]: x" it meets "[" and the rest of the line is excluded; in "[^n]: x" the caret
        // comes first and the text stays.
        for (uint64_t k = i - 1; k-- > 0;) {
          const char16_t b = s[k];
          if (b == 0x03 || b == 0x0A || b == 0x0C || b == 0x0D || b == u'#' || b == u'^' || b == 0x2028 ||
              b == 0x2029 || b == 0xFEFF)
            break;
          if (b == u'[') {
            ++st.linkDepth;
            break;
          }
        }
      }
      return;
    case u'<': {
      if (i + 1 >= n) return;
      const char16_t next = s[i + 1];
      if (next != u'/' && !characterIsMember(text::alphaCharacterSetRep(), next)) return;
      // The tag must close before the next "<" or line break, so a lone "<" does not exclude the
      // text after it.
      for (uint64_t k = i + 1; k < n; ++k) {
        const char16_t b = s[k];
        if (b == u'>') {
          st.inTag = 1;
          return;
        }
        if (b == u'<' || isMarkdownLineBreak(b)) return;
      }
      return;
    }
    case u'>':
      st.inTag = 0;
      return;
    case u'`':
    case u'$': {
      // The first unit of a run measures the whole run, so the following ones must not act again.
      if (p == c) return;
      if (c == u'$' && st.codeRun > 0) return;
      uint64_t runEnd = i + 1;
      while (runEnd < n && s[runEnd] == c) ++runEnd;
      const uint64_t run = runEnd - i;
      if (c == u'$' && run > 2) return;
      uint64_t& slot = c == u'`' ? st.codeRun : st.mathRun;
      if (slot > 0) {
        // The closing run must be at least as long as the opening one: after two backticks, a
        // single one stays part of the code.
        if (run >= slot) slot = 0;
        return;
      }
      // Longer runs open without a search for their closer, while a single mark needs an unescaped
      // partner before the next line break or U+FFFC.
      if (run >= 2) {
        slot = run;
        return;
      }
      for (uint64_t k = runEnd; k < n; ++k) {
        const char16_t b = s[k];
        if (isMarkdownLineBreak(b) || b == 0xFFFC) return;
        if (b == c && s[k - 1] != u'\\') {
          slot = 1;
          return;
        }
      }
      return;
    }
    default:
      return;
  }
}

void enumerateMarkdownInRange(const char16_t* s, uint64_t n, Range range, uint32_t options,
                              MarkdownTextHandler handler) {
  // Comparing with n - location, once location is known to fit, avoids the overflow that location
  // + length could have.
  if (!s || !handler || n == 0 || range.location > n || range.length > n - range.location) return;
  options &= 0xFF;
  if (options & MarkdownSkipMetadata) {
    range = skipMultiMarkdownHeaders(s, n, range);
    if (!range.found()) return;
  }
  MarkdownSeparatorState st;
  for (uint64_t i = 0; i < range.location; ++i)
    parseMarkdownSeparatorsForEnumerating(st, s, i, n, i ? s[i - 1] : 0, s[i]);
  const bool skipCode = options & MarkdownSkipCode;
  const uint64_t end = range.location + range.length;
  uint64_t runStart = NotFound;
  for (uint64_t i = range.location; i < end; ++i) {
    parseMarkdownSeparatorsForEnumerating(st, s, i, n, i ? s[i - 1] : 0, s[i]);
    // mathRun is left out of the test, so math stays in the runs.
    const bool excluded = st.inTag || st.linkDepth > 0 || (skipCode && st.codeRun > 0);
    if (excluded) {
      if (runStart != NotFound) {
        // Adjacent tags such as "</b><i>" leave runStart equal to i, and that empty run is not
        // reported.
        if (i > runStart && handler(s, runStart, i - runStart)) return;
        runStart = NotFound;
      }
    } else if (runStart == NotFound) {
      // The unit that clears the state is the closer itself, so the run starts after it: in
      // "[t](u) x" the parenthesis at 5 gives 6. At the range's first unit the run starts right
      // there.
      runStart = i == range.location ? i : i + 1;
    }
  }
  if (runStart != NotFound && end > runStart) handler(s, runStart, end - runStart);
}

void enumerateMarkdownInRange(const QString& s, Range range, uint32_t options, MarkdownTextHandler handler) {
  enumerateMarkdownInRange(text::units(s), text::length(s), range, options, handler);
}

// A run with at least one letter or digit is copied whole, and a run without any is dropped. The
// added space keeps words on both sides of a construct apart: "a<b>c</b>" gives "a c ".
QString stringByConvertingMarkdownToSearchableTextUsingOptions(const QString& s, uint32_t options) {
  if (s.isNull()) return QString();
  if (s.isEmpty()) return s;
  QString out;
  out.reserve(s.size());
  const uint8_t* alnum = text::alphaNumCharacterSetRep();
  enumerateMarkdownInRange(s, makeRange(0, text::length(s)), options & 0xFF,
                           [&](const char16_t* u, uint64_t loc, uint64_t len) {
                             for (uint64_t k = loc; k < loc + len; ++k) {
                               if (characterIsMember(alnum, u[k])) {
                                 out.append(reinterpret_cast<const QChar*>(u + loc), qsizetype(len));
                                 out.append(QChar(u' '));
                                 break;
                               }
                             }
                             return false;
                           });
  // Null is kept for null input, so a text without usable runs gives an empty string.
  if (out.isNull()) out = text::emptyString();
  return out;
}

MarkdownMetadata markdownMetaAttributes(const QString& s) {
  MarkdownMetadata m;
  if (s.isEmpty()) return m;
  const uint64_t end = markdownMetadataBlockEnd(text::units(s), text::length(s));
  if (end == 0) return m;
  const uint8_t* white = text::whiteCharacterSetRep();
  const QStringList lines = text::lines(s.left(qsizetype(end)));
  for (const QString& line : lines) {
    // The first colon separates key and value, so "Time: 10:30" yields "10:30". Fence lines have
    // no colon and are passed over.
    const qsizetype c = line.indexOf(u':');
    if (c <= 0 || c == line.size() - 1) continue;
    QString key;
    for (qsizetype k = 0; k < c; ++k) {
      const char16_t u = line.at(k).unicode();
      if (!characterIsMember(white, u)) key.append(QChar(u));
    }
    key = key.toLower();
    if (key.isEmpty()) continue;
    qsizetype a = c + 1, b = line.size();
    while (a < b && characterIsMember(white, line.at(a).unicode())) ++a;
    while (b > a && characterIsMember(white, line.at(b - 1).unicode())) --b;
    QString value = line.mid(a, b - a);
    // Skipping leaves an earlier value of the same key in place. Brackets are stripped only
    // afterwards, so "Tags: []" still stores an empty string.
    if (value.isEmpty()) continue;
    if (key == u"tags" || key == u"keywords") {
      qsizetype x = 0, y = value.size();
      while (x < y && value.at(x) == u'[') ++x;
      while (y > x && value.at(y - 1) == u']') --y;
      value = value.mid(x, y - x);
    }
    m.insert(key, value);
  }
  return m;
}

QString markdownMetadata(const QString& s) {
  const uint64_t end = markdownMetadataBlockEnd(text::units(s), text::length(s));
  if (end == 0) return QString();
  return s.left(qsizetype(end));
}

uint64_t markdownMetadataOffset(const QString& s) {
  return markdownMetadataBlockEnd(text::units(s), text::length(s));
}

QString stringByStrippingMarkdownMetadata(const QString& s) {
  if (s.isNull()) return QString();
  if (s.isEmpty()) return s;
  const uint64_t end = markdownMetadataBlockEnd(text::units(s), text::length(s));
  QString rest = s.mid(qsizetype(end));
  // A text that is metadata throughout must give an empty rest, not a null one.
  if (rest.isNull()) rest = text::emptyString();
  return rest;
}

namespace {
// Keys must be given lower-cased and without white units, as the dictionary stores them. The
// fallback counts only when the first key is absent, so a stored empty value still wins.
QString value(const MarkdownMetadata& m, const char16_t* key, const char16_t* fallback = nullptr) {
  auto it = m.find(QString::fromUtf16(key));
  if (it != m.end()) return it.value();
  if (fallback) {
    it = m.find(QString::fromUtf16(fallback));
    if (it != m.end()) return it.value();
  }
  return QString();
}
}  // namespace

QString markdownDate(const MarkdownMetadata& m) { return value(m, u"date"); }
QString markdownCreated(const MarkdownMetadata& m) { return value(m, u"created", u"creation"); }
QString markdownModified(const MarkdownMetadata& m) { return value(m, u"modified", u"modification"); }
QString markdownTags(const MarkdownMetadata& m) { return value(m, u"tags"); }
QString markdownTitle(const MarkdownMetadata& m) { return value(m, u"title"); }
QString markdownLanguage(const MarkdownMetadata& m) { return value(m, u"language"); }

}  // namespace orvix::formats
