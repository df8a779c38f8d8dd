// Flush of a freshly built net into its file, and a read-only reload of it
// (mapped and through the read window). The net holds `words` string neurons,
// 64 to a container, as a text net does after indexing.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "storage/net_file.h"

namespace orvix::storage {
namespace {

using namespace orvix::engine;

void build(NetFile* file, int64_t words) {
  NeuralNet* net = file->net();
  net->initHashForType(StringType, AtomicString::maxHash());
  Ref<Neuron> container;
  for (int64_t i = 0; i < words; ++i) {
    if (i % 64 == 0) container = net->createContainer();
    Ref<Neuron> word = net->createNeuronWithString(QStringLiteral("word%1").arg(i));
    container->connectChildToContainer(word.get(), uint64_t(i % 3 + 1));
  }
}

void BM_NetFileFlushAndReload(benchmark::State& state) {
  const int64_t words = state.range(0);
  const bool mapping = state.range(1) != 0;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Vesmor-2.ovIndex"));
  double flushSeconds = 0, loadSeconds = 0;
  for (auto _ : state) {
    int error = -1;
    {
      auto file = NetFile::initWithContentsOfFile(path, false, false, false, 0, {}, false, false, nullptr, nullptr,
                                                  &error);
      build(file.get(), words);
      auto start = std::chrono::steady_clock::now();
      if (!file->flushContents() || !file->closeFiles()) state.SkipWithError("flush failed");
      flushSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    auto start = std::chrono::steady_clock::now();
    auto file = NetFile::initWithContentsOfFile(path, false, true, false, 0, {}, mapping, false, nullptr, nullptr,
                                                &error);
    loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!file || file->net()->initDidFail() ||
        file->net()->numberOfAtomicsOfType(StringType) != uint64_t(words) ||
        !file->net()->lookupNeuronWithString(QStringLiteral("word%1").arg(words - 1)))
      state.SkipWithError("reload differs");
    file.reset();
    QFile::remove(path);
  }
  state.counters["flush_s"] = flushSeconds;
  state.counters["load_s"] = loadSeconds;
  auto file = NetFile::initWithContentsOfFile(path, false, false, false, 0, {}, false, false, nullptr, nullptr, nullptr);
  build(file.get(), words);
  file->flushContents();
  state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
}

}  // namespace
}  // namespace orvix::storage

// ctest's short run (ORVIX_BENCHMARK_SMOKE set) uses 20,000 words; a direct
// run measures 1,000,000.
int main(int argc, char** argv) {
  using namespace orvix::storage;
  const int64_t words = std::getenv("ORVIX_BENCHMARK_SMOKE") ? 20000 : 1000000;
  benchmark::RegisterBenchmark("BM_NetFileFlushAndReload", BM_NetFileFlushAndReload)
      ->Args({words, 1})->Args({words, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
