// Round trips to a helper process and its restart, over the real transport
// (the fake helper the tests use), and link resolution with 1, 2 and 8
// threads on a cold and a warm cache.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

#include "services/helper_task.h"
#include "services/link_resolution.h"
#include "services/testing/fake_helper_contract.h"

namespace orvix::services {
namespace {

QTemporaryDir& runtimeFolder() {
  static QTemporaryDir dir;
  return dir;
}

std::unique_ptr<HelperTask> makeTask() {
  qputenv("XDG_RUNTIME_DIR", runtimeFolder().path().toLocal8Bit());
  return HelperTask::create(QStringLiteral(ORVIX_FAKE_HELPER), QString::fromLatin1(testing::FakeHelperContract.socketName),
                            testing::FakeHelperContract, 5.0, 0);
}

void BM_HelperRoundTrip(benchmark::State& state) {
  auto task = makeTask();
  HelperProxy proxy = task->proxy();
  if (!proxy) {
    state.SkipWithError("helper did not start");
    return;
  }
  const qint64 size = state.range(0);
  for (auto _ : state) {
    Result<QCborValue> reply = proxy.call("bytes", size);
    if (!reply || reply->toByteArray().size() != size) {
      state.SkipWithError("wrong reply");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_HelperRoundTrip)->Arg(1024)->Arg(100 * 1000)->UseRealTime();

void BM_HelperRestart(benchmark::State& state) {
  auto task = makeTask();
  for (auto _ : state) {
    HelperProxy proxy = task->launch();  // stops the running helper, starts a new one
    if (!proxy || !proxy.call("ping")) {
      state.SkipWithError("restart failed");
      break;
    }
  }
}
BENCHMARK(BM_HelperRestart)->Unit(benchmark::kMillisecond)->UseRealTime();

// A tree with a link in the middle of every path.
struct LinkTree {
  QTemporaryDir dir;
  std::vector<QString> paths;
  LinkTree() {
    const QString root = QDir(dir.path()).canonicalPath();
    for (int a = 0; a < 10; ++a) {
      const QString real = root + QStringLiteral("/real%1/b/c").arg(a);
      QDir().mkpath(real);
      QFile::link(root + QStringLiteral("/real%1").arg(a), root + QStringLiteral("/link%1").arg(a));
      for (int f = 0; f < 100; ++f) {
        paths.push_back(root + QStringLiteral("/link%1/b/c/file%2.txt").arg(a).arg(f));
      }
    }
  }
};

LinkTree& linkTree() {
  static LinkTree tree;
  return tree;
}

void BM_LinkResolutionWarm(benchmark::State& state) {
  const std::vector<QString>& paths = linkTree().paths;
  if (state.thread_index() == 0) {
    resetLinksCache();
    for (const QString& p : paths) stringByResolvingLinksInPath(p);
  }
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    const QString resolved = stringByResolvingLinksInPath(paths[i++ % paths.size()]);
    if (!resolved.contains(QLatin1String("/real"))) state.SkipWithError("not resolved");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkResolutionWarm)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

void BM_LinkResolutionCold(benchmark::State& state) {
  const std::vector<QString>& paths = linkTree().paths;
  size_t i = static_cast<size_t>(state.thread_index()) * 97;
  for (auto _ : state) {
    // An empty cache: every component of the path is looked up on disk.
    resetLinksCache();
    const QString resolved = stringByResolvingLinksInPath(paths[i++ % paths.size()]);
    if (!resolved.contains(QLatin1String("/real"))) state.SkipWithError("not resolved");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkResolutionCold)->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace orvix::services

BENCHMARK_MAIN();
