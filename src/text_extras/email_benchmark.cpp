// The e-mail pattern over hostile text: long runs of address characters make
// a find-all scan quadratic, so the matcher's time limit must end it.
#include <benchmark/benchmark.h>

#include "text_extras/email_addresses.h"

namespace orvix::text {
namespace {

void BM_EmailPatternWorstCase(benchmark::State& state) {
  // "a.a.a.…" without "@" and "x@y.zz" after a long local part.
  const QString noAt = QStringLiteral("a.").repeated(static_cast<qsizetype>(state.range(0)));
  const QString oneAddress = QString(static_cast<qsizetype>(state.range(0)), u'a') + QStringLiteral("@example.org");
  for (auto _ : state) {
    if (isEmailAddress(noAt)) state.SkipWithError("found an address in a text without one");
    if (!isEmailAddress(oneAddress)) state.SkipWithError("missed the address");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * (noAt.size() + oneAddress.size()) * 2);
}
BENCHMARK(BM_EmailPatternWorstCase)->Arg(1024)->Arg(32 * 1024)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::text

BENCHMARK_MAIN();
