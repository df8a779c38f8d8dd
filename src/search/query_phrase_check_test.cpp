#include "search/query_phrase_check.h"

#include <gtest/gtest.h>

namespace orvix::search::detail {
namespace {

// A plain word and its proximity partner are judged around each occurrence
// of the word; a letter beyond the BMP (𝒜, 𠮷) is a letter there like any
// other, while a symbol (😀), a negation, a phrase or a distance of 0 is not
// such a pair.
TEST(QueryPhraseCheck, SingleWordPairs) {
  const struct {
    const char16_t* query;
    bool pair;
  } cases[] = {
      {u"harbour NEAR quay", true},
      {u"\U0001D49C NEAR harbour", true},
      {u"\U0001D49Cb NEAR/3 harbour", true},
      {u"\U00020BB7 BEFORE/2 x", true},
      {u"\U0001F600 NEAR harbour", false},
      {u"-harbour NEAR quay", false},
      {u"\"harbour quay\" NEAR x", false},
      {u"harbour NEAR/0 quay", false},
      {u"harbour quay", false},
  };
  for (const auto& c : cases) {
    const QString query = QString::fromUtf16(c.query);
    SCOPED_TRACE(query.toStdString());
    EXPECT_EQ(isSingleWordPair(QueryTerms::queryTermsWithWildcard(query)), c.pair);
  }
}

}  // namespace
}  // namespace orvix::search::detail
