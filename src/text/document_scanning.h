// Small scanning helpers that the date, amount and path readers share: an
// ASCII-digit test, the leading integer, and the words and separator runs of
// a text. The general character-class and counting tests live in
// character_classes.h and character_count.h.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

namespace orvix::text::scanning {

bool isAsciiDigitString(const QString& s);      // not empty, ASCII digits only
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
