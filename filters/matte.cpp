#include "filters/matte.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

#include "engine/fast_paths.h"
#include "engine/host_services.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

bool Usable(const ImageBuffer& image) noexcept {
  return image.HasPixels() && image.Width() > 0 && image.Height() > 0;
}

// The matte value law: set mode writes v (or 255 - v), multiply mode scales
// the alpha already there by it.
inline void ApplyMatteValue(Pixel& p, uint8_t v, bool multiply, bool invert) noexcept {
  const int32_t m = invert ? 255 - v : v;
  p.alpha = multiply ? static_cast<uint8_t>((m * p.alpha) >> 8) : static_cast<uint8_t>(m);
}

// A channel of the keyer: (c - k * Kc) / D. The quotient's non-finite cases
// are decided from the numerator before any division: 0 / 0 gives 0, a
// positive numerator over 0 gives 255, a negative one 0.
inline uint8_t UnmixChannel(double c, double k, double keyChannel, double divisor) noexcept {
  const double numerator = c - k * keyChannel;
  if (divisor == 0.0) return numerator > 0.0 ? 255 : 0;
  return TruncToByte(numerator / divisor);
}

enum Dominant { kDominantBlue, kDominantGreen, kDominantRed };

struct KeyerWeights {
  double wb, wd, wg, wr, wl, gain;
};

// One loop per dominant key channel, so that the per-pixel work does not
// branch on the key colour.
template <Dominant D>
void KeyRows(ImageBuffer& image, Pixel key, bool invert, const KeyerWeights& w) noexcept {
  const double kr = key.red, kg = key.green, kb = key.blue;
  const int32_t width = image.Width();
  for (int32_t y = 0; y < image.Height(); ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < width; ++x) {
      Pixel& p = row[x];
      const double b = p.blue * w.wb / 256.0;
      const double g = p.green * w.wg / 256.0;
      const double r = p.red * w.wr / 256.0;
      double d, s, t;
      if constexpr (D == kDominantBlue) {
        d = b, s = r, t = g;
      } else if constexpr (D == kDominantGreen) {
        d = g, s = r, t = b;
      } else {
        d = r, s = g, t = b;
      }
      const double hi = s > t ? s : t;
      const double lo = s > t ? t : s;
      float k = static_cast<float>(w.gain * (d - w.wd * (w.wl * hi + (1.0 - w.wl) * lo)));
      // Written so that a NaN (only from non-finite settings) keys nothing.
      if (!(k > 0.0f)) k = 0.0f;
      if (k > 1.0f) k = 1.0f;
      // Alpha does not depend on the invert flag.
      p.alpha = TruncToByte(255.0 * (1.0 - static_cast<double>(k)));
      const double divisor = invert ? static_cast<double>(k) : static_cast<double>(1.0f - k);
      const double kd = k;
      p.blue = UnmixChannel(p.blue, kd, kb, divisor);
      p.red = UnmixChannel(p.red, kd, kr, divisor);
      p.green = UnmixChannel(p.green, kd, kg, divisor);
    }
  }
}

double Magnitude(double r, double g, double b) noexcept { return std::sqrt(r * r + g * g + b * b); }

// Applies f(pixel) -> alpha to every pixel, inverted on request.
template <typename F>
void KeyAlpha(ImageBuffer& image, bool invert, F f) noexcept {
  if (!Usable(image)) return;
  for (int32_t y = 0; y < image.Height(); ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      const uint8_t a = f(row[x]);
      row[x].alpha = invert ? static_cast<uint8_t>(255 - a) : a;
    }
  }
}

}  // namespace

void KeyByColourDistance(ImageBuffer& image, Pixel key, float tolerance, bool invert) noexcept {
  const int64_t threshold = static_cast<int64_t>(TruncToInt32(tolerance)) * 6;
  KeyAlpha(image, invert, [&](const Pixel& p) -> uint8_t {
    const int32_t s =
        std::abs(p.red - key.red) + std::abs(p.green - key.green) + std::abs(p.blue - key.blue);
    return s > threshold ? 255 : 0;
  });
}

