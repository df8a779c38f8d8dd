/*
 * Reads numbers and words out of a QString in plain loops over its UTF-16 units, keeping no state
 * between calls. The word list is built on the component walk, which reports alternating runs of
 * word and separator units and leaves it to the handler what to keep.
 */
#include "text/document_scanning.h"

#include <limits>

#include "text/character_tables.h"
#include "text/string_units.h"

namespace orvix::text::scanning {

bool isAsciiDigitString(const QString& s) {
  if (s.isEmpty()) return false;
  for (QChar c : s)
    if (c.unicode() < u'0' || c.unicode() > u'9') return false;
  return true;
}

int64_t integerValue(const QString& s) {
  qsizetype i = 0;
  while (i < s.size() && isPlatformWhiteOrNewline(s.at(i).unicode())) ++i;
  bool negative = false;
  if (i < s.size() && (s.at(i) == u'+' || s.at(i) == u'-')) negative = s.at(i++) == u'-';
  int64_t value = 0;
  for (; i < s.size() && s.at(i).unicode() >= u'0' && s.at(i).unicode() <= u'9'; ++i) {
    const int digit = s.at(i).unicode() - u'0';
    // Tested before multiplying, so the signed product cannot overflow. After 922337203685477580 a
    // further 7 gives exactly the int64_t maximum, while an 8 saturates.
    if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) {
      value = std::numeric_limits<int64_t>::max();
      break;
    }
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

void enumerateComponents(const QString& s, const uint8_t* separators,
                         const std::function<void(uint64_t, uint64_t, bool)>& handler) {
  const uint64_t n = length(s);
  const char16_t* u = units(s);
  uint64_t start = 0;
  while (start < n) {
    const bool separator = characterIsMember(separators, u[start]);
    uint64_t end = start + 1;
    while (end < n && characterIsMember(separators, u[end]) == separator) ++end;
    handler(start, end - start, separator);
    start = end;
  }
}

QStringList componentsUsingSeparators(const QString& s, const uint8_t* separators, uint64_t minLength) {
  QStringList words;
  enumerateComponents(s, separators, [&](uint64_t start, uint64_t n, bool separator) {
    // A component has at least one unit, so "a,,b" split at commas gives "a" and "b" without an
    // empty word, even with minLength 0.
    if (!separator && n >= minLength) words.append(s.mid(static_cast<qsizetype>(start), static_cast<qsizetype>(n)));
  });
  return words;
}

}  // namespace orvix::text::scanning
