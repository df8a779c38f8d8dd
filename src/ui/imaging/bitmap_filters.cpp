/*
 * Tests, measures and changes the pixels of raw bitmaps. Functions on a BitmapView work directly
 * in its memory, and most return without a change when canFilter() refuses the layout; those that
 * take a BitmapImageRep return a new one, or null. Filters whose result depends on a sample's
 * value alone first build a table of 256 entries and let applyTransformationTable() run it over
 * the colour bytes, past the alpha. The black and white tests accept more sample formats than the
 * filters and have their own layout checks.
 */
#include "ui/imaging/bitmap_filters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvix::ui {
namespace {

// One plane, pixels of whole bytes and rows long enough for them. Says nothing of the sample size,
// so 16-bit and float bitmaps pass here but not in canFilter().
bool isMeshed(const BitmapView& b) {
  return b.data && b.planes == 1 && b.bitsPerPixel % 8 == 0 && b.bitsPerPixel > 0 &&
         b.bytesPerRow >= b.pixelsWide * b.bytesPerPixel();
}

// Colour bytes that the lookup tables change.
int64_t tableColourBytes(const BitmapView& b) {
  // Alpha is taken to be one byte at the end of the pixel.
  return b.bytesPerPixel() - (hasAlphaComponent(b) ? 1 : 0);
}

template <typename PixelVisitor>
void forEachPixel(BitmapView& b, PixelVisitor&& visit) {
  const int64_t bpp = b.bytesPerPixel();
  for (int64_t y = 0; y < b.pixelsHigh; ++y) {
    // Each row starts from bytesPerRow, so padding at the end of a row is not visited.
    uint8_t* p = b.data + y * b.bytesPerRow;
    for (int64_t x = 0; x < b.pixelsWide; ++x, p += bpp) visit(p);
  }
}

// Single-precision luminance with the +0.5 rounding of integer samples.
inline int luminance8(const uint8_t* p) {
  // The weights add up to 1, so white stays 255; pure red gives 76.245 and becomes 76.
  const float v = 0.299f * float(p[0]) + 0.587f * float(p[1]) + 0.114f * float(p[2]);
  return int(v + 0.5f);
}

// The blank test over 8-bit samples in whole bytes, counting failing pixels
// row by row (the row loop has no early exit, so it vectorises).
bool blankTest8(const BitmapView& b, bool white, int64_t limit, int first, int colour) {
  // The limits come to 5 and 250: a black image fails at a pixel of 5 or more, a white one at 250
  // or less.
  const int tb = int(std::floor(256.0f * 0.02f)), tw = int(std::floor(256.0f * 0.98f));
  const int64_t bpp = b.bytesPerPixel();
  int64_t failed = 0;
  for (int64_t y = 0; y < b.pixelsHigh; ++y) {
    // `first` skips a leading alpha sample, which is one byte here.
    const uint8_t* row = b.data + y * b.bytesPerRow + first;
    int64_t rowFailed = 0;
    if (colour == 3) {
      if (white) {
        for (int64_t x = 0; x < b.pixelsWide; ++x) rowFailed += luminance8(row + x * bpp) <= tw;
      } else {
        for (int64_t x = 0; x < b.pixelsWide; ++x) rowFailed += luminance8(row + x * bpp) >= tb;
      }
    } else {
      for (int64_t x = 0; x < b.pixelsWide; ++x) {
        const uint8_t* p = row + x * bpp;
        int sum = 0;
        for (int c = 0; c < colour; ++c) sum += p[c];
        const int v = sum / colour;
        rowFailed += white ? (v <= tw) : (v >= tb);
      }
    }
    failed += rowFailed;
    // Checked once per row; the count only grows, so the answer is the same as with a check at
    // every pixel.
    if (failed >= limit) return false;
  }
  return true;
}

// The same test for 16-bit and float samples, sample by sample.
bool blankTestGeneric(const BitmapView& b, bool white, int64_t limit, int first, int colour) {
  const bool isFloat = b.bitmapFormat & BitmapFormatFloatingPointSamples;
  const int bits = b.bitsPerSample;
  const int bytesPerSample = bits / 8;
  // For 16 bits the limits are 1310 and 64225; float samples are compared on their 0..1 scale.
  const double tb = isFloat ? 0.02 : std::floor(float(std::ldexp(1.0f, bits)) * 0.02f);
  const double tw = isFloat ? 0.98 : std::floor(float(std::ldexp(1.0f, bits)) * 0.98f);
  auto sample = [&](const uint8_t* p, int index) -> double {
    const uint8_t* s = p + (first + index) * bytesPerSample;
    if (isFloat) {
      float f;
      // Copied byte by byte because a sample need not be aligned for its type.
      std::memcpy(&f, s, sizeof f);
      return f;
    }
    uint16_t u;
    std::memcpy(&u, s, sizeof u);
    return u;
  };
  int64_t failed = 0;
  for (int64_t y = 0; y < b.pixelsHigh; ++y) {
    const uint8_t* p = b.data + y * b.bytesPerRow;
    for (int64_t x = 0; x < b.pixelsWide; ++x, p += b.bytesPerPixel()) {
      double v;
      if (colour == 3) {
        const float f = 0.299f * float(sample(p, 0)) + 0.587f * float(sample(p, 1)) + 0.114f * float(sample(p, 2));
        // Integer samples are rounded as in luminance8(); float samples must not be, or nearly all
        // of them would become 0 or 1.
        v = isFloat ? double(f) : double(int64_t(f + 0.5f));
      } else if (isFloat) {
        double sum = 0;
        for (int c = 0; c < colour; ++c) sum += sample(p, c);
        v = sum / colour;
      } else {
        int64_t sum = 0;
        for (int c = 0; c < colour; ++c) sum += int64_t(sample(p, c));
        // Whole-number division drops the fraction, as the 8-bit test does.
        v = double(sum / colour);
      }
      if (white ? v <= tw : v >= tb) {
        if (++failed >= limit) return false;
      }
    }
  }
  return true;
}

bool blankTest(const BitmapView& b, bool white) {
  const int colour = b.colourSamples();
  if (colour <= 0) return false;
  // An empty bitmap with colour samples counts as black and as white, whatever its layout.
  if (b.isEmpty()) return true;
  if (!isMeshed(b)) return false;
  const bool isFloat = b.bitmapFormat & BitmapFormatFloatingPointSamples;
  if (!(b.bitsPerSample == 8 && !isFloat) && !(b.bitsPerSample == 16 && !isFloat) &&
      !(b.bitsPerSample == 32 && isFloat))
    return false;
  // The samples must fit into the pixel, or reading the last one would run past it.
  if (int64_t(b.samplesPerPixel) * b.bitsPerSample > b.bitsPerPixel) return false;
  // The number of failing pixels that decides against the image, about one in 16384. With 1000 x
  // 1000 pixels it is 61, so 60 stray pixels still pass; below 32768 pixels a single one is
  // enough.
  const int64_t limit = std::max<int64_t>(1, b.pixelsWide * b.pixelsHigh / 16384);
  const int first = (b.hasAlpha && (b.bitmapFormat & BitmapFormatAlphaFirst)) ? 1 : 0;
  if (b.bitsPerSample == 8) return blankTest8(b, white, limit, first, colour);
  return blankTestGeneric(b, white, limit, first, colour);
}

uint8_t clampToByte(float v) {
  // Written as a negation so that NaN gives 0 as well.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return uint8_t(int(v));
}

// Limits a sample to 0..1; NaN gives 0.
double unitSample(float s) {
  // Samples are 0..1; out-of-range values are limited so the conversions
  // below stay defined.
  if (!(s > 0.0f)) return 0.0;
  return std::min<double>(s, 1.0);
}

void applyTableToChannel(BitmapView& b, const LookupTable& table, int channel) {
  forEachPixel(b, [&](uint8_t* p) { p[channel] = table[p[channel]]; });
}

}  // namespace