void KeyWithSpillSuppression(ImageBuffer& image, Pixel key, bool invert, float blue, float density,
                             float green, float red, float lightness, float black) noexcept {
  if (!Usable(image)) return;
  auto weight = [](float v) {
    return static_cast<double>(static_cast<float>(0.8f + 0.002f * static_cast<double>(v)));
  };
  const KeyerWeights w{weight(blue),      weight(density),
                       weight(green),     weight(red),
                       weight(lightness), static_cast<float>(0.1f * static_cast<double>(black))};
  if (key.blue >= key.red && key.blue >= key.green) {
    KeyRows<kDominantBlue>(image, key, invert, w);
  } else if (key.green >= key.red && key.green >= key.blue) {
    KeyRows<kDominantGreen>(image, key, invert, w);
  } else {
    KeyRows<kDominantRed>(image, key, invert, w);
  }
}

void RemoveMatteColour(ImageBuffer& image, Pixel matte) noexcept {
  if (!Usable(image)) return;
  for (int32_t y = 0; y < image.Height(); ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < image.Width(); ++x) {
      Pixel& p = row[x];
      if (p.alpha == 0 || p.alpha == 255) continue;
      const float a = static_cast<float>(p.alpha * static_cast<double>(0.003921569f));
      const double rest = 1.0 - a;
      p.blue = TruncToByte((p.blue - rest * matte.blue) / a);
      p.red = TruncToByte((p.red - rest * matte.red) / a);
      p.green = TruncToByte((p.green - rest * matte.green) / a);
    }
  }
}

void KeyByMagnitudeDistance(ImageBuffer& image, Pixel key, float tolerance, bool invert) noexcept {
  const double keyLength = Magnitude(key.red, key.green, key.blue);
  const double threshold = tolerance * 0.01 * 255.0;
  KeyAlpha(image, invert, [&](const Pixel& p) -> uint8_t {
    const double difference = std::fabs(Magnitude(p.red, p.green, p.blue) - keyLength);
    return difference / static_cast<double>(1.4142135f) >= threshold ? 255 : 0;
  });
}

void KeyByMagnitude(ImageBuffer& image, Pixel key, bool invert) noexcept {
  const int32_t m = key.red * key.red + key.green * key.green + key.blue * key.blue;
  KeyAlpha(image, invert, [&](const Pixel& p) -> uint8_t {
    return p.red * p.red + p.green * p.green + p.blue * p.blue >= m ? 255 : 0;
  });
}

void KeyByDirection(ImageBuffer& image, Pixel key, float value, bool invert) noexcept {
  const double threshold = 1.0 - value / 1000.0;
  const double keyLength = Magnitude(key.red, key.green, key.blue);
  KeyAlpha(image, invert, [&](const Pixel& p) -> uint8_t {
    const double length = Magnitude(p.red, p.green, p.blue);
    const double dot = p.red * key.red + p.green * key.green + p.blue * key.blue;
    // A black pixel or a black key has no direction: it never matches.
    if (length > 0.0 && keyLength > 0.0 && dot / (length * keyLength) > threshold) return 0;
    // Length differences above 357 would go below 0: they give 0.
    return TruncToByte(255.0 - std::fabs(length - keyLength) * 255.0 / 357.0);
  });
}

void ErodeMatte(ImageBuffer& image) noexcept {
  if (!Usable(image)) return;
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  auto* mask = static_cast<uint8_t*>(AllocZeroed(static_cast<size_t>(width) * height));
  if (!mask) {
    Host().ReportMemoryError();
    return;
  }
  for (int32_t y = 0; y < height; ++y) {
    const Pixel* row = image.RowPixels(y);
    const Pixel* above = y > 0 ? image.RowPixels(y - 1) : nullptr;
    const Pixel* below = y + 1 < height ? image.RowPixels(y + 1) : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      if (row[x].alpha != 255) continue;
      const bool edge = (x > 0 && row[x - 1].alpha == 0) ||
                        (x + 1 < width && row[x + 1].alpha == 0) ||
                        (above && above[x].alpha == 0) || (below && below[x].alpha == 0);
      if (edge) mask[static_cast<size_t>(y) * width + x] = 1;
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < width; ++x) {
      if (mask[static_cast<size_t>(y) * width + x]) row[x].alpha = 0;
    }
  }
  FreeBytes(mask);
}

