/*
 * Counts and finds single units through one shared scan, which hands each match to a callback that
 * can stop it: counting runs to the end, finding stops at the first match. The test for several
 * punctuation characters makes its own pass and clears one bit for each wanted character it meets.
 */
#include "text/character_count.h"

#include "platform/types.h"
#include "text/character_tables.h"

namespace orvix::text {
namespace {

// Calls visit(position) for each unit at or after start that matches
// character, until visit answers true.
template <typename Visit>
void scan(const QString& string, char16_t character, uint64_t start, bool caseInsensitive, Visit visit) {
  const uint64_t length = static_cast<uint64_t>(string.size());
  if (start >= length) return;
  const char16_t* units = reinterpret_cast<const char16_t*>(string.utf16());
  ConversionTable upper = initUpperCharsTable();
  // For "a" the tables give "A" and "a", so it has case; for "-" both give "-", so it takes the
  // exact branch below even when case is ignored.
  const bool hasCase = upper[character] != initLowerCharsTable()[character];
  if (caseInsensitive && hasCase) {
    const char16_t wanted = upper[character];
    for (uint64_t i = start; i < length; ++i) {
      if (upper[units[i]] == wanted && visit(i)) return;
    }
    return;
  }
  for (uint64_t i = start; i < length; ++i) {
    if (units[i] == character && visit(i)) return;
  }
}

// These values must stay equal to the Contains constants that callers combine into a mask.
uint64_t maskBit(char16_t c) {
  switch (c) {
    case u'.': return 0x01;
    case u'@': return 0x02;
    case u'/': return 0x04;
    case u'?': return 0x08;
    case u';': return 0x10;
    case u'_': return 0x20;
    case u'*': return 0x40;
    case u'$': return 0x80;
    default: return 0;
  }
}

}  // namespace

uint64_t countCharacter(const QString& string, char16_t character, uint64_t start, bool caseInsensitive) {
  uint64_t count = 0;
  scan(string, character, start, caseInsensitive, [&](uint64_t) {
    ++count;
    return false;
  });
  return count;
}

uint64_t findCharacter(const QString& string, char16_t character, uint64_t start, bool caseInsensitive) {
  uint64_t found = NotFound;
  scan(string, character, start, caseInsensitive, [&](uint64_t position) {
    found = position;
    return true;
  });
  return found;
}

bool containsCharacter(const QString& string, char16_t character) {
  return findCharacter(string, character, 0, false) != NotFound;
}

bool containsCharacters(const QString& string, uint64_t mask) {
  if (mask == 0 || string.isEmpty()) return false;
  uint64_t remaining = mask;
  for (QChar c : string) {
    // With mask 0x03, "@" leaves 0x01 and a later "." leaves 0, which ends the pass. No unit
    // clears a bit above 0x80, so such a mask stays false.
    remaining &= ~maskBit(c.unicode());
    if (remaining == 0) return true;
  }
  return false;
}

}  // namespace orvix::text