// The layout the filters rely on: 8-bit samples in one plane. A format of 0 rules out leading
// alpha and float samples, so colour starts at byte 0. Pixels may be wider than their samples.
bool canFilter(const BitmapView& b) {
  return b.data && b.planes == 1 && b.bitsPerSample == 8 && b.bitsPerPixel % 8 == 0 &&
         b.bitsPerPixel >= 8 * b.samplesPerPixel && b.bitmapFormat == 0 &&
         b.bytesPerRow >= b.pixelsWide * b.bytesPerPixel();
}

bool isOpaque(const BitmapView& b) {
  // Without alpha the answer needs no look at the pixels or their layout.
  if (!b.hasAlpha) return true;
  // A layout that cannot be read counts as not opaque.
  if (!canFilter(b)) return false;
  if (b.samplesPerPixel != 2 && b.samplesPerPixel != 4) return false;
  const int alpha = b.samplesPerPixel - 1;
  for (int64_t y = 0; y < b.pixelsHigh; ++y) {
    const uint8_t* p = b.data + y * b.bytesPerRow;
    for (int64_t x = 0; x < b.pixelsWide; ++x, p += b.bytesPerPixel())
      if (p[alpha] != 255) return false;
  }
  return true;
}

bool isBlackImage(const BitmapView& b) { return blankTest(b, false); }
bool isWhiteImage(const BitmapView& b) { return blankTest(b, true); }

