// What the box sum (box_sum.cpp) and its AVX2 kernels (box_sum_avx2.cpp)
// share: the summed-area table, which box_sum.cpp builds and sums boxes
// from on the baseline road, and whose corners the AVX2 kernels read
// straight for the area samplers' large boxes. Private to the box sum.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/area_sampler.h"
#include "engine/box_sum.h"
#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "platform/memory.h"

namespace korvo {

#if defined(__SSE2__)

// T(r, c), for r in 0..height and c in 0..width, is the channel sums of the
// pixels above row r and left of column c, modulo 2^32. A rectangle's sum
// from four of them is exact while it is below 2^32, that is for up to
// 16843009 pixels (2^32 / 255): bands of 4096 rows of at most 4095 columns.
//
// A box reads T at two pairs of neighbouring rows (above and below each of
// its edge rows) and two pairs of neighbouring columns, wherever it lies:
// the boxes of a render jump about, and each read is a cache miss. So the
// table stores T twice, pair (r, c) holding T(r, c) and T(r + 1, c) in 32
// bytes, rows of pairs starting on 64-byte lines: the four values a box
// needs at one corner are then one line (two when c is odd), not two or
// four.
class SummedAreaTable {
 public:
  ~SummedAreaTable() { FreeBytes(memory_); }

  bool Build(const ImageBuffer& source) noexcept;

  // Sums over rows a..b-1 (a < b <= height, b - a <= kBandRows) of a box's
  // columns, in 32-bit lanes: every difference T(b, c) - T(a, c) is that
  // strip's column prefix mod 2^32, so a difference of two of them is a
  // rectangle's sum, exact below 2^32 (at most 4096 x 4095 x 255 here).
  struct Strip {
    __m128i full;     // the whole columns' pixels
    __m128i edge[2];  // each edge column's pixels
  };
  Strip Between(size_t a, size_t b, const BoxSpan& columns) const noexcept;

  static constexpr int32_t kBandRows = 4096;
  static constexpr size_t kMaxPairs = size_t{1} << 24;

  // Whether the table was built from the pixels `source` has now.
  bool Describes(const ImageBuffer& source) const noexcept {
    return source.Base() == base_ && source.Width() == width_ && source.Height() == height_;
  }

  // The layout the AVX2 kernels read the corners from.
  // Pair (r, 0): T(r, 0), T(r + 1, 0); column c is 2c entries on.
  const __m128i* Pair(size_t r) const noexcept { return entries_ + 2 * r * stride_; }
  const __m128i* Entries() const noexcept { return entries_; }
  size_t Stride() const noexcept { return stride_; }
  int32_t Width() const noexcept { return width_; }
  int32_t Height() const noexcept { return height_; }

 private:
  __m128i* memory_ = nullptr;
  __m128i* entries_ = nullptr;
  const uint8_t* base_ = nullptr;
  size_t stride_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

#else  // no SSE2: the general sum serves every box

class SummedAreaTable {
 public:
  bool Build(const ImageBuffer&) noexcept { return false; }
  bool Describes(const ImageBuffer&) const noexcept { return false; }
};

#endif

}  // namespace korvo