void BlurAlpha(ImageBuffer& image, int32_t radius, bool onlyNonZero) noexcept {
  if (!Usable(image)) return;
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  // A window wider than the image reads nothing more; a negative radius
  // averages over the pixel alone.
  const int64_t wide = std::max<int64_t>(0, 2 * static_cast<int64_t>(radius));
  int32_t h = static_cast<int32_t>(std::min<int64_t>(wide, std::max(width, height)));
  for (int32_t y = 0; y < height; ++y) {
    Host().Progress(0, 0);  // answer ignored: the blur always finishes
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < width; ++x) {
      if (onlyNonZero && row[x].alpha == 0) continue;
      const int32_t left = std::min(x, h);
      const int32_t right = std::min(width - 1 - x, h);
      uint32_t sum = 0;
      for (int32_t i = x - left; i <= x + right; ++i) sum += row[i].alpha;
      row[x].alpha = static_cast<uint8_t>(sum / static_cast<uint32_t>(left + right + 1));
    }
  }
  if (Host().RendersFields()) h >>= 1;
  for (int32_t y = 0; y < height; ++y) {
    Host().Progress(0, 0);
    const int32_t up = std::min(y, h);
    const int32_t down = std::min(height - 1 - y, h);
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < width; ++x) {
      if (onlyNonZero && row[x].alpha == 0) continue;
      uint32_t sum = 0;
      for (int32_t r = y - up; r <= y + down; ++r) sum += image.RowPixels(r)[x].alpha;
      row[x].alpha = static_cast<uint8_t>(sum / static_cast<uint32_t>(up + down + 1));
    }
  }
}

bool BlurAlphaSlidingWhole(ImageBuffer& image, int32_t radius, bool onlyNonZero) noexcept {
  if (!Usable(image) || image.Width() > kMaxImageWidth) return true;
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  const int64_t wide = std::max<int64_t>(0, 2 * static_cast<int64_t>(radius));
  int32_t h = static_cast<int32_t>(std::min<int64_t>(wide, std::max(width, height)));
  for (int32_t y = 0; y < height; ++y) {
    if (Host().CheckAbort()) return false;
    Pixel* row = image.RowPixels(y);
    uint32_t sum = 0;
    for (int32_t i = 0; i <= std::min(width - 1, h); ++i) sum += row[i].alpha;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t left = std::min(x, h);
      const int32_t right = std::min(width - 1 - x, h);
      if (!(onlyNonZero && row[x].alpha == 0)) {
        const uint32_t v = sum / static_cast<uint32_t>(left + right + 1);
        sum = sum - row[x].alpha + v;
        row[x].alpha = static_cast<uint8_t>(v);
      }
      if (x - h >= 0) sum -= row[x - h].alpha;
      if (x + 1 + h <= width - 1) sum += row[x + 1 + h].alpha;
    }
  }
  if (Host().RendersFields()) h >>= 1;
  uint32_t sums[kMaxImageWidth];
  for (int32_t x = 0; x < width; ++x) sums[x] = 0;
  for (int32_t r = 0; r <= std::min(height - 1, h); ++r) {
    const Pixel* row = image.RowPixels(r);
    for (int32_t x = 0; x < width; ++x) sums[x] += row[x].alpha;
  }
  for (int32_t y = 0; y < height; ++y) {
    if (Host().CheckAbort()) return false;
    const int32_t up = std::min(y, h);
    const int32_t down = std::min(height - 1 - y, h);
    const uint32_t count = static_cast<uint32_t>(up + down + 1);
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < width; ++x) {
      if (onlyNonZero && row[x].alpha == 0) continue;
      const uint32_t v = sums[x] / count;
      sums[x] = sums[x] - row[x].alpha + v;
      row[x].alpha = static_cast<uint8_t>(v);
    }
    if (y - h >= 0) {
      const Pixel* out = image.RowPixels(y - h);
      for (int32_t x = 0; x < width; ++x) sums[x] -= out[x].alpha;
    }
    if (y + 1 + h <= height - 1) {
      const Pixel* in = image.RowPixels(y + 1 + h);
      for (int32_t x = 0; x < width; ++x) sums[x] += in[x].alpha;
    }
  }
  return true;
}

namespace {

// Exact quotients of a window's sum by its count through a multiply: a
// sum n of d alphas is at most 255 d, and with d below 2^15 (no image is
// taller) n d stays below 2^42, where floor(n (floor(2^42 / d) + 1) / 2^42)
// is floor(n / d).
class WindowDivider {
 public:
  static constexpr int kShift = 42;
  static uint64_t Reciprocal(int32_t d) noexcept {
    return (uint64_t{1} << kShift) / static_cast<uint64_t>(d) + 1;
  }
  // Reciprocal(d), remembered while d repeats (it does inside a row).
  uint64_t CachedReciprocal(int32_t d) const noexcept {
    if (d != lastD_) {
      lastD_ = d;
      lastM_ = Reciprocal(d);
    }
    return lastM_;
  }

