// Parsing and matching a five-term query with NEAR over about 1 MB of text.
#include <benchmark/benchmark.h>

#include <QString>

#include "search/query_matching.h"
#include "search/query_terms.h"
#include "text/character_tables.h"

namespace orvix::search {
namespace {

// About 1 MB of UTF-16 text: the test text with a varying filler word, and
// the proximity pair the query looks for only at the very end.
const QString& text() {
  static const QString t = [] {
    QString all;
    for (int i = 0; all.size() < 512 * 1024; ++i) {
      all += QueryTerms::testString().replace(QStringLiteral("tempor"), QStringLiteral("filler%1").arg(i % 97));
      all += u' ';
    }
    return all + QStringLiteral(" omega alpha beta gamma delta");
  }();
  return t;
}

const QString query = QStringLiteral("(alpha OR beta*) NEAR/3 gamma dolor* -missing");

void BM_ParseQuery(benchmark::State& state) {
  for (auto _ : state) {
    QueryTerms q = QueryTerms::queryTermsWithWildcard(query);
    if (q.parts().size() != 4) state.SkipWithError("unexpected tree");
    benchmark::DoNotOptimize(q);
  }
}
BENCHMARK(BM_ParseQuery);

void BM_MatchFiveTermNearQuery(benchmark::State& state) {
  text::initSeparatorsAndTables();
  const QString& t = text();
  const QueryTerms q = QueryTerms::queryTermsWithWildcard(query);
  for (auto _ : state) {
    if (!matchesStringUsingComparison(q, t, 1)) state.SkipWithError("query did not match");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()) * 2);
}
BENCHMARK(BM_MatchFiveTermNearQuery)->Unit(benchmark::kMillisecond);

void BM_CountOccurrences(benchmark::State& state) {
  const QString& t = text();
  const QueryTerms q = QueryTerms::queryTermsWithWildcard(QStringLiteral("dolor* NEAR/2 (labore OR lorem)"));
  uint64_t expected = 0;
  for (auto _ : state) {
    const uint64_t n = countOccurrencesInString(q, t, makeRange(0, t.size()), false);
    if (expected == 0) expected = n;
    if (n == 0 || n != expected) state.SkipWithError("occurrence count changed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(t.size()) * 2);
}
BENCHMARK(BM_CountOccurrences)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::search

BENCHMARK_MAIN();
