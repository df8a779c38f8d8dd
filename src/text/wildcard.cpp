/*
 * Prepares wildcard patterns for lookup, measures them, and tests whole strings against them. A
 * pattern is first mapped through the table chosen for the comparison, then compacted and
 * classified in place; the string tests map a private copy and go straight to the matcher.
 * Splitting text into words is left to FastWordEnumerator in wildcard mode. The only shared state
 * is the pair of atomic thresholds.
 */
#include "text/wildcard.h"

#include <atomic>
#include <vector>

#include "text/fast_word_enumerator.h"
#include "text/wildcard_match.h"

namespace orvix::text {
namespace {

std::atomic<double> gMinWildcardFuzzyAnalogy{0.75};
std::atomic<double> gMinWildcardRelatedAnalogy{static_cast<double>(0.2f)};

// The end of the class that opens at first (the unit after its "]", or last).
const char16_t* endOfClass(const char16_t* first, const char16_t* last) {
  // Starts behind the "[", so first must be below last; a class without "]" runs to the end.
  const char16_t* p = first + 1;
  while (p < last && *p != u']') ++p;
  return p < last ? p + 1 : last;
}

enum class Form { Plain, Unix };

// Copies string and pattern into one buffer, maps the pattern through table
// when given and runs the matcher.
bool patternTest(const QString& string, const QString& pattern, Form form, ConversionTable table) {
  if (string.isEmpty() || pattern.isEmpty()) return false;
  // Comes after the empty check, so "*" accepts only strings with at least one unit.
  if (pattern.size() == 1 && pattern.at(0) == u'*') return true;
  // Sized once for both texts, so the pointers below stay valid; the string's end is also the
  // pattern's start.
  std::vector<char16_t> units(static_cast<size_t>(string.size() + pattern.size()));
  char16_t* s = units.data();
  char16_t* se = s + string.size();
  char16_t* p = se;
  char16_t* pe = p + pattern.size();
  std::copy_n(reinterpret_cast<const char16_t*>(string.utf16()), string.size(), s);
  std::copy_n(reinterpret_cast<const char16_t*>(pattern.utf16()), pattern.size(), p);
  // Only the pattern is mapped here; the string copy stays as it is, and the matcher receives the
  // table as well.
  prepareWildcardUsingUnicharTable(p, pe, table);
  if (form == Form::Plain) return stringMatchesWildcardUsingUnicharTable(s, se, p, pe, table);
  return stringMatchesUnixWildcardUsingUnicharTable(s, se, p, pe, table);
}

}  // namespace

ConversionTable unicharTableForWildcardComparison(uint64_t options) {
  switch (options & 3) {
    case 1: return initUpperCharsTable();
    case 2: return initUmlautsCharsTable();
    case 3: return initUpperUmlautsCharsTable();
    default: return nullptr;
  }
}

bool isUnicharTableCoveredByTable(ConversionTable a, ConversionTable b) {
  // Stands before the equality test, so two null tables count as not covered.
  if (!a || !b) return false;
  if (a == b) return true;
  if (a == initLowerCharsTable()) return b == initLowerUmlautsCharsTable();
  if (a == initUpperCharsTable()) return b == initUpperUmlautsCharsTable();
  if (a == initUmlautsCharsTable()) return b == initLowerUmlautsCharsTable() || b == initUpperUmlautsCharsTable();
  return false;
}

void prepareWildcardUsingUnicharTable(char16_t* first, char16_t* last, ConversionTable table) {
  if (!table) return;
  // The unit itself is the index, "*", "?" and brackets included, so the table must map those to
  // themselves for the pattern to keep its structure.
  for (char16_t* p = first; p < last; ++p) *p = table[*p];
}

// One pass reads at r and writes at w. Every unit written has consumed at least one unit read, so
// w never overtakes r. Units behind the compacted length are leftovers. A malformed class returns
// before the range is set, so callers must check the shape before they use *range.
int optimizeWildcard(char16_t* first, char16_t* last, Range* range, uint64_t minLiteral) {
  auto setRange = [&](uint64_t location, uint64_t length) {
    if (range) *range = makeRange(location, length);
  };
  if (!first || first >= last) {
    setRange(0, 0);
    return WildcardInvalid;
  }
  uint64_t stars = 0, questions = 0, literals = 0, classes = 0;
  char16_t previous = 0;  // the unit written last ("]" after a class)
  char16_t* w = first;
  const char16_t* r = first;
  while (r < last) {
    const char16_t c = *r;
    if (c == u'*') {
      if (previous != u'*') {
        *w++ = u'*';
        ++stars;
      }
      previous = u'*';
      ++r;
    } else if (c == u'?') {
      *w++ = u'?';
      ++questions;
      previous = u'?';
      ++r;
    } else if (c == u']') {
      return WildcardInvalid;
    } else if (c == u'[') {
      char16_t* groupStart = w;
      *w++ = u'[';
      ++r;
      bool real = false;
      for (;;) {
        if (r == last) return WildcardInvalid;  // open class
        const char16_t x = *r;
        if (x == u']') break;
        if (x == u'[') return WildcardInvalid;
        // A "|" needs a unit after it; "[a|b]" becomes "[ab]".
        if (x == u'|') {
          if (r + 1 == last) return WildcardInvalid;
          ++r;
          continue;
        }
        *w++ = x;
        // "-" and "^" alone name no member, so "[^-]" is not a real class.
        if (x != u'-' && x != u'^') real = true;
        ++r;
      }
      ++r;  // the "]"
      if (real) {
        *w++ = u']';
        // A whole class counts as one literal, however many members it lists.
        ++literals;
        ++classes;
      } else {
        // Rewinding drops the class already copied: "a[^-]b" becomes "ab" and is classified as
        // plain literal text.
        w = groupStart;
      }
      previous = u']';
    } else {
      *w++ = c;
      ++literals;
      previous = c;
      ++r;
    }
  }
  const uint64_t n = static_cast<uint64_t>(w - first);
  setRange(0, n);
  if (literals == 0) return WildcardInvalid;
  // The minimum applies only with a star: for minLiteral 3, "ab*" is unusable but "ab" is not.
  if (stars > 0 && literals < minLiteral) return WildcardInvalid;
  const bool leading = first[0] == u'*';
  const bool trailing = first[n - 1] == u'*';
  // Classes take precedence over "?", so "a?[bc]*" has shape 7. The range is measured in written
  // units, brackets included: "[ab]c*" gives {0, 5}.
  if (classes > 0) {
    if (stars == 0) return WildcardClasses;
    if (stars > 1) return WildcardClassesGeneral;
    if (leading) {
      setRange(1, n - 1);
      return WildcardClassesSuffix;
    }
    if (trailing) {
      setRange(0, n - 1);
      return WildcardClassesPrefix;
    }
    return WildcardClassesGeneral;
  }
  if (stars == 0) return questions > 0 ? WildcardSingle : WildcardLiteral;
  if (questions > 0) return WildcardGeneral;
  // Neither classes nor "?" remain here, so with a star at each end the literals fill everything
  // between: "*abc*" gives {1, 3}.
  if (stars == 2) {
    if (leading && trailing) {
      setRange(1, literals);
      return WildcardInfix;
    }
    return WildcardGeneral;
  }
  if (stars == 1) {
    if (leading) {
      setRange(1, literals);
      return WildcardSuffix;
    }
    if (trailing) {
      setRange(0, literals);
      return WildcardPrefix;
    }
  }
  return WildcardGeneral;
}

uint64_t minWildcardLen(const char16_t* first, const char16_t* last) {
  uint64_t length = 0;
  for (const char16_t* p = first; p && p < last;) {
    if (*p == u'*') {
      ++p;
    } else if (*p == u'[') {
      ++length;
      // Skipping the whole class keeps a "*" among its members from being taken for a wildcard:
      // "a?[b*]*" has length 3.
      p = endOfClass(p, last);
    } else {
      ++length;
      ++p;
    }
  }
  return length;
}

uint64_t maxWildcardLen(const char16_t* first, const char16_t* last) {
  uint64_t length = 0;
  for (const char16_t* p = first; p && p < last;) {
    // Reached only outside classes, so "[*]" still has the bounded length 1.
    if (*p == u'*') return NotFound;
    if (*p == u'[') {
      ++length;
      p = endOfClass(p, last);
    } else {
      ++length;
      ++p;
    }
  }
  return length;
}

double minWildcardFuzzyAnalogy() { return gMinWildcardFuzzyAnalogy.load(std::memory_order_relaxed); }
void setMinWildcardFuzzyAnalogy(double value) { gMinWildcardFuzzyAnalogy.store(value, std::memory_order_relaxed); }
double minWildcardRelatedAnalogy() { return gMinWildcardRelatedAnalogy.load(std::memory_order_relaxed); }
void setMinWildcardRelatedAnalogy(double value) {
  gMinWildcardRelatedAnalogy.store(value, std::memory_order_relaxed);
}

std::optional<QStringList> wordsUsingWildcardSeparation(const QString& string, bool* hyphenated) {
  // Cleared first so that the caller reads a defined value even when no enumerator is created.
  if (hyphenated) *hyphenated = false;
  auto e = FastWordEnumerator::enumeratorWithString(string, false, true);
  if (!e) return std::nullopt;
  QStringList words;
  e->addWordsTo(&words, 1, hyphenated);
  return words;
}

uint64_t numberOfWordsUsingWildcardSeparation(const QString& string) {
  auto e = FastWordEnumerator::enumeratorWithString(string, false, true);
  // Without an enumerator the count is 0, where the word list above reports nullopt.
  return e ? e->numberOfWords() : 0;
}

bool isLikeWildcard(const QString& string, const QString& pattern) {
  return patternTest(string, pattern, Form::Plain, nullptr);
}
bool isCaseInsensitiveLikeWildcard(const QString& string, const QString& pattern) {
  return patternTest(string, pattern, Form::Plain, initUpperCharsTable());
}
bool isLikeUnixWildcard(const QString& string, const QString& pattern) {
  return patternTest(string, pattern, Form::Unix, nullptr);
}
bool isCaseInsensitiveLikeUnixWildcard(const QString& string, const QString& pattern) {
  return patternTest(string, pattern, Form::Unix, initUpperCharsTable());
}

int wildcardType(const QString& string) {
  // The classifier would call an empty pattern invalid (10), so the 0 has to be returned before
  // it.
  if (string.isEmpty()) return 0;
  // Classification rewrites its buffer, so it works on a copy.
  std::vector<char16_t> copy(reinterpret_cast<const char16_t*>(string.utf16()),
                             reinterpret_cast<const char16_t*>(string.utf16()) + string.size());
  Range range;
  return optimizeWildcard(copy.data(), copy.data() + copy.size(), &range, 1);
}

uint64_t wildcardLength(const QString& string) {
  const char16_t* p = reinterpret_cast<const char16_t*>(string.utf16());
  // Measures the text uncompacted: "[^]a" counts 2 here, though optimizeWildcard would reduce it
  // to "a".
  return minWildcardLen(p, p + string.size());
}

QString stringByWildcardingAllCharacters(const QString& string) {
  QString out;
  // n units and n + 1 stars: "abc" needs 7.
  out.reserve(string.size() * 2 + 1);
  out.append(u'*');
  for (QChar c : string) {
    out.append(c);
    out.append(u'*');
  }
  // The loop adds nothing for an empty string, so the second star comes from here.
  if (string.isEmpty()) out.append(u'*');
  return out;
}

}  // namespace orvix::text
