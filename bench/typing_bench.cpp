// The typing workload of the find field: every keystroke prefix of a few
// fixed queries through the search path (normalise, parse, evaluate over
// every field under tryLock, rank, hand to the list), the completion asked
// after each keystroke, and see-also of selected texts of 1, 10 and 100 KB,
// over an index of 500 copyright files from /usr/share/doc (50 under ctest,
// ORVIX_BENCHMARK_SMOKE). Per-keystroke latencies are reported as p50 and
// p95 in milliseconds; the aims are 30 ms at p95 for a keystroke and
// 100 ms for a see-also.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/search/find_controller.h"
#include "app/testing/app_test_support.h"
#include "services/defaults.h"
#include "storage/simple_vesmor.h"
#include "storage/vesmor_settings.h"

using namespace orvix;
using namespace orvix::app;

namespace {

// Hands the controller the vesmor that main loaded, without owning it. didLoadBrain answers true
// whatever the state, so v may be set only after the load has finished and been checked.
struct LoadedIndex : IndexProvider {
  storage::SimpleVesmor* v = nullptr;
  storage::SimpleVesmor* vesmor() const override { return v; }
  bool didLoadBrain() const override { return true; }
};

// Keeps the size of the latest result and drops the rest; an absent result counts as 0, the same
// as an empty one.
struct Collected : ResultListPort {
  size_t count = 0;
  void setResults(const std::optional<search::SignalNeuronArray>& r) override { count = r ? r->size() : 0; }
};

// Members are destroyed in reverse order: the controller goes before the list, index, scheduler
// and settings it was given, the settings before the defaults they were built on, and the
// temporary folder last. A new member that refers to another belongs below it.
struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<services::Defaults> defaults;
  std::unique_ptr<Settings> settings;
  ManualScheduler scheduler;
  storage::SimpleVesmor vesmor;
  LoadedIndex index;
  Collected list;
  std::unique_ptr<FindController> controller;
  QString corpus;  // the indexed texts, for see-also selections
  uint64_t records = 0;
};
// The registered functions receive only a benchmark::State, so they reach the fixture through this
// pointer. It points at a local of main and must be set before a benchmark runs.
Fixture* gFixture = nullptr;

const char* const kQueries[] = {"copyright holders", "free software foundation", "permission is hereby granted",
                                "gnu general public license", "debian packaging", "warranty"};

// Works on a copy, so sorting leaves the caller's samples in order. The rank is rounded to the
// nearest index: with 10 samples, p 0.95 gives 0.95 * 9 + 0.5 = 9.05, so index 9, and p 0.5 gives
// index 5. The early return for no samples also keeps size() - 1 from wrapping.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

void TypingPrefixes(benchmark::State& state) {
  Fixture& f = *gFixture;
  std::vector<double> ms;
  size_t lastCount = 0;
  for (auto _ : state) {
    for (const char* query : kQueries) {
      const QString q = QString::fromUtf8(query);
      // Starts at one character, so the empty string is not searched, and includes the full query:
      // "warranty" makes eight searches, from "w" to "warranty".
      for (qsizetype n = 1; n <= q.size(); ++n) {
        const auto start = std::chrono::steady_clock::now();
        // Cutting the prefix and normalising it happen inside the timed span and count towards the
        // keystroke.
        f.controller->searchString(normalizedSearchString(q.left(n)), true, false);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      }
      lastCount = f.list.count;
    }
  }
  // Holds the count for the last entry of kQueries in full; an earlier query without results does
  // not trip this check.
  if (lastCount == 0) state.SkipWithError("the last query found nothing");
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
  state.counters["records"] = double(f.records);
}

void Completion(benchmark::State& state) {
  Fixture& f = *gFixture;
  std::vector<double> ms;
  QString last;
  for (auto _ : state) {
    for (const char* wildcard : {"c?*", "co*", "cop*", "l?*", "li*", "lic*", "w?*", "wa*", "fr*", "pe*"}) {
      const auto start = std::chrono::steady_clock::now();
      last = f.controller->completionForWildcard(QString::fromLatin1(wildcard));
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
  }
  // Each answer overwrites the one before, so only that of "pe*", the last wildcard in the list,
  // is checked.
  if (last.isEmpty()) state.SkipWithError("no completion for \"pe*\"");
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
}

void SeeAlsoOfText(benchmark::State& state) {
  Fixture& f = *gFixture;
  const QString text = f.corpus.left(qsizetype(state.range(0)));
  for (auto _ : state) {
    if (!f.controller->relatedString(text)) {
      // A range-for over the state does not end by itself after SkipWithError, hence the return.
      state.SkipWithError("see-also answered nothing");
      return;
    }
  }
  state.counters["found"] = double(f.list.count);
}

}  // namespace

int main(int argc, char** argv) {
  Fixture fixture;
  gFixture = &fixture;
  const bool smoke = qEnvironmentVariableIsSet("ORVIX_BENCHMARK_SMOKE");
  const QString folder = fixture.dir.path() + QStringLiteral("/Index");
  const testing::CopyrightIndex built = testing::buildCopyrightIndex(folder, smoke ? 50 : 500);
  if (!built.ok || built.packages == 0) {
    fprintf(stderr, "typing_bench: cannot build the index of /usr/share/doc/*/copyright\n");
    return 1;
  }
  fixture.records = built.packages;
  // See-also selections: the copyright texts themselves, up to 100 KB.
  QDir doc(QStringLiteral("/usr/share/doc"));
  // Sorted by name, so an unchanged folder gives the same selections on each run.
  for (const QString& package : doc.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    QFile file(doc.filePath(package + QStringLiteral("/copyright")));
    if (file.open(QIODevice::ReadOnly)) fixture.corpus += QString::fromUtf8(file.readAll()) + QLatin1Char('\n');
    // Tested after a whole file was appended; the limit lies above the largest selection of 100000
    // characters.
    if (fixture.corpus.size() > 110000) break;
  }
  fixture.defaults = std::make_unique<services::Defaults>(QStringLiteral("typing_bench"),
                                                          fixture.dir.path() + QStringLiteral("/config"));
  fixture.settings = std::make_unique<Settings>(*fixture.defaults);
  fixture.vesmor.setMinWildcardCharacters(1);
  fixture.vesmor.setIgnoreUmlauts(true);
  fixture.vesmor.setLoadDirectory(folder);
  fixture.vesmor.loadBrainInBackground();
  // The load runs in the background; without this wait the root would be examined while it may
  // still be loading.
  fixture.vesmor.waitForLoad();
  if (!fixture.vesmor.root() || fixture.vesmor.didCreateRoot()) {
    fprintf(stderr, "typing_bench: the index did not load\n");
    return 1;
  }
  fixture.index.v = &fixture.vesmor;
  fixture.controller = std::make_unique<FindController>(
      *fixture.settings, fixture.scheduler, FindControllerParts{.index = &fixture.index, .results = &fixture.list});
  // Registered at run time, once the fixture is complete, because the functions dereference
  // gFixture and its controller.
  benchmark::RegisterBenchmark("TypingPrefixes", TypingPrefixes)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Completion", Completion)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("SeeAlsoOfText", SeeAlsoOfText)
      ->Arg(1000)
      ->Arg(10000)
      ->Arg(100000)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
