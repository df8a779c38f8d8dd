/*
 * Answers questions about what a string holds: whether it contains, counts or consists of units
 * from a character set, whether a case table would change it, which numbers are in it and whether
 * it reads as a time. The QString functions reduce to a unit pointer and a length, and most set
 * questions pass through the helpers any, count and all to three loops over raw buffers. The
 * number functions scan for ASCII digits, with containsNumber borrowing the exact search from the
 * buffer comparisons. The time check is the one part with shared mutable state, a set of ICU
 * formatters used under a mutex.
 */
#include "text/character_classes.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/types.h"
#include "text/buffer_compare.h"
#include "text/character_tables.h"
#include "text/surrogate_pairs.h"

namespace orvix::text {
namespace {

// The pointer is borrowed from the string, so it must not outlive it or be kept across a change to
// it.
const char16_t* unitsOf(const QString& string) { return reinterpret_cast<const char16_t*>(string.utf16()); }
uint64_t lengthOf(const QString& string) { return static_cast<uint64_t>(string.size()); }

bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool any(const QString& s, const uint8_t* set) { return set && characterPartOfSet(unitsOf(s), lengthOf(s), set); }
uint64_t count(const QString& s, const uint8_t* set) {
  return set ? countCharactersPartOfSet(unitsOf(s), lengthOf(s), set) : 0;
}
// A null set is passed on unchecked because charactersPartOfSet handles it after the empty case,
// so an empty string still gets emptyAnswer.
bool all(const QString& s, const uint8_t* set, bool emptyAnswer) {
  return charactersPartOfSet(unitsOf(s), lengthOf(s), set, emptyAnswer);
}

// Compares each unit with its own mapping and stops at the first that differs. An empty string
// passes.
bool everyUnitUnchangedBy(const QString& s, ConversionTable table) {
  for (QChar c : s) {
    if (table[c.unicode()] != c.unicode()) return false;
  }
  return true;
}

// The four time formats in the default locale, built on first use.
struct TimeFormats {
  std::mutex lock;  // ICU formatters are not safe for concurrent parsing
  std::vector<std::unique_ptr<icu::SimpleDateFormat>> formats;
  TimeFormats() {
    for (const char* pattern : {"HH:mm:ss", "HH:mm", "hh:mm:ss a", "hh:mm a"}) {
      UErrorCode status = U_ZERO_ERROR;
      auto format = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString(pattern, -1, US_INV),
                                                            icu::Locale::getDefault(), status);
      // A pattern that ICU cannot set up is left out, so the list may hold fewer than four formats
      // and isTime works with the rest.
      if (U_FAILURE(status)) continue;
      // Strict parsing makes out-of-range fields an error instead of rolling them over, so 25:00
      // is not taken as one o'clock the next day.
      format->setLenient(false);
      formats.push_back(std::move(format));
    }
  }
};

TimeFormats& timeFormats() {
  // Built once, on the first call, and the language makes that safe across threads. The default
  // locale is read at that moment, so a later change of it has no effect here.
  static TimeFormats formats;
  return formats;
}

}  // namespace

bool characterPartOfSet(const char16_t* units, uint64_t count, const uint8_t* set) {
  if (!units || !set) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (characterIsMember(set, units[i])) return true;
  }
  return false;
}

uint64_t countCharactersPartOfSet(const char16_t* units, uint64_t count, const uint8_t* set) {
  if (!units || !set) return 0;
  uint64_t n = 0;
  for (uint64_t i = 0; i < count; ++i) n += characterIsMember(set, units[i]);
  return n;
}

bool charactersPartOfSet(const char16_t* units, uint64_t count, const uint8_t* set, bool emptyAnswer) {
  // The empty test precedes the set test, so emptyAnswer wins even when there is no set. A null
  // buffer is treated as empty whatever its count.
  if (count == 0 || !units) return emptyAnswer;
  if (!set) return false;
  for (uint64_t i = 0; i < count; ++i) {
    if (!characterIsMember(set, units[i])) return false;
  }
  return true;
}

