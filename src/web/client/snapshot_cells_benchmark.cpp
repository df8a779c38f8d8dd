// Painting a result list's snapshots from a warm cache: 80 cells of the
// default 32 x 24 box (framed) and 80 of a 48 x 36 box (with shadow) into
// an offscreen image. The goal is under 2 ms for all 80.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

#include "web/client/snapshot_image_cache.h"

namespace orvix::web {
namespace {

class Cell : public SnapshotCell {
 public:
  explicit Cell(QSizeF size) : size_(size) {}
  bool drawSnapshot() const override { return true; }
  QSizeF snapshotSize() const override { return size_; }

 private:
  QSizeF size_;
};

// Seeds below 360 each give their own hue, since 37 and 360 share no factor: seed 10 gives 370 %
// 360 = 10. QBuffer writes straight into data, so the bytes are there once save returns.
QByteArray jpeg(int w, int h, int seed) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor::fromHsv((seed * 37) % 360, 200, 200));
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 75);
  return data;
}

void BM_PaintEightyCells(benchmark::State& state) {
  SnapshotImageCache cache(nullptr, SnapshotImageCache::Options());
  QStringList urls;
  for (int i = 0; i < 80; ++i) {
    urls.append(QStringLiteral("https://example.org/page/%1").arg(i));
    // Decoding and shrinking happen here, outside the timed loop. The cache has no source, so a
    // URL missing from it would be painted as the placeholder.
    cache.insertImageData(urls.back(), jpeg(768, 576, i));
  }
  const Cell cell(state.range(0) ? QSizeF(48, 36) : QSizeF(32, 24));
  QImage canvas(400, 80 * 40, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    for (int i = 0; i < 80; ++i) {
      const QRectF text = cell.drawSnapshotWithFrame(painter, QRectF(0, i * 40, 400, 40), nullptr, urls[i], false, cache);
      benchmark::DoNotOptimize(text);
    }
  }
  // With an alignment other than 1, this point lies inside the first picture at both sizes: in the
  // 40-high row, 32 x 24 covers y 8 to 32 and 48 x 36 covers y 2 to 38.
  if (canvas.pixel(16, 20) == qRgb(255, 255, 255)) state.SkipWithError("no picture was drawn");
  state.SetLabel(state.range(0) ? "48x36 with shadow" : "32x24 framed");
}
BENCHMARK(BM_PaintEightyCells)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orvix::web

int main(int argc, char** argv) {
  // Qt picks the platform plugin while QGuiApplication is constructed, so this has to come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
