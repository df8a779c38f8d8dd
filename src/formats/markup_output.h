// Small helpers shared by the page rewriters (src/formats/html_tools) and
// the hit highlighting: copying units of the scanner's buffer into an output
// string, ASCII name comparison and case-insensitive containment over a
// tag's units.
#pragma once

#include "formats/markup_scanner.h"
#include "platform/types.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <cstring>

namespace orvix::formats::detail {

inline void appendUnits(QString& out, const char16_t* u, uint64_t start, uint64_t length) {
  if (length) out.append(QStringView(u + start, qsizetype(length)));
}

// The units [start, start + length) equal the ASCII name ignoring ASCII case.
inline bool equalsAsciiNoCase(const char16_t* u, uint64_t start, uint64_t length, const char* name, size_t n) {
  if (length != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char16_t a = u[start + i];
    char16_t b = char16_t(static_cast<unsigned char>(name[i]));
    if (a >= u'A' && a <= u'Z') a = char16_t(a + 32);
    if (b >= u'A' && b <= u'Z') b = char16_t(b + 32);
    if (a != b) return false;
  }
  return true;
}
template <size_t N>
inline bool equalsAsciiNoCase(const char16_t* u, uint64_t start, uint64_t length, const char (&name)[N]) {
  return equalsAsciiNoCase(u, start, length, name, N - 1);
}

// The units begin with the ASCII prefix ignoring ASCII case.
template <size_t N>
inline bool hasAsciiPrefixNoCase(const char16_t* u, uint64_t start, uint64_t length, const char (&prefix)[N]) {
  return length >= N - 1 && equalsAsciiNoCase(u, start, N - 1, prefix, N - 1);
}

// The units contain the lower-case ASCII needle ignoring ASCII case.
inline bool containsAsciiNoCase(const char16_t* u, uint64_t start, uint64_t length, const char* needle) {
  const size_t n = std::strlen(needle);
  if (n == 0 || length < n) return false;
  for (uint64_t i = start; i + n <= start + length; ++i) {
    size_t k = 0;
    for (; k < n; ++k) {
      char16_t a = u[i + k];
      if (a >= u'A' && a <= u'Z') a = char16_t(a + 32);
      if (a != char16_t(static_cast<unsigned char>(needle[k]))) break;
    }
    if (k == n) return true;
  }
  return false;
}
inline bool containsAsciiNoCase(QStringView s, const char* needle) {
  return containsAsciiNoCase(reinterpret_cast<const char16_t*>(s.utf16()), 0, uint64_t(s.size()), needle);
}

template <size_t N>
inline bool nameEquals(const char16_t* u, uint64_t nameStart, uint64_t nameLength, const char (&upperName)[N]) {
  return equalsAsciiNoCase(u, nameStart, nameLength, upperName, N - 1);
}

// A start tag: at least 3 units, no "/" after "<" and none before ">".
inline bool isOpenTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  return tagLength >= 3 && u[tagStart + 1] != u'/' && u[tagStart + tagLength - 2] != u'/';
}
// At least 3 units and no "/" after "<" (the "/>" form included).
inline bool isStartOrEmptyTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  return tagLength >= 3 && u[tagStart + 1] != u'/';
}
inline bool hasEmptyForm(const char16_t* u, uint64_t tagStart, uint64_t tagLength) {
  return tagLength >= 3 && u[tagStart + tagLength - 2] == u'/';
}

}  // namespace orvix::formats::detail
