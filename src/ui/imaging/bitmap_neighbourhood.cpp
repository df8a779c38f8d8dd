// The filters whose result for a pixel depends on the pixels around it. Each
// reads its neighbourhoods from a copy of the bitmap taken first, so results
// never feed later pixels; pixels closer than half the kernel to an edge stay.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "ui/imaging/bitmap_filters.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif


namespace orvix::ui {
namespace {

std::vector<uint8_t> sourceCopy(const BitmapView& b) {
  const size_t bytes = size_t(b.planes) * size_t(b.pixelsHigh) * size_t(b.bytesPerRow);
  return std::vector<uint8_t>(b.data, b.data + bytes);
}

// Byte offsets of the size × size neighbourhood, row-major, relative to the
// pixel's byte of the same channel.
std::vector<int64_t> neighbourhoodOffsets(const BitmapView& b, int64_t size) {
  const int64_t h = size / 2;
  std::vector<int64_t> offsets;
  offsets.reserve(size_t(size * size));
  for (int64_t r = 0; r < size; ++r)
    for (int64_t c = 0; c < size; ++c) offsets.push_back((r - h) * b.bytesPerRow + (c - h) * b.bytesPerPixel());
  return offsets;
}

uint8_t limitToByte(int64_t v) { return v <= 0 ? 0 : (v >= 255 ? 255 : uint8_t(v)); }

int toInt(int64_t v) {
  return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// One size × size kernel and the arithmetic applied to each of its sums.
struct Correlation {
  const int* kernel = nullptr;        // size × size values, row by row
  int64_t size = 0;                   // the kernel's side (odd)
  int divisor = 0;                    // each sum is divided by it (never 0 here)
  int offset = 0;                     // added to each quotient
  MatrixCallback callback = nullptr;  // when given, takes each value before it is limited to 0..255
};

void correlate(BitmapView& b, const std::vector<uint8_t>& copy, const Correlation& correlation) {
  const auto [kernel, size, divisor, offset, callback] = correlation;
  const int64_t h = size / 2;
  const int colour = b.colourSamples();
  const int64_t bpp = b.bytesPerPixel();
  const std::vector<int64_t> offsets = neighbourhoodOffsets(b, size);
  const size_t n = offsets.size();
  for (int64_t y = h; y < b.pixelsHigh - h; ++y) {
    for (int64_t x = h; x < b.pixelsWide - h; ++x) {
      const int64_t at = y * b.bytesPerRow + x * bpp;
      for (int c = 0; c < colour; ++c) {
        const uint8_t* centre = copy.data() + at + c;
        int64_t s = 0;
        for (size_t i = 0; i < n; ++i) s += int64_t(kernel[i]) * centre[offsets[i]];
        int64_t v = s / divisor + offset;
        if (callback) v = callback(toInt(v), *centre);
        b.data[at + c] = limitToByte(v);
      }
    }
  }
}

// --- Median by a selection network ------------------------------------------
//
// Batcher's odd-even merge sort for the next power of two, with the
// comparators that touch positions beyond the real count dropped (those
// positions would hold +infinity and never move), then pruned to the
// comparators that the middle position depends on. The network runs on 32
// bytes at a time with SIMD minimum and maximum.

using Network = std::vector<std::pair<int, int>>;

Network medianNetwork(int n) {
  int pow2 = 1;
  while (pow2 < n) pow2 <<= 1;
  Network all;
  for (int p = 1; p < pow2; p <<= 1)
    for (int k = p; k >= 1; k >>= 1)
      for (int j = k % p; j + k < pow2; j += 2 * k)
        for (int i = 0; i < k && i + j + k < pow2; ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n) all.emplace_back(i + j, i + j + k);
  std::vector<bool> needed(size_t(n), false);
  needed[size_t(n / 2)] = true;
  Network kept;
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (needed[size_t(it->first)] || needed[size_t(it->second)]) {
      needed[size_t(it->first)] = needed[size_t(it->second)] = true;
      kept.push_back(*it);
    }
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// The same network computed at compile time for the common sizes (3 × 3,
// 5 × 5), so that the compiler can keep the values in registers.
template <int N>
struct FixedNetwork {
  std::pair<int, int> pairs[N * N * 4] = {};
  int size = 0;
};

template <int N>
constexpr FixedNetwork<N> fixedMedianNetwork() {
  int pow2 = 1;
  while (pow2 < N) pow2 <<= 1;
  std::pair<int, int> all[N * N * 4] = {};
  int count = 0;
  for (int p = 1; p < pow2; p <<= 1)
    for (int k = p; k >= 1; k >>= 1)
      for (int j = k % p; j + k < pow2; j += 2 * k)
        for (int i = 0; i < k && i + j + k < pow2; ++i)
          if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < N) all[count++] = {i + j, i + j + k};
  bool needed[N] = {};
  needed[N / 2] = true;
  FixedNetwork<N> kept;
  std::pair<int, int> reversed[N * N * 4] = {};
  int keptCount = 0;
  for (int c = count - 1; c >= 0; --c) {
    if (needed[all[c].first] || needed[all[c].second]) {
      needed[all[c].first] = needed[all[c].second] = true;
      reversed[keptCount++] = all[c];
    }
  }
  for (int c = 0; c < keptCount; ++c) kept.pairs[c] = reversed[keptCount - 1 - c];
  kept.size = keptCount;
  return kept;
}

void networkMedianScalar(const Network& net, const uint8_t* const* sources, int n, int64_t count, uint8_t* out) {
  uint8_t v[64];
  for (int64_t i = 0; i < count; ++i) {
    for (int k = 0; k < n; ++k) v[k] = sources[k][i];
    for (const auto& [a, b] : net) {
      const uint8_t lo = std::min(v[a], v[b]), hi = std::max(v[a], v[b]);
      v[a] = lo;
      v[b] = hi;
    }
    out[i] = v[n / 2];
  }
}

// The network runs on whole SIMD registers of bytes: 16 with SSE2 on any
// x86-64, 32 with AVX2 where the processor has it (chosen at run time).
// The last block of a row overlaps the one before; results are pure.
#if defined(__x86_64__)
template <int N>
__attribute__((target("avx2"))) void fixedMedianRowAVX2(const uint8_t* const* sources, int64_t count, uint8_t* out) {
  static constexpr FixedNetwork<N> net = fixedMedianNetwork<N>();
  for (int64_t i = 0;; i += 32) {
    if (i + 32 > count) i = count - 32;
    __m256i v[N];
    for (int k = 0; k < N; ++k) v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[k] + i));
#pragma GCC unroll 400
    for (int c = 0; c < net.size; ++c) {
      const int a = net.pairs[c].first, b = net.pairs[c].second;
      const __m256i lo = _mm256_min_epu8(v[a], v[b]);
      v[b] = _mm256_max_epu8(v[a], v[b]);
      v[a] = lo;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v[N / 2]);
    if (i + 32 >= count) return;
  }
}

__attribute__((target("avx2"))) void networkMedianRowAVX2(const Network& net, const uint8_t* const* sources, int n,
                                                          int64_t count, uint8_t* out) {
  __m256i v[64];
  for (int64_t i = 0;; i += 32) {
    if (i + 32 > count) i = count - 32;
    for (int k = 0; k < n; ++k) v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources[k] + i));
    for (const auto& [a, b] : net) {
      const __m256i lo = _mm256_min_epu8(v[a], v[b]);
      v[b] = _mm256_max_epu8(v[a], v[b]);
      v[a] = lo;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), v[n / 2]);
    if (i + 32 >= count) return;
  }
}

