/*
 * Checks the bitmap filters by building small bitmaps in memory, changing them in place through
 * their view and comparing single pixel bytes with values worked out by hand. Two tests run tables
 * of cases, with the case name traced so that a failure tells which row broke. The pixel callback
 * test hands its results back through a file-level pointer, because a pixel function is a plain
 * function pointer and cannot capture. The last test takes its expected bytes from a numpy script
 * instead: it writes random pixels to a temporary directory, runs the script and compares the two
 * results, so it needs a Python with numpy on the machine.
 */
#include "ui/imaging/bitmap_filters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>
#include <span>

#include "ui/imaging/testing/imaging_test_support.h"

namespace orvix::ui {
namespace {

using testing::filledBitmap;
using testing::pixelAt;

// --- Tests and point filters, one table ------------------------------------------

TEST(BitmapFilters, WhiteAndBlackTests) {
  struct Case {
    const char* name;
    int width, height, samples;
    bool alpha;
    // One value per sample, so its length has to equal `samples`; a longer one would spill into
    // the next pixel.
    std::vector<uint8_t> background;
    int blackPixels;                // pixels set to 0 in the colour samples
    std::vector<uint8_t> stray;     // or this value in the first pixel
    bool white, black;
  };
  // A 256 × 256 bitmap has 65536 pixels, four times 16384: three strays still count as white, the
  // fourth does not. At 100 × 100 a single stray is already too many. The luminance rows sit on
  // both sides of the limits: 251 is white and 250 is not, 4 is black and 5 is not. A bitmap whose
  // one sample is alpha has no colour to judge, so both tests answer false.
  const Case cases[] = {
      {"100x100 one black pixel", 100, 100, 4, true, {255, 255, 255, 255}, 1, {}, false, false},
      {"256x256 three black pixels", 256, 256, 4, true, {255, 255, 255, 255}, 3, {}, true, false},
      {"256x256 four black pixels", 256, 256, 4, true, {255, 255, 255, 255}, 4, {}, false, false},
      {"luminance 250 is not white", 4, 4, 3, false, {250, 250, 250}, 0, {}, false, false},
      {"luminance 251 is white", 4, 4, 3, false, {251, 251, 251}, 0, {}, true, false},
      {"luminance 5 is not black", 4, 4, 3, false, {0, 0, 0}, 0, {5, 5, 5}, false, false},
      {"luminance 4 is black", 4, 4, 3, false, {4, 4, 4}, 0, {}, false, true},
      {"alpha only is neither", 8, 8, 1, true, {255}, 0, {}, false, false},
      {"grey mean", 3, 3, 2, true, {255, 255}, 0, {}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rep = BitmapImageRep::make(c.width, c.height, {.samplesPerPixel = c.samples, .hasAlpha = c.alpha});
    ASSERT_TRUE(rep);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) std::copy(c.background.begin(), c.background.end(), pixelAt(*rep, x, y));
    // The steps of 7 and 5 put the strays on separate pixels: (0,0), (7,5), (14,10), (21,15).
    // Three bytes are cleared, so alpha stays 255.
    for (int i = 0; i < c.blackPixels; ++i) std::fill_n(pixelAt(*rep, i * 7, i * 5), 3, 0);
    if (!c.stray.empty()) std::copy(c.stray.begin(), c.stray.end(), pixelAt(*rep, 0, 0));
    EXPECT_EQ(isWhiteImage(rep->view()), c.white);
    EXPECT_EQ(isBlackImage(rep->view()), c.black);
  }
}

TEST(BitmapFilters, WhiteTestOnDeeperSamples) {
  auto deep = BitmapImageRep::make(2, 2, {.samplesPerPixel = 3, .bitsPerSample = 16});
  ASSERT_TRUE(deep);
  auto* s = reinterpret_cast<uint16_t*>(deep->view().data);
  // Twelve samples are 2 × 2 pixels of three samples; writing them in one run relies on rows
  // without padding.
  std::fill_n(s, 12, uint16_t(64226));
  EXPECT_TRUE(isWhiteImage(deep->view()));
  s[0] = s[1] = s[2] = 64225;  // the 16-bit threshold itself fails
  EXPECT_FALSE(isWhiteImage(deep->view()));

  auto floats = BitmapImageRep::make(1, 1,
                                     {.samplesPerPixel = 1,
                                      .bitsPerSample = 32,
                                      .bitsPerPixel = 32,
                                      .bitmapFormat = BitmapFormatFloatingPointSamples});
  ASSERT_TRUE(floats);
  float v = 0.01f;
  std::memcpy(floats->view().data, &v, sizeof v);
  EXPECT_TRUE(isBlackImage(floats->view()));
  EXPECT_FALSE(isWhiteImage(floats->view()));
  // The black and white tests read float samples, while the filters need 8-bit ones, so a bitmap
  // can be judged and still not be filterable.
  EXPECT_FALSE(canFilter(floats->view()));
}

// Integer division drops the remainder, so 51 would give 25; the case below uses only even colour
// bytes.
uint8_t halfRoundUp(unsigned v) { return uint8_t(v / 2); }

TEST(BitmapFilters, PointOperations) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> pixels;  // a row of RGBA pixels
    std::function<void(BitmapView&)> filter;
    std::vector<std::vector<uint8_t>> expected;
  };
  // The expected bytes fix the rounding of each filter. Scaling rounds halves up: 255 / 2 = 127.5
  // gives 128 and 1 / 2 gives 1. Normalising cuts off: 75 in 50..100 is 25 × 255 / 50 = 127.5 and
  // gives 127. A tint of 0.5 adds 128, so 200 becomes 328 and stops at 255. Red has a grey of 76,
  // which is below the limit of 100 and turns black. With one colour only, the range to stretch is
  // zero and the pixels stay as they are.
  const Case cases[] = {
      {"divisor 2",
       {{255, 1, 0, 200}},
       [](BitmapView& v) { scaleWithDivisor(v, 2, 0); },
       {{128, 1, 0, 200}}},
      {"divisor 1 offset 0 changes nothing",
       {{7, 8, 9, 255}},
       [](BitmapView& v) { scaleWithDivisor(v, 1, 0); },
       {{7, 8, 9, 255}}},
      {"divisor 0 changes nothing",
       {{7, 8, 9, 255}},
       [](BitmapView& v) { scaleWithDivisor(v, 0, 10); },
       {{7, 8, 9, 255}}},
      {"normalise 50..100",
       {{50, 75, 100, 255}},
       [](BitmapView& v) { applyNormalizeFilter(v, nullptr, false); },
       {{0, 127, 255, 255}}},
      {"normalise one colour",
       {{60, 60, 60, 255}, {60, 60, 60, 255}},
       [](BitmapView& v) { applyNormalizeFilter(v, nullptr, true); },
       {{60, 60, 60, 255}, {60, 60, 60, 255}}},
      {"grey of red",
       {{255, 0, 0, 255}},
       [](BitmapView& v) { grayScale(v, false, 0); },
       {{76, 76, 76, 255}}},
      {"grey of red at threshold 100",
       {{255, 0, 0, 255}, {255, 255, 255, 255}},
       [](BitmapView& v) { grayScale(v, true, 100); },
       {{0, 0, 0, 255}, {255, 255, 255, 255}}},
      {"tint 0.5 adds 128, saturating",
       {{0, 100, 200, 255}},
       [](BitmapView& v) { tintRGB(v, 0.5f, 0.5f, 0.5f); },
       {{128, 228, 255, 255}}},
      {"transparent from the exact colour",
       {{10, 20, 30, 255}, {250, 20, 30, 255}},
       [](BitmapView& v) { makeTransparentRGB(v, 10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 0.0f); },
       {{0, 0, 0, 0}, {250, 20, 30, 255}}},
      {"sample function on colour bytes only",
       {{200, 100, 50, 77}},
       [](BitmapView& v) { applySampleFilter(v, halfRoundUp); },
       {{100, 50, 25, 77}}},
      {"clear",
       {{1, 2, 3, 4}},
       [](BitmapView& v) { clear(v, 0x1FF); },
       {{255, 255, 255, 4}}},
      {"invert RGBA",
       {{0, 100, 255, 9}},
       [](BitmapView& v) { invertRGBA(v); },
       {{255, 155, 0, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rep = BitmapImageRep::make(int(c.pixels.size()), 1, {.samplesPerPixel = 4, .hasAlpha = true});
    for (size_t i = 0; i < c.pixels.size(); ++i) std::copy(c.pixels[i].begin(), c.pixels[i].end(), pixelAt(*rep, int(i), 0));
    c.filter(rep->view());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const uint8_t* p = pixelAt(*rep, int(i), 0);
      EXPECT_EQ(std::vector<uint8_t>(p, p + 4), c.expected[i]) << "pixel " << i;
    }
  }
}

TEST(BitmapFilters, TransparencyNeedsAlphaAndInterlaceDarkensTheTopRow) {
  // The colour matches the reference exactly, so only the lack of an alpha sample keeps the pixels
  // unchanged.
  auto rgb = filledBitmap(2, 2, 3, false, {10, 20, 30});
  makeTransparentRGB(rgb->view(), 10 / 255.0f, 20 / 255.0f, 30 / 255.0f, 0.5f);
  EXPECT_EQ(pixelAt(*rgb, 1, 1)[0], 10);

  auto two = filledBitmap(3, 2, 4, true, {200, 100, 51, 255});
  // With two rows the top one is at distance 1 from the bottom and is darkened: 200 >> 1 = 100 and
  // 51 >> 1 = 25. Alpha and the bottom row stay.
  applyInterlaceFilter(two->view(), 1);
  EXPECT_EQ(pixelAt(*two, 0, 0)[0], 100);
  EXPECT_EQ(pixelAt(*two, 0, 0)[2], 25);
  EXPECT_EQ(pixelAt(*two, 0, 0)[3], 255);
  EXPECT_EQ(pixelAt(*two, 2, 1)[0], 200);
  // Works on the row already halved, where 50 >> 8 leaves 0.
  applyInterlaceFilter(two->view(), 8);
  EXPECT_EQ(pixelAt(*two, 1, 0)[1], 0);
  EXPECT_EQ(pixelAt(*two, 1, 1)[1], 100);
}

// The pixel callback sees y bottom-up and x mirrored.
std::vector<std::pair<int64_t, int64_t>>* seenCoordinates;
// `seenCoordinates` must point to a live vector before a filter runs with this callback. The byte
// written ties the coordinates to a place in memory, which the recorded list alone cannot show.
void recordCoordinates(uint8_t* pixel, unsigned, int64_t x, int64_t y) {
  seenCoordinates->emplace_back(x, y);
  pixel[0] = uint8_t(10 * x + y);
}

TEST(BitmapFilters, PixelFunctionCoordinates) {
  auto rep = filledBitmap(3, 2, 4, true, {0, 0, 0, 255});
  std::vector<std::pair<int64_t, int64_t>> seen;
  seenCoordinates = &seen;
  applyPixelFilter(rep->view(), recordCoordinates);
  // The order is that of the data, top row first and left to right, so both coordinates count down
  // to (0, 0) at the bottom right.
  const std::vector<std::pair<int64_t, int64_t>> expected{{2, 1}, {1, 1}, {0, 1}, {2, 0}, {1, 0}, {0, 0}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(pixelAt(*rep, 0, 0)[0], 21);  // top left: x 2, y 1
}

TEST(BitmapFilters, EntropyAndOpacity) {
  auto rep = filledBitmap(4, 2, 4, true, {100, 100, 100, 255});
  std::fill_n(pixelAt(*rep, 0, 1), 3, 200);
  // Starting at -1, outside the 0..1 range of the results, makes a value that was not written
  // stand out.
  float e = -1, e2 = -1, b = -1;
  ASSERT_TRUE(entropy(rep->view(), &e, &e2, &b, QRect(0, 0, 4, 2)));
  // Row means 100 and 125; S = 225, brightness = 225 / 2 / 255; m = 113.
  EXPECT_FLOAT_EQ(b, float(225.0 / 2 / 255));
  // Row 0: |100 - 113| × 4 / 4 = 13; row 1: (87 + 3 × 13) / 4 = 31.
  EXPECT_FLOAT_EQ(e, float(44.0 / 2 / 255));
  // Columns 2 to 5 reach past a width of 4; such a rectangle is refused, not clipped.
  EXPECT_FALSE(entropy(rep->view(), &e, nullptr, nullptr, QRect(2, 0, 4, 2)));
  EXPECT_TRUE(isOpaque(rep->view()));
  pixelAt(*rep, 3, 1)[3] = 254;
  EXPECT_FALSE(isOpaque(rep->view()));
  auto three = filledBitmap(1, 1, 3, false, {1, 2, 3});
  EXPECT_TRUE(isOpaque(three->view()));
}

TEST(BitmapFilters, AlphaConversionAndNegatives) {
  auto rgb = filledBitmap(2, 1, 3, false, {1, 2, 3});
  auto withAlpha = bitmapImageRepWithAlpha(*rgb);
  ASSERT_TRUE(withAlpha);
  EXPECT_EQ(withAlpha->view().samplesPerPixel, 4);
  // The second pixel is read because it moves from byte 3 to byte 4 when alpha is added, which
  // shows that the samples are spread correctly.
  const uint8_t* p = pixelAt(*withAlpha, 1, 0);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{1, 2, 3, 255}));

  auto grey = filledBitmap(1, 1, 2, true, {10, 200});
  auto negative = negativeImageRep(*grey);
  ASSERT_TRUE(negative);
  EXPECT_EQ(pixelAt(*negative, 0, 0)[0], 245);
  EXPECT_EQ(pixelAt(*negative, 0, 0)[1], 200);
  EXPECT_EQ(pixelAt(*grey, 0, 0)[0], 10);  // the original stays

  // Four colour samples and alpha make five, one more than the inversions handle.
  auto five = BitmapImageRep::make(2, 2,
                                   {.samplesPerPixel = 5,
                                    .hasAlpha = true,
                                    .bitsPerSample = 8,
                                    .bitsPerPixel = 40,
                                    .colorSpace = BitmapColorSpace::CMYK});
  ASSERT_TRUE(five);
  EXPECT_EQ(negativeImageRep(*five), nullptr);
}

// --- Neighbourhood filters -------------------------------------------------------

TEST(BitmapFilters, SharpenAndSmallBitmaps) {
  auto rep = filledBitmap(5, 5, 4, true, {100, 100, 100, 255});
  std::fill_n(pixelAt(*rep, 2, 2), 3, 200);
  // The values fit the sharpen kernel of the numpy test (centre 8, sides -1, divisor 4): the speck
  // gives (1600 - 400) / 4 = 300, limited to 255, a side neighbour (800 - 300 - 200) / 4 = 75, and
  // a diagonal one stays at (800 - 400) / 4 = 100.
  sharpenLight(rep->view());
  EXPECT_EQ(pixelAt(*rep, 2, 2)[0], 255);
  for (auto [x, y] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}}) EXPECT_EQ(pixelAt(*rep, x, y)[1], 75);
  EXPECT_EQ(pixelAt(*rep, 1, 1)[0], 100);
  EXPECT_EQ(pixelAt(*rep, 2, 2)[3], 255);

  // At 2 × 2 every pixel is border, so no 3 × 3 window fits and nothing may change.
  auto tiny = filledBitmap(2, 2, 4, true, {10, 20, 30, 255});
  std::fill_n(pixelAt(*tiny, 0, 0), 3, 200);
  const auto before = tiny->data();
  sharpenStrong(tiny->view());
  edgeDetect(tiny->view(), false);
  medianFilter(tiny->view(), 3);
  EXPECT_EQ(tiny->data(), before);
}

