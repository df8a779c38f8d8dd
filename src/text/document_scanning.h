// Small scanning helpers that the date, amount and path readers share:
// digit and letter tests, leading integers, counts of one character and
// the words and separator runs of a text.
//
// These are the readers' own copies of helpers whose general forms belong
// to the character-class and word-separation code; they live in a nested
// namespace so that the two never collide.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace orvix::text::scanning {

bool containsDigitCharacter(const QString& s);  // a unit of digitCharacterSetRep()
bool containsAlphaCharacter(const QString& s);  // a unit of alphaCharacterSetRep()
bool isDigitString(const QString& s);           // not empty, ASCII digits only
bool isAlphaNumString(const QString& s);        // not empty, alphaNumCharacterSetRep() only
// Number of runs of ASCII digits ("12 34-5" -> 3).
uint64_t countNumbers(const QString& s);
uint64_t countCharacter(const QString& s, char16_t c);
// The leading integer: optional white space, one optional sign, ASCII
// digits; 0 when there are none. Saturates instead of overflowing.
int64_t integerValue(const QString& s);

// Calls handler for every word (isSeparator false) and every run of
// separators (true) of s, in order, with its start and length.
void enumerateComponents(const QString& s, const uint8_t* separators,
                         const std::function<void(uint64_t start, uint64_t length, bool isSeparator)>& handler);
// The words of s between units of separators, of at least minLength units.
QStringList componentsUsingSeparators(const QString& s, const uint8_t* separators, uint64_t minLength);

}  // namespace orvix::text::scanning