bool containsCharacterPartOfCharacterSetRep(const QString& string, const uint8_t* set) { return any(string, set); }
bool containsAlphaNumCharacter(const QString& string) {
  if (any(string, alphaNumCharacterSetRep())) return true;
  // A letter or number beyond the BMP (𠮷, 𝒜) counts too.
  const char16_t* u = unitsOf(string);
  // Only a high surrogate starts a check, so a pair is examined once, from its first unit; the
  // length goes along with the index to bound the look at what follows.
  for (uint64_t i = 0; i < lengthOf(string); ++i)
    if (u[i] >= 0xD800 && u[i] <= 0xDBFF && isSupplementaryWordUnit(u, i, lengthOf(string))) return true;
  return false;
}
bool containsAlphaCharacter(const QString& string) { return any(string, alphaCharacterSetRep()); }
bool containsWhiteCharacter(const QString& string) { return any(string, whiteCharacterSetRep()); }
bool containsDigitCharacter(const QString& string) { return any(string, digitCharacterSetRep()); }

uint64_t countCharactersPartOfCharacterSetRep(const QString& string, const uint8_t* set) {
  return count(string, set);
}
uint64_t countAlphaNumCharacters(const QString& string) { return count(string, alphaNumCharacterSetRep()); }
uint64_t countAlphaCharacters(const QString& string) { return count(string, alphaCharacterSetRep()); }
uint64_t countWhiteCharacters(const QString& string) { return count(string, whiteCharacterSetRep()); }
uint64_t countDigitCharacters(const QString& string) { return count(string, digitCharacterSetRep()); }

// The last argument is the answer for an empty string: blank tests accept it, while the digit and
// letter tests below require at least one unit.
bool isSpaceString(const QString& string) { return all(string, spaceCharacterSetRep(), true); }
bool isWhiteString(const QString& string) { return all(string, whiteCharacterSetRep(), true); }
bool isDigitString(const QString& string) { return all(string, digitCharacterSetRep(), false); }
bool isAlphaString(const QString& string) { return all(string, alphaCharacterSetRep(), false); }
bool isAlphaNumString(const QString& string) { return all(string, alphaNumCharacterSetRep(), false); }

