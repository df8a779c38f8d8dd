// The result model on the GUI thread: a search's hits appended into groups
// (1k, 10k and 50k records, by category and by date buckets), and the
// regrouping a relevance-slider step causes on 10k results. The slider stays
// interactive while a step takes well under a frame (10 ms for 10k).
//
// ORVIX_BENCHMARK_SMOKE=1 (ctest) keeps only the small sizes.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdlib>
#include <map>
#include <memory>

#include "app/results/find_data_source.h"
#include "app/results/testing/results_test_support.h"
#include "app/settings/settings.h"
#include "engine/signal_neuron.h"
#include "services/defaults.h"

namespace orvix::app {
namespace {

constexpr uint32_t kMasks[] = {0x2, 0x10, 0x200, 0x400, 0x1000, 0x4000, 0x8000, 0x40};
constexpr double kNow = 757000000;  // mid-2024, seconds since 2001

bool smoke() { return std::getenv("ORVIX_BENCHMARK_SMOKE") != nullptr; }

// Hits over records of mixed categories, dates spread over five years and
// scores from 1 down, the order a search delivers.
const search::SignalNeuronArray& hits(int64_t count) {
  static test_support::RecordFactory* records = new test_support::RecordFactory;
  static std::map<int64_t, search::SignalNeuronArray> made;
  search::SignalNeuronArray& h = made[count];
  if (h.empty()) {
    for (int64_t i = 0; i < count; ++i) {
      const uint32_t date = uint32_t(kNow - double((i * 7919) % (5 * 365)) * 86400.0);
      storage::VesmorNeuron* r =
          records->record(QStringLiteral("r%1").arg(i), QStringLiteral("/f/%1").arg(i), kMasks[i % 8], date);
      h.push_back(search::SignalNeuron::signalNeuron(r, 1.0f - float(i) / float(count)));
    }
  }
  return h;
}

struct Model {
  QTemporaryDir folder;
  services::Defaults defaults{QStringLiteral("com.halvenor.vesmor.bench"), folder.path()};
  Settings settings{defaults};
  std::unique_ptr<FindDataSource> list;
  explicit Model(int sorting) {
    for (const ResultCategory& c : kResultCategories) settings.setEnabled(true, QString::fromLatin1(c.key));
    settings.setSorting(sorting);
    list = std::make_unique<FindDataSource>(settings, false);
    list->setClock([] { return kNow; });
  }
};

int64_t shown(const FindDataSource& list) {
  int64_t n = 0;
  for (const QString& key : list.orderedRootItems()) n += list.resultsForCategory(key).size();
  return n;
}

void BM_SetResults(benchmark::State& state) {
  const int64_t count = state.range(0);
  Model model(int(state.range(1)));
  const search::SignalNeuronArray& h = hits(count);
  for (auto _ : state) {
    model.list->setResults(h);
    benchmark::DoNotOptimize(model.list->orderedRootItems().size());
  }
  if (shown(*model.list) != count) state.SkipWithError("not every hit was listed");
  state.SetItemsProcessed(state.iterations() * count);
}
void appendSizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"records", "sorting"});
  for (int64_t count : smoke() ? std::vector<int64_t>{1000} : std::vector<int64_t>{1000, 10000, 50000}) {
    for (int64_t sorting : {0, 2}) b->Args({count, sorting});
  }
}
BENCHMARK(BM_SetResults)
    ->Apply(appendSizes)
    ->Unit(benchmark::kMillisecond);

void BM_CategorizeOnThresholdSteps(benchmark::State& state) {
  const int64_t count = smoke() ? 1000 : state.range(0);
  Model model(int(state.range(1)));
  model.list->setResults(hits(count));
  int step = 0;
  for (auto _ : state) {
    // The slider moving back and forth between 0.1 and 0.9.
    const double threshold = 0.1 + 0.1 * double(step++ % 9);
    if (!model.list->setRelevancy(threshold)) model.list->categorize();
  }
  model.list->setRelevancy(0.5);
  const int64_t visible = shown(*model.list);
  if (visible < count / 2 - 1 || visible > count / 2 + 1) state.SkipWithError("threshold 0.5 shows half the list");
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_CategorizeOnThresholdSteps)
    ->ArgsProduct({{10000}, {0, 2}})
    ->ArgNames({"records", "sorting"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::app

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
