/*
 * Splits text into lines and reads line ends, counting in UTF-16 units. One scan finds the line
 * ranges and passes them to a callback that returns true to stop; counting, listing and locating
 * lines are callbacks on that scan. A range includes its terminator, so the listed lines join back
 * into the original text.
 */
#include "text/string_lines.h"

#include "platform/assertions.h"
#include "text/string_units.h"

namespace orvix::text {

void enumerateLineRanges(const QString& s, const LineRangeHandler& handler) {
  if (!handler || s.isEmpty()) return;
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  uint64_t start = 0;
  for (uint64_t i = 0; i < n; ++i) {
    if (isLineEndUnit(u[i])) {
      // Takes CR LF as one terminator: "a\r\nb" gives ranges (0, 3) and (3, 1), with no empty line
      // between.
      if (u[i] == u'\r' && i + 1 < n && u[i + 1] == u'\n') ++i;
      if (handler(u, start, i + 1 - start)) return;
      start = i + 1;
    } else if (i + 1 == n) {
      // Text after the last terminator is a line too, but a final terminator opens no extra empty
      // line.
      handler(u, start, n - start);
    }
  }
}

uint64_t numberOfLines(const QString& s) {
  uint64_t count = 0;
  enumerateLineRanges(s, [&](const char16_t*, uint64_t, uint64_t) {
    ++count;
    return false;
  });
  return count;
}

QStringList lines(const QString& s) {
  QStringList result;
  enumerateLineRanges(s, [&](const char16_t* u, uint64_t location, uint64_t n) {
    result.append(stringOfUnits(u + location, n));
    return false;
  });
  return result;
}

uint64_t lineOfRange(const QString& s, Range range) {
  if (range.length == 0) return NotFound;
  uint64_t answer = NotFound;
  uint64_t counter = 0;
  enumerateLineRanges(s, [&](const char16_t*, uint64_t location, uint64_t n) {
    const bool overlap = location < range.end() && range.location < location + n;
    if (overlap && location <= range.location) {
      answer = counter;
      return true;
    }
    ++counter;
    return false;
  });
  return answer;
}

QString firstLine(const QString& s) {
  if (s.isNull()) return s;
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  for (uint64_t i = 0; i < n; ++i)
    if (isLineEndUnit(u[i])) return i == 0 ? emptyString() : s.left(static_cast<qsizetype>(i));
  return s;
}

uint64_t lengthOfFeedOfLine(const QString& s) {
  const char16_t* u = units(s);
  uint64_t n = length(s);
  uint64_t run = 0;
  // Counts units, not line breaks, so a trailing CR LF adds 2.
  while (n > 0 && isLineEndUnit(u[n - 1])) {
    --n;
    ++run;
  }
  return run;
}

QString feedOfLine(const QString& s) {
  const uint64_t run = lengthOfFeedOfLine(s);
  if (run == 0) return emptyString();
  return s.right(static_cast<qsizetype>(run));
}

bool hasFeedOfLine(const QString& s) { return !s.isEmpty() && isLineEndUnit(s.back().unicode()); }

void enumerateCharacters(const QString& s, const CharacterHandler& handler) {
  const bool block = static_cast<bool>(handler);
  ORVIX_ASSERT(block);
  bool stop = false;
  for (uint64_t i = 0; i < length(s); ++i) {
    // A surrogate pair arrives as two calls, one per unit.
    handler(QString(s.at(static_cast<qsizetype>(i))), i, &stop);
    if (stop) break;
  }
}

}  // namespace orvix::text
