// The result rows under icon deliveries: every delivered icon makes the
// list prepare and repaint all of its visible rows. One iteration is 100
// deliveries to a list of 80 visible rows (files with icons, web pages,
// header rows); the figure to watch is the time per full refresh (target:
// under 16 ms). Runs on the offscreen platform.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "app/resultlist/find_view.h"
#include "app/resultlist/snapshot_images.h"
#include "app/results/find_data_source.h"
#include "app/settings/settings.h"
#include "services/defaults.h"

using namespace orvix;
using namespace orvix::app;

namespace {

void BM_RefreshVisibleRows(benchmark::State& state) {
  QTemporaryDir dir;
  services::Defaults defaults(QStringLiteral("bench"), dir.path());
  Settings settings(defaults);
  for (const ResultCategory& c : kResultCategories) settings.setEnabled(true, QString::fromLatin1(c.key));
  FindDataSource source(settings, false);
  source.setIconMaker([](const FindResult&, const QSize& size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    return ui::Image::withQImage(image);
  });
  source.removeAll();
  source.setEnabledTypeMask(0xFFFFFFFF);
  QList<QVariantMap> files, pages;
  for (int i = 0; i < 60; ++i) {
    const QString path = dir.path() + QStringLiteral("/photo%1.jpg").arg(i);
    QFile(path).open(QIODevice::WriteOnly);
    files << QVariantMap{{"Name", QStringLiteral("Holiday photo %1").arg(i)}, {"Path", path}, {"Score", i / 60.0}};
  }
  for (int i = 0; i < 20; ++i)
    pages << QVariantMap{{"Name", QStringLiteral("Page %1").arg(i)},
                         {"URL", QStringLiteral("https://example.org/%1").arg(i)}, {"Score", 0.5}};
  source.appendDictionaries(files, "Images", 0x4000);
  source.appendDictionaries(pages, "Web", kWebTypeMask);
  NullSnapshotImages snapshots;
  FindView view(source, settings, snapshots);
  source.loadResultsAndScroll(false, {}, {});
  source.waitForIcons();
  QCoreApplication::processEvents();
  const int rows = view.numberOfRows();
  view.resize(360, int(rows * view.sizeHintForRow(0)) + 4);
  QImage target(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  int64_t refreshes = 0;
  for (auto _ : state) {
    for (int delivery = 0; delivery < 100; ++delivery) {
      view.prepareViews();  // what an arriving icon does
      QPainter p(&target);
      view.viewport()->render(&p);
      ++refreshes;
    }
    benchmark::DoNotOptimize(target.constBits());
  }
  if (rows < 80) state.SkipWithError("fewer than 80 rows");
  state.counters["rows"] = rows;
  // Shown as the time one full refresh takes.
  state.counters["per_refresh"] =
      benchmark::Counter(double(refreshes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RefreshVisibleRows)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
