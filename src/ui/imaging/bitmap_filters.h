// Pixel filters over a bitmap in memory: the blank-page tests, lookup-table
// filters and every filter that maps one pixel at a time (point operations),
// the filters that look at a pixel's neighbourhood (convolutions, sharpening,
// edges, median), and the inversions.
//
// All work on a `BitmapView` in place. Unless a function says otherwise it
// does nothing on a bitmap that cannot be filtered (`canFilter`). Colour
// bytes are the first bytes of a pixel; the alpha byte (last) is never
// changed by a colour operation.
//
//   BitmapView v = rep->view();
//   if (isWhiteImage(v)) ...               // a blank page thumbnail
//   grayScale(v, false, 0);                // a disabled icon
//   medianFilter(v, 3);                    // remove specks
#pragma once

#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>

#include "ui/imaging/bitmap_image_rep.h"

namespace orvix::ui {

// A 256-entry table: entry v is the new value of a colour byte of value v.
using LookupTable = uint8_t[256];

// Callback kinds. A sample function maps a value 0..255 to a byte. A pixel
// function changes the bytes of one pixel itself (pointer to its first byte,
// colour samples, x, y). A statistics function gets the bitmap, the channel
// (the samples per pixel meaning "all channels"), a 256-entry histogram and a
// table to fill, and answers whether the table is to be applied. A normalising
// function maps a value given the smallest and largest value found. A matrix
// callback post-processes a filtered value given the pixel's unfiltered byte.
using SampleFunction = uint8_t (*)(unsigned value);
using PixelFunction = void (*)(uint8_t* pixel, unsigned colourSamples, int64_t x, int64_t y);
using StatisticsFunction = bool (*)(const BitmapView& bitmap, unsigned channel,
                                    const uint32_t* histogram, uint8_t* table);
using NormalizeFunction = uint8_t (*)(unsigned value, unsigned smallest, unsigned largest);
using MatrixCallback = int (*)(int filtered, uint8_t unfiltered);

// --- Tests -----------------------------------------------------------------

// One plane, 8 bits per sample, whole bytes per pixel, format 0.
bool canFilter(const BitmapView& bitmap);
// YES without alpha; with alpha YES when every alpha byte is 255 (2 or 4
// samples per pixel only); NO for a bitmap that cannot be filtered.
bool isOpaque(const BitmapView& bitmap);
// All (but at most one per 16384) pixels black or white. Work on 8- and
// 16-bit integer and 32-bit float samples in one plane; NO for a bitmap
// without colour samples; YES for an empty one.
bool isBlackImage(const BitmapView& bitmap);
bool isWhiteImage(const BitmapView& bitmap);

// --- Point operations ------------------------------------------------------

// Replaces every colour byte v by table[v] (the byte counted by
// hasAlphaComponent stays); works without the filterable test.
void applyTransformationTable(BitmapView& bitmap, const LookupTable& table);
// table[v] = v / divisor + offset, rounded, limited to 0..255.
void scaleWithDivisor(BitmapView& bitmap, float divisor, float offset);
void applyStatisticalFilter(BitmapView& bitmap, StatisticsFunction function, bool mono);
// Stretches the values found to 0..255 (or maps them with `function`).
void applyNormalizeFilter(BitmapView& bitmap, NormalizeFunction function, bool mono);
void applySampleFilter(BitmapView& bitmap, SampleFunction function);
// Calls the function for every pixel, rows from the top; y counts bottom-up
// (H - 1 for the top row) and x mirrored (W - 1 for the leftmost pixel).
void applyPixelFilter(BitmapView& bitmap, PixelFunction function);
// Darkens every other row (those an odd distance from the bottom row) by
// shifting its colour bytes right; 8 or more makes them black.
void applyInterlaceFilter(BitmapView& bitmap, unsigned shift);
void clear(BitmapView& bitmap, unsigned value);
// Grey of each pixel (luminance for three colour samples, else the mean);
// with `threshold`, 255 above `limit` and 0 otherwise.
void grayScale(BitmapView& bitmap, bool threshold, unsigned limit);
// Makes pixels near the reference colour transparent (fading quadratically
// with the distance); only on bitmaps with alpha. Samples in 0..1.
void makeTransparentGray(BitmapView& bitmap, float gray, float threshold);
void makeTransparentRGB(BitmapView& bitmap, float red, float green, float blue, float threshold);
void makeTransparentSamples(BitmapView& bitmap, float s1, float s2, float s3, float s4, float threshold);
// Adds s × 255 to every byte of colour channel i, saturating.
void tintGray(BitmapView& bitmap, float gray);
void tintRGB(BitmapView& bitmap, float red, float green, float blue);
void tintSamples(BitmapView& bitmap, float s1, float s2, float s3, float s4);
// Brightness and the mean absolute and squared deviation of the pixels in
// `rect` (from the top-left of the data), each in 0..1; any pointer may be
// null. NO when the bitmap cannot be filtered or the rectangle is empty or
// not inside it.
bool entropy(const BitmapView& bitmap, float* entropy, float* entropySquare, float* brightness,
             const QRect& rect);
// A new bitmap with one alpha sample more (alpha 255), or a copy when the
// bitmap already has alpha; null when it cannot be filtered.
std::shared_ptr<BitmapImageRep> bitmapImageRepWithAlpha(const BitmapImageRep& rep);

// --- Inversions --------------------------------------------------------------

// Invert the colour bytes of 4-, 3-, 2- and 1-byte pixels; they skip the
// filterable test and leave an empty bitmap alone.
void invertRGBA(BitmapView& bitmap);
void invertRGB(BitmapView& bitmap);
void invertGreyAlpha(BitmapView& bitmap);
void invertGrey(BitmapView& bitmap);
// An inverted copy (by samples per pixel 1 to 4); null for other counts.
std::shared_ptr<BitmapImageRep> negativeImageRep(const BitmapImageRep& rep);

// --- Filter objects ----------------------------------------------------------

// An image filter of our own: QImage in, QImage out (null for no output).
using ImageFilter = std::function<QImage(const QImage& input)>;
// Null for a null filter or no output; else a new bitmap of the output.
std::shared_ptr<BitmapImageRep> imageRepWithFilter(const BitmapImageRep& rep, const ImageFilter& filter);
// Tints the picture toward a grey of the given white level by its luminance
// (L = 0.2125 R + 0.7154 G + 0.0721 B): out = in + (L × white − in) ×
// intensity, with alpha kept.
ImageFilter monochromeFilter(double intensity, double white);
std::shared_ptr<BitmapImageRep> monochromeImageRep(const BitmapImageRep& rep, double intensity, double white);

// --- Neighbourhood operations -----------------------------------------------

// 3 × 3 correlation: v = Σ kernel × neighbour / divisor + offset, passed
// through `callback` when given, limited to 0..255. Border pixels stay.
void applyMatrixFilter(BitmapView& bitmap, const int kernel[9], int divisor, int offset,
                       MatrixCallback callback);
// Kernels one after another and the arithmetic applied to each of their sums.
struct MatrixKernels {
  const int* kernels = nullptr;       // `count` kernels of size × size values, each row by row
  unsigned count = 0;                 // how many kernels there are
  unsigned size = 0;                  // each kernel's side (odd, > 1)
  int divisor = 0;                    // each sum is divided by it; 0 leaves the bitmap alone
  int offset = 0;                     // added to each quotient
  MatrixCallback callback = nullptr;  // when given, takes each value before it is limited to 0..255
};
// The same with `count` kernels of size × size (odd, > 1) in a row; each reads
// the unchanged bitmap, so the last one's result remains.
void applyMatrixesFilter(BitmapView& bitmap, const MatrixKernels& kernels);
void sharpenLight(BitmapView& bitmap);
void sharpenMedium(BitmapView& bitmap);
void sharpenStrong(BitmapView& bitmap);
// Prewitt edges, max(|Gx|, |Gy|) / 3; with `add` the edges are added to the
// picture.
void edgeDetect(BitmapView& bitmap, bool add);
// size × size median of each colour channel (size odd and at least 3).
void medianFilter(BitmapView& bitmap, unsigned size);

}  // namespace orvix::ui
