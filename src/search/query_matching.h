// Evaluating a query tree over a plain text: yes/no matching, the test
// whether any positive term occurs, and the collection of occurrences for
// highlighting and snippets.
//
// Parts are combined from left to right by their own operators. A part whose
// successor has a proximity operator (NEAR, BEFORE, AFTER, NEXT) and a
// non-zero distance forms a pair with it: the successor must occur in a
// window around each occurrence of the part, counted in word beginnings
// (leftwards) and word ends (rightwards). 'a NEAR b' asks for b within the 10
// words before a through the 10 words after it; a phrase partner of k words
// widens the distance by k - 1.
//
//   QueryTerms q = QueryTerms::queryTermsWithWildcard(u"tempor NEAR labore"_s);
//   matchesStringUsingComparison(q, QueryTerms::testString(), 1);   // true
//
// Occurrences are primary (the query's own terms) or partners found in the
// window of another occurrence. Thread-safety: pure over the tree and one
// enumerator per call.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "platform/types.h"
#include "search/query_terms.h"
#include "text/fast_word_enumerator.h"

namespace orvix::search {

using text::FastWordEnumerator;

struct Occurrence {
  const QueryTerms* node = nullptr;  // the node that matched (leaf or group)
  bool primary = true;
};
// Keyed by (location, length): recording a range again replaces it.
using OccurrenceMap = std::map<std::pair<uint64_t, uint64_t>, Occurrence>;

// Called per occurrence handed over: (enumerator, node, location, length,
// primary).
using OccurrenceHandler = std::function<void(const FastWordEnumerator& e, const QueryTerms* node, uint64_t location,
                                             uint64_t length, bool primary)>;

// How enumerateOccurrences finds the leaves and what it records.
struct OccurrenceSearch {
  LeafMatch match;                       // how the leaves are found in the text
  OccurrenceMap* occurrences = nullptr;  // receives every occurrence; null: answer as soon as the value is settled
  bool primary = true;                   // record occurrences as the query's own terms, else as partners
};

// The evaluator over [location, location + length): node alone, or node as
// the first operand of a proximity pair with partner. With occurrences,
// every occurrence is collected; without, it returns as soon as the value is
// settled.
bool enumerateOccurrences(const FastWordEnumerator& e, const QueryTerms& node, const QueryTerms* partner,
                          uint64_t location, uint64_t length, const OccurrenceSearch& search);
// Some non-negated leaf of node occurs anywhere in the text.
bool containsQueryTerm(const FastWordEnumerator& e, const QueryTerms& node, const LeafMatch& match);
// Hands the occurrences to handler in order of location, skipping each one
// that starts before the end of the one examined before it.
void callHandlerWithOccurrences(const OccurrenceMap& occurrences, const FastWordEnumerator& e,
                                const OccurrenceHandler& handler);

// The pair of a single word `node` and its proximity partner, judged only
// for the occurrences of node that start in [from, to) of the text and whose
// proximity window ends inside the text on the sides it extends to. True
// when one of them is accepted: the pair then holds in any longer text that
// contains this one between word boundaries, since such an occurrence has
// the same window there. False says nothing about a longer text.
bool pairHoldsInsideString(const QueryTerms& node, const QueryTerms& partner, const QString& text, uint64_t from,
                           uint64_t to, uint64_t comparison);

// The query's operations over a text. The caseSensitive forms search in
// plain mode with the tree's related strings; the comparison forms in
// wildcard mode with the given comparison bits. False for an empty text.
bool matchesString(const QueryTerms& query, const QString& text, bool caseSensitive);
bool matchesStringUsingComparison(const QueryTerms& query, const QString& text, uint64_t comparison);
bool containsString(const QueryTerms& query, const QString& text, bool caseSensitive);
bool containsStringUsingComparison(const QueryTerms& query, const QString& text, uint64_t comparison);
// Distinct ranges recorded (primary and partner occurrences) over range, in
// wildcard mode; 0 for an empty text or a range ending beyond it.
uint64_t countOccurrencesInString(const QueryTerms& query, const QString& text, Range range, bool caseSensitive);
void enumerateString(const QueryTerms& query, const QString& text, Range range, bool caseSensitive,
                     const OccurrenceHandler& handler);
// The same with the text first.
inline bool matchesQueryTerms(const QString& text, const QueryTerms& query, bool caseSensitive) {
  return matchesString(query, text, caseSensitive);
}
inline bool matchesQueryTermsUsingComparison(const QString& text, const QueryTerms& query, uint64_t comparison) {
  return matchesStringUsingComparison(query, text, comparison);
}
inline bool containsQueryTerms(const QString& text, const QueryTerms& query, bool caseSensitive) {
  return containsString(query, text, caseSensitive);
}
inline bool containsQueryTermsUsingComparison(const QString& text, const QueryTerms& query, uint64_t comparison) {
  return containsStringUsingComparison(query, text, comparison);
}
// Every tree over range in wildcard mode, collected together, then handed
// over in order.
void enumerateQueryTerms(const QString& text, const std::vector<QueryTerms>& trees, Range range,
                         uint64_t comparison, const OccurrenceHandler& handler);

}  // namespace orvix::search
