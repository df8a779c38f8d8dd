// The find panel over a 500-document index, in process on a virtual display
// (run it under src/app/testing/run-with-display):
//
//   OpenToFirstPaint   from the request to open the panel to its first
//                      painted frame (target: under 0.3 s);
//   ReturnToPaintedRows from the key that sends a search (Return) to the
//                      first painted rows of its results (target: p95
//                      under 30 ms); the search runs on the index as the
//                      command line's does and fills the list;
//   IdleLiveUpdateCPU  the process's CPU share while the panel shows in
//                      related mode with live update on in the background
//                      (the radar runs; target: under 1 %).
//
// The search field's live-search pause (250 ms) comes before a typed
// search and is not part of the second figure.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/findpanel/find_panel.h"
#include "app/settings/settings.h"
#include "app/testing/app_test_support.h"
#include "search/query_terms.h"
#include "engine/signal_neuron.h"
#include "services/defaults.h"
#include "storage/simple_vesmor.h"
#include "storage/vesmor_neuron.h"

namespace {

using namespace orvix;
using Clock = std::chrono::steady_clock;

// Counts paints of the panel's list and of the panel itself.
class PaintWatch : public QObject {
 public:
  // A filter sees the event before the widget does, and answering false lets the widget go on to
  // paint. The flag is thus raised just before the painting, but waitFor looks at it only after
  // processEvents returns, so the measured time includes the paint itself.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      if (watched == list) listPainted = true;
      panelPainted = true;
    }
    return false;
  }
  // Compared with the watched object, so it must be the list's viewport, on which the filter is
  // installed, and not the list widget.
  QObject* list = nullptr;
  bool panelPainted = false;
  bool listPainted = false;
};

// The rows the panel shows. IndexDelegate fills model_ directly, and the panel reads it through
// model().
class IndexSource : public app::FindResultSource {
 public:
  QAbstractItemModel* model() override { return &model_; }
  bool isEmpty() const override { return model_.rowCount() == 0; }
  QStandardItemModel model_;
};

class IndexDelegate : public app::FindPanelDelegate {
 public:
  IndexDelegate(storage::SimpleVesmor& vesmor, IndexSource& source) : vesmor_(vesmor), source_(source) {}
  // Runs the whole search within the call: empty the model, find, sort by score, append the
  // titles, then tell the panel to load. An invalid query or a lock held elsewhere leaves the list
  // empty, and the panel is told all the same.
  void performSearch(const QString& query) override {
    const search::QueryTerms terms = search::QueryTerms::queryTermsWithWildcard(query);
    source_.model_.clear();
    if (terms.isValid() && vesmor_.tryLock()) {
      std::optional<search::RecordSet> found = vesmor_.findQueryTerms(terms, 511, false, 3, nullptr);
      // No result set is treated like an empty one.
      std::vector<engine::Neuron*> records = found ? *found : std::vector<engine::Neuron*>();
      search::sortStimulatedNeuronsDescending(records);
      for (engine::Neuron* n : records)
        if (storage::VesmorNeuron* r = storage::asRecord(n)) source_.model_.appendRow(new QStandardItem(r->title()));
      // Released only after the rows are made, because the titles are read from records that
      // belong to the index.
      vesmor_.unlock();
    }
    if (panel) panel->loadResultsAndScroll(true, QString(), true, QString());
  }
  bool isApplicationActive() const override { return active; }
  // Null until main has constructed the panel, whose constructor needs this delegate first.
  app::findpanel::FindPanel* panel = nullptr;
  // What the panel hears when it asks whether the application is active; IdleLiveUpdateCPU lowers
  // it to put the application in the background.
  bool active = true;

 private:
  storage::SimpleVesmor& vesmor_;
  IndexSource& source_;
};

// Pointers to main's local objects, none of them owned, for benchmark functions that get only
// their state. They hold while main runs the benchmarks.
struct World {
  storage::SimpleVesmor* vesmor = nullptr;
  IndexSource* source = nullptr;
  IndexDelegate* delegate = nullptr;
  app::findpanel::FindPanel* panel = nullptr;
  PaintWatch* watch = nullptr;
};
World gWorld;

// Tests the condition first, so one already met returns without handling events. Otherwise it
// handles events in short turns without sleeping between them, so that a paint is noticed at once;
// false means the time ran out.
bool waitFor(const std::function<bool()>& done, int milliseconds = 5000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > milliseconds) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
  }
  return true;
}

void closePanel() {
  gWorld.panel->orderOut();
  waitFor([] { return !gWorld.panel->isVisible(); });
}

