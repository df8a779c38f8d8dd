// QueryTerms: the parsed form of a query typed by the user or of the
// robot's match term, and its re-serialisations.
//
// A node is a leaf (one word, phrase or wildcard pattern) or a group (an
// ordered list of parts). Every parse returns a group. Each node carries the
// operator that joins it to the sibling before it; parts are combined
// strictly from left to right, without precedence, and only parentheses
// group.
//
//   QueryTerms q = QueryTerms::queryTermsWithWildcard(u"tempor NEAR/2 labore"_s);
//   q.isValid();                 // true
//   q.normalizedQueryTerm();     // "tempor NEAR/2 labore"
//
// Language: operator words in any letter case (AND BUT OR XOR EOR NOT OPT
// NEAR NEAR/n BEFORE BEFORE/n AFTER AFTER/n NEXT NEXT/n) and the symbols
// "&" (AND), "|" (OR), "^" (XOR); prefixes "+" and "-" at the start of a
// token and "!" anywhere (negation), "~" (substring term); double quotes and
// U+201C..U+201F around phrases; parentheses around groups; in wildcard mode
// "[...]" classes stay inside their token, in plain mode "[...]" is dropped.
//
// Groups nest at most MaxQueryDepth deep: a "(" below that depth is only a
// token boundary, so a pasted string of many "(" neither overflows the stack
// nor takes quadratic time.
//
// QueryTerms is a value type: copies share their strings (Qt's implicit
// sharing) and the related-strings table. Thread-safety: a tree is read-only
// after parsing and may be read from several threads.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvix::search {

// How findNextQueryTerm and findPreviousQueryTerm match the query terms.
struct QueryTermMatch {
  bool caseSensitive = false;  // letters compared with their case
  bool anchored = false;       // whole words only
  bool exactPhrase = false;    // a term of several words matches only with its own separators
};

enum QueryOperator : int32_t {
  QueryAnd = 0,
  QueryOr = 1,
  QueryXor = 2,
  QueryNear = 3,
  QueryBefore = 4,
  QueryAfter = 5,
  QueryNext = 6,
  QueryOpt = 7,
  QueryNone = 8,  // only as a common operator: none or mixed
};

inline bool isProximityOperator(int32_t op) { return op >= QueryNear && op <= QueryNext; }

// Upper-case term string -> alternative strings (for example index words
// related to the term).
using RelatedStrings = QHash<QString, QStringList>;

// How the leaves of a query tree are found in a text.
struct LeafMatch {
  uint64_t comparison = 0;                  // wildcard comparison bits; in plain mode the word search options
  bool wildcard = false;                    // leaves are wildcard patterns, else words
  const RelatedStrings* related = nullptr;  // alternatives of each upper-case term; null: none
};

// Operator-word dictionary of the re-serialisation: English key ("AND",
// "OR", "|", "XOR", "NEAR", "BEFORE", "AFTER", "NEXT", "OPT", "NOT",
// "ANDNOT", "-") -> the word to write.
using OperatorWords = QHash<QString, QString>;

// Option bits of queryTermsForOperators().
enum QueryTermOption : uint64_t {
  QueryTermAndWords = 0x1,          // with 0x8000: AND joints written as words
  QueryTermOrWords = 0x2,           // OR joints written (not in plus mode)
  QueryTermXorWords = 0x4,          // XOR written as "XOR" (else as OR)
  QueryTermNegatedParts = 0x8,      // negated parts written (else left out)
  QueryTermQuotedPhrases = 0x10,    // phrases in double quotes
  QueryTermParentheses = 0x20,      // phrases as (words) without 0x10; nested groups in parentheses
  QueryTermNear = 0x40,             // NEAR/n (else AND)
  QueryTermAfter = 0x80,            // AFTER/n (else AND)
  QueryTermBefore = 0x100,          // BEFORE/n, and NEXT not written as NEXT (else AND)
  QueryTermSubstring = 0x200,       // "~" before substring nodes
  QueryTermNext = 0x400,            // NEXT with distance 1 as "NEXT"
  QueryTermAndNot = 0x800,          // negation as "ANDNOT "
  QueryTermLowerCase = 0x1000,      // terms in lower case
  QueryTermUpperCase = 0x2000,      // terms in upper case (wins)
  QueryTermPlusMode = 0x4000,       // "+" before AND-joined parts, OR as a space
  QueryTermNotWords = 0x8000,       // negation as "NOT "
  QueryTermOrSymbol = 0x10000,      // OR as "|" without spaces
  QueryTermOptWords = 0x20000,      // OPT parts written with "OPT" (else left out)
};

inline constexpr uint64_t StandardizedQueryTermOptions = 0x2003F;
inline constexpr uint64_t NormalizedQueryTermOptions = 0x313FF;
inline constexpr uint64_t DescriptionQueryTermOptions = 0x287FF;
inline constexpr uint64_t WebQueryTermOptions = 59;

