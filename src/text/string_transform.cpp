/*
 * Searches, replaces, strips and reflows UTF-16 text held in QString, working on single units
 * except where ICU boundaries or grapheme clusters decide the cut. The functions keep no state
 * between calls and leave their input unchanged: they hand back either the receiver or a new
 * string. Word counting and sentence trimming share one walk over ICU segments, and both rotations
 * share one letter-shifting helper. The in-place edits of the mutable-string functions are run on
 * a local copy. The two reflow functions differ in approach: one scans units in a single pass, the
 * other works line by line.
 */
#include "text/string_transform.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <memory>
#include <vector>

#include "platform/log.h"
#include "text/character_tables.h"
#include "text/junk_text.h"
#include "text/mutable_string.h"
#include "text/string_lines.h"
#include "text/string_units.h"

namespace orvix::text {
namespace {

// A unit has case when its to-upper and to-lower entries differ; a digit maps to the same unit in
// both tables and so has none.
bool hasCase(char16_t c) { return initUpperCharsTable()[c] != initLowerCharsTable()[c]; }

// Runs a root-locale ICU break iterator over s and calls visit(start, end,
// ruleStatus) per segment.
template <typename Visit>
void forEachSegment(const QString& s, bool sentences, Visit visit) {
  if (s.isEmpty()) return;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(sentences
                                             ? icu::BreakIterator::createSentenceInstance(icu::Locale::getRoot(), status)
                                             : icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
  // Without an iterator visit is never called, so numberOfWords gives 0 and
  // stringTrimmedToSentences gives nil.
  if (U_FAILURE(status)) return;
  UText text = UTEXT_INITIALIZER;
  // The UText refers to the buffer of s instead of copying it, so s has to stay alive and
  // unchanged during the walk. Positions are therefore UTF-16 unit indexes that fit QString::mid.
  utext_openUChars(&text, units(s), s.size(), &status);
  it->setText(&text, status);
  int32_t start = it->first();
  // Each boundary ends one segment and starts the next, so the segments cover the text without
  // gaps: "a b" as words gives (0,1), (1,2) and (2,3). Callers must expect the space segments too.
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    if (!visit(start, end, it->getRuleStatus())) break;
  utext_close(&text);
}

QString rotated(const QString& s, unsigned shift) {
  QString out = s;
  // The non-const data() detaches out from s, so the writes below can't reach the caller's string.
  char16_t* u = reinterpret_cast<char16_t*>(out.data());
  for (qsizetype i = 0; i < out.size(); ++i) {
    const char16_t c = u[i];
    // The modulo wraps within the alphabet: for 'z' and shift 1, (25 + 1) % 26 is 0, which gives
    // 'a'. Units outside a-z and A-Z stay as they are.
    if (c >= u'a' && c <= u'z') u[i] = static_cast<char16_t>(u'a' + (c - u'a' + shift) % 26);
    else if (c >= u'A' && c <= u'Z') u[i] = static_cast<char16_t>(u'A' + (c - u'A' + shift) % 26);
  }
  return out;
}

}  // namespace

uint64_t findLastCharacter(const QString& s, char16_t c, uint64_t start, bool caseInsensitive) {
  const uint64_t n = length(s);
  if (start >= n) return NotFound;
  const char16_t* u = units(s);
  const ConversionTable upper = initUpperCharsTable();
  const bool folded = caseInsensitive && hasCase(c);
  // The test runs before the decrement, so i goes from n - 1 down to start inclusive and an
  // unsigned i is never used below start. For "a/b/c" with start 3 it visits 4, then 3.
  for (uint64_t i = n; i-- > start;)
    if (folded ? upper[u[i]] == upper[c] : u[i] == c) return i;
  return NotFound;
}

uint64_t findOneOf(const QString& s, const QString& set, uint64_t start, bool caseInsensitive) {
  if (s.isEmpty() || set.isEmpty() || start >= length(s)) return NotFound;
  const ConversionTable upper = initUpperCharsTable();
  const char16_t* u = units(s);
  const char16_t* members = units(set);
  // The outer loop runs over s, so the earliest position wins whatever the order of the units in
  // set. The cost grows with the product of both lengths.
  for (uint64_t i = start; i < length(s); ++i)
    for (uint64_t k = 0; k < length(set); ++k)
      if (caseInsensitive ? upper[u[i]] == upper[members[k]] : u[i] == members[k]) return i;
  return NotFound;
}

uint64_t numberOfOccurrencesOfString(const QString& s, const QString& target) {
  // An empty target has to leave here: indexOf would find it at the same place again and the loop
  // below would not advance.
  if (target.isEmpty() || s.isEmpty()) return 0;
  uint64_t count = 0;
  // The search resumes behind the whole match, so "aaaa" holds "aa" at 0 and 2, not at 1.
  for (qsizetype at = s.indexOf(target); at >= 0; at = s.indexOf(target, at + target.size())) ++count;
  return count;
}

uint64_t numberOfWords(const QString& s) {
  uint64_t count = 0;
  forEachSegment(s, false, [&](int32_t, int32_t, int32_t status) {
    // ICU gives spaces and punctuation a status below UBRK_WORD_NONE_LIMIT; numbers, letters, kana
    // and ideographs lie at or above it.
    if (status >= UBRK_WORD_NONE_LIMIT) ++count;
    return true;
  });
  return count;
}

char16_t firstCharacter(const QString& s) { return s.isEmpty() ? 0 : s.front().unicode(); }
char16_t lastCharacter(const QString& s) { return s.isEmpty() ? 0 : s.back().unicode(); }

QString stringByReplacingCharacter(const QString& s, char16_t c, char16_t replacement, bool caseInsensitive) {
  if (s.isEmpty() || c == replacement) return s;
  const ConversionTable upper = initUpperCharsTable();
  const bool throughTable = caseInsensitive;
  QString out = s;
  bool changed = false;
  for (qsizetype i = 0; i < s.size(); ++i) {
    const char16_t u = s.at(i).unicode();
    if (throughTable ? upper[u] == upper[c] : u == c) {
      // The first write detaches out, so s still supplies the original units to the loop.
      out[i] = QChar(replacement);
      changed = true;
    }
  }
  return changed ? out : s;
}

QString stringByReplacingString(const QString& s, const QString& target, const QString& replacement) {
  return stringByReplacingString(s, target, replacement, true);
}

QString stringByReplacingString(const QString& s, const QString& target, const QString& replacement,
                                bool caseSensitive) {
  // Only a nil replacement is refused; an empty one that is not nil passes and goes on to
  // replaceString. The contains test uses the same case mode as the replacement and spares the
  // copy when there is no match.
  if (replacement.isNull() || target.isEmpty() ||
      !s.contains(target, caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive))
    return s;
  QString copy = s;
  replaceString(copy, target, replacement, caseSensitive);
  return copy;
}

QString stringByRemovingCharacters(const QString& s, const QString& characters) {
  return stringByRemovingCharactersOfString(s, characters);
}

QString stringByRemovingCharactersOfString(const QString& s, const QString& characters) {
  QString copy = s;
  // Gives the copy its own buffer before the edit, so the result doesn't share storage with s even
  // when no unit is removed.
  copy.detach();
  removeCharactersOfString(copy, characters);
  return copy;
}

QString stringByReplacingCharactersFromSet(const QString& s, const uint8_t* set, const QString& with) {
  if (s.isEmpty() || !set) return s;
  QString out;
  out.reserve(s.size());
  for (QChar ch : s) {
    // Each member is replaced on its own by the whole of with, so neighbours are not merged and
    // the text can grow: "a,b,,c" with "; " for the comma gives "a; b; ; c".
    if (characterIsMember(set, ch.unicode())) out.append(with);
    else out.append(ch);
  }
  return out;
}

QString stringByStrippingCharactersFromSet(const QString& s, const uint8_t* set) {
  return stringByReplacingCharactersFromSet(s, set, emptyString());
}

QString stringByStrippingNonPrintableCharacters(const QString& s) {
  auto nonPrintable = [](char16_t c) {
    // These three lie inside the control range tested next, so they must be let through first.
    if (c == u'\t' || c == u'\n' || c == u'\r') return false;
    return c <= 0x001F || (c >= 0x007F && c <= 0x009F) || c == 0xFFFD;
  };
  bool any = false;
  for (QChar ch : s) any = any || nonPrintable(ch.unicode());
  if (!any) return s;
  QString out;
  for (QChar ch : s)
    if (!nonPrintable(ch.unicode())) out.append(ch);
  return out;
}

QString stringByUnifyingCRLF(const QString& s) {
  if (!s.contains(u'\r')) return s;
  QString out = s;
  // The pairs go first; replacing lone CR before them would turn one CR LF into two LF.
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  out.replace(u'\r', u'\n');
  return out;
}

QString stringByRotating13(const QString& s) {
  if (s.isEmpty()) return s;
  return rotated(s, 13);
}

QString stringByRotating(const QString& s, uint64_t shift) {
  // Reduced while still 64 bits wide, so the later cast to unsigned loses nothing: 27 becomes 1.
  shift %= 26;
  if (shift == 0 || s.isEmpty()) return s;
  return rotated(s, static_cast<unsigned>(shift));
}

QString reversedString(const QString& s) {
  if (s.isEmpty()) return s;
  const std::vector<uint64_t> bounds = graphemeBoundaries(s);
  QString out;
  out.reserve(s.size());
  // Neighbouring bounds enclose one cluster, copied in its own unit order. For "e", U+0301, "a"
  // the bounds are 0, 2, 3, so (2,3) is appended before (0,2) and the accent stays behind its
  // letter.
  for (size_t k = bounds.size() - 1; k > 0; --k)
    out.append(QStringView(s).mid(static_cast<qsizetype>(bounds[k - 1]),
                                  static_cast<qsizetype>(bounds[k] - bounds[k - 1])));
  return out;
}

QString stringByLowercasingFirstWord(const QString& s) {
  if (s.isEmpty()) return s;
  return fullLowercase(s.left(1)) + s.mid(1);
}

QString stringByUppercasingFirstWord(const QString& s) {
  if (s.isEmpty()) return s;
  // The full mapping may return more than one unit, as "ß" becomes "SS", so the result can be
  // longer than s.
  return fullUppercase(s.left(1)) + s.mid(1);
}

QString stringTrimmedToSentences(const QString& s, uint64_t count) {
  QStringList sentences;
  forEachSegment(s, true, [&](int32_t start, int32_t end, int32_t) {
    QString sentence = s.mid(start, end - start);
    // ICU leaves the spaces after a sentence in its segment; untrimmed they would add to the
    // joining space.
    trimWhiteSpaces(sentence);
    sentences.append(sentence);
    // Tested after the append, so a count of 0 still yields one sentence.
    return static_cast<uint64_t>(sentences.size()) < count;
  });
  if (sentences.isEmpty()) return QString();
  QString joined = sentences.join(u' ');
  trimWhiteSpaces(joined);
  return joined;
}

QStringList wikiLinkComponents(const QString& s) {
  if (!isMashedWord(s)) return {s};
  QStringList parts;
  qsizetype start = 0;
  for (qsizetype i = 1; i < s.size(); ++i) {
    if (s.at(i).category() == QChar::Letter_Uppercase) {
      parts.append(s.mid(start, i - start));
      start = i;
    }
  }
  // For "WikiLinkX" the loop cuts at 4 and 8, leaving one unit, which is dropped; "WikiLinkPage"
  // leaves "Page".
  if (s.size() - start >= 2) parts.append(s.mid(start));
  return parts;
}

QString reformattedMailing(const QString& s) {
  if (s.isEmpty()) return s;
  const uint8_t* white = whiteCharacterSetRep();
  const uint8_t* space = spaceCharacterSetRep();
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  std::vector<char16_t> out;
  out.reserve(n);
  // A next line that begins with one of these keeps its line break, so indented, listed and quoted
  // lines are not run together.
  auto isContinuation = [](char16_t c) {
    return c == u' ' || c == u'-' || c == u'/' || c == u'>' || c == u'}';
  };
  uint64_t i = 0;
  while (i < n) {
    // Line ends are tested before spaces, so a line end can't be swallowed by the space run below.
    if (isLineEndUnit(u[i])) {
      uint64_t ends = 0;
      while (i < n && isLineEndUnit(u[i])) {
        if (u[i] == u'\r' && i + 1 < n && u[i + 1] == u'\n') ++i;
        ++i;
        ++ends;
      }
      // Two or more line ends shrink to exactly one blank line. A single one at the end of the
      // text matches neither branch and is dropped.
      if (ends >= 2) {
        out.push_back(u'\n');
        out.push_back(u'\n');
      } else if (i < n) {
        if (isContinuation(u[i])) {
          // A single break becomes a space, or LF after ':' or '>', unless the output already ends
          // in white space. "a   b \nc" gives "a b c": the space before the break already parts b
          // from c.
          out.push_back(u'\n');
        } else if (!out.empty() && !characterIsMember(white, out.back())) {
          out.push_back(out.back() == u':' || out.back() == u'>' ? u'\n' : u' ');
        }
      }
    } else if (characterIsMember(space, u[i])) {
      while (i < n && characterIsMember(space, u[i])) ++i;
      out.push_back(u' ');
    } else {
      out.push_back(u[i++]);
    }
  }
  return stringOfUnits(out.data(), out.size());
}

QString reformattedStringByRemovingCharactersOfString(const QString& s, const QString& characters) {
  QString result = emptyString();
  const QStringList all = lines(s);
  bool written = false;
  for (qsizetype k = 0; k < all.size(); ++k) {
    QString line = all[k];
    // Runs before the trim, so removing '>' from "> a" leaves " a", which then trims to "a".
    if (!characters.isEmpty()) removeCharactersOfString(line, characters);
    trimWhiteSpaces(line);
    if (line.isEmpty()) {
      // Only the first blank line after written text adds a break; further ones find written
      // false.
      if (written) {
        // Read from the untouched line, since line has been trimmed to nothing. The feed is
        // doubled only when more lines follow: "one\n\ntwo" gives "one\n\ntwo", but "one\n\n"
        // gives "one\n".
        const QString feed = feedOfLine(all[k]);
        if (!feed.isEmpty()) {
          result.append(feed);
          if (k + 1 < all.size()) result.append(feed);
        }
      }
      written = false;
    } else {
      if (written) result.append(u' ');
      result.append(line);
      written = true;
    }
  }
  removeMultipleSpaces(result);
  return result;
}

void dump(const QString& s) {
  if (s.isEmpty()) return;
  auto shown = [](char16_t c) -> QChar {
    if (c <= 32 || c == 0x2028 || c == 0x2029 || c == 0xFFFC || c == 0xFEFF) return QChar(u'.');
    return QChar(c);
  };
  QString text;
  for (qsizetype line = 0; line < s.size(); line += 12) {
    QString hex, chars;
    // Runs over all 12 columns even in a short last row, filling the missing characters with
    // spaces.
    for (qsizetype k = line; k < line + 12; ++k) {
      if (k < s.size()) {
        hex += QString::asprintf("%04x ", s.at(k).unicode());
        chars += shown(s.at(k).unicode());
      } else {
        chars += u' ';
      }
    }
    text += hex + QStringLiteral(": ") + chars + u'\n';
  }
  logMessage(LogLevel::Plain, s.size() <= 12 ? text : u'\n' + text + u'\n');
}

void dumpAsArray(const QString& s) {
  if (s.isEmpty()) return;
  QString array = QStringLiteral("unichar string[] = {\n\t");
  for (qsizetype k = 0; k < s.size(); ++k) {
    const unsigned u = s.at(k).unicode();
    // The last unit is tested first, so a text of exactly 8 units closes the array instead of
    // opening another row.
    if (k + 1 == s.size()) array += QString::asprintf("0x%04x\n};\n", u);
    else if ((k + 1) % 8 == 0) array += QString::asprintf("0x%04x,\n\t", u);
    else array += QString::asprintf("0x%04x, ", u);
  }
  logMessage(LogLevel::Plain, u'\n' + s + QStringLiteral(":\n") + array);
}

}  // namespace orvix::text
