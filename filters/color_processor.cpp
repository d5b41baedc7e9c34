/*
 * Applies a per-pixel colour change to the area shared by a source, a destination and the
 * selector, one row at a time. The Build methods fill up to three 256-entry tables, which start as
 * the identity, or three offsets; a row operation set with SetRowOperation takes precedence over
 * them. ProcessRowsHard and ProcessRowsSoft build the selector's mask or weights for each row,
 * transform the row into the processor's own buffer, then copy or blend it into the destination.
 * The blur kind instead averages a horizontally blurred image vertically straight into the
 * destination. The HardRows family skips the buffer and writes transformed pixels directly,
 * consulting only the mask. Every row loop does nothing unless construction succeeded, so the
 * tables must be built before one is called.
 */
#include "filters/color_processor.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "engine/host_services.h"
#include "filters/channel_pass.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

// The same 77/150/29 luma as the channel pass, giving an index from 0 to 255 into the map tables.
inline int32_t LumaIndex(const Pixel& p) noexcept {
  return (77 * p.red + 150 * p.green + 29 * p.blue) >> 8;
}

inline uint8_t AddClamped(uint8_t value, int32_t offset) noexcept {
  // The sum is formed in 64 bits so that no offset, however large, overflows before clamping.
  return ClampToByte(static_cast<int64_t>(value) + offset);
}

// The brightness factor of both curves: (b + 101) / (101 - b).
inline double BrightnessFactor(float b) noexcept {
  // b = 0 gives 1 and b = 50 gives 151 / 51, about 2.96; as b nears 101 the factor grows without
  // bound.
  return (static_cast<double>(b) + 101.0) / (101.0 - static_cast<double>(b));
}

// A double product kept as a float the way the curves store it, without
// letting an out-of-range value make the conversion undefined.
inline float StoreAsFloat(double x) noexcept {
  constexpr double kMax = 3.4028234663852886e38;
  // The largest finite float; converting a double beyond float range is undefined, so such values
  // become infinities of the same sign instead.
  if (x > kMax) return std::numeric_limits<float>::infinity();
  if (x < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(x);
}

}  // namespace

void BlendPixels(Pixel& d, const Pixel& p, const Pixel& s, int32_t w) noexcept {
  // w is the weight of the processed pixel p out of 256 and v the source's: w = 64 gives (64 p +
  // 192 s) >> 8 per channel, a quarter of the change.
  const int32_t v = 256 - w;
  d.alpha = static_cast<uint8_t>((p.alpha * w + s.alpha * v) >> 8);
  d.red = static_cast<uint8_t>((p.red * w + s.red * v) >> 8);
  d.green = static_cast<uint8_t>((p.green * w + s.green * v) >> 8);
  d.blue = static_cast<uint8_t>((p.blue * w + s.blue * v) >> 8);
}

ColorProcessor::ColorProcessor(const ImageBuffer& source, ImageBuffer& destination, float mix,
                               uint16_t kind, PixelSelector& selector, bool alphaOnly) noexcept
    : alphaOnly_(alphaOnly ? 1 : 0),
      source_(source),
      destination_(destination),
      mix_(mix),
      kind_(kind),
      selector_(selector) {
  Init(false);
}

ColorProcessor::ColorProcessor(const ImageBuffer& source, ImageBuffer& destination, float mix,
                               uint16_t kind, PixelSelector& selector, bool alphaOnly,
                               const ImageBuffer& blurSource, int32_t radius) noexcept
    : alphaOnly_(alphaOnly ? 1 : 0),
      source_(source),
      destination_(destination),
      blurSource_(&blurSource),
      blurRadius_(radius),
      mix_(mix),
      kind_(kind),
      selector_(selector) {
  // Init(true) makes the blur image part of the common area and requires it to have pixels.
  Init(true);
}

