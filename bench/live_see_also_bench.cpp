// One live see-also pass against a real GTK application: the focused
// element checked against the front process, its parents walked for a
// document, a URL and the selected text, the relation decided. Runs in a
// private session bus and virtual display (scripts/gui-session); the demo
// application's text view holds a 40-word selection.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>

#include "app/search/front_item_reader.h"
#include "platform/gui/accessibility_reader.h"

namespace {

std::unique_ptr<orvix::AccessibilityReader> reader;
qint64 demoPid = 0;

// Passes that found no relation, over all repetitions.
qint64 passesWithoutRelation = 0;

// A pass that finds no relation (a call or the pass over its time limit on
// a busy machine) is counted, not ended with an error: the benchmark
// library's statistics over repetitions crash when some of the repetitions
// ended with an error and others did not. Whether passes find a relation at
// all is checked once before (main): without one every repetition ends
// with the error.
void BM_LiveSeeAlsoPass(benchmark::State& state) {
  if (!reader) {
    state.SkipWithError("no accessibility bus or demo application");
    return;
  }
  qint64 without = 0;
  for (auto _ : state) {
    // Each pass starts from no current element, as after a switch of application.
    reader->setCurrentElement(orvix::AccessibleElement());
    const QVariant relation = orvix::app::DesktopFrontItemReader::relationOfFocus(*reader, demoPid);
    if (!relation.isValid()) ++without;
    benchmark::DoNotOptimize(relation);
  }
  state.counters["without_relation"] = double(without);
  passesWithoutRelation += without;
}
BENCHMARK(BM_LiveSeeAlsoPass)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

bool prepare(QProcess& demo) {
  QProcess bus;
  bus.start(QStringLiteral("gdbus"), {QStringLiteral("call"), QStringLiteral("--session"), QStringLiteral("--dest"),
                                      QStringLiteral("org.a11y.Bus"), QStringLiteral("--object-path"),
                                      QStringLiteral("/org/a11y/bus"), QStringLiteral("--method"),
                                      QStringLiteral("org.a11y.Bus.GetAddress")});
  if (!bus.waitForFinished(10000) || bus.exitCode() != 0) return false;
  reader = orvix::AccessibilityReader::connect(3000);
  if (!reader) return false;
  demo.start(QStringLiteral("gtk3-demo"), {QStringLiteral("--run=textview")});
  if (!demo.waitForStarted(5000)) return false;
  demoPid = demo.processId();
  QString words;
  for (int i = 0; i < 40; ++i) words += QStringLiteral("word%1 ").arg(i);
  QProcess driver;
  driver.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(ORVIX_SOURCE_DIR "/src/platform/gui/testing/gtk_text_driver.py"),
                QString::number(demoPid), QStringLiteral("Multiple Views"), words});
  QElapsedTimer t;
  t.start();
  while (driver.state() != QProcess::NotRunning && t.elapsed() < 20000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    driver.waitForFinished(20);
  }
  t.restart();
  while (reader->processIdOf(reader->lastFocused().busName) != demoPid && t.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  return driver.exitCode() == 0;
}

// Whether passes find a relation at all: a few tries, as a busy machine
// may make one pass run over its time.
bool findsARelation() {
  for (int i = 0; i < 5; ++i) {
    reader->setCurrentElement(orvix::AccessibleElement());
    if (orvix::app::DesktopFrontItemReader::relationOfFocus(*reader, demoPid).isValid()) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QProcess demo;
  if (!prepare(demo)) {
    std::fprintf(stderr, "live_see_also_bench: could not set up the demo application on the accessibility bus\n");
    reader.reset();
  } else if (!findsARelation()) {
    std::fprintf(stderr, "live_see_also_bench: a pass over the demo application finds no relation\n");
    reader.reset();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (passesWithoutRelation > 0)
    std::fprintf(stderr, "live_see_also_bench: %lld passes found no relation (their time counts)\n",
                 static_cast<long long>(passesWithoutRelation));
  reader.reset();
  demo.kill();
  demo.waitForFinished(5000);
  return 0;
}