void applyTransformationTable(BitmapView& b, const LookupTable& table) {
  if (!isMeshed(b) || b.isEmpty()) return;
  const int64_t colour = tableColourBytes(b);
  const int64_t bpp = b.bytesPerPixel();
  if (colour <= 0) return;
  for (int64_t y = 0; y < b.pixelsHigh; ++y) {
    uint8_t* p = b.data + y * b.bytesPerRow;
    // Without alpha the pixels of a row form one run of bytes and need no inner loop.
    if (colour == bpp) {
      const int64_t n = b.pixelsWide * bpp;
      for (int64_t i = 0; i < n; ++i) p[i] = table[p[i]];
    } else if (bpp == 4 && colour == 3) {
      for (int64_t x = 0; x < b.pixelsWide; ++x, p += 4) {
        p[0] = table[p[0]];
        p[1] = table[p[1]];
        p[2] = table[p[2]];
      }
    } else {
      for (int64_t x = 0; x < b.pixelsWide; ++x, p += bpp)
        for (int64_t c = 0; c < colour; ++c) p[c] = table[p[c]];
    }
  }
}

void scaleWithDivisor(BitmapView& b, float divisor, float offset) {
  if (divisor == 0.0f || !canFilter(b) || (divisor == 1.0f && offset == 0.0f)) return;
  LookupTable table;
  // Adding 0.5 makes the truncation in clampToByte() round: 100 with divisor 2 and offset 10 gives
  // 60.5 and becomes 60. Results outside 0..255 are limited.
  for (int v = 0; v < 256; ++v) table[v] = clampToByte(float(v) / divisor + offset + 0.5f);
  applyTransformationTable(b, table);
}

// The function receives a histogram and fills a table, which is applied only if it returns true.
// With `mono` all colour samples share one histogram and one table; otherwise each channel gets
// its own, last channel first.
void applyStatisticalFilter(BitmapView& b, StatisticsFunction function, bool mono) {
  if (!function || !canFilter(b)) return;
  const int colour = b.colourSamples();
  uint32_t histogram[256];
  LookupTable table;
  if (mono) {
    std::memset(histogram, 0, sizeof histogram);
    // Cleared, so an entry the function leaves out maps to 0.
    std::memset(table, 0, sizeof table);
    forEachPixel(b, [&](uint8_t* p) {
      for (int c = 0; c < colour; ++c) ++histogram[p[c]];
    });
    // Passes the sample count where the other branch passes a channel; no channel index reaches
    // that value.
    if (function(b, unsigned(b.samplesPerPixel), histogram, table)) applyTransformationTable(b, table);
    return;
  }
  for (int channel = colour - 1; channel >= 0; --channel) {
    std::memset(histogram, 0, sizeof histogram);
    std::memset(table, 0, sizeof table);
    forEachPixel(b, [&](uint8_t* p) { ++histogram[p[channel]]; });
    // Applied before the next channel is counted, so the function sees a bitmap whose later
    // channels may already be changed.
    if (function(b, unsigned(channel), histogram, table)) applyTableToChannel(b, table, channel);
  }
}

