// Application lookups for a selection of 1000 files of three types: the
// first (cold) question and the cached answer to the same selection.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "services/workspace/workspace.h"

namespace {

struct Selection {
  QTemporaryDir dir;
  QStringList paths;
  Selection() {
    const char* const kinds[] = {"txt", "pdf", "html"};
    for (int i = 0; i < 1000; ++i) {
      const QString path = dir.filePath(QStringLiteral("file%1.%2").arg(i).arg(kinds[i % 3]));
      QFile f(path);
      if (f.open(QIODevice::WriteOnly)) f.write("x");
      paths.append(path);
    }
  }
};

Selection& selection() {
  static Selection s;
  return s;
}

void BM_ApplicationsForPathsCold(benchmark::State& state) {
  const QStringList& paths = selection().paths;
  orvix::services::applicationsForPaths(paths);  // GIO builds its desktop-file index once per process
  for (auto _ : state) {
    orvix::services::clearApplicationCaches();
    benchmark::DoNotOptimize(orvix::services::applicationsForPaths(paths));
  }
}
BENCHMARK(BM_ApplicationsForPathsCold)->Unit(benchmark::kMillisecond);

void BM_ApplicationsForPathsCached(benchmark::State& state) {
  const QStringList& paths = selection().paths;
  orvix::services::clearApplicationCaches();
  orvix::services::applicationsForPaths(paths);
  for (auto _ : state) benchmark::DoNotOptimize(orvix::services::applicationsForPaths(paths));
}
BENCHMARK(BM_ApplicationsForPathsCached)->Unit(benchmark::kMicrosecond);

void BM_DefaultApplicationForPathsCold(benchmark::State& state) {
  const QStringList& paths = selection().paths;
  for (auto _ : state) {
    orvix::services::clearApplicationCaches();
    benchmark::DoNotOptimize(orvix::services::defaultApplicationForPaths(paths));
  }
}
BENCHMARK(BM_DefaultApplicationForPathsCold)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