void ColorProcessor::Init(bool blurKind) noexcept {
  fieldFlag_ = selector_.FieldFlag() ? 1 : 0;
  // A negative radius would make the averaging window empty: it blurs
  // nothing instead.
  const int32_t radius = std::max(blurRadius_, 0);
  // A field holds every other row, so the vertical radius is halved: 7 becomes 3.
  effectiveRadius_ = fieldFlag_ ? radius / 2 : radius;
  for (int32_t i = 0; i < 256; ++i) {
    // Identity tables, so a kind whose tables are never built leaves values unchanged.
    table1_[i] = table2_[i] = table3_[i] = static_cast<uint8_t>(i);
  }

  if (source_.HasPixels()) {
    width_ = std::max<int32_t>(0, source_.Width());
    height_ = std::max<int32_t>(0, source_.Height());
  }
  // Everything runs over the area that every image involved has.
  columns_ = width_;
  rows_ = height_;
  if (!destination_.HasPixels()) {
    columns_ = rows_ = 0;
  } else {
    columns_ = std::min<int32_t>(columns_, destination_.Width());
    rows_ = std::min<int32_t>(rows_, destination_.Height());
  }
  // The selector's width bounds the columns too, so each mask or weight index x stays below it.
  columns_ = std::min(columns_, selector_.Width());

  const bool blurPresent = blurSource_ != nullptr && blurSource_->HasPixels();
  if (blurKind && blurPresent) {
    columns_ = std::min<int32_t>(columns_, blurSource_->Width());
    rows_ = std::min<int32_t>(rows_, blurSource_->Height());
  }
  columns_ = std::max(columns_, 0);
  rows_ = std::max(rows_, 0);

  // row_ holds width_ pixels, at least one, and columns_ never exceeds width_, so every row part
  // writing into it stays inside.
  const size_t entries = static_cast<size_t>(std::max<int32_t>(width_, 1));
  row_ = AllocArray<Pixel>(entries);
  if (row_) {
    // Each entry is constructed in place, giving the row defined pixels before any kind writes to
    // it.
    for (size_t i = 0; i < entries; ++i) new (&row_[i]) Pixel();
  }
  // A blur processor without a blur image fails like a failed allocation, with ok_ 0 and the
  // memory error reported.
  if (!row_ || (blurKind && !blurPresent)) {
    FreeBytes(row_);
    row_ = nullptr;
    ok_ = 0;
    Host().ReportMemoryError();
    return;
  }
  ok_ = 1;
}

ColorProcessor::~ColorProcessor() { FreeBytes(row_); }

// Both the processor and its selector must have been set up; every row loop checks this first.
bool ColorProcessor::Runnable() const noexcept { return ok_ && selector_.IsOk(); }

void ColorProcessor::SetOffsets(int32_t red, int32_t green, int32_t blue) noexcept {
  // Slot 0 belongs to alpha and is never offset; slots 1 to 3 hold red, green and blue as the
  // offset mode reads them.
  offsets_[0] = 0;
  offsets_[1] = red;
  offsets_[2] = green;
  offsets_[3] = blue;
}

void ColorProcessor::SetRowOperation(RowOperation operation, const void* context) noexcept {
  rowOperation_ = operation;
  rowContext_ = context;
}

// ------------------------------------------------------------------ tables

void ColorProcessor::BuildBrightnessContrastTable(float brightness, float contrast) noexcept {
  if (contrast == 100.0f) {
    // Infinite contrast: a threshold at 128 whatever the brightness.
    for (int32_t i = 0; i < 256; ++i) table1_[i] = i < 128 ? 0 : 255;
    return;
  }
  const double bf = BrightnessFactor(brightness);
  const double c = contrast;
  // Positive contrast steepens the line around 128 (50 gives a slope of 2), negative contrast
  // flattens it (-50 gives 0.5).
  const double k = contrast > 0.0f ? 100.0 / (100.0 - c) : (c + 100.0) / 100.0;
  for (int32_t i = 0; i < 256; ++i) {
    // The line through 128 is scaled by the brightness factor: with brightness 0 and contrast 50,
    // i = 160 maps to 128 + 32 * 2 = 192.
    const float product = StoreAsFloat(bf * (128.0 + (i - 128) * k));
    table1_[i] = RoundToByte(product);
  }
}

void ColorProcessor::BuildProfileCurve(float brightness, float contrast, float low,
                                       float high) noexcept {
  const double lo = low, hi = high;
  if (contrast == 100.0f) {
    // At full contrast the curve jumps from low to high at 128.
    for (int32_t i = 0; i < 256; ++i) table1_[i] = TruncToByte(i < 128 ? lo : hi);
    return;
  }
  const double bf = BrightnessFactor(brightness);
  const double c = contrast;
  const double k = contrast > 0.0f ? 100.0 / (100.0 - c) : (c + 100.0) * 0.01;
  for (int32_t i = 0; i < 256; ++i) {
    const float product = StoreAsFloat(bf * (128.0 + (i - 128) * k));
    // The curve's 0..255 output is squeezed into low..high and rounded: with low 16, high 235,
    // brightness 0 and contrast 0, i = 255 gives 16 + 219 + 0.5, stored as 235.
    table1_[i] = TruncToByte(lo + (hi - lo) * product / 255.0 + 0.5);
  }
}