void applyNormalizeFilter(BitmapView& b, NormalizeFunction function, bool mono) {
  if (!canFilter(b)) return;
  const int colour = b.colourSamples();
  if (colour <= 0) return;
  unsigned smallest = 255, largest = 0;
  const int64_t bpp = b.bytesPerPixel();
  // Once both 0 and 255 are found the range cannot grow, so the remaining rows are skipped.
  for (int64_t y = 0; y < b.pixelsHigh && !(smallest == 0 && largest == 255); ++y) {
    const uint8_t* p = b.data + y * b.bytesPerRow;
    for (int64_t x = 0; x < b.pixelsWide; ++x, p += bpp) {
      if (mono) {
        unsigned sum = 0;
        for (int c = 0; c < colour; ++c) sum += p[c];
        const unsigned v = sum / unsigned(colour);
        smallest = std::min(smallest, v);
        largest = std::max(largest, v);
      } else {
        for (int c = 0; c < colour; ++c) {
          smallest = std::min<unsigned>(smallest, p[c]);
          largest = std::max<unsigned>(largest, p[c]);
        }
      }
    }
  }
  // A single value has no range to stretch and would divide by zero below; an empty bitmap also
  // ends here, with 255 and 0.
  if (smallest >= largest) return;
  LookupTable table;
  if (function) {
    for (int v = 255; v >= 0; --v) table[v] = function(unsigned(v), smallest, largest);
  } else {
    // Bytes below the smallest or above the largest pixel mean (possible
    // with mono) go to 0 and 255.
    for (int v = 0; v < 256; ++v) {
      // Stretches the range linearly: with 50 and 200 as the ends, 125 becomes 255 * 75 / 150 =
      // 127.
      if (unsigned(v) < smallest) table[v] = 0;
      else if (unsigned(v) > largest) table[v] = 255;
      else table[v] = uint8_t(255 * (unsigned(v) - smallest) / (largest - smallest));
    }
  }
  applyTransformationTable(b, table);
}

void applySampleFilter(BitmapView& b, SampleFunction function) {
  if (!function || !canFilter(b)) return;
  LookupTable table;
  // The function is called 256 times, once per value and not per pixel, so its result can depend
  // on the value only.
  for (int v = 255; v >= 0; --v) table[v] = function(unsigned(v));
  applyTransformationTable(b, table);
}

void applyPixelFilter(BitmapView& b, PixelFunction function) {
  if (!function || !canFilter(b)) return;
  const unsigned colour = unsigned(std::max(0, b.colourSamples()));
  const int64_t bpp = b.bytesPerPixel();
  for (int64_t row = 0; row < b.pixelsHigh; ++row) {
    uint8_t* p = b.data + row * b.bytesPerRow;
    // Both coordinates count down while the memory is read forwards: in a 4 x 3 bitmap the first
    // pixel is (3, 2) and the last (0, 0).
    const int64_t y = b.pixelsHigh - 1 - row;
    for (int64_t x = b.pixelsWide - 1; x >= 0; --x, p += bpp) function(p, colour, x, y);
  }
}

void applyInterlaceFilter(BitmapView& b, unsigned shift) {
  if (!canFilter(b)) return;
  const int colour = b.colourSamples();
  const int64_t bpp = b.bytesPerPixel();
  for (int64_t row = 0; row < b.pixelsHigh; ++row) {
    // Rows are counted from the last one, which stays as it is: of 4 rows, 0 and 2 are darkened.
    if ((b.pixelsHigh - 1 - row) % 2 == 0) continue;
    uint8_t* p = b.data + row * b.bytesPerRow;
    // The test for 8 also keeps very large shifts, undefined in C++, away from the operator.
    for (int64_t x = 0; x < b.pixelsWide; ++x, p += bpp)
      for (int c = 0; c < colour; ++c) p[c] = shift >= 8 ? 0 : uint8_t(p[c] >> shift);
  }
}

void clear(BitmapView& b, unsigned value) {
  if (!canFilter(b)) return;
  const int colour = b.colourSamples();
  forEachPixel(b, [&](uint8_t* p) {
    // Only the low byte of the value is used, and alpha keeps its value.
    for (int c = 0; c < colour; ++c) p[c] = uint8_t(value & 0xFF);
  });
}