 private:
  mutable int32_t lastD_ = 0;
  mutable uint64_t lastM_ = 0;
};

// Whether the four pixels from `p` on all have alpha 0 (alpha is each
// word's first byte).
inline bool FourClear(const Pixel* p) noexcept {
  const __m128i a =
      _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi32(0xFF));
  return _mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128())) == 0xFFFF;
}

// The first column from `from` on whose alpha is not 0 (n when none).
int32_t FirstAlpha(const Pixel* row, int32_t from, int32_t n) noexcept {
  int32_t x = from;
  while (x + 4 <= n && FourClear(row + x)) x += 4;
  while (x < n && row[x].alpha == 0) ++x;
  return x;
}

// The last column whose alpha is not 0 (-1 when none).
int32_t LastAlpha(const Pixel* row, int32_t n) noexcept {
  int32_t x = n - 1;
  while (x >= 3 && FourClear(row + x - 3)) x -= 4;
  while (x >= 0 && row[x].alpha == 0) --x;
  return x;
}

}  // namespace

// The first pass over K rows side by side, each with a non-zero alpha
// (first and last columns given), over the columns from the earliest start
// (h before a row's first non-zero value: its window holds only 0 until
// then) to where every window holds only 0 and nothing beyond is not 0.
// A row carried past its own end only writes 0 over 0. The columns visited
// come back in visitedMin..visitedMax.
template <int K>
void FirstPassRows(Pixel* const* rows, const int32_t* firsts, const int32_t* lasts, int32_t width,
                   int32_t h, bool onlyNonZero, const WindowDivider& divide, int32_t& visitedMin,
                   int32_t& visitedMax) noexcept {
  int32_t xs = width, lastMax = -1;
  for (int j = 0; j < K; ++j) {
    xs = std::min(xs, std::max(0, firsts[j] - h));
    lastMax = std::max(lastMax, lasts[j]);
  }
  uint32_t sums[K];
  for (int j = 0; j < K; ++j) {
    sums[j] = 0;
    for (int32_t i = xs; i <= std::min(width - 1, xs + h); ++i) sums[j] += rows[j][i].alpha;
  }
  int32_t x = xs;
  for (; x < width; ++x) {
    const int32_t left = std::min(x, h);
    const int32_t right = std::min(width - 1 - x, h);
    const uint64_t reciprocal = divide.CachedReciprocal(left + right + 1);
    const bool leaving = x - h >= 0;
    const bool entering = x + 1 + h <= width - 1;
    uint32_t any = 0;
    for (int j = 0; j < K; ++j) {
      Pixel* row = rows[j];
      uint32_t sum = sums[j];
      if (!(onlyNonZero && row[x].alpha == 0)) {
        const uint32_t v = static_cast<uint32_t>((sum * reciprocal) >> WindowDivider::kShift);
        sum = sum - row[x].alpha + v;
        row[x].alpha = static_cast<uint8_t>(v);
      }
      if (leaving) sum -= row[x - h].alpha;
      if (entering) sum += row[x + 1 + h].alpha;
      sums[j] = sum;
      any |= sum;
    }
    if (any == 0 && x + h >= lastMax) break;
  }
  visitedMin = xs;
  visitedMax = std::min(x, width - 1);
}