void ColorProcessor::BuildLevelsTable(float inLow, float inHigh, float gamma, float outLow,
                                      float outHigh) noexcept {
  const float outSpan = StoreAsFloat(static_cast<double>(outHigh) - outLow);
  // Equal output ends make every entry outLow, whatever the input range or gamma.
  if (outSpan == 0.0f) {
    std::memset(table1_, TruncToByte(outLow), sizeof table1_);
    return;
  }
  const float inSpan = StoreAsFloat(static_cast<double>(inHigh) - inLow);
  const int32_t low = TruncToInt32(inLow);
  const int32_t high = TruncToInt32(inHigh);
  const double exponent = 1.0 / static_cast<double>(gamma);
  for (int32_t i = 0; i < 256; ++i) {
    if (i <= low) {
      table1_[i] = TruncToByte(outLow);
    } else if (i >= high) {
      table1_[i] = TruncToByte(outHigh);
    } else {
      // Here inLow < i < inHigh, so the span is positive.
      const double t = (static_cast<double>(i) - inLow) / inSpan;
      // With inputs 0 to 255, gamma 2 and outputs 0 to 255, i = 64 gives t of about 0.251, its
      // square root about 0.501, and 127.8 + 0.5, stored as 128.
      table1_[i] = TruncToByte(outLow + std::pow(t, exponent) * outSpan + 0.5);
    }
  }
}

double GammaFromSlider(float x) noexcept {
  if (x == 0.0f) return 1.0;
  // x = 85 gives 2 and x = -85 gives 0.5; the slider at 0 gives exactly 1 without calling pow.
  return std::pow(2.0, static_cast<double>(x) * 0.011764706);  // 2 ^ (x / 85)
}

void ColorProcessor::BuildGammaTables(float red, float green, float blue, int32_t mode) noexcept {
  tableMode_ = mode;
  const float values[3] = {red, green, blue};
  uint8_t* tables[3] = {table1_, table2_, table3_};
  if (mode == 2) {
    // Mode 2 is an additive offset per channel, kept in offsets_ instead of tables; tableMode_
    // tells the row loops which to use.
    SetOffsets(TruncToInt32(red), TruncToInt32(green), TruncToInt32(blue));
    return;
  }
  if (mode != 0 && mode != 1) return;  // no such curve: the tables stay the identity
  for (int32_t ch = 0; ch < 3; ++ch) {
    const double g = GammaFromSlider(values[ch]);
    for (int32_t i = 0; i < 256; ++i) {
      tables[ch][i] =
          mode == 0 ? RoundToByte(i * g) : static_cast<uint8_t>(255 - RoundToByte((255 - i) / g));
    }
  }
}

void ColorProcessor::BuildTwoColourMap(Pixel a, Pixel b, float factor, int32_t mode) noexcept {
  for (int32_t i = 0; i < 256; ++i) {
    int64_t c;
    // A factor of 1 gives a straight ramp starting at colour a for i = 0 and moving towards colour
    // b.
    if (factor == 1.0f) {
      c = i;
    } else {
      const int32_t x = TruncToInt32(static_cast<double>(factor) * i);
      if (mode == 0) {
        // Mode 0 folds the weight back at 256 and mode 1 wraps it: with factor 1.5 and i = 200, x
        // = 300 gives 211 folded and 44 wrapped.
        c = (x & 0x100) ? 511 - (x & 0x1FF) : (x & 0x1FF);
      } else if (mode == 1) {
        c = x & 0xFF;
      } else {
        c = x;  // unfolded: weights beyond 256 extrapolate and are clamped
      }
    }
    // c is b's share out of 256 and 256 - c is a's, so a weight past 256 gives a a negative share
    // before ClampToByte.
    table1_[i] = ClampToByte((c * b.red + (256 - c) * a.red) >> 8);
    table2_[i] = ClampToByte((c * b.green + (256 - c) * a.green) >> 8);
    table3_[i] = ClampToByte((c * b.blue + (256 - c) * a.blue) >> 8);
  }
}