void grayScale(BitmapView& b, bool threshold, unsigned limit) {
  if (!canFilter(b)) return;
  const int colour = b.colourSamples();
  if (colour <= 0) return;
  forEachPixel(b, [&](uint8_t* p) {
    unsigned grey;
    // The weights fit three colours only; other counts take the plain mean.
    if (colour == 3) {
      grey = unsigned(luminance8(p));
    } else {
      unsigned sum = 0;
      for (int c = 0; c < colour; ++c) sum += p[c];
      grey = sum / unsigned(colour);
    }
    // The limit itself still counts as dark: with 128, a grey of 128 gives 0 and 129 gives 255.
    const uint8_t result = threshold ? (grey > limit ? 255 : 0) : uint8_t(grey);
    for (int c = 0; c < colour; ++c) p[c] = result;
  });
}

void makeTransparentGray(BitmapView& b, float gray, float threshold) {
  makeTransparentRGB(b, gray, gray, gray, threshold);
}

void makeTransparentRGB(BitmapView& b, float red, float green, float blue, float threshold) {
  // The fourth reference matters only for five-byte pixels, whose fourth colour is then compared
  // with 0.
  makeTransparentSamples(b, red, green, blue, 0.0f, threshold);
}

void makeTransparentSamples(BitmapView& b, float s1, float s2, float s3, float s4, float threshold) {
  if (!canFilter(b) || !b.hasAlpha) return;
  const int reference[4] = {int(unitSample(s1) * 255.0 + 0.5), int(unitSample(s2) * 255.0 + 0.5),
                            int(unitSample(s3) * 255.0 + 0.5), int(unitSample(s4) * 255.0 + 0.5)};
  const int t = int(unitSample(threshold) * 255.0 + 0.5);
  // At least 1, since it divides below.
  const int u = t < 2 ? 1 : (t >= 255 ? 255 : t);
  const int64_t bpp = b.bytesPerPixel();
  int compared;
  // The number of colours follows from the pixel size, with alpha as the last byte; other sizes
  // are left unchanged.
  if (bpp == 4) compared = 3;
  else if (bpp == 5) compared = 4;
  else if (bpp == 2) compared = 1;
  else return;
  forEachPixel(b, [&](uint8_t* p) {
    int d = 0;
    for (int c = 0; c < compared; ++c) d = std::max(d, std::abs(int(p[c]) - reference[c]));
    // The new alpha grows with the square of the largest channel difference: with a threshold of
    // 100, a difference of 50 gives 25, and an exact match gives 0.
    const int a = d * d / u;
    const int alpha = p[bpp - 1];
    // Alpha can only fall. The test also means that the old alpha is above 0, so the division
    // below is defined.
    if (a < alpha) {
      // Colour shrinks by the same ratio as alpha, which keeps premultiplied samples in step: 200
      // at alpha 255 becomes 19 at alpha 25.
      for (int c = 0; c < compared; ++c) p[c] = uint8_t(int(p[c]) * a / alpha);
      p[bpp - 1] = uint8_t(a);
    }
  });
}

void tintGray(BitmapView& b, float gray) { tintRGB(b, gray, gray, gray); }

void tintRGB(BitmapView& b, float red, float green, float blue) { tintSamples(b, red, green, blue, 0.0f); }

void tintSamples(BitmapView& b, float s1, float s2, float s3, float s4) {
  if (!canFilter(b) || b.isEmpty()) return;
  const unsigned amount[4] = {unsigned(unitSample(s1) * 255.0 + 0.5), unsigned(unitSample(s2) * 255.0 + 0.5),
                              unsigned(unitSample(s3) * 255.0 + 0.5), unsigned(unitSample(s4) * 255.0 + 0.5)};
  const int colour = b.colourSamples();
  forEachPixel(b, [&](uint8_t* p) {
    // The tint is added and stops at 255: 200 + 100 gives 255, and a tint of 0 changes nothing.
    // The second bound keeps the index inside `amount`.
    for (int c = 0; c < colour && c < 4; ++c) p[c] = uint8_t(std::min(255u, p[c] + amount[c]));
  });
}