// Closing the panel comes before the clock starts. The flag is lowered after the closing, so a
// paint that still belongs to the previous showing does not end the measurement.
void OpenToFirstPaint(benchmark::State& state) {
  for (auto _ : state) {
    closePanel();
    gWorld.watch->panelPainted = false;
    const auto start = Clock::now();
    gWorld.panel->open(false);
    if (!waitFor([] { return gWorld.watch->panelPainted; })) {
      state.SkipWithError("the panel never painted");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

void ReturnToPaintedRows(benchmark::State& state) {
  // The panel may still be closed when this benchmark is run by itself.
  if (!gWorld.panel->isVisible()) gWorld.panel->open(false);
  app::FindField* field = gWorld.panel->findField();
  field->setSearchMode(QString());
  const QStringList queries = {QStringLiteral("copyright"), QStringLiteral("license"), QStringLiteral("gnu"),
                               QStringLiteral("software"), QStringLiteral("permission")};
  int i = 0;
  std::vector<double> times;
  for (auto _ : state) {
    // The five words take turns, run 5 starting again with the first, so successive runs search
    // for different words.
    field->setText(queries[i++ % queries.size()]);
    // Handles what the new text has queued before the flag is lowered, so that a repaint it causes
    // is not taken for that of the results.
    QCoreApplication::processEvents();
    gWorld.watch->listPainted = false;
    const auto start = Clock::now();
    // The key events are delivered within this call; the wait below then runs the event loop until
    // the list is painted.
    QTest::keyClick(field, Qt::Key_Return);
    if (!waitFor([] { return gWorld.watch->listPainted; })) {
      state.SkipWithError("the rows never painted");
      return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    times.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  std::sort(times.begin(), times.end());
  // With 100 sorted times this takes index 95, the 96th smallest; with the 5 of a smoke run index
  // 4, the longest. Seconds become milliseconds.
  if (!times.empty()) state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)] * 1000;
  state.counters["rows"] = gWorld.source->model_.rowCount();
}

// User and system time of all threads of this process. Whole seconds and microseconds are summed
// apart: 1.2 s user and 0.3 s system give 1 + 500000 / 1e6 = 1.5.
double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// state.range(0): live update on (1) or off (0, the baseline).
void IdleLiveUpdateCPU(benchmark::State& state) {
  if (!gWorld.panel->isVisible()) gWorld.panel->open(true);
  gWorld.panel->findField()->setRelatedMode(QUrl(), QString());
  gWorld.panel->findField()->setLiveUpdate(state.range(0) != 0);
  gWorld.delegate->active = false;
  const int seconds = qEnvironmentVariableIsSet("ORVIX_BENCHMARK_SMOKE") ? 1 : 5;
  for (auto _ : state) {
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    // The event loop sleeps between the panel's timer ticks, as the
    // application's does.
    QEventLoop loop;
    // Each iteration lasts this fixed time, so the reported time is merely its length; the result
    // is in the counters.
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // A share of one core: 0.05 s of CPU time in 5 s give 1 percent, and several busy threads
    // could pass 100.
    state.counters["cpu_percent"] = (cpuSeconds() - cpu0) / wall * 100;
    state.counters["radar_frames"] = double(gWorld.panel->findField()->cell().animationCycle());
    state.SetIterationTime(wall);
  }
  // Restored for whatever benchmark runs next.
  gWorld.delegate->active = true;
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before the QApplication is constructed, as Qt ends the program when it cannot reach a
  // display.
  if (qEnvironmentVariableIsEmpty("DISPLAY")) {
    fprintf(stderr, "find_panel_bench: no display; run it under src/app/testing/run-with-display\n");
    return 1;
  }
  // Declared first and so destroyed last, after the index and the panel that use the folder. The
  // variables are set before the QApplication and the settings come into being.
  QTemporaryDir home;
  qputenv("HOME", home.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
  qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
  qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
  QApplication application(argc, argv);

  const QString data = home.path() + QStringLiteral("/data");
  const app::testing::CopyrightIndex built = app::testing::buildCopyrightIndex(data + QStringLiteral("/Index"), 500);
  if (!built.ok || built.packages == 0) {
    fprintf(stderr, "find_panel_bench: cannot build the index of /usr/share/doc/*/copyright\n");
    return 1;
  }
  // Must come before indexDirectory() is asked for below, and names the folder in which the index
  // was just built.
  storage::setVesmorDirectory(data, data);
  storage::SimpleVesmor vesmor;
  vesmor.setMinWildcardCharacters(1);
  vesmor.setIgnoreUmlauts(true);
  vesmor.setMetaStorage(storage::Vesmor::openSharedStream(storage::indexDirectory() + QStringLiteral("/Vesmor.meta")));
  vesmor.loadBrainInBackground();
  // The load runs in the background; waiting for it keeps its work out of the measured times.
  vesmor.waitForLoad();

  services::Defaults defaults(QStringLiteral("com.halvenor.vesmor"), home.path() + QStringLiteral("/config"));
  app::Settings settings(defaults);
  // Keeps the text that ReturnToPaintedRows sets from starting a search of its own before Return
  // is pressed.
  settings.setLiveSearch(false);
  // The panel gets pointers to the delegate and the source, so both are declared before it and
  // outlive it.
  IndexSource source;
  IndexDelegate delegate(vesmor, source);
  app::findpanel::FindPanel panel(settings, &delegate, &source);
  delegate.panel = &panel;
  panel.setWidth(360);
  panel.setAttached(true);
  PaintWatch watch;
  watch.list = panel.resultList()->viewport();
  // Qt shows a filter only the events of the objects it is installed on, and each widget gets
  // paint events of its own, hence three installations. A paint of any of them counts as the
  // panel's; only the viewport's counts as the list's.
  panel.installEventFilter(&watch);
  panel.background()->installEventFilter(&watch);
  panel.resultList()->viewport()->installEventFilter(&watch);
  gWorld = {&vesmor, &source, &delegate, &panel, &watch};

  const bool smoke = qEnvironmentVariableIsSet("ORVIX_BENCHMARK_SMOKE");
  benchmark::RegisterBenchmark("OpenToFirstPaint", OpenToFirstPaint)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(smoke ? 2 : 20);
  benchmark::RegisterBenchmark("ReturnToPaintedRows", ReturnToPaintedRows)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(smoke ? 5 : 100);
  // Two runs, live update off as the baseline and then on. One iteration each is enough, as it
  // already spans whole seconds.
  benchmark::RegisterBenchmark("IdleLiveUpdateCPU", IdleLiveUpdateCPU)->Arg(0)->Arg(1)->UseManualTime()->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fprintf(stderr, "find_panel_bench: %llu records\n", static_cast<unsigned long long>(built.packages));
  return 0;
}
