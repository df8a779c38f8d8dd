// The folder side of index updates: "ChangedFolder" over 100,000 recorded
// folders (a checkout in a watched tree), and setting up the watches of a
// tree of 50,000 folders. The tree is made once in a temporary folder;
// ORVIX_BENCHMARK_SMOKE=1 (ctest) makes it 2,000 folders.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <sys/stat.h>

#include "app/changed_folders.h"
#include "platform/folder_event_stream.h"

namespace {

using namespace orvix;

// 100 top folders, eight folders in each folder below them, a seventh of
// them text bundles and an eleventh hidden.
struct Tree {
  QTemporaryDir dir;
  QString root;
  QStringList folders;
  explicit Tree(int count) : root(dir.path() + QStringLiteral("/watched")) {
    ::mkdir(QFile::encodeName(root).constData(), 0700);
    const int top = 100;
    for (int t = 0; t < top; ++t) {
      const QString a = root + QStringLiteral("/project%1").arg(t);
      ::mkdir(QFile::encodeName(a).constData(), 0700);
      folders << a;
    }
    for (int i = 0; folders.size() < count; ++i) {
      const QString parent = folders[i / 8];  // eight folders in each, four or five levels deep
      const QString name = i % 7 == 0 ? QStringLiteral("/doc%1.textbundle").arg(i)
                                       : i % 11 == 0 ? QStringLiteral("/.cache%1").arg(i) : QStringLiteral("/dir%1").arg(i);
      const QString path = parent + name;
      ::mkdir(QFile::encodeName(path).constData(), 0700);
      folders << path;
    }
  }
};

int folderCount(int full) { return std::getenv("ORVIX_BENCHMARK_SMOKE") ? 2000 : full; }

Tree& sharedTree() {
  static Tree tree(folderCount(100000));
  return tree;
}

void BM_ChangedFolders(benchmark::State& state) {
  Tree& tree = sharedTree();
  size_t found = 0;
  for (auto _ : state) {
    app::SkipCache cache;  // cleared at each launch
    const QStringList changed = app::changedFolders(tree.folders, {tree.root}, cache);
    found = static_cast<size_t>(changed.size());
    benchmark::DoNotOptimize(changed);
  }
  // Every top folder is changed itself, so the cover is exactly them.
  if (found != 100) state.SkipWithError("wrong cover");
  state.counters["paths"] = static_cast<double>(tree.folders.size());
}

void BM_WatchSetUp(benchmark::State& state) {
  Tree& tree = sharedTree();
  const int wanted = folderCount(50000);
  // Whole top folders until about `wanted` folders are covered.
  QStringList roots;
  const int perTop = static_cast<int>(tree.folders.size() / 100);
  for (int t = 0; t < 100 && static_cast<int>(roots.size()) * perTop < wanted; ++t) roots << tree.folders[t];
  uint64_t watches = 0;
  for (auto _ : state) {
    FolderEventStream stream(roots, 1.0, nullptr);
    stream.start();
    if (!stream.waitUntilReady(120)) {
      state.SkipWithError("set-up did not end");
      return;
    }
    watches = stream.watchCount();
    state.PauseTiming();
    stream.stop();
    state.ResumeTiming();
  }
  state.counters["watches"] = static_cast<double>(watches);
}

BENCHMARK(BM_ChangedFolders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WatchSetUp)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