void ColorProcessor::BuildThreeColourMap(Pixel k1, Pixel k2, Pixel k3, float midpoint, float factor,
                                         int32_t mode) noexcept {
  const double m = midpoint;
  const double n = 256.0 - m;
  for (int32_t i = 0; i < 256; ++i) {
    double e;
    if (factor == 1.0f) {
      e = i;
    } else {
      e = StoreAsFloat(static_cast<double>(factor) * i);
      if (mode == 0) {
        // Mode 0 reflects the position with a period of 512 like the two-colour fold, measuring
        // negative products back from 512.
        e = e >= 0.0 ? std::fmod(e, 512.0) : 512.0 - std::fmod(-e, 512.0);
        if (e >= 256.0) e = 512.0 - e;
      } else if (mode == 1) {
        e = std::fmod(e, 256.0);
      }
    }
    const uint8_t first[3] = {k1.red, k1.green, k1.blue};
    const uint8_t second[3] = {k2.red, k2.green, k2.blue};
    const uint8_t third[3] = {k3.red, k3.green, k3.blue};
    uint8_t* tables[3] = {table1_, table2_, table3_};
    for (int32_t ch = 0; ch < 3; ++ch) {
      double v;
      // Positions up to the midpoint blend the first colour into the second, those past it the
      // second into the third: with a midpoint of 128, e = 64 gives the plain average of the first
      // two colours.
      if (e <= m) {
        // A midpoint of 0 leaves no first segment: its end is the middle colour.
        v = m != 0.0 ? ((m - e) * first[ch] + e * second[ch]) / m : second[ch];
      } else {
        const double ep = e - m;
        // Likewise a midpoint of 256 leaves no second segment.
        v = n != 0.0 ? (ep * third[ch] + (n - ep) * second[ch]) / n : second[ch];
      }
      tables[ch][i] = TruncToByte(v);
    }
  }
}

// --------------------------------------------------------------- row parts

void ColorProcessor::BuildMask(const Pixel* sourceRow, int32_t y) noexcept {
  // A full selection needs no test per pixel, a value selection reads the source pixels and a
  // geometric one needs only the row number.
  if (selector_.SelectsAll()) {
    selector_.FillMask();
  } else if (selector_.SelectsByValue()) {
    selector_.BuildValueMask(sourceRow, columns_);
  } else {
    selector_.BuildGeometryMask(y, columns_);
  }
}

void ColorProcessor::BuildWeights(const Pixel* sourceRow, int32_t y) noexcept {
  if (selector_.SelectsAll()) {
    selector_.FillWeights();
  } else if (selector_.SelectsByValue()) {
    selector_.BuildValueWeights(sourceRow, columns_);
  } else {
    selector_.BuildGeometryWeights(y, columns_);
  }
}

void ColorProcessor::ApplyKindToRow(const Pixel* s, int32_t count) noexcept {
  if (!row_) return;
  // The count is cut to columns_, which never exceeds row_'s length.
  const int32_t n = std::clamp(count, 0, columns_);
  Pixel* out = row_;
  const uint8_t* t1 = table1_;
  const uint8_t* t2 = table2_;
  const uint8_t* t3 = table3_;
  // A row operation replaces every table kind; the tables are ignored while one is set.
  if (rowOperation_) {
    rowOperation_(rowContext_, s, out, n);
    return;
  }
  switch (kind_) {
    case color_kind::kColourCorrect:
    case color_kind::kBrightnessContrast:
    case color_kind::kLevels:
      if (alphaOnly_) {
        for (int32_t x = 0; x < n; ++x)
          out[x] = Pixel(t1[s[x].alpha], s[x].red, s[x].green, s[x].blue);
      } else {
        for (int32_t x = 0; x < n; ++x)
          out[x] = Pixel(s[x].alpha, t1[s[x].red], t1[s[x].green], t1[s[x].blue]);
      }
      return;
    case color_kind::kGamma:
      if (tableMode_ == 2) {
        for (int32_t x = 0; x < n; ++x) {
          out[x] = Pixel(s[x].alpha, AddClamped(s[x].red, offsets_[1]),
                         AddClamped(s[x].green, offsets_[2]), AddClamped(s[x].blue, offsets_[3]));
        }
      } else {
        for (int32_t x = 0; x < n; ++x)
          out[x] = Pixel(s[x].alpha, t1[s[x].red], t2[s[x].green], t3[s[x].blue]);
      }
      return;
    case color_kind::kTwoColourMap:
    case color_kind::kThreeColourMap:
      for (int32_t x = 0; x < n; ++x) {
        const int32_t j = LumaIndex(s[x]);
        out[x] = Pixel(s[x].alpha, t1[j], t2[j], t3[j]);
      }
      return;
    case color_kind::kChannelMix:
      if (channelPass_ && channelPass_->IsOk()) {
        channelPass_->RecomposeRow(s, out, n);
        return;
      }
      break;
    case color_kind::kChannelAlpha:
      if (channelPass_ && channelPass_->IsOk()) {
        channelPass_->ExtractAlphaRow(s, out, n);
        // The extracted alpha goes through table 1, which is the identity unless a table was built
        // for this kind.
        for (int32_t x = 0; x < n; ++x) out[x].alpha = t1[out[x].alpha];
        return;
      }
      break;
    default: break;
  }
  // A kind without an operation here changes nothing: the source goes
  // through, so no stale buffer pixel reaches the destination.
  std::memcpy(static_cast<void*>(out), s, static_cast<size_t>(n) * sizeof(Pixel));
}

