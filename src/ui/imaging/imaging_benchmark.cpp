// Speed of the blank-page test, the lookup-table filters, the median filter
// and scaled JPEG thumbnails. Each benchmark checks its own answer.
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "ui/imaging/bitmap_filters.h"
#include "ui/imaging/image_loading.h"

namespace orvix::ui {
namespace {

// Fills whole rows through bytesPerRow, so any padding is covered too. Alpha gets 255 like the
// colours, which makes each pixel opaque white.
std::shared_ptr<BitmapImageRep> whiteRGBA(int w, int h) {
  auto rep = BitmapImageRep::makeRGBA(w, h);
  std::memset(rep->view().data, 255, size_t(rep->view().bytesPerRow * h));
  return rep;
}

// A white bitmap has no darker pixel at which a scan could stop early, so the time stands for the
// whole picture.
void BM_WhiteTest(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  auto rep = whiteRGBA(w, h);
  for (auto _ : state) {
    const bool white = isWhiteImage(rep->view());
    benchmark::DoNotOptimize(white);
    if (!white) state.SkipWithError("a white bitmap is not white");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
}
BENCHMARK(BM_WhiteTest)->Args({1920, 1080})->Args({4096, 4096})->Unit(benchmark::kMillisecond);

void BM_LookupTable(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  auto rep = whiteRGBA(w, h);
  LookupTable table;
  for (int v = 0; v < 256; ++v) table[v] = uint8_t(255 - v);
  // The table is applied in place to the same bitmap on each pass, so the result depends on the
  // number of passes: 255 becomes 0, then 255 again.
  for (auto _ : state) applyTransformationTable(rep->view(), table);
  // An even number of inversions leaves white; an odd one black (alpha kept).
  const uint8_t* p = rep->view().data;
  const uint8_t expected = state.iterations() % 2 == 0 ? 255 : 0;
  if (p[0] != expected || p[3] != 255) state.SkipWithError("wrong table result");
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
}
BENCHMARK(BM_LookupTable)->Args({1920, 1080})->Args({4096, 4096})->Unit(benchmark::kMillisecond);

void BM_Median5x5(benchmark::State& state) {
  const int w = 1920, h = 1080;
  auto original = BitmapImageRep::makeRGBA(w, h);
  // The fixed seed gives the same noise in each run; the mask below keeps it within 0 to 15.
  std::mt19937 random(5);
  for (int64_t i = 0; i < original->view().bytesPerRow * h; ++i) original->view().data[i] = uint8_t(random() & 0x0F);
  original->view().data[int64_t(540) * original->view().bytesPerRow + 960 * 4] = 255;  // a speck
  for (auto _ : state) {
    // The filter changes its bitmap, so each pass needs a fresh copy, made while the clock is
    // stopped.
    state.PauseTiming();
    auto rep = original->copyBitmap();
    state.ResumeTiming();
    medianFilter(rep->view(), unsigned(state.range(0)));
    // A 5x5 window around the speck holds 24 values of at most 15 and one of 255, so its median
    // cannot exceed 15.
    if (rep->view().data[int64_t(540) * rep->view().bytesPerRow + 960 * 4] > 15) state.SkipWithError("speck stayed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * w * h * 4);
}
BENCHMARK(BM_Median5x5)->Arg(5)->Arg(3)->Unit(benchmark::kMillisecond);

QString largeJPEG() {
  static QTemporaryDir dir;
  // Written once, on the first call; later calls get the same path, or the same empty string if
  // writing failed. The folder is removed when dir is destroyed at exit.
  static const QString path = [] {
    QImage image(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x) row[x] = qRgb(x * 255 / 6000, y * 255 / 4000, (x ^ y) & 0xFF);
    }
    const QString file = dir.filePath("24mp.jpg");
    QImageWriter writer(file, "jpeg");
    writer.setQuality(90);
    return writer.write(image) ? file : QString();
  }();
  return path;
}

void BM_JPEGThumbnail24MP(benchmark::State& state) {
  const QString path = largeJPEG();
  if (path.isEmpty()) {
    state.SkipWithError("cannot write the 24-megapixel JPEG");
    return;
  }
  for (auto _ : state) {
    ImageRef thumb = thumbnailForFile(path, 256);
    // 256 * 4000 / 6000 is 170.67; the height expected here is that value rounded down.
    if (!thumb || thumb->pixelSize() != QSizeF(256, 170)) state.SkipWithError("wrong thumbnail");
    benchmark::DoNotOptimize(thumb);
  }
}
BENCHMARK(BM_JPEGThumbnail24MP)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvix::ui

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken its own flags out of argv, so whatever is left is unknown.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
