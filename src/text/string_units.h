// Small helpers shared by the string operations: raw access to a QString's
// UTF-16 units, the line-end units and the platform white-space class.
#pragma once

#include <QString>
#include <cstdint>
#include <vector>

namespace orvix::text {

inline const char16_t* units(const QString& s) {
  return reinterpret_cast<const char16_t*>(s.constData());
}
inline uint64_t length(const QString& s) { return static_cast<uint64_t>(s.size()); }
inline QString stringOfUnits(const char16_t* u, uint64_t n) {
  return QString(reinterpret_cast<const QChar*>(u), static_cast<qsizetype>(n));
}

// The empty string that is not nil.
inline QString emptyString() { return QString::fromLatin1("", 0); }

// The line ends of the string operations: U+0003, LF, FF, CR, U+2028,
// U+2029, U+FEFF and U+FFFC. U+000B and U+0085 are not line ends here.
inline bool isLineEndUnit(char16_t c) {
  switch (c) {
    case 0x0003: case 0x000A: case 0x000C: case 0x000D:
    case 0x2028: case 0x2029: case 0xFEFF: case 0xFFFC:
      return true;
    default:
      return false;
  }
}

// The platform's white-space-and-newline class: space separators (Zs), line
// and paragraph separators, U+0009..U+000D and U+0085.
bool isPlatformWhiteOrNewline(char16_t c);
// The platform's newline class: U+000A..U+000D, U+0085, U+2028, U+2029.
inline bool isPlatformNewline(char16_t c) {
  return (c >= 0x000A && c <= 0x000D) || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

// Case-insensitive equality of two unit runs by full Unicode case folding.
bool equalUnitsIgnoringCase(const char16_t* a, uint64_t aLength, const char16_t* b, uint64_t bLength);

}  // namespace orvix::text

namespace orvix::text {

// Full Unicode case mappings with the root locale (no locale rules).
QString fullLowercase(const QString& s);
QString fullUppercase(const QString& s);
QString fullTitlecase(const QString& s);  // word starts to title case, the rest lower

// Grapheme-cluster (composed character sequence) boundaries of s, 0 and the
// length included.
std::vector<uint64_t> graphemeBoundaries(const QString& s);

}  // namespace orvix::text
