// Preparing wildcard patterns for the lookup of query terms, and the
// wildcard operations on strings.
//
// Before a wildcard term is looked up among the words of the index, it is
// mapped through the conversion table of the requested comparison
// (unicharTableForWildcardComparison(), prepareWildcardUsingUnicharTable()),
// compacted and classified (optimizeWildcard()), so that a prefix, suffix or
// infix pattern can be answered from its literal part alone; minWildcardLen()
// and maxWildcardLen() bound the length of the words it can match.
//
//   char16_t p[] = u"**abc";
//   Range literal;
//   int shape = optimizeWildcard(p, p + 5, &literal, 1);  // 3, p = "*abc", literal {1, 3}
//
// Pattern shapes (WildcardType):
//   0 literal text only            6 classes with several "*" or one inside
//   1 literal text with "?"        7 classes and one trailing "*"
//   2 literal prefix, then "*"     8 classes and one leading "*"
//   3 "*", then literal suffix     9 classes without "*"
//   4 "*", literal infix, "*"     10 unusable: empty, nothing literal, a
//   5 other patterns of "*", "?"      malformed class, or too few literals
//
// Thread-safety: the functions work on the caller's buffers and the read-only
// tables. The two thresholds are process-wide values (atomics), set on the
// main thread before searching.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "platform/types.h"
#include "text/character_tables.h"

namespace orvix::text {

// Comparison options: bit 0 case-insensitive, bit 1 diacritic-insensitive.
inline constexpr uint64_t WildcardCaseInsensitive = 1;
inline constexpr uint64_t WildcardDiacriticInsensitive = 2;

enum WildcardType : int {
  WildcardLiteral = 0,
  WildcardSingle = 1,
  WildcardPrefix = 2,
  WildcardSuffix = 3,
  WildcardInfix = 4,
  WildcardGeneral = 5,
  WildcardClassesGeneral = 6,
  WildcardClassesPrefix = 7,
  WildcardClassesSuffix = 8,
  WildcardClasses = 9,
  WildcardInvalid = 10,
};

// Null (no table), the upper table, the fold table or the upper fold table,
// chosen by the two low bits of options.
ConversionTable unicharTableForWildcardComparison(uint64_t options);
// True when text already mapped through b needs no mapping through a: the
// same table, lower within lower-folded, upper within upper-folded, or the
// fold table within either case-folded table. False when either is null.
bool isUnicharTableCoveredByTable(ConversionTable a, ConversionTable b);
// Replaces every unit of [first, last) by its table entry (nothing without a
// table).
void prepareWildcardUsingUnicharTable(char16_t* first, char16_t* last, ConversionTable table);
// Compacts the pattern in place (runs of "*" become one, "|" inside classes
// is dropped, classes without a real member are removed) and returns its
// shape. *range receives the part that the shape's comparison uses (for
// shapes 2, 3, 4, 7 and 8 without the stars at its ends). A pattern with "*"
// and fewer than minLiteral literal units is unusable.
int optimizeWildcard(char16_t* first, char16_t* last, Range* range, uint64_t minLiteral);
// Shortest length a pattern matches: the units other than "*", a class from
// "[" to its "]" (or to the end) counting one.
uint64_t minWildcardLen(const char16_t* first, const char16_t* last);
// The same, or NotFound (unbounded) when the pattern holds a "*".
uint64_t maxWildcardLen(const char16_t* first, const char16_t* last);

// The lowest similarity at which a fuzzy wildcard hit counts (0.75).
double minWildcardFuzzyAnalogy();
void setMinWildcardFuzzyAnalogy(double value);
// The lowest similarity at which a related wildcard hit counts (the
// single-precision 0.2 widened: 0.20000000298023224).
double minWildcardRelatedAnalogy();
void setMinWildcardRelatedAnalogy(double value);

// The words of a query text: a case-sensitive word enumerator in wildcard
// mode, words of at least one unit. *hyphenated (may be null) receives
// whether the words are joined by single "-" or are single letters joined by
// single ".". Nothing for the empty string.
std::optional<QStringList> wordsUsingWildcardSeparation(const QString& string, bool* hyphenated);
uint64_t numberOfWordsUsingWildcardSeparation(const QString& string);

// Whole-string pattern tests ("*" and "?"; the Unix forms also classes).
// False when the string or the pattern is empty; true for the pattern "*".
// The case-insensitive forms compare through the upper table.
bool isLikeWildcard(const QString& string, const QString& pattern);
bool isCaseInsensitiveLikeWildcard(const QString& string, const QString& pattern);
bool isLikeUnixWildcard(const QString& string, const QString& pattern);
bool isCaseInsensitiveLikeUnixWildcard(const QString& string, const QString& pattern);

// The shape of the string taken as a pattern (minimum one literal unit); 0
// for the empty string.
int wildcardType(const QString& string);
// minWildcardLen() of the string; 0 for the empty string.
uint64_t wildcardLength(const QString& string);
// "*" before, between and after all units: "abc" -> "*a*b*c*", "" -> "**".
QString stringByWildcardingAllCharacters(const QString& string);

}  // namespace orvix::text