// Alpha 0 stays 0 under the averages wherever the window holds only 0, so
// each pass starts `h` before the first non-zero value and ends once the
// window holds only 0 and nothing beyond it is not 0 (across a row: its sum
// is 0; down the columns: `h` rows of 0 came out). A shape's shadow covers a
// fraction of the frame; the rest is never visited. The host is still
// polled once per row.
bool BlurAlphaSliding(ImageBuffer& image, int32_t radius, bool onlyNonZero) noexcept {
  if (!FastPaths::enabled) return BlurAlphaSlidingWhole(image, radius, onlyNonZero);
  if (!Usable(image) || image.Width() > kMaxImageWidth) return true;
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  const int64_t wide = std::max<int64_t>(0, 2 * static_cast<int64_t>(radius));
  int32_t h = static_cast<int32_t>(std::min<int64_t>(wide, std::max(width, height)));
  const WindowDivider divide;
  // The columns and rows holding a non-zero alpha after the first pass.
  int32_t columnMin = width, columnMax = -1, rowMin = height, rowMax = -1;
  // Rows with a non-zero alpha go through the first pass four at a time
  // (their sums advance side by side); a row is polled before it is
  // blurred, so a stop leaves the rows before it blurred and no other.
  Pixel* rows[4];
  int32_t firsts[4], lasts[4];
  int32_t pending = 0;
  auto flush = [&]() {
    int32_t visitedMin = 0, visitedMax = -1;
    if (pending == 4) {
      FirstPassRows<4>(rows, firsts, lasts, width, h, onlyNonZero, divide, visitedMin, visitedMax);
    } else {
      for (int32_t j = 0; j < pending; ++j) {
        int32_t lo = 0, hi = -1;
        FirstPassRows<1>(rows + j, firsts + j, lasts + j, width, h, onlyNonZero, divide, lo, hi);
        visitedMin = j == 0 ? lo : std::min(visitedMin, lo);
        visitedMax = std::max(visitedMax, hi);
      }
    }
    if (pending > 0) {
      columnMin = std::min(columnMin, visitedMin);
      columnMax = std::max(columnMax, visitedMax);
    }
    pending = 0;
  };
  for (int32_t y = 0; y < height; ++y) {
    if (Host().CheckAbort()) {
      flush();
      return false;
    }
    Pixel* row = image.RowPixels(y);
    const int32_t first = FirstAlpha(row, 0, width);
    if (first == width) continue;
    rows[pending] = row;
    firsts[pending] = first;
    lasts[pending] = LastAlpha(row, width);
    ++pending;
    rowMin = std::min(rowMin, y);
    rowMax = y;
    if (pending == 4) flush();
  }
  flush();
  if (Host().RendersFields()) h >>= 1;
  // Outside columnMin..columnMax every alpha is 0 and stays 0.
  const int32_t y0 = rowMax < 0 ? height : std::max(0, rowMin - h);
  uint32_t sums[kMaxImageWidth];
  for (int32_t x = columnMin; x <= columnMax; ++x) sums[x] = 0;
  for (int32_t r = y0; r <= std::min(height - 1, y0 + h); ++r) {
    const Pixel* row = image.RowPixels(r);
    for (int32_t x = columnMin; x <= columnMax; ++x) sums[x] += row[x].alpha;
  }
  for (int32_t y = 0; y < y0; ++y) {
    if (Host().CheckAbort()) return false;
  }
  int32_t zeroRows = 0;
  int32_t y = y0;
  for (; y < height; ++y) {
    if (Host().CheckAbort()) return false;
    const int32_t up = std::min(y, h);
    const int32_t down = std::min(height - 1 - y, h);
    const uint64_t reciprocal = divide.Reciprocal(up + down + 1);
    Pixel* row = image.RowPixels(y);
    // The row leaving the window is read after this row's average is
    // written (it is this row when h is 0), column by column as the plain
    // pass reads it after the whole row; each column is its own sum.
    const Pixel* out = y - h >= 0 ? image.RowPixels(y - h) : nullptr;
    const Pixel* in = y + 1 + h <= height - 1 ? image.RowPixels(y + 1 + h) : nullptr;
    uint32_t any = 0;
    for (int32_t x = columnMin; x <= columnMax; ++x) {
      uint32_t sum = sums[x];
      if (!(onlyNonZero && row[x].alpha == 0)) {
        const uint32_t v = static_cast<uint32_t>((sum * reciprocal) >> WindowDivider::kShift);
        sum = sum - row[x].alpha + v;
        row[x].alpha = static_cast<uint8_t>(v);
        any |= v;
      }
      if (out) sum -= out[x].alpha;
      if (in) sum += in[x].alpha;
      sums[x] = sum;
    }
    zeroRows = any != 0 ? 0 : zeroRows + 1;
    if (y >= rowMax && zeroRows >= h) break;
  }
  for (++y; y < height; ++y) {
    if (Host().CheckAbort()) return false;
  }
  return true;
}

void ShadeRectEdges(ImageBuffer& image, ShortRect rect, float left, float top, float right,
                    float bottom) noexcept {
  if (!Usable(image)) return;
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  const int32_t x0 = std::max<int32_t>(rect.left, 0);
  const int32_t x1 = std::min<int32_t>(rect.right, width);
  const int32_t y0 = std::max<int32_t>(rect.top, 0);
  const int32_t y1 = std::min<int32_t>(rect.bottom, height);
  auto shadeRow = [&](int32_t y, float f) {
    if (y < 0 || y >= height) return;
    Pixel* row = image.RowPixels(y);
    for (int32_t x = x0; x < x1; ++x) row[x].ScaleRGB(f);
  };
  auto shadeColumn = [&](int32_t x, float f) {
    if (x < 0 || x >= width) return;
    for (int32_t y = y0; y < y1; ++y) image.RowPixels(y)[x].ScaleRGB(f);
  };
  shadeRow(rect.top, top);
  shadeRow(rect.bottom - 1, bottom);
  shadeColumn(rect.left, left);
  shadeColumn(rect.right - 1, right);
}