void ColorProcessor::CopyByMask(const Pixel* s, Pixel* d, int32_t count) noexcept {
  const int32_t n = std::clamp(count, 0, columns_);
  const uint8_t* mask = selector_.MaskRow();
  if (!row_ || !mask) return;
  // Selected columns take the transformed row, the rest the source unchanged.
  for (int32_t x = 0; x < n; ++x) d[x] = mask[x] ? row_[x] : s[x];
}

void ColorProcessor::BlendRowByWeights(const Pixel* s, Pixel* d, int32_t count) noexcept {
  const int32_t n = std::clamp(count, 0, columns_);
  const int32_t* weights = selector_.WeightRow();
  if (!row_ || !weights) return;
  for (int32_t x = 0; x < n; ++x) {
    const int32_t w = weights[x];
    // Weights run from 0 (source) to 256 (fully transformed); anything between is blended.
    if (w >= 256) {
      d[x] = row_[x];
    } else if (w > 0) {
      BlendPixels(d[x], row_[x], s[x], w);
    } else {
      d[x] = s[x];
    }
  }
}

void ColorProcessor::BlurAverage(int32_t x, int32_t y, Pixel& out) const noexcept {
  const int32_t r = effectiveRadius_;
  const int32_t height = blurSource_->Height();
  // The window is cut at the top and bottom of the blur image: with radius 3 at row 1 it spans
  // rows 0 to 4, five rows.
  const int32_t up = std::min(y, r);
  const int32_t down = std::min(height - y - 1, r);
  PixelSum sum;
  sum.Clear();
  // Column x exists in the blur image because Init cut columns_ to its width, and y + down never
  // passes its last row.
  for (int32_t row = y - up; row <= y + down; ++row) sum.Add(blurSource_->RowPixels(row)[x]);
  sum.Divide(static_cast<uint32_t>(up + down + 1)).Store(out);
}

void ColorProcessor::ComposeBlurHard(const Pixel* s, Pixel* d, int32_t y) noexcept {
  // Writes straight into the destination; row_ plays no part in the blur.
  if (!blurSource_ || !blurSource_->HasPixels() || y < 0 || y >= rows_) return;
  const uint8_t* mask = selector_.MaskRow();
  if (!mask) return;
  for (int32_t x = 0; x < columns_; ++x) {
    if (mask[x]) {
      BlurAverage(x, y, d[x]);
    } else {
      d[x] = s[x];
    }
  }
}

void ColorProcessor::ComposeBlurSoft(const Pixel* s, Pixel* d, int32_t y) noexcept {
  if (!blurSource_ || !blurSource_->HasPixels() || y < 0 || y >= rows_) return;
  const int32_t* weights = selector_.WeightRow();
  if (!weights) return;
  for (int32_t x = 0; x < columns_; ++x) {
    const int32_t w = weights[x];
    if (w >= 256) {
      BlurAverage(x, y, d[x]);
    } else if (w >= 1) {
      Pixel average;
      BlurAverage(x, y, average);
      BlendPixels(d[x], average, s[x], w);
    } else {
      d[x] = s[x];
    }
  }
}

// --------------------------------------------------------------- row loops

