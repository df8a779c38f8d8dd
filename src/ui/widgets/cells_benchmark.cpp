// Painting the result list: 1,000 rows of icon, title and count badge (a
// third of the icons tinted) drawn offscreen into a pixmap, light and dark.
// The tinted icons must be rendered once and reused: the benchmark fails
// when a pass renders any again.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStandardItemModel>
#include <cstdio>

#include "ui/imaging/colors.h"
#include "ui/widgets/image_and_text_cell.h"

namespace {

using namespace orvix::ui;

constexpr int kRows = 1000;
constexpr double kRowHeight = 20;

QStandardItemModel* makeModel() {
  auto* model = new QStandardItemModel();
  std::vector<ImageRef> icons;
  for (int i = 0; i < 8; ++i) {
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 2; y < 14; ++y)
      for (int x = 2; x < 14; ++x) image.setPixelColor(x, y, QColor::fromHsv(i * 40, 200, 120));
    icons.push_back(Image::withQImage(image));
  }
  for (int row = 0; row < kRows; ++row) {
    auto* item = new QStandardItem(QStringLiteral("Result %1 — a document title of ordinary length.pdf").arg(row));
    item->setData(QVariant::fromValue(icons[size_t(row) % icons.size()]), Qt::DecorationRole);
    item->setData(quint64(row % 17), CountRole);
    if (row % 3 == 0) item->setData(QColor(30, 90, 200), TintColorRole);
    model->appendRow(item);
  }
  return model;
}

void paintRows(benchmark::State& state, bool dark) {
  setDarkInterfaceStyleProvider([dark] { return dark; });
  std::unique_ptr<QStandardItemModel> model(makeModel());
  ImageAndTextDelegate delegate;
  QPixmap canvas(400, 200);
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPointSizeF(10);
  int buildsAfterFirstPass = -1;
  for (auto _ : state) {
    QPainter painter(&canvas);
    CellDrawingContext context = CellDrawingContext::forPainter(painter);
    for (int row = 0; row < kRows; ++row) {
      const QRectF frame(0, (row % 10) * kRowHeight, 400, kRowHeight);
      delegate.paintRow(painter, frame, model->index(row, 0), font, context);
    }
    painter.end();
    if (buildsAfterFirstPass < 0) buildsAfterFirstPass = delegate.cachedImageBuilds();
  }
  // Eight icons, one tint: eight renders in all, however many passes.
  if (delegate.cachedImageBuilds() != 8 || buildsAfterFirstPass != 8) {
    state.SkipWithError("tinted icons were rendered again");
  }
  // Seconds per row (shown with a unit prefix: "44u" is 44 µs).
  state.counters["per_row"] =
      benchmark::Counter(kRows, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  setDarkInterfaceStyleProvider(nullptr);
}

void BM_PaintThousandRowsLight(benchmark::State& state) { paintRows(state, false); }
void BM_PaintThousandRowsDark(benchmark::State& state) { paintRows(state, true); }
BENCHMARK(BM_PaintThousandRowsLight)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PaintThousandRowsDark)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