void DrawBevel(ImageBuffer& image, ShortRect rect, float depth, float amount,
               float angle) noexcept {
  if (depth == 0.0f) return;
  const float theta = static_cast<float>(angle * static_cast<double>(0.017453292f));
  const double s = amount * std::sin(static_cast<double>(theta));
  const double c = amount * std::cos(static_cast<double>(theta));
  const float top = static_cast<float>(1.0 - s);
  const float bottom = static_cast<float>(1.0 + s);
  const float left = static_cast<float>(1.0 - c);
  const float right = static_cast<float>(1.0 + c);
  const int32_t n = TruncToInt32(depth);
  if (n < 0) return;
  const bool fields = Host().RendersFields();
  int32_t t = rect.top, l = rect.left, b = rect.bottom, r = rect.right;
  for (int32_t i = n; i >= 0; --i) {
    // Once the rectangle has closed both ways no line of a ring has any
    // pixel left, whatever the depth.
    if (l >= r && t >= b) break;
    ShadeRectEdges(image,
                   ShortRect(TruncToInt16(t), TruncToInt16(l), TruncToInt16(b), TruncToInt16(r)),
                   left, top, right, bottom);
    ++l;
    --r;
    if (!(fields && i % 2 == 0)) {
      ++t;
      --b;
    }
  }
}

void DrawRectMatteOutline(ImageBuffer& image, bool multiply, bool invert, ShortRect outer,
                          ShortRect ring, uint8_t v) noexcept {
  if (!Usable(image)) return;
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  auto clampX = [&](int32_t x) { return std::clamp(x, 0, width - 1); };
  auto clampY = [&](int32_t y) { return std::clamp(y, 0, height - 1); };
  const int32_t x0 = clampX(std::max<int32_t>(outer.left, ring.left));
  const int32_t x1 = clampX(std::min<int32_t>(outer.right, ring.right + 1));
  const int32_t y0 = clampY(std::max<int32_t>(outer.top, ring.top));
  const int32_t y1 = clampY(std::min<int32_t>(outer.bottom, ring.bottom + 1));
  auto drawRow = [&](int32_t y) {
    if (y < 0 || y >= height) return;
    Pixel* row = image.RowPixels(y);
    for (int32_t x = x0; x < x1; ++x) ApplyMatteValue(row[x], v, multiply, invert);
  };
  auto drawColumn = [&](int32_t x) {
    if (x < 0 || x >= width) return;
    for (int32_t y = y0; y < y1; ++y) ApplyMatteValue(image.RowPixels(y)[x], v, multiply, invert);
  };
  if (outer.top <= ring.top) drawRow(ring.top);
  if (ring.bottom < outer.bottom) drawRow(ring.bottom);
  if (outer.left <= ring.left) drawColumn(ring.left);
  if (ring.right < outer.right) drawColumn(ring.right);
}