void networkMedianRowSSE2(const Network& net, const uint8_t* const* sources, int n, int64_t count, uint8_t* out) {
  __m128i v[64];
  for (int64_t i = 0;; i += 16) {
    if (i + 16 > count) i = count - 16;
    for (int k = 0; k < n; ++k) v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[k] + i));
    for (const auto& [a, b] : net) {
      const __m128i lo = _mm_min_epu8(v[a], v[b]);
      v[b] = _mm_max_epu8(v[a], v[b]);
      v[a] = lo;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v[n / 2]);
    if (i + 16 >= count) return;
  }
}
#endif

void networkMedianRow(const Network& net, const uint8_t* const* sources, int n, int64_t count, uint8_t* out) {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2 && count >= 32 && n == 9) return fixedMedianRowAVX2<9>(sources, count, out);
  if (avx2 && count >= 32 && n == 25) return fixedMedianRowAVX2<25>(sources, count, out);
  if (avx2 && count >= 32) return networkMedianRowAVX2(net, sources, n, count, out);
  if (count >= 16) return networkMedianRowSSE2(net, sources, n, count, out);
#endif
  networkMedianScalar(net, sources, n, count, out);
}

}  // namespace

void applyMatrixFilter(BitmapView& b, const int kernel[9], int divisor, int offset, MatrixCallback callback) {
  if (divisor == 0 || !kernel || !canFilter(b)) return;
  if (b.pixelsWide < 3 || b.pixelsHigh < 3) return;
  const std::vector<uint8_t> copy = sourceCopy(b);
  correlate(b, copy, {.kernel = kernel, .size = 3, .divisor = divisor, .offset = offset, .callback = callback});
}

void applyMatrixesFilter(BitmapView& b, const MatrixKernels& matrixes) {
  const auto [kernels, count, size, divisor, offset, callback] = matrixes;
  if (!kernels || size % 2 == 0 || size <= 1 || divisor == 0 || count < 1 || !canFilter(b)) return;
  const int64_t h = size / 2;
  if (b.pixelsWide <= 2 * h || b.pixelsHigh <= 2 * h) return;
  const std::vector<uint8_t> copy = sourceCopy(b);
  const int64_t cells = int64_t(size) * size;
  for (unsigned k = 0; k < count; ++k)
    correlate(
        b, copy,
        {.kernel = kernels + k * cells, .size = size, .divisor = divisor, .offset = offset, .callback = callback});
}