inline constexpr int MaxQueryDepth = 64;

class QueryTerms {
 public:
  // An empty group (not valid).
  QueryTerms();

  // Parsing. Plain mode: "[...]" is dropped. Wildcard mode: it stays in its
  // token. Defaults: AND and distance 10.
  static QueryTerms queryTermsWithString(const QString& string, int32_t defaultOperator = QueryAnd,
                                         uint64_t defaultDistance = 10);
  static QueryTerms queryTermsWithWildcard(const QString& string, int32_t defaultOperator = QueryAnd,
                                           uint64_t defaultDistance = 10);
  // A leaf made from one word with the given values.
  static QueryTerms leafWithWord(const QString& word, int32_t queryOperator, bool queryNot, bool querySubstring,
                                 uint64_t proximityDistance);

  // Accessors.
  bool isString() const { return isString_; }
  bool isPhrase() const { return numWords_ > 1; }
  uint64_t numberOfWords() const { return numWords_; }
  const QStringList& separatedWords(bool* hyphenated = nullptr) const {
    if (hyphenated) *hyphenated = hyphenated_;
    return separatedWords_;
  }
  bool isHyphenated() const { return hyphenated_; }
  bool querySubstring() const { return querySubstr_; }
  bool queryNot() const { return queryNot_; }
  // Evaluation over nets works on copies with the negation cleared.
  void setQueryNot(bool yes) { queryNot_ = yes; }
  int32_t queryOperator() const { return queryOperator_; }
  int32_t commonOperator() const { return commonOperator_; }
  uint64_t proximityDistance() const { return proximityDistance_; }
  // The extra words a phrase partner spans: numberOfWords() - 1, or 0.
  uint64_t proximityDistanceOffset() const { return numWords_ ? numWords_ - 1 : 0; }
  // Leaf: the term string (null for a group).
  const QString& term() const { return term_; }
  // Group: the parts (empty for a leaf).
  const std::vector<QueryTerms>& parts() const { return parts_; }
  const std::shared_ptr<const RelatedStrings>& relatedStrings() const { return relatedStrings_; }
  void setRelatedStrings(std::shared_ptr<const RelatedStrings> related) { relatedStrings_ = std::move(related); }

  // Derived values.
  bool isValid() const { return isString_ || !parts_.empty(); }
  bool usesProximity() const;
  // Over the non-negated leaves (a negated group is skipped whole).
  uint64_t minTermLen() const;
  QString plusString() const;
  std::vector<const QueryTerms*> plusTerms() const;
  QStringList plusParts() const;
  QStringList separatedPlusWords() const;
  // Search strings of the query; nothing when the tree is not valid. Sorted
  // by length, then ignoring case.
  std::optional<QStringList> plusWildcards() const;
  std::optional<QStringList> plusWildcardsByUsingRelatedStrings() const;
  std::optional<QStringList> extendedPlusWildcards() const;
  std::optional<QStringList> minusWildcards() const;

  // Re-serialisation.
  QString queryTermsForOperators(uint64_t options, const OperatorWords* words = nullptr) const;
  QString standardizedQueryTerm() const { return queryTermsForOperators(StandardizedQueryTermOptions); }
  QString normalizedQueryTerm() const { return queryTermsForOperators(NormalizedQueryTermOptions); }
  // "QueryTerms <...>" in the logged form, plus the related strings.
  QString description() const;

  // The fixed test text and the 80 acceptance cases of the language.
  struct TestCase {
    bool expected;
    const char* query;
  };
  static QString testString();
  static const std::vector<TestCase>& testCases();
  // Parses every case in wildcard mode and matches it against testString()
  // ignoring case; logs "Test QueryTerms..." and "Failed: <query> => Yes|No"
  // per mismatch. Returns the number of failures.
  static int test();

 private:
  friend class QueryParser;
  void appendPart(QueryTerms part);

  QString term_;
  std::vector<QueryTerms> parts_;
  QStringList separatedWords_;
  uint64_t proximityDistance_ = 10;
  uint64_t numWords_ = 0;
  int32_t queryOperator_ = QueryAnd;
  int32_t commonOperator_ = QueryNone;
  bool queryNot_ = false;
  bool querySubstr_ = false;
  bool isString_ = false;
  bool hyphenated_ = false;
  std::shared_ptr<const RelatedStrings> relatedStrings_;
};

// The string looks like query syntax: balanced parentheses, brackets and
// quotes around at least one letter or digit, and a ")", "]", quote, prefix
// "+", "-", "!" or "~", or an operator word in upper case.
bool isQueryTermString(const QString& string);

}  // namespace orvix::search