int32_t MidpointCirclePoints(int32_t r, const MatteCorners& corners, ShortPoint** points) noexcept {
  if (points) *points = nullptr;
  if (!points || r <= 0) return 0;
  const size_t capacity = 8 * static_cast<size_t>(r);
  auto* list = static_cast<ShortPoint*>(AllocZeroed(capacity * sizeof(ShortPoint)));
  if (!list) return 0;
  // First octant by the midpoint rule; it never holds more than r points,
  // the guard only keeps the writes inside the list.
  const int32_t octantRoom = r;
  int32_t c = 0;
  int64_t x = 0, y = r, e = 3 - 2 * static_cast<int64_t>(r);
  while (x < y && c < octantRoom) {
    list[c++] = ShortPoint(static_cast<int16_t>(y), static_cast<int16_t>(x));
    if (e < 0) {
      e += 4 * x + 6;
    } else {
      e += 4 * (x - y) + 10;
      --y;
    }
    ++x;
  }
  if (x == y && c < octantRoom)
    list[c++] = ShortPoint(static_cast<int16_t>(y), static_cast<int16_t>(x));
  // The seven other octants from the first one's (Y, X), in quadrants of 2c:
  // down-right, up-right, up-left, down-left.
  for (int32_t i = 0; i < c; ++i) {
    const int32_t Y = list[i].v, X = list[i].h;
    const ShortPoint octants[7] = {{int16_t(X), int16_t(Y)},   {int16_t(-X), int16_t(Y)},
                                   {int16_t(-Y), int16_t(X)},  {int16_t(-Y), int16_t(-X)},
                                   {int16_t(-X), int16_t(-Y)}, {int16_t(X), int16_t(-Y)},
                                   {int16_t(Y), int16_t(-X)}};
    for (int32_t o = 0; o < 7; ++o) list[(o + 1) * c + i] = octants[o];
  }
  const ShortPoint centres[4] = {
      {int16_t(corners.bottomRight.v - 1), int16_t(corners.bottomRight.h - 1)},
      {int16_t(corners.topRight.v + 1), int16_t(corners.topRight.h - 1)},
      {int16_t(corners.topLeft.v + 1), int16_t(corners.topLeft.h + 1)},
      {int16_t(corners.bottomLeft.v - 1), int16_t(corners.bottomLeft.h + 1)},
  };
  const bool fields = Host().RendersFields();
  for (int32_t q = 0; q < 4; ++q) {
    for (int32_t i = 2 * c * q; i < 2 * c * (q + 1); ++i) {
      const int32_t dy = fields ? list[i].v / 2 : list[i].v;
      list[i].v = TruncToInt16(dy + centres[q].v);
      list[i].h = TruncToInt16(list[i].h + centres[q].h);
    }
  }
  *points = list;
  return 8 * c;
}

void DrawRoundRectMatteOutline(ImageBuffer& image, bool multiply, bool invert, ShortRect outer,
                               ShortRect ring, uint8_t v, int32_t radius,
                               const MatteCorners& corners) noexcept {
  if (!Usable(image)) return;
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  auto clampX = [&](int32_t x) { return std::clamp(x, 0, width - 1); };
  auto clampY = [&](int32_t y) { return std::clamp(y, 0, height - 1); };
  const int32_t xs = clampX(std::max<int32_t>({outer.left, ring.left, corners.topLeft.h}));
  const int32_t xe = clampX(std::min<int32_t>({outer.right, ring.right, corners.topRight.h}));
  const int32_t ys = clampY(std::max<int32_t>({outer.top, ring.top, corners.topLeft.v}));
  const int32_t ye = clampY(std::min<int32_t>({outer.bottom, ring.bottom, corners.bottomRight.v}));

  if (radius > 0) {
    ShortPoint* points = nullptr;
    const int32_t count = MidpointCirclePoints(radius, corners, &points);
    // The arcs carry the lines' value seen from the other side, so that arc
    // and line agree at every distance from the inner rectangle.
    const uint8_t arc = invert ? v : static_cast<uint8_t>(255 - v);
    auto put = [&](Pixel& p) {
      p.alpha = multiply ? static_cast<uint8_t>((arc * p.alpha) >> 8) : arc;
    };
    for (int32_t i = 0; i < count; ++i) {
      const int32_t y = points[i].v, x = points[i].h;
      if (y < outer.top || y >= outer.bottom || x < outer.left || x >= outer.right) continue;
      if (y < 0 || y >= height || x < 0 || x >= width) continue;
      Pixel* row = image.RowPixels(y);
      put(row[x]);
      if (x > outer.left && x - 1 >= 0) put(row[x - 1]);
      if (x < outer.right - 1 && x + 1 < width) put(row[x + 1]);
    }
    FreeBytes(points);
  }

  auto drawRow = [&](int32_t y) {
    if (y < 0 || y >= height) return;
    Pixel* row = image.RowPixels(y);
    for (int32_t x = xs; x < xe; ++x) ApplyMatteValue(row[x], v, multiply, invert);
  };
  auto drawColumn = [&](int32_t x) {
    if (x < 0 || x >= width) return;
    for (int32_t y = ys; y < ye; ++y) ApplyMatteValue(image.RowPixels(y)[x], v, multiply, invert);
  };
  if (outer.top <= ring.top) drawRow(ring.top);
  if (ring.bottom < outer.bottom) drawRow(ring.bottom);
  if (outer.left <= ring.left) drawColumn(ring.left);
  if (ring.right < outer.right) drawColumn(ring.right);
}

