/*
 * Cuts configuration text into trimmed lines, then reads such a line by key and matches a value
 * against known words. configLines works in one pass over the UTF-16 units, configValueForKey
 * takes one line at a time, and the word lookups compare whole strings without regard to case.
 */
#include "text/config_lines.h"

#include "platform/types.h"
#include "text/character_tables.h"
#include "text/string_compare.h"
#include "text/string_units.h"

namespace orvix::text {
namespace {

bool equalsWord(const QString& s, const char16_t* word) {
  return isEqualToStringNoCase(s, QString::fromUtf16(word));
}

}  // namespace

QStringList configLines(const QString& s) {
  QStringList result;
  if (s.isEmpty()) return result;
  const uint8_t* white = whiteCharacterSetRep();
  const char16_t* u = units(s);
  const uint64_t n = length(s);
  uint64_t lineStart = 0;
  // The extra step at i == n closes a last line that has no line end; i < n keeps u[i] in range
  // there.
  for (uint64_t i = 0; i <= n; ++i) {
    if (i < n && !isLineEndUnit(u[i])) continue;
    uint64_t begin = lineStart, end = i;
    lineStart = i + 1;
    while (begin < end && characterIsMember(white, u[begin])) ++begin;
    if (begin == end || u[begin] == u'#') continue;
    while (end > begin && characterIsMember(white, u[end - 1])) --end;
    if (end - begin < 2) continue;
    result.append(stringOfUnits(u + begin, end - begin));
  }
  return result;
}

QString configValueForKey(const QString& line, const QString& key) {
  // A line no longer than the key has no room for a separator; this also keeps line.at(key.size())
  // in range.
  if (key.isEmpty() || key.size() >= line.size()) return QString();
  if (!equalUnitsIgnoringCase(units(line), length(key), units(key), length(key))) return QString();
  if (!characterIsMember(whiteCharacterSetRep(), line.at(key.size()).unicode())) return QString();
  const char16_t* u = units(line);
  uint64_t begin = length(key), end = length(line);
  while (begin < end && isPlatformWhiteOrNewline(u[begin])) ++begin;
  while (end > begin && isPlatformWhiteOrNewline(u[end - 1])) --end;
  if (begin == end) return QString();
  return stringOfUnits(u + begin, end - begin);
}

uint64_t typedValueForKeys(const QString& s, const QStringList& words) {
  for (qsizetype i = 0; i < words.size(); ++i) {
    // A null word ends the list early, so words after it are not compared.
    if (words[i].isNull()) break;
    if (isEqualToStringNoCase(s, words[i])) return static_cast<uint64_t>(i);
  }
  return NotFound;
}

bool hasBoolValue(const QString& s) {
  for (const char16_t* word : {u"on", u"no", u"yes", u"off", u"true", u"false"})
    if (equalsWord(s, word)) return true;
  return false;
}

}  // namespace orvix::text
