/*
 * Answers yes-or-no questions about strings, raw UTF-16 units and tags without keeping any state.
 * Missing or empty input is settled first, so the comparisons that follow work on usable text. The
 * suffix list is built on the single suffix test, and the anchor filter on the case-sensitive
 * search.
 */
#include "formats/link_predicates.h"

#include "text/substring_search.h"

#include <cstring>

namespace orvix::formats {

bool containsSubstring(const QString& string, const QString& needle) {
  return text::containsSubstring(string, needle, true);
}

bool containsSubstringNoCase(const QString& string, const QString& needle) {
  // An empty needle must be refused here, because QString::contains() finds an empty string in any
  // text.
  if (string.isEmpty() || needle.isEmpty() || needle.size() > string.size()) return false;
  return string.contains(needle, Qt::CaseInsensitive);
}

bool hasSuffixNoCase(const QString& string, const QString& suffix) {
  if (string.isNull() || suffix.isEmpty() || suffix.size() > string.size()) return false;
  return string.endsWith(suffix, Qt::CaseInsensitive);
}

bool fastHasSuffixNoCase(const char16_t* string, uint64_t length, const QString& suffix) {
  if (!string || suffix.isEmpty() || static_cast<uint64_t>(suffix.size()) > length) return false;
  // The size check above keeps this start from falling before the buffer.
  const QStringView tail(string + length - static_cast<uint64_t>(suffix.size()), suffix.size());
  return tail.compare(suffix, Qt::CaseInsensitive) == 0;
}

bool fastContainsSubstringNoCase(const char16_t* string, uint64_t length, const QString& needle) {
  if (!string || length == 0 || needle.isEmpty()) return false;
  return QStringView(string, static_cast<qsizetype>(length)).contains(needle, Qt::CaseInsensitive);
}

bool fastHasSuffixes(const char16_t* string, uint64_t length, const char* const* suffixes) {
  if (!string || length == 0 || !suffixes) return false;
  for (; *suffixes; ++suffixes)
    if (**suffixes && fastHasSuffixNoCase(string, length, QString::fromLatin1(*suffixes))) return true;
  return false;
}

bool ContainingHandler(const QString&, const QString& anchorText, const QString& needle) {
  if (needle.isNull() || anchorText.isEmpty()) return false;
  return containsSubstring(anchorText, needle);
}

uint64_t countNestedTag(const char16_t* u, uint64_t tagStart, uint64_t tagLength, uint64_t depth) {
  if (!u) return depth;
  if (tagLength >= 3 && u[tagStart + 1] != u'/' && u[tagStart + tagLength - 2] != u'/') return depth + 1;
  // Must stand before the subtraction, as an unsigned depth of 0 would wrap round. From depth 2,
  // "</b>" gives 1 and "<br/>" leaves 2.
  if (depth == 0) return 0;
  if (tagLength > 3 && u[tagStart + 1] == u'/') return depth - 1;
  return depth;
}

bool isNameOf(const char16_t* name, const char* upperName) {
  if (!name || !upperName) return false;
  for (size_t i = 0; upperName[i]; ++i) {
    const char16_t expected = static_cast<char16_t>(static_cast<unsigned char>(upperName[i]));
    const char16_t c = name[i];
    if (expected >= u'A' && expected <= u'Z') {
      // Clearing bit 0x20 turns "l" (0x6C) into "L" (0x4C). The name's end is not checked, so
      // "LINKS" also passes as "LINK".
      if ((c & ~char16_t(0x20)) != expected) return false;
    } else if (c != expected) {
      return false;
    }
  }
  return true;
}

}  // namespace orvix::formats
