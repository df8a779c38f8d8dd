// Flush of a freshly built net into its file, and a read-only reload of it
// (mapped and through the read window). The net holds `words` string neurons,
// 64 to a container, as a text net does after indexing.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/brain.h"
#include "storage/net_file.h"

namespace orvix::storage {
namespace {

using namespace orvix::engine;

// Measures how long a net takes to flush and to reload, and how long a brain of ten nets takes to
// open and at what peak memory. Both benchmarks write their files into a temporary folder first,
// and both check neuron counts after opening, so that a wrong load shows as an error and not as a
// good time. main registers them, or, when started with --open-brain, does a single open and
// prints three numbers. The brain benchmark starts this same program in that mode and reads the
// numbers through a pipe.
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
  // The second argument comes from the Args pairs in main: 1 maps the file, 0 reads it through the
  // window.
  const bool mapping = state.range(1) != 0;
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Vesmor-2.ovIndex"));
  double flushSeconds = 0, loadSeconds = 0;
  for (auto _ : state) {
    int error = -1;
    {
      // The writable file lives in this block only, so it is closed and destroyed before the
      // reload opens the same path.
      auto file = NetFile::initWithContentsOfFile(path, {}, &error);
      build(file.get(), words);
      // The clock starts after build(), so creating the neurons is not part of the flush time.
      auto start = std::chrono::steady_clock::now();
      if (!file->flushContents() || !file->closeFiles()) state.SkipWithError("flush failed");
      flushSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    auto start = std::chrono::steady_clock::now();
    auto file = NetFile::initWithContentsOfFile(path, {.readOnly = true, .mapping = mapping}, &error);
    loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Checks the count and the last word: with 20,000 words, "word19999" must be found.
    if (!file || file->net()->initDidFail() ||
        file->net()->numberOfAtomicsOfType(StringType) != uint64_t(words) ||
        !file->net()->lookupNeuronWithString(QStringLiteral("word%1").arg(words - 1)))
      state.SkipWithError("reload differs");
    file.reset();
    // Removing the file makes the next open at this path start from a new, empty net.
    QFile::remove(path);
  }
  state.counters["flush_s"] = flushSeconds;
  state.counters["load_s"] = loadSeconds;
  // The loop removed its file, so the net is built once more, untimed, to measure the size.
  auto file = NetFile::initWithContentsOfFile(path, {}, nullptr);
  build(file.get(), words);
  file->flushContents();
  state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
}

// Opening a brain of ten nets read-only and mapped: `neurons` word neurons
// spread over nets 1 to 9, one record container in net 0 per 50 words.
void BM_BrainOpenReadOnly(benchmark::State& state) {
  const int64_t neurons = state.range(0);
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("index"));
  {
    int error = -1;
    auto brain = Brain::initWithContentsOfDirectory(
        folder,
        {.fileName = QStringLiteral("Vesmor"), .fileExtension = QStringLiteral("ovIndex"), .count = 10,
         .mapping = true},
        &error);
    for (uint64_t i = 0; i < 10; ++i) brain->neuralNetAtIndex(i)->initHashForType(StringType, AtomicString::maxHash());
    Ref<Neuron> root = brain->neuralNetAtIndex(0)->createContainer();
    Ref<Neuron> record;
    for (int64_t i = 0; i < neurons; ++i) {
      if (i % 50 == 0) {
        record = brain->neuralNetAtIndex(0)->createContainer();
        root->connectChildToContainer(record.get(), 1);
      }
      // Words go round nets 1 to 9: word 0 to net 1, word 8 to net 9, word 9 to net 1 again.
      Ref<Neuron> word = brain->neuralNetAtIndex(1 + uint64_t(i % 9))->createNeuronWithString(QStringLiteral("w%1").arg(i));
      record->connectChildToContainer(word.get(), 1);
    }
    if (!brain->flushContents() || !brain->closeFiles()) state.SkipWithError("flush failed");
  }
  // The open runs in a fresh process (this program again), so that its peak
  // resident size is the brain's alone.
  double result[3] = {0, 0, 0};
  for (auto _ : state) {
    // The link is resolved here because within the command that popen starts, /proc/self/exe would
    // be the shell.
    QByteArray self = QFile::encodeName(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    QByteArray command = "'" + self + "' --open-brain '" + QFile::encodeName(folder) + "'";
    FILE* child = ::popen(command.constData(), "r");
    // A failed open makes the child print -1 as its count, which differs from any neuron count.
    if (!child || std::fscanf(child, "%lf %lf %lf", &result[0], &result[1], &result[2]) != 3 || result[2] != neurons)
      state.SkipWithError("open differs");
    if (child) ::pclose(child);
  }
  // The child's own timing is used; the benchmark's time also contains the process start.
  double seconds = result[0];
  uint64_t resident = uint64_t(result[1]);
  state.counters["open_s"] = seconds;
  state.counters["peak_resident_MB"] = double(resident) / 1e6;
}

}  // namespace
}  // namespace orvix::storage

// ctest's short run (ORVIX_BENCHMARK_SMOKE set) uses 20,000 words; a direct
// run measures 1,000,000 (net) and 3,000,000 (brain).
int main(int argc, char** argv) {
  using namespace orvix::storage;
  using namespace orvix::engine;
  // Handled before benchmark::Initialize, so the benchmark library plays no part in the child and
  // the three numbers stand alone on its output.
  if (argc == 3 && std::strcmp(argv[1], "--open-brain") == 0) {
    auto start = std::chrono::steady_clock::now();
    int error = -1;
    auto brain = Brain::initWithContentsOfDirectory(QFile::decodeName(argv[2]),
                                                    {.readOnly = true,
                                                     .fileName = QStringLiteral("Vesmor"),
                                                     .fileExtension = QStringLiteral("ovIndex"),
                                                     .count = 10,
                                                     .mapping = true},
                                                    &error);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct rusage usage;
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in units of 1024 bytes, so the product is in bytes.
    std::printf("%f %f %f\n", seconds, double(usage.ru_maxrss) * 1024,
                brain && !brain->initDidFail() ? double(brain->numberOfAtomicsOfType(StringType)) : -1.0);
    return 0;
  }
  // Only the variable's presence counts: even a value of 0 selects the short run.
  const int64_t words = std::getenv("ORVIX_BENCHMARK_SMOKE") ? 20000 : 1000000;
  benchmark::RegisterBenchmark("BM_NetFileFlushAndReload", BM_NetFileFlushAndReload)
      ->Args({words, 1})->Args({words, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
  const int64_t brainNeurons = std::getenv("ORVIX_BENCHMARK_SMOKE") ? 20000 : 3000000;
  benchmark::RegisterBenchmark("BM_BrainOpenReadOnly", BM_BrainOpenReadOnly)
      ->Arg(brainNeurons)->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
