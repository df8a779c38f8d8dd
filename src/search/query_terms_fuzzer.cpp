// libFuzzer target: parses any input as a query in both modes, prints it in
// every fixed form and matches it against the test text. Inputs are capped
// so that single runs stay short.
#include <cstddef>
#include <cstdint>

#include "search/query_matching.h"
#include "search/query_terms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  using namespace orvix::search;
  const QString query = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  for (bool wildcard : {false, true}) {
    const QueryTerms q = wildcard ? QueryTerms::queryTermsWithWildcard(query) : QueryTerms::queryTermsWithString(query);
    (void)q.standardizedQueryTerm();
    (void)q.normalizedQueryTerm();
    (void)q.description();
    (void)q.extendedPlusWildcards();
    (void)matchesStringUsingComparison(q, QueryTerms::testString(), 1);
    (void)countOccurrencesInString(q, QueryTerms::testString(), {0, 40}, false);
  }
  (void)isQueryTermString(query);
  return 0;
}