void SoftRectMatte(ImageBuffer& image, ShortRect outer, int16_t cornerStyle, bool multiply,
                   bool invert, float left, float top, float right, float bottom) noexcept {
  if (!Usable(image)) return;
  const int32_t width = image.Width();
  const int32_t height = image.Height();
  const double rectWidth = outer.right - outer.left;
  const double rectHeight = outer.bottom - outer.top;
  auto toPixels = [&](float w, double limit) {
    return static_cast<float>(std::min(static_cast<double>(w) * height, limit));
  };
  float lw = toPixels(left, rectWidth);
  float rw = toPixels(right, rectWidth);
  float tw = toPixels(top, rectHeight);
  float bw = toPixels(bottom, rectHeight);

  auto inner = [&]() {
    return ShortRect(
        TruncToInt16(outer.top + std::floor(tw)), TruncToInt16(outer.left + std::floor(lw)),
        TruncToInt16(outer.bottom - std::floor(bw)), TruncToInt16(outer.right - std::floor(rw)));
  };
  ShortRect r = inner();
  const int32_t cx = (r.left + r.right) / 2;
  const int32_t cy = (r.top + r.bottom) / 2;
  lw = std::min<float>(lw, static_cast<float>(cx - outer.left));
  rw = std::min<float>(rw, static_cast<float>(outer.right - cx));
  tw = std::min<float>(tw, static_cast<float>(cy - outer.top));
  bw = std::min<float>(bw, static_cast<float>(outer.bottom - cy));
  r = inner();

  if (!multiply) image.MaskAlphaToRect(r, false, invert);

  auto rampColumn = [&](int32_t x, uint8_t v) {
    if (x < 0 || x >= width) return;
    for (int32_t y = 0; y < height; ++y)
      ApplyMatteValue(image.RowPixels(y)[x], v, multiply, invert);
  };
  auto rampRow = [&](int32_t y, uint8_t v) {
    if (y < 0 || y >= height) return;
    Pixel* row = image.RowPixels(y);
    for (int32_t x = 0; x < width; ++x) ApplyMatteValue(row[x], v, multiply, invert);
  };
  auto value = [](int32_t i, int32_t n) { return static_cast<uint8_t>(i * 255 / n); };
  if (lw > 0 && tw == 0 && bw == 0) {
    const int32_t n = FloorToInt32(lw);
    for (int32_t i = n - 1; i >= 0; --i) rampColumn(outer.left + i, value(i, n));
    lw = 0;
  }
  if (rw > 0 && tw == 0 && bw == 0) {
    const int32_t n = SaturatingTrunc<int32_t>(std::ceil(static_cast<double>(rw)));
    for (int32_t i = n; i >= 1; --i) rampColumn(outer.right - i, value(i, n));
    rw = 0;
  }
  if (tw > 0 && lw == 0 && rw == 0) {
    const int32_t n = FloorToInt32(tw);
    for (int32_t i = n - 1; i >= 0; --i) rampRow(outer.top + i, value(i, n));
    tw = 0;
  }
  if (bw > 0 && lw == 0 && rw == 0) {
    const int32_t n = SaturatingTrunc<int32_t>(std::ceil(static_cast<double>(bw)));
    for (int32_t i = n; i >= 1; --i) rampRow(outer.bottom - i, value(i, n));
    bw = 0;
  }

  const float m = std::max({lw, tw, rw, bw});
  const int32_t n = FloorToInt32(m);
  if (n <= 0) return;
  const MatteCorners corners{
      {r.top, r.left}, {r.top, r.right}, {r.bottom, r.right}, {r.bottom, r.left}};
  const bool fields = Host().RendersFields();
  int32_t rt = r.top, rl = r.left, rb = r.bottom, rr = r.right;
  for (int32_t i = n; i >= 0; --i) {
    const ShortRect ring(TruncToInt16(rt), TruncToInt16(rl), TruncToInt16(rb), TruncToInt16(rr));
    const uint8_t v = value(i, n);
    if (cornerStyle == kCornerRound) {
      DrawRoundRectMatteOutline(image, multiply, invert, outer, ring, v, i, corners);
    } else if (cornerStyle == kCornerSquare) {
      DrawRectMatteOutline(image, multiply, invert, outer, ring, v);
    }
    --rl;
    ++rr;
    if (!(fields && i % 2 == 0)) {
      --rt;
      ++rb;
    }
  }
}

}  // namespace korvo
