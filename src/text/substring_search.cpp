/*
 * Finds substrings and list entries in text, and proposes a common name for a list of names.
 * Searches with QString targets go through Qt's search in the chosen case mode, while C-string
 * lists are matched unit by unit, after an optional mapping through a conversion table. The name
 * proposal builds on the list lookups: it splits names into words and keeps those found in every
 * name. Empty targets and empty search strings count as not found throughout.
 */
#include "text/substring_search.h"

#include <vector>

#include "text/string_cleaning.h"
#include "text/string_compare.h"
#include "text/string_units.h"

namespace orvix::text {
namespace {

Qt::CaseSensitivity sensitivity(bool caseSensitive) { return caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive; }

// The words of s split at the default word separators, without repeats
// ignoring case, in text order.
QStringList distinctWords(const QString& s) {
  const uint8_t* separators = defaultWordSeparators();
  QStringList words;
  qsizetype start = -1;
  // Runs one step past the last unit and treats the end as a separator, so a word that reaches the
  // end is closed too. The end test comes first and keeps s.at from reading there.
  for (qsizetype i = 0; i <= s.size(); ++i) {
    const bool separator = i == s.size() || characterIsMember(separators, s.at(i).unicode());
    if (!separator && start < 0) start = i;
    if (separator && start >= 0) {
      const QString word = s.mid(start, i - start);
      if (!containsStringNoCase(words, word)) words.append(word);
      start = -1;
    }
  }
  return words;
}

bool matchesCString(const char16_t* text, const char* c, uint64_t cLength) {
  for (uint64_t k = 0; k < cLength; ++k) {
    const auto byte = static_cast<unsigned char>(c[k]);
    // Bytes from 0x80 up match nothing, so only pure ASCII entries can be found.
    if (byte >= 0x80 || text[k] != byte) return false;
  }
  return true;
}

}  // namespace

Range findString(const QString& s, const QString& target, Range range, const FindStringOptions& options) {
  const bool caseSensitive = options.caseSensitive, forward = options.forward, wrap = options.wrap;
  if (target.isNull() || target.isEmpty() || s.isEmpty()) return RangeNotFound;
  const Qt::CaseSensitivity cs = sensitivity(caseSensitive);
  const auto n = s.size();
  const auto m = target.size();
  const auto begin = static_cast<qsizetype>(range.location);
  const auto end = static_cast<qsizetype>(range.end());
  auto found = [&](qsizetype at) { return Range{static_cast<uint64_t>(at), static_cast<uint64_t>(m)}; };
  if (forward) {
    // Starts behind the range, so repeating a search with the last match as range moves on to the
    // next one.
    qsizetype at = s.indexOf(target, end, cs);
    if (at >= 0) return found(at);
    if (wrap && end != 0) {
      at = s.indexOf(target, 0, cs);
      // A wrapped match must end at or before the range. In "ab ab" with range (3,2), "ab" is
      // found at 0; were the range (0,2) in "ab", nothing would be found. The first match from 0
      // ends earliest, so no later one could fit if it doesn't.
      if (at >= 0 && at + m <= begin) return found(at);
    }
  } else {
    // A match that ends at or before the range's location.
    if (begin - m >= 0) {
      // The last start that still lets the match end by begin. The guard matters because
      // lastIndexOf counts a negative position from the end of the text.
      const qsizetype at = s.lastIndexOf(target, begin - m, cs);
      if (at >= 0) return found(at);
    }
    if (wrap && end < n) {
      const qsizetype at = s.lastIndexOf(target, n - m, cs);
      // This is the last match in the text; if it starts before end, no match lies behind the
      // range.
      if (at >= end) return found(at);
    }
  }
  return RangeNotFound;
}

bool containsSubstring(const QString& s, const QString& target, bool caseSensitive) {
  if (s.isEmpty() || target.isEmpty() || target.size() > s.size()) return false;
  if (target.size() == s.size()) return s.compare(target, sensitivity(caseSensitive)) == 0;
  return s.contains(target, sensitivity(caseSensitive));
}

uint64_t countSubstring(const QString& s, const QString& target, bool caseSensitive) {
  if (s.isEmpty() || target.isEmpty()) return 0;
  uint64_t count = 0;
  const Qt::CaseSensitivity cs = sensitivity(caseSensitive);
  for (qsizetype at = s.indexOf(target, 0, cs); at >= 0; at = s.indexOf(target, at + target.size(), cs)) ++count;
  return count;
}

bool containsSubstrings(const QString& s, const QStringList& targets, bool caseSensitive) {
  for (const QString& target : targets)
    if (containsSubstring(s, target, caseSensitive)) return true;
  return false;
}

bool containsSubCStrings(const QString& s, const char* const* list, bool caseSensitive) {
  if (s.isEmpty()) return false;
  return fastContainsSubCStrings(units(s), length(s), list, caseSensitive ? nullptr : initLowerCharsTable());
}

bool fastContainsSubCStrings(const char16_t* text, uint64_t count, const char* const* list, ConversionTable table) {
  if (!text || count == 0 || !list) return false;
  std::vector<char16_t> mapped;
  if (table) {
    mapped.resize(count);
    // Only the text is mapped, not the list, so with the to-lower table the entries must be
    // written in lower case to match.
    for (uint64_t i = 0; i < count; ++i) mapped[i] = table[text[i]];
    // The text now points into mapped, which is why the vector is declared outside this block.
    text = mapped.data();
  }
  // The list ends at a null pointer, so callers must supply one.
  for (; *list; ++list) {
    const char* c = *list;
    const uint64_t cLength = std::char_traits<char>::length(c);
    if (cLength == 0 || cLength > count) continue;
    const auto first = static_cast<unsigned char>(c[0]);
    // Adding on the left avoids an unsigned subtraction; the first-unit test spares a call at most
    // positions.
    for (uint64_t i = 0; i + cLength <= count; ++i)
      if (text[i] == first && matchesCString(text + i, c, cLength)) return true;
  }
  return false;
}

bool containsString(const QStringList& list, const QString& s) { return indexOfStringEqualTo(list, s) != NotFound; }

bool containsStringNoCase(const QStringList& list, const QString& s) {
  return indexOfStringEqualToNoCase(list, s) != NotFound;
}

uint64_t indexOfStringEqualTo(const QStringList& list, const QString& s) {
  // An empty s is not found even when the list holds an empty string.
  if (s.isEmpty()) return NotFound;
  for (qsizetype i = 0; i < list.size(); ++i)
    if (list[i] == s) return static_cast<uint64_t>(i);
  return NotFound;
}

uint64_t indexOfStringEqualToNoCase(const QStringList& list, const QString& s) {
  if (s.isEmpty()) return NotFound;
  for (qsizetype i = 0; i < list.size(); ++i)
    if (list[i].size() == s.size() && list[i].compare(s, Qt::CaseInsensitive) == 0) return static_cast<uint64_t>(i);
  return NotFound;
}

QString proposedNameWithDefaultName(const QStringList& names, const QString& defaultName) {
  if (names.isEmpty()) return defaultName;
  const ConversionTable upper = initUpperCharsTable();
  QString prefix = names.first();
  QStringList common = distinctWords(prefix);
  // Narrows both candidates name by name: prefix to the shared beginning, common to the shared
  // words. Both keep the first name's spelling. With a single name the loop doesn't run and the
  // name itself goes on to the trimming.
  for (qsizetype k = 1; k < names.size(); ++k) {
    const QString& name = names[k];
    // Makes prefix no longer than name, so name.at(i) below stays in range.
    if (name.size() < prefix.size()) prefix.truncate(name.size());
    for (qsizetype i = 0; i < prefix.size(); ++i) {
      if (upper[prefix.at(i).unicode()] != upper[name.at(i).unicode()]) {
        prefix.truncate(i);
        break;
      }
    }
    const QStringList words = distinctWords(name);
    // Runs backwards, so removing an entry doesn't shift those still to be tested.
    for (qsizetype w = common.size(); w-- > 0;)
      if (!containsStringNoCase(words, common[w])) common.removeAt(w);
  }
  prefix = stringByTrimmingPrefixCharactersNotInRep(prefix, alphaNumCharacterSetRep());
  prefix = stringByTrimmingSuffixCharactersNotInRep(prefix, alphaCharacterSetRep());
  // "Report May" and "Report June" share "Report " and give "Report". "My trip Rome" and "Old trip
  // Rome" share no beginning, so the common words give "trip Rome". A prefix of two units or fewer
  // is passed over, and defaultName is used when no word is shared either.
  if (prefix.size() > 2) return prefix;
  if (!common.isEmpty()) return common.join(u' ');
  return defaultName;
}

}  // namespace orvix::text
