/*
 * Judges whether text looks like real words, and splits camel-case words and keyword lists. The
 * junk test counts word units and word runs in one pass and decides from their ratio. The two
 * camel-case functions share one entry check but then differ: the yes/no test accepts only a
 * strict pattern, while the splitter also lets digits through.
 */
#include "text/junk_text.h"

#include "text/character_tables.h"
#include "text/string_units.h"
#include "text/surrogate_pairs.h"

namespace orvix::text {
namespace {

bool isJunkCJKUnit(char16_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xD840 && c <= 0xD8BF);  // the first unit of an ideograph beyond the BMP
}

// Letters and digits only, at least 3 units, an upper-case first unit.
bool isMashedCandidate(const QString& s) {
  if (s.size() < 3) return false;
  const uint8_t* word = alphaNumCharacterSetRep();
  for (QChar ch : s)
    if (!characterIsMember(word, ch.unicode())) return false;
  return characterIsMember(upperCharacterSetRep(), s.front().unicode());
}

}  // namespace

bool isJunkString(const QString& s) {
  if (s.isEmpty()) return false;
  const uint8_t* word = alphaNumCharacterSetRep();
  uint64_t w = 0, r = 0;
  bool cjk = false, previousWord = false;
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  for (uint64_t i = 0; i < n; ++i) {
    const char16_t c = u[i];
    // Both units of a letter or number beyond the BMP are word units.
    const bool inWord =
        characterIsMember(word, c) || ((c & 0xF800) == 0xD800 && isSupplementaryWordUnit(u, i, n));
    if (inWord) {
      ++w;
      // A run is counted at its first unit, where the unit before was not part of a word.
      if (!previousWord) ++r;
    }
    previousWord = inWord;
    cjk = cjk || isJunkCJKUnit(c);
  }
  const uint64_t others = length(s) - w;
  // Leaving here when r is 0 also keeps the division below from dividing by zero. "the cat" has w
  // = 6, r = 2 and one other unit; 6 / 2 = 3.0 is not below the limit, so it passes.
  if (r == 0 || w <= others) return true;
  return static_cast<double>(w) / static_cast<double>(r) < (cjk ? 2.5 : 3.0);
}

bool isMashedWord(const QString& s) {
  if (!isMashedCandidate(s)) return false;
  const uint8_t* lower = lowerCharacterSetRep();
  const uint8_t* upper = upperCharacterSetRep();
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  uint64_t j = 1;
  while (j < n && characterIsMember(lower, u[j])) ++j;
  // j + 1 == n turns "FooB" away and keeps u[j + 1] below inside the text. A digit also stops the
  // lower-case run, so "Foo2Bar" fails here although mashedWordComponents splits it.
  if (j == n || j == 1 || !characterIsMember(upper, u[j]) || j + 1 == n) return false;
  return characterIsMember(lower, u[j + 1]);
}

QStringList mashedWordComponents(const QString& s) {
  if (!isMashedCandidate(s)) return {};
  const uint8_t* lower = lowerCharacterSetRep();
  const uint8_t* upper = upperCharacterSetRep();
  QStringList parts;
  parts.reserve(s.size() / 6);
  qsizetype partStart = 0;
  bool lowerSeen = false;
  for (qsizetype i = 1; i < s.size(); ++i) {
    const char16_t c = s.at(i).unicode();
    if (characterIsMember(upper, c)) {
      // A capital starts a new part only after a lower-case unit, so a run of capitals stays
      // together. Digits leave the flag as it is.
      if (lowerSeen) {
        parts.append(s.mid(partStart, i - partStart));
        partStart = i;
      }
      lowerSeen = false;
    } else if (characterIsMember(lower, c)) {
      lowerSeen = true;
    }
  }
  parts.append(s.mid(partStart));
  return parts;
}

std::vector<uint8_t> keywordSeparatorCharacterSet() {
  std::vector<uint8_t> set(CharacterSetRepSize, 0);
  addCharacterToSetRep(set.data(), u',');
  addCharacterToSetRep(set.data(), u';');
  return set;
}

QStringList keywordComponents(const QString& s) {
  QStringList parts;
  qsizetype start = 0;
  // The extra round at i == size closes the last part: "a,,b" gives "a", "" and "b", and an empty
  // text gives one empty part.
  for (qsizetype i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s.at(i) == u',' || s.at(i) == u';') {
      parts.append(s.mid(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace orvix::text