template <class Op>
void ColorProcessor::HardRows(Op op) noexcept {
  if (!Runnable()) return;
  for (int32_t y = 0; y < rows_; ++y) {
    const Pixel* s = source_.RowPixels(y);
    Pixel* d = destination_.RowPixels(y);
    // With everything selected the mask is never built and every pixel is transformed.
    if (selector_.SelectsAll()) {
      for (int32_t x = 0; x < columns_; ++x) d[x] = op(s[x]);
      continue;
    }
    BuildMask(s, y);
    const uint8_t* mask = selector_.MaskRow();
    for (int32_t x = 0; x < columns_; ++x) d[x] = mask[x] ? op(s[x]) : s[x];
  }
}

// Each Apply method hands HardRows a lambda that captures the table pointers or offsets by value
// and maps one pixel.
void ColorProcessor::ApplyHardColor() noexcept {
  const uint8_t* t = table1_;
  HardRows([t](const Pixel& p) { return Pixel(p.alpha, t[p.red], t[p.green], t[p.blue]); });
}

void ColorProcessor::ApplyHardAlpha() noexcept {
  const uint8_t* t = table1_;
  HardRows([t](const Pixel& p) { return Pixel(t[p.alpha], p.red, p.green, p.blue); });
}

void ColorProcessor::ApplyHardGammaTables() noexcept {
  if (tableMode_ == 2) {
    const int32_t r = offsets_[1], g = offsets_[2], b = offsets_[3];
    HardRows([r, g, b](const Pixel& p) {
      return Pixel(p.alpha, AddClamped(p.red, r), AddClamped(p.green, g), AddClamped(p.blue, b));
    });
    return;
  }
  const uint8_t* t1 = table1_;
  const uint8_t* t2 = table2_;
  const uint8_t* t3 = table3_;
  HardRows([=](const Pixel& p) { return Pixel(p.alpha, t1[p.red], t2[p.green], t3[p.blue]); });
}

void ColorProcessor::ApplyHardMapTables() noexcept {
  const uint8_t* t1 = table1_;
  const uint8_t* t2 = table2_;
  const uint8_t* t3 = table3_;
  HardRows([=](const Pixel& p) {
    const int32_t j = LumaIndex(p);
    return Pixel(p.alpha, t1[j], t2[j], t3[j]);
  });
}

void ColorProcessor::ProcessRowsHard() noexcept {
  if (!Runnable()) return;
  for (int32_t y = 0; y < rows_; ++y) {
    const Pixel* s = source_.RowPixels(y);
    Pixel* d = destination_.RowPixels(y);
    BuildMask(s, y);
    // The blur composes from its own averages; every other kind first fills row_ and then copies
    // it through the mask.
    if (kind_ == color_kind::kBlur) {
      ComposeBlurHard(s, d, y);
    } else {
      ApplyKindToRow(s, columns_);
      CopyByMask(s, d, columns_);
    }
  }
}

void ColorProcessor::ProcessRowsSoft() noexcept {
  if (!Runnable()) return;
  // "Mix with Original" as a weight scale; outside 0..100 it is held at the
  // nearer end so that the scaled weights cannot overflow.
  const int32_t m = std::clamp(TruncToInt32(static_cast<double>(mix_) * 2.56), 0, 256);
  for (int32_t y = 0; y < rows_; ++y) {
    const Pixel* s = source_.RowPixels(y);
    Pixel* d = destination_.RowPixels(y);
    BuildWeights(s, y);
    // With mix 0 the weights stay as built; otherwise they are scaled with 256 - m, so mix 50 (m =
    // 128) scales them with 128 and mix 100 with 0.
    if (m != 0) selector_.ScaleWeights(256 - m);
    if (kind_ == color_kind::kBlur) {
      ComposeBlurSoft(s, d, y);
    } else {
      ApplyKindToRow(s, columns_);
      BlendRowByWeights(s, d, columns_);
    }
  }
}

// ---------------------------------------------------------- profile pass

void RunProfilePass(const ImageBuffer& source, ImageBuffer& destination,
                    const SelectionArgs& selection, float mix, float brightness, float contrast,
                    float low, float high, bool fieldFlag) noexcept {
  PixelSelector selector(fieldFlag, selection, source);
  if (selector.Failed()) return;
  ColorProcessor processor(source, destination, mix, color_kind::kColourCorrect, selector, false);
  if (processor.Failed()) return;
  processor.BuildProfileCurve(brightness, contrast, low, high);
  // Without soft edges or mix, the profile pass maps only red, green and blue through table 1,
  // directly into the destination.
  if (selector.IsSoft() || mix > 0.0f) {
    processor.ProcessRowsSoft();
  } else {
    processor.ApplyHardColor();
  }
}

}  // namespace korvo