void sharpenLight(BitmapView& b) {
  static const int kernel[9] = {0, -1, 0, -1, 8, -1, 0, -1, 0};
  applyMatrixFilter(b, kernel, 4, 0, nullptr);
}

void sharpenMedium(BitmapView& b) {
  static const int kernel[9] = {0, -1, 0, -1, 6, -1, 0, -1, 0};
  applyMatrixFilter(b, kernel, 2, 0, nullptr);
}

void sharpenStrong(BitmapView& b) {
  static const int kernel[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
  applyMatrixFilter(b, kernel, 1, 0, nullptr);
}

void edgeDetect(BitmapView& b, bool add) {
  if (!canFilter(b) || b.pixelsWide < 3 || b.pixelsHigh < 3) return;
  const int colour = b.colourSamples();
  if (colour < 1) return;
  const std::vector<uint8_t> copy = sourceCopy(b);
  const int64_t bpp = b.bytesPerPixel(), row = b.bytesPerRow;
  for (int64_t y = 1; y < b.pixelsHigh - 1; ++y) {
    for (int64_t x = 1; x < b.pixelsWide - 1; ++x) {
      const int64_t at = y * row + x * bpp;
      for (int c = 0; c < colour; ++c) {
        const uint8_t* p = copy.data() + at + c;
        const int tl = p[-row - bpp], tc = p[-row], tr = p[-row + bpp];
        const int ml = p[-bpp], mr = p[bpp];
        const int bl = p[row - bpp], bc = p[row], br = p[row + bpp];
        const int gx = (tl + ml + bl) - (tr + mr + br);
        const int gy = (bl + bc + br) - (tl + tc + tr);
        const int e = std::max(std::abs(gx), std::abs(gy)) / 3;
        b.data[at + c] = add ? uint8_t(std::min(255, *p + e)) : uint8_t(e);
      }
    }
  }
}

void medianFilter(BitmapView& b, unsigned size) {
  if (size % 2 == 0 || size < 3 || !canFilter(b)) return;
  const int64_t h = size / 2;
  if (b.pixelsWide <= 2 * h || b.pixelsHigh <= 2 * h) return;
  const int colour = b.colourSamples();
  if (colour < 1) return;
  const int64_t n = int64_t(size) * size;
  const int64_t bpp = b.bytesPerPixel();
  const int64_t first = h * bpp, count = (b.pixelsWide - 2 * h) * bpp;
  std::vector<uint8_t> out(static_cast<size_t>(count));

  if (n <= 49) {
    // The unchanged rows around the current one are kept in a ring of
    // size rows (a copy of the whole bitmap would cost a page fault per
    // page); every byte of the inner row span is filtered at once and only
    // the colour bytes are written back.
    const Network net = medianNetwork(int(n));
    const int64_t rowBytes = b.pixelsWide * bpp;
    std::vector<uint8_t> ring(static_cast<size_t>(rowBytes * int64_t(size)));
    auto ringRow = [&](int64_t row) { return ring.data() + (row % int64_t(size)) * rowBytes; };
    for (int64_t row = 0; row < 2 * h; ++row) std::memcpy(ringRow(row), b.data + row * b.bytesPerRow, size_t(rowBytes));
    std::vector<const uint8_t*> sources(static_cast<size_t>(n));
    for (int64_t y = h; y < b.pixelsHigh - h; ++y) {
      std::memcpy(ringRow(y + h), b.data + (y + h) * b.bytesPerRow, size_t(rowBytes));
      for (int64_t r = 0; r < int64_t(size); ++r)
        for (int64_t c = 0; c < int64_t(size); ++c) sources[size_t(r * int64_t(size) + c)] = ringRow(y + r - h) + c * bpp;
      networkMedianRow(net, sources.data(), int(n), count, out.data());
      uint8_t* dest = b.data + y * b.bytesPerRow + first;
      if (colour == bpp) {
        std::memcpy(dest, out.data(), size_t(count));
      } else {
        for (int64_t x = 0; x < count; x += bpp)
          for (int c = 0; c < colour; ++c) dest[x + c] = out[size_t(x + c)];
      }
    }
    return;
  }

  const std::vector<uint8_t> copy = sourceCopy(b);
  const std::vector<int64_t> offsets = neighbourhoodOffsets(b, size);
  std::vector<uint8_t> values(static_cast<size_t>(n));
  for (int64_t y = h; y < b.pixelsHigh - h; ++y) {
    for (int64_t x = h; x < b.pixelsWide - h; ++x) {
      const int64_t at = y * b.bytesPerRow + x * bpp;
      for (int c = 0; c < colour; ++c) {
        const uint8_t* centre = copy.data() + at + c;
        for (int k = 0; k < n; ++k) values[size_t(k)] = centre[offsets[size_t(k)]];
        std::nth_element(values.begin(), values.begin() + n / 2, values.end());
        b.data[at + c] = values[size_t(n / 2)];
      }
    }
  }
}

}  // namespace orvix::ui