bool containsCJKCharacter(const QString& string) {
  for (QChar ch : string) {
    const char16_t c = ch.unicode();
    if ((c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
        (c >= 0xA700 && c <= 0xEBEF)) {
      return true;
    }
  }
  return false;
}

uint64_t countPrefixDigitCharacters(const QString& string) {
  const uint8_t* digits = digitCharacterSetRep();
  uint64_t n = 0;
  while (n < lengthOf(string) && characterIsMember(digits, unitsOf(string)[n])) ++n;
  return n;
}

uint64_t countSuffixDigitCharacters(const QString& string) {
  const uint8_t* digits = digitCharacterSetRep();
  const char16_t* u = unitsOf(string);
  // Walks back from the end with i one past the unit being tested, so i > 0 keeps the index in
  // range. "a123" stops at i = 1 and gives 4 - 1 = 3.
  uint64_t i = lengthOf(string);
  while (i > 0 && characterIsMember(digits, u[i - 1])) --i;
  return lengthOf(string) - i;
}

uint64_t countPrefixCharacter(const QString& string, char16_t character) {
  uint64_t n = 0;
  while (n < lengthOf(string) && unitsOf(string)[n] == character) ++n;
  return n;
}

uint64_t countPrefixSpacesAndTabs(const QString& string) {
  uint64_t n = 0;
  while (n < lengthOf(string) && (unitsOf(string)[n] == u' ' || unitsOf(string)[n] == u'\t')) ++n;
  return n;
}

uint64_t countPrefixSpacesAndDecodedTabs(const QString& string, uint64_t tabWidth) {
  // A width of 0 would divide by zero in the remainder below; as 1, a tab counts as one column.
  if (tabWidth == 0) tabWidth = 1;
  uint64_t column = 0;
  for (QChar c : string) {
    if (c == u' ') {
      ++column;
    } else if (c == u'\t') {
      // Advances to the next tab stop, not by a fixed width: with width 4, a space and then a tab
      // go from column 1 to 4, and a tab at column 4 goes to 8.
      column += tabWidth - column % tabWidth;
    } else {
      break;
    }
  }
  return column;
}

bool isAsciiString(const QString& string) {
  for (QChar c : string) {
    if (c.unicode() > 0x7F) return false;
  }
  return true;
}

bool isUmlautedString(const QString& string) {
  // True when the table would change at least one unit.
  return !string.isEmpty() && !everyUnitUnchangedBy(string, initUmlautsCharsTable());
}
// A string whose units both tables leave alone, the empty one included, passes this test and the
// upper-case one.
bool isLowerCaseString(const QString& string) { return everyUnitUnchangedBy(string, initLowerCharsTable()); }
bool isUpperCaseString(const QString& string) { return everyUnitUnchangedBy(string, initUpperCharsTable()); }

int64_t integerValueOfNumbers(const QString& string) {
  uint64_t value = 0;
  for (QChar c : string) {
    // Non-digits are skipped without ending the number, so "a1b23" gives 123, and a minus sign is
    // ignored. The sum is unsigned, so too many digits wrap around instead of causing signed
    // overflow.
    if (isAsciiDigit(c.unicode())) value = value * 10 + (c.unicode() - u'0');
  }
  return static_cast<int64_t>(value);
}

int64_t integerValueOfLastNumber(const QString& string) {
  uint64_t value = 0;
  bool previousDigit = false;
  for (QChar c : string) {
    const bool digit = isAsciiDigit(c.unicode());
    // A digit after a non-digit starts afresh, so the value left at the end is that of the last
    // run: "a12b3" gives 3 and "12b" still gives 12.
    if (digit) value = (previousDigit ? value * 10 : 0) + (c.unicode() - u'0');
    previousDigit = digit;
  }
  return static_cast<int64_t>(value);
}

uint64_t countNumbers(const QString& string) {
  uint64_t runs = 0;
  bool previousDigit = false;
  for (QChar c : string) {
    const bool digit = isAsciiDigit(c.unicode());
    // Counts a run at its first digit only, so "a12b3" gives 2.
    if (digit && !previousDigit) ++runs;
    previousDigit = digit;
  }
  return runs;
}

bool containsNumber(const QString& string, const QString& number) {
  const uint64_t length = lengthOf(string);
  const uint64_t m = lengthOf(number);
  if (m == 0 || m > length) return false;
  const char16_t* u = unitsOf(string);
  uint64_t position = 0;
  while (position < length) {
    const char16_t* hit = fastContainsUnichars(u + position, length - position, unitsOf(number), m);
    if (!hit) return false;
    const uint64_t p = static_cast<uint64_t>(hit - u);
    const bool digitBefore = p > 0 && isAsciiDigit(u[p - 1]);
    // The hit counts only if no digit touches it on either side. The end test comes first so that
    // u[p + m] is not read past the string.
    if (!digitBefore && (p + m == length || !isAsciiDigit(u[p + m]))) return true;
    // For an all-digit number, skipping the whole hit loses nothing, since a match starting inside
    // it would have a digit before it. In "x112 12" the search for "12" rejects the hit at 2,
    // resumes at 4 and accepts the one at 5.
    position = p + m;
  }
  return false;
}

bool containsNumberWithNDigits(const QString& string, uint64_t n, int64_t* number) {
  if (number) *number = 0;
  if (n < 1 || lengthOf(string) < n) return false;
  uint64_t value = 0;
  uint64_t run = 0;
  for (QChar c : string) {
    if (!isAsciiDigit(c.unicode())) {
      // A non-digit ends the run, so digits on its two sides are never joined.
      value = run = 0;
      continue;
    }
    value = value * 10 + (c.unicode() - u'0');
    // Answers as soon as a run reaches n digits, without looking at what follows: "12345" with n =
    // 4 gives 1234.
    if (++run == n) {
      if (number) *number = static_cast<int64_t>(value);
      return true;
    }
  }
  // On failure number receives the digits that end the string, or 0 if it ends in something else:
  // "ab12" with n = 3 returns false and stores 12.
  if (number) *number = static_cast<int64_t>(value);
  return false;
}

bool isTime(const QString& string) {
  // Every pattern contains a colon, so text without one is turned away before the formatters are
  // built or the lock is taken.
  if (!string.contains(u':')) return false;
  TimeFormats& formats = timeFormats();
  const icu::UnicodeString text(reinterpret_cast<const UChar*>(string.utf16()), static_cast<int32_t>(string.size()));
  std::lock_guard<std::mutex> guard(formats.lock);
  for (const auto& format : formats.formats) {
    // A fresh position for each format, because a parse moves the index and may set the error
    // index.
    icu::ParsePosition position(0);
    format->parse(text, position);
    // The format must use up the whole text: "HH:mm" would accept the start of "12:30 x", but its
    // index stops short of the end.
    if (position.getErrorIndex() < 0 && position.getIndex() == text.length()) return true;
  }
  return false;
}

}  // namespace orvix::text
