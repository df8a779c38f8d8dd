// Application lookups for a selection of 1000 files of three types: the
// first (cold) question and the cached answer to the same selection.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "services/workspace/workspace.h"

namespace {

// A desktop of its own, set up before GIO's first question: one application
// opens all three types, so the intersection never empties and every file
// of the selection is looked at.
struct Selection {
  QTemporaryDir dir;
  QStringList paths;
  Selection() {
    QDir(dir.path()).mkpath("data/applications");
    QFile entry(dir.filePath("data/applications/all-three.desktop"));
    if (entry.open(QIODevice::WriteOnly))
      entry.write("[Desktop Entry]\nType=Application\nName=All three\nExec=true %U\n"
                  "MimeType=text/plain;application/pdf;text/html;\n");
    entry.close();
    QProcess::execute("update-desktop-database", {dir.filePath("data/applications")});
    qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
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
  // GIO builds its desktop-file index once per process.
  if (orvix::services::applicationsForPaths(paths).isEmpty()) state.SkipWithError("no common application");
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
