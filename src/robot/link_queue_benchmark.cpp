// The crawl queue with random insertion: inserting n links at random
// positions and taking them all from the front, in the chunked queue and in
// one array (the plain structure it replaces; same order of entries).
#include <benchmark/benchmark.h>

#include <QString>
#include <random>
#include <vector>

#include "robot/link_queue.h"
#include "robot/web_crawl.h"

namespace {

using orvix::robot::LinkQueue;
using orvix::robot::WebCrawl;

void BM_LinkQueueInsertAndTake(benchmark::State& state) {
  const uint64_t n = uint64_t(state.range(0));
  for (auto _ : state) {
    std::mt19937 random(1);
    LinkQueue<QString> q;
    const QString link = QStringLiteral("http://example.org/docs/page.html");
    for (uint64_t i = 0; i < n; ++i) q.insert(WebCrawl::randomQueuePosition(uint32_t(random()), q.size()), link);
    while (!q.empty()) benchmark::DoNotOptimize(q.takeFirst());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_LinkQueueInsertAndTake)->Arg(10000)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_ArrayInsertAndTake(benchmark::State& state) {
  const uint64_t n = uint64_t(state.range(0));
  for (auto _ : state) {
    std::mt19937 random(1);
    std::vector<QString> q;
    const QString link = QStringLiteral("http://example.org/docs/page.html");
    for (uint64_t i = 0; i < n; ++i)
      q.insert(q.begin() + int64_t(WebCrawl::randomQueuePosition(uint32_t(random()), q.size())), link);
    for (uint64_t i = 0; i < n; ++i) {
      benchmark::DoNotOptimize(q.front());
      q.erase(q.begin());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_ArrayInsertAndTake)->Arg(10000)->Arg(30000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
