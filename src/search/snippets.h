// Snippets and occurrence records of what was searched in a text, web search
// operators in query strings, and conveniences that parse a string as a
// query or search it for wildcard patterns.
//
// A snippet strings together the segments of the text around the
// occurrences, a segment reaching to the nearest units of the caller's
// separator set (sentence or line ends, for example), cut to a character
// limit with "...". Patterns and query trees work in word mode (segments
// start and end at whole words); a plain string in character mode.
//
//   QString s = assembleOccurrencesOfWildcards(text, {u"dolor*"_s},
//                                              {.comparison = 1, .minCharacters = 1,
//                                               .separators = defaultSentenceSeparators(), .limit = 100});
//
// Thread-safety: pure functions over their arguments.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/types.h"
#include "search/query_terms.h"
#include "text/fast_word_enumerator.h"

namespace orvix::search {

using text::FastWordEnumerator;

// Called per occurrence before it is used; false skips it.
using OccurrenceFilter = bool (*)(const FastWordEnumerator& e, uint64_t location, uint64_t length, void* context);

// How the occurrences of a search in a text are found and put together
// into a snippet (assembleOccurrencesOf…) or into records
// (getOccurrencesOf…).
struct OccurrenceAssembly {
  uint64_t comparison = 0;              // the comparison bits (bit 0 ignores case)
  uint64_t minCharacters = 0;           // the fewest literal characters of a wildcard pattern
  const uint8_t* separators = nullptr;  // where a segment or context ends (sentence or line ends); null: nothing
  OccurrenceFilter handler = nullptr;   // asked per occurrence; false skips it; null: every occurrence is used
  void* context = nullptr;              // passed to the handler
  bool onlyOccurrences = false;         // snippets: nothing found gives a null string, not the ellipsized text
  bool singleWords = false;             // snippets: a segment that is only its occurrence is added too
  QString separator;                    // snippets: put between segments; null: one blank
  uint64_t limit = 0;                   // snippets: the most units of the snippet; 0: no limit
  uint64_t minEnclosingWords = 0;       // records: words of context on each side of an occurrence
};

// Snippets. A null string for an empty text or no separator set; the text
// itself when limit is not 0, at least the text's length and onlyOccurrences
// is false. When nothing was found: the text ellipsized after limit units, or
// (onlyOccurrences) a null string. A null separator means one blank.
// singleWords: a segment that is only its occurrence is added too.
QString assembleOccurrencesOfWildcards(const QString& text, const QStringList& patterns,
                                       const OccurrenceAssembly& assembly);
// The assembly's minCharacters is not used.
QString assembleOccurrencesOfQueryTerms(const QString& text, const std::vector<QueryTerms>& trees,
                                        const OccurrenceAssembly& assembly);
// Character mode; comparison bit 0 ignores case; minCharacters is not used.
QString assembleOccurrencesOfString(const QString& text, const QString& string, const OccurrenceAssembly& assembly);

// One occurrence with its 0-based line (CR LF counts once) and its context:
// at least minEnclosingWords words on each side within the separators,
// "..." marking text left out.
struct OccurrenceRecord {
  Range range;
  uint64_t line = 0;
  QString string;     // the context, with "..." marks
  Range stringRange;  // the context in the text, without the marks
};
// Empty when there is none (or for an empty text, nothing to search or no
// separator set). The assembly's snippet members are not used.
std::vector<OccurrenceRecord> getOccurrencesOfWildcards(const QString& text, const QStringList& patterns,
                                                        const OccurrenceAssembly& assembly);
std::vector<OccurrenceRecord> getOccurrencesOfQueryTerms(const QString& text, const std::vector<QueryTerms>& trees,
                                                         const OccurrenceAssembly& assembly);
std::vector<OccurrenceRecord> getOccurrencesOfString(const QString& text, const QString& string,
                                                     const OccurrenceAssembly& assembly);

// Wildcard searches over a string (range cut at its end). NotFound for an
// empty text, a range starting at or past its end, or no patterns.
Range findNextWildcard(const QString& text, QStringList& patterns, bool isMutable, Range range, uint64_t comparison,
                       uint64_t minCharacters);
Range findPreviousWildcard(const QString& text, QStringList& patterns, bool isMutable, Range range,
                           uint64_t comparison, uint64_t minCharacters);
// The words as one quoted phrase pattern.
Range rangeOfWildcardWords(const QString& text, const QStringList& words, Range range, uint64_t comparison,
                           uint64_t minCharacters);
bool containsAnyWildcard(const QString& text, const QStringList& patterns, uint64_t comparison,
                         uint64_t minCharacters);
// The texts of all matches in order, without repeats (lower case with
// comparison bit 0); nothing for no patterns or an empty text.
std::optional<QStringList> findStringsMatchingWildcards(const QString& text, const QStringList& patterns,
                                                        uint64_t comparison, uint64_t minCharacters);
// findNextQueryTerm()/findPreviousQueryTerm() over the string.
Range findNextQueryTerm(const QString& text, QStringList& strings, bool isMutable, Range range,
                        const QueryTermMatch& match);
Range findPreviousQueryTerm(const QString& text, QStringList& strings, bool isMutable, Range range,
                            const QueryTermMatch& match);

// Web search operators.
bool isGoogleOperator(const QString& string);  // begins with "site:" or "filetype:"
// The query without operator components (and an "OR"/"AND" right after one).
QString queryTermWithoutGoogleOperators(const QString& string);
// The first "site:" component's site; null when there is none or it is empty.
QString queryTermSite(const QString& string);
QStringList queryTermSites(const QString& string);

// Conveniences that parse the string: plain mode ...
QString plusString(const QString& query);
QStringList plusParts(const QString& query);
QStringList separatedPlusWords(const QString& query);
// Copies of the tree's plus terms (the tree itself is gone once they return).
std::vector<QueryTerms> plusTerms(const QString& query);
QString queryTermsForOperators(const QString& query, uint64_t options, const OperatorWords* words);
QString standardizedQueryTerm(const QString& query);
QString normalizedQueryTerm(const QString& query);
// ... and wildcard mode.
QString plusWildcardString(const QString& query);
QStringList plusWildcardParts(const QString& query);
std::optional<QStringList> plusWildcards(const QString& query);
std::optional<QStringList> plusWildcardsByUsingRelatedStrings(const QString& query);
std::vector<QueryTerms> plusWildcardTerms(const QString& query);
// The wildcard tree as a list of one; over several queries, their trees in
// order (nothing for no queries).
std::vector<QueryTerms> queryTerms(const QString& query);
std::optional<std::vector<QueryTerms>> queryTerms(const QStringList& queries);
std::optional<QStringList> minusWildcards(const QString& query);
QString wildcardQueryTermsForOperators(const QString& query, uint64_t options, const OperatorWords* words);
QString standardizedWildcardQueryTerm(const QString& query);
QString normalizedWildcardQueryTerm(const QString& query);

QStringList separatedPlusWildcardWords(const QString& query);
std::optional<QStringList> extendedPlusWildcards(const QString& query);

// Unions over several trees, in no particular order; nothing when empty.
std::optional<QStringList> plusParts(const std::vector<QueryTerms>& trees);
std::optional<QStringList> separatedPlusWords(const std::vector<QueryTerms>& trees);
std::optional<QStringList> plusWildcards(const std::vector<QueryTerms>& trees);
std::optional<QStringList> plusWildcardsByUsingRelatedStrings(const std::vector<QueryTerms>& trees);
std::optional<QStringList> minusWildcards(const std::vector<QueryTerms>& trees);

}  // namespace orvix::search