int plusOne(int filtered, uint8_t) { return filtered + 1; }

TEST(BitmapFilters, KernelsOffsetsAndCallbacks) {
  auto rep = filledBitmap(3, 3, 4, true, {250, 10, 0, 128});
  const int identity[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  // The identity kernel leaves only the offset: 250 + 10 is limited to 255, 10 becomes 20 and 0
  // becomes 10.
  applyMatrixFilter(rep->view(), identity, 1, 10, nullptr);
  const uint8_t* centre = pixelAt(*rep, 1, 1);
  EXPECT_EQ(std::vector<uint8_t>(centre, centre + 4), (std::vector<uint8_t>{255, 20, 10, 128}));
  EXPECT_EQ(pixelAt(*rep, 0, 0)[1], 10);  // the border stays

  const int negative[9] = {0, 0, 0, 0, -1, 0, 0, 0, 0};
  // Blue is now 10, so the sum is -10 and the callback makes it -9, which is limited to 0.
  // Limiting before the callback would give 1 instead.
  applyMatrixFilter(rep->view(), negative, 1, 0, plusOne);
  EXPECT_EQ(pixelAt(*rep, 1, 1)[2], 0);

  // Two kernels give the same as the second alone; even sizes do nothing.
  std::mt19937 random(7);
  auto a = BitmapImageRep::make(9, 7, {.samplesPerPixel = 4, .hasAlpha = true});
  for (auto& byte : std::span(a->view().data, size_t(a->view().bytesPerRow * 7))) byte = uint8_t(random());
  // The copy must be taken before the first filter changes `a`.
  auto b = a->copyBitmap();
  int kernels[18] = {1, 2, 1, 0, 0, 0, -1, -2, -1, 0, -1, 0, -1, 6, -1, 0, -1, 0};
  applyMatrixesFilter(a->view(), {.kernels = kernels, .count = 2, .size = 3, .divisor = 2});
  applyMatrixesFilter(b->view(), {.kernels = kernels + 9, .count = 1, .size = 3, .divisor = 2});
  EXPECT_EQ(a->data(), b->data());
  const auto before = a->data();
  applyMatrixesFilter(a->view(), {.kernels = kernels, .count = 1, .size = 2, .divisor = 1});
  applyMatrixesFilter(a->view(), {.kernels = kernels, .count = 1, .size = 1, .divisor = 1});
  medianFilter(a->view(), 2);
  medianFilter(a->view(), 4);
  EXPECT_EQ(a->data(), before);
}

TEST(BitmapFilters, EdgesAndMedianSpeck) {
  auto step = BitmapImageRep::make(6, 4, {.samplesPerPixel = 3});
  for (int y = 0; y < 4; ++y)
    for (int x = 3; x < 6; ++x) std::fill_n(pixelAt(*step, x, y), 3, 255);
  // Only the right half was filled, so the expected values count on `make` returning zeroed
  // pixels. Columns 2 and 3 each see 0 on one side and 255 on the other: 3 × 255 / 3 = 255.
  // Columns 1 and 4 see equal sides and give 0.
  edgeDetect(step->view(), false);
  EXPECT_EQ(pixelAt(*step, 1, 1)[0], 0);
  EXPECT_EQ(pixelAt(*step, 2, 1)[0], 255);
  EXPECT_EQ(pixelAt(*step, 3, 2)[0], 255);
  EXPECT_EQ(pixelAt(*step, 4, 2)[0], 0);

  auto flat = filledBitmap(4, 4, 3, false, {90, 90, 90});
  edgeDetect(flat->view(), true);
  EXPECT_EQ(pixelAt(*flat, 1, 1)[0], 90);

  auto speck = filledBitmap(5, 5, 4, true, {10, 10, 10, 255});
  std::fill_n(pixelAt(*speck, 2, 2), 3, 250);
  // The window holds eight 10s and one 250, so its middle value is 10.
  medianFilter(speck->view(), 3);
  EXPECT_EQ(pixelAt(*speck, 2, 2)[0], 10);
}

// Random bitmaps against numpy: weighted sums and medians over
// sliding_window_view, compared on the interior pixels.
const char* const kOracle = R"PY(
import sys
import numpy as np
from numpy.lib.stride_tricks import sliding_window_view
src, h, w, bpp, k, mode, out = sys.argv[1], *map(int, sys.argv[2:6]), sys.argv[6], sys.argv[7]
a = np.fromfile(src, dtype=np.uint8).reshape(h, w, bpp).astype(np.int64)
win = sliding_window_view(a, (k, k), axis=(0, 1))
if mode == "median":
    r = np.median(win, axis=(-2, -1)).astype(np.int64)
else:
    kernel = np.array([int(v) for v in sys.argv[8].split(",")], dtype=np.int64).reshape(k, k)
    divisor, offset = int(sys.argv[9]), int(sys.argv[10])
    s = (win * kernel).sum(axis=(-2, -1))
    q = np.abs(s) // abs(divisor) * np.sign(s) * np.sign(divisor)
    r = q + offset
np.clip(r, 0, 255).astype(np.uint8).tofile(out)
)PY";