bool entropy(const BitmapView& b, float* entropyOut, float* entropySquareOut, float* brightnessOut,
             const QRect& rect) {
  // When this returns false, none of the outputs is written.
  if (!canFilter(b)) return false;
  const int64_t x0 = rect.x(), y0 = rect.y(), w = rect.width(), h = rect.height();
  // The rectangle must lie wholly inside the bitmap; it is not cut to fit.
  if (w < 1 || h < 1 || x0 < 0 || y0 < 0 || x0 + w > b.pixelsWide || y0 + h > b.pixelsHigh) return false;
  const int64_t bpp = b.bytesPerPixel();
  const int64_t colour = bpp - (hasAlphaComponent(b) ? 1 : 0);
  auto value = [&](const uint8_t* p) -> int64_t {
    // Three colours give a rounded luminance and four their mean; for other counts the first byte
    // stands for the pixel.
    if (colour == 3) return int64_t(std::nearbyint(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
    if (colour == 4) return (int64_t(p[0]) + p[1] + p[2] + p[3]) / 4;
    return p[0];
  };
  auto pixel = [&](int64_t x, int64_t y) { return b.data + (y0 + y) * b.bytesPerRow + (x0 + x) * bpp; };

  uint64_t s = 0;
  for (int64_t y = 0; y < h; ++y) {
    uint64_t rowSum = 0;
    for (int64_t x = 0; x < w; ++x) rowSum += uint64_t(value(pixel(x, y)));
    // Each row is averaged in whole numbers before it is added, so a row of 10 and 11 counts as
    // 10. Summing all pixels first would give slightly different results.
    s += rowSum / uint64_t(w);
  }
  if (brightnessOut) *brightnessOut = float(double(s) / double(h) / 255.0);
  // Mean brightness rounded to the nearest whole number: row means adding up to 25 over 2 rows
  // give 13.
  const int64_t m = int64_t((s + uint64_t(h / 2)) / uint64_t(h));

  // The deviations need the finished mean, hence a second pass over the pixels.
  uint64_t sa = 0, sq = 0;
  for (int64_t y = 0; y < h; ++y) {
    uint64_t a = 0, q = 0;
    for (int64_t x = 0; x < w; ++x) {
      const int64_t d = value(pixel(x, y)) - m;
      a += uint64_t(d < 0 ? -d : d);
      q += uint64_t(d * d);
    }
    sa += a / uint64_t(w);
    sq += q / uint64_t(w);
  }
  if (entropyOut) *entropyOut = float(double(sa) / double(h) / 255.0);
  if (entropySquareOut) *entropySquareOut = sq == 0 ? 0.0f : float(std::sqrt(double(sq)) / double(h) / 255.0);
  return true;
}

std::shared_ptr<BitmapImageRep> bitmapImageRepWithAlpha(const BitmapImageRep& rep) {
  const BitmapView& s = rep.view();
  if (!canFilter(s)) return nullptr;
  // Grey grows from 1 to 2 samples and RGB from 3 to 4; a source with alpha keeps its count.
  const int samples = s.hasAlpha ? s.samplesPerPixel : s.samplesPerPixel + 1;
  auto result = BitmapImageRep::make(s.pixelsWide, s.pixelsHigh,
                                     {.samplesPerPixel = samples, .hasAlpha = true, .colorSpace = rep.colorSpace()});
  if (!result) return nullptr;
  result->setSize(rep.size());
  BitmapView& d = result->view();
  // Equal pixel layouts are copied whole, but row by row, as the two bitmaps may pad their rows
  // differently.
  if (samples == s.samplesPerPixel && d.bytesPerPixel() == s.bytesPerPixel()) {
    const size_t row = size_t(s.pixelsWide * s.bytesPerPixel());
    for (int64_t y = 0; y < s.pixelsHigh; ++y)
      std::memcpy(d.data + y * d.bytesPerRow, s.data + y * s.bytesPerRow, row);
    return result;
  }
  const int64_t sb = s.bytesPerPixel(), db = d.bytesPerPixel();
  // Leaves the last byte of the target for alpha. A source of three samples in four bytes gives 3
  // here, so its filler byte is not copied.
  const int64_t copied = std::min(sb, db - 1);
  for (int64_t y = 0; y < s.pixelsHigh; ++y) {
    const uint8_t* sp = s.data + y * s.bytesPerRow;
    uint8_t* dp = d.data + y * d.bytesPerRow;
    for (int64_t x = 0; x < s.pixelsWide; ++x, sp += sb, dp += db) {
      std::memcpy(dp, sp, size_t(copied));
      dp[db - 1] = 255;
    }
  }
  return result;
}

// --- Inversions ---------------------------------------------------------------

namespace {

// Inverts the first `inverted` bytes of each pixel. It asks less of the layout than canFilter(),
// so the caller has to pick the variant that matches the samples.
void invertBytes(BitmapView& b, int64_t pixelBytes, int64_t inverted) {
  if (!b.data || b.isEmpty()) return;
  // Steps by the real pixel size when that is larger, so filler bytes are stepped over.
  const int64_t stride = std::max<int64_t>(b.bytesPerPixel(), pixelBytes);
  // Rows too short for this step leave the bitmap unchanged instead of being read past their end.
  if (b.bytesPerRow < b.pixelsWide * stride) return;
  for (int64_t y = 0; y < b.pixelsHigh; ++y) {
    uint8_t* p = b.data + y * b.bytesPerRow;
    for (int64_t x = 0; x < b.pixelsWide; ++x, p += stride)
      for (int64_t c = 0; c < inverted; ++c) p[c] = uint8_t(255 - p[c]);
  }
}

}  // namespace

// Three of four bytes: the trailing alpha stays, as in the grey variant with alpha.
void invertRGBA(BitmapView& b) { invertBytes(b, 4, 3); }
void invertRGB(BitmapView& b) { invertBytes(b, 3, 3); }
void invertGreyAlpha(BitmapView& b) { invertBytes(b, 2, 1); }
void invertGrey(BitmapView& b) { invertBytes(b, 1, 1); }

std::shared_ptr<BitmapImageRep> negativeImageRep(const BitmapImageRep& rep) {
  const int spp = rep.view().samplesPerPixel;
  if (spp < 1 || spp > 4) return nullptr;
  // The inversion runs on a copy, so `rep` keeps its pixels.
  auto result = rep.copyBitmap();
  BitmapView& v = result->view();
  switch (spp) {
    case 1: invertGrey(v); break;
    case 2: invertGreyAlpha(v); break;
    case 3: invertRGB(v); break;
    case 4: invertRGBA(v); break;
  }
  return result;
}

// --- Filter objects -------------------------------------------------------------

std::shared_ptr<BitmapImageRep> imageRepWithFilter(const BitmapImageRep& rep, const ImageFilter& filter) {
  // Null comes back for an empty filter, for a bitmap that gives no QImage and for a filter that
  // returns a null image.
  if (!filter) return nullptr;
  const QImage input = rep.toQImage();
  if (input.isNull()) return nullptr;
  const QImage output = filter(input);
  if (output.isNull()) return nullptr;
  return BitmapImageRep::fromQImage(output);
}

ImageFilter monochromeFilter(double intensity, double white) {
  // Both values are captured by copy, so the filter can outlive this call and be used repeatedly.
  return [intensity, white](const QImage& input) {
    // Premultiplied, so a colour sample may not exceed its pixel's alpha; the clamp below depends
    // on that.
    QImage image = input.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const double level = std::clamp(white, 0.0, 1.0);
    for (int y = 0; y < image.height(); ++y) {
      uchar* p = image.scanLine(y);
      for (int x = 0; x < image.width(); ++x, p += 4) {
        // Taken before the loop, which overwrites the samples it is made from.
        const double l = 0.2125 * p[0] + 0.7154 * p[1] + 0.0721 * p[2];
        for (int c = 0; c < 3; ++c) {
          // Moves each sample towards the scaled luminance: intensity 0 keeps it and 1 replaces
          // it. A sample of 100 with luminance 60, level 1 and intensity 0.5 becomes 80.
          const double v = p[c] + (l * level - p[c]) * intensity;
          // `intensity` is not limited, so the result can leave the range; alpha is the upper
          // bound that keeps the pixel valid.
          p[c] = uchar(std::clamp(std::lround(v), 0L, long(p[3])));
        }
      }
    }
    return image;
  };
}

std::shared_ptr<BitmapImageRep> monochromeImageRep(const BitmapImageRep& rep, double intensity, double white) {
  return imageRepWithFilter(rep, monochromeFilter(intensity, white));
}

}  // namespace orvix::ui