// The script divides absolute values and restores the sign, because numpy's floor division would
// turn -7 / 2 into -4 where C++ gives -3. Odd window sizes keep the median a real sample, not a
// mean of two.
TEST(BitmapFilters, RandomBitmapsAgreeWithNumpy) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString script = dir.filePath("oracle.py");
  {
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kOracle);
  }
  struct Case {
    const char* name;
    int samples;
    bool alpha;
    int k;
    std::vector<int> kernel;  // empty: median
    int divisor, offset;
  };
  const Case cases[] = {
      {"3x3 sharpen, RGBA", 4, true, 3, {0, -1, 0, -1, 8, -1, 0, -1, 0}, 4, 0},
      {"5x5 kernel, RGB", 3, false, 5, {1, -2, 3, 0, 1, 2, 2, -1, 0, 4, 0, 1, -7, 1, 0, 3, 0, 0, 2, -1, 1, 1, 1, -3, 2}, 7, -3},
      {"median 3, RGBA", 4, true, 3, {}, 0, 0},
      {"median 5, RGB", 3, false, 5, {}, 0, 0},
      {"median 7, grey", 1, false, 7, {}, 0, 0},
      {"median 9, RGBA", 4, true, 9, {}, 0, 0},
  };
  std::mt19937 random(27);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = 41, h = 29;
    auto rep = BitmapImageRep::make(w, h, {.samplesPerPixel = c.samples, .hasAlpha = c.alpha});
    BitmapView& v = rep->view();
    // The script reshapes the file to h × w × bytes per pixel, so the rows must have no padding.
    for (int64_t i = 0; i < v.bytesPerRow * h; ++i) v.data[i] = uint8_t(random());
    const QByteArray original = rep->data();
    const QString in = dir.filePath("in.raw"), out = dir.filePath("out.raw");
    {
      QFile f(in);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(original);
    }
    // The script reads its arguments by position; kernel, divisor and offset come last because the
    // median mode leaves them out.
    QStringList arguments{script, in, QString::number(h), QString::number(w), QString::number(v.bytesPerPixel()),
                          QString::number(c.k), c.kernel.empty() ? "median" : "kernel", out};
    if (!c.kernel.empty()) {
      QStringList values;
      for (int value : c.kernel) values << QString::number(value);
      arguments << values.join(',') << QString::number(c.divisor) << QString::number(c.offset);
      applyMatrixesFilter(
          v, {.kernels = c.kernel.data(), .count = 1, .size = unsigned(c.k), .divisor = c.divisor, .offset = c.offset});
    } else {
      medianFilter(v, unsigned(c.k));
    }
    // Debian's interpreter, which has python3-numpy.
    ASSERT_EQ(testing::runProgram("/usr/bin/python3", arguments), 0);
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    const QByteArray expected = result.readAll();
    const int half = c.k / 2, innerW = w - 2 * half;
    const int64_t bpp = v.bytesPerPixel();
    // The script returns interior pixels only; for size 9 that is 33 × 21 × 4 = 2772 bytes. A
    // wrong size must stop the test here, before the loop indexes into the result.
    ASSERT_EQ(expected.size(), qsizetype((h - 2 * half) * innerW * bpp));
    int mismatches = 0;
    for (int y = half; y < h - half; ++y)
      for (int x = half; x < w - half; ++x)
        for (int64_t ch = 0; ch < bpp; ++ch) {
          const uint8_t got = pixelAt(*rep, x, y)[ch];
          // The script filters alpha like any other channel, so alpha is compared with the
          // original byte instead.
          const bool colour = ch < v.colourSamples();
          const uint8_t want = colour ? uint8_t(expected[qsizetype(((y - half) * innerW + (x - half)) * bpp + ch)])
                                      : uint8_t(original[qsizetype(y * v.bytesPerRow + x * bpp + ch)]);
          // Reports the first four differences and goes on counting the rest, so one broken filter
          // does not flood the log.
          if (got != want && ++mismatches < 5) ADD_FAILURE() << "x " << x << " y " << y << " channel " << ch;
        }
    EXPECT_EQ(mismatches, 0);
    // The border is untouched.
    for (int x = 0; x < w; ++x) EXPECT_EQ(pixelAt(*rep, x, 0)[0], uint8_t(original[qsizetype(x * bpp)]));
  }
}

}  // namespace
}  // namespace orvix::ui
