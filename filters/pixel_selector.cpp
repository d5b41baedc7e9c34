/*
 * Builds, one image row at a time, a row of selection flags or of weights from 0 to 256 that says
 * which pixels a colour operation changes. The constructor truncates the range bounds and picks a
 * comparison from the mode, the reverse flag and whether the start is zero. It then allocates one
 * mask row and one weight row of the image width and, for value modes, fills lookup tables indexed
 * by the pixel measure. Value rows cost one measure and one table load per pixel; geometry rows
 * work out a distance or an angle from the centre for each pixel. Both rows are reused, so each
 * row must be read before the next build overwrites it.
 */
#include "filters/pixel_selector.h"

#include <algorithm>
#include <cmath>

#include "engine/host_services.h"
#include "engine/trig.h"
#include "platform/memory.h"
#include "platform/numeric.h"

namespace korvo {
namespace {

// The three weights add up to 256, so a luma sum shifted right by 8 stays in 0..255: white gives
// 255 x 256 = 65280, and 65280 >> 8 = 255.
constexpr int32_t kLumaRed = 77;
constexpr int32_t kLumaGreen = 150;
constexpr int32_t kLumaBlue = 29;

inline int32_t LumaSum(const Pixel& p) noexcept {
  return kLumaRed * p.red + kLumaGreen * p.green + kLumaBlue * p.blue;
}

// The positive remainder of a 64-bit difference by 360; the difference is
// first brought into 32 bits so that the shared helper takes it.
inline int64_t DegreesFrom(int64_t v, int64_t start) noexcept {
  // The 64-bit remainder lies in -359..359, so the cast cannot overflow. Example: v = 10 and start
  // = 350 give -340, which wraps to 20.
  return PositiveMod(static_cast<int32_t>((v - start) % 360), 360);
}

// The angle of (dx, dy) in whole degrees, 0 to 360: rows grow downward, so
// angles grow clockwise on the screen with 0 pointing right.
inline int32_t AngleDegrees(float dy, float dx) noexcept {
  // atan2 gives -pi..pi radians; after scaling to degrees, negative angles are lifted by 360, so
  // truncation yields 0..359 for almost every input.
  float a = static_cast<float>(static_cast<double>(FastAtan2(dy, dx)) * 57.295776f);
  if (a < 0.0f) a = static_cast<float>(static_cast<double>(a) + 360.0);
  return TruncToInt32(a);
}

}  // namespace

PixelSelector::PixelSelector(bool fieldFlag, float centreY, float centreX, MatteMode mode,
                             float start, float end, float blend, Pixel colour, uint8_t reverse,
                             float stretch, const ImageBuffer& image) noexcept
    : fieldFlag_(fieldFlag ? 1 : 0),
      centreY_(centreY),
      centreX_(centreX),
      image_(image),
      mode_(mode),
      start_(start),
      end_(end),
      stretch_(stretch),
      colour_(colour),
      reverse_(reverse ? 1 : 0) {
  // With no pixels the width and height stay 0, so every builder walks zero pixels.
  if (image.HasPixels()) {
    width_ = std::max<int32_t>(0, image.Width());
    height_ = std::max<int32_t>(0, image.Height());
  }

  blend_ = TruncToInt32(blend);
  s_ = TruncToInt32(start);
  e_ = TruncToInt32(end);
  // The midpoint decides which edge's ramp a value in a narrow range uses in SoftWeight and
  // AngularWeight.
  m_ = (s_ + e_) / 2;
  s256_ = s_ * 256;
  e256_ = e_ * 256;
  sSquared_ = s_ * s_;
  eSquared_ = e_ * e_;

  // A zero start means a one-sided range. For example, start 0, end 100 and no reverse select v <=
  // 100, and reverse selects v > 100.
  const MatteTest ranged =
      s_ != 0 ? (reverse_ ? kTestOutside : kTestInside) : (reverse_ ? kTestAboveEnd : kTestUpToEnd);
  if (mode_ >= kMatteLuma && mode_ <= kMatteRgbDiff) {
    byValue_ = 1;
    soft_ = blend_ > 0;
    test_ = ranged;
  } else if (mode_ >= kMattePoint && mode_ <= kMatteAngle) {
    // Builds the atan table for angle mode before any row is built.
    if (mode_ == kMatteAngle) AtanTable().BuildAtan();
    byGeometry_ = 1;
    soft_ = blend_ > 0;
    // A positive stretch shrinks horizontal distances and a negative one shrinks vertical ones.
    // For example, stretch 30 gives 1 / (0.99 + 1), about 0.503, so a point-mode circle spans
    // about twice as wide.
    if (stretch > 0.0f) {
      stretchX_ = 1;
      stretchFactor_ = static_cast<float>(1.0 / (0.033 * static_cast<double>(stretch) + 1.0));
    } else if (stretch < 0.0f) {
      stretchY_ = 1;
      stretchFactor_ = static_cast<float>(1.0 / (1.0 - 0.033 * static_cast<double>(stretch)));
    }
    test_ = ranged;
  } else {
    // All, and any code outside the items (the filter nodes treat those
    // like All as well).
    selectsAll_ = 1;
  }
  // Hue and angle wrap around 360, so they always test a start-to-end arc, even when the start is
  // zero.
  if (mode_ == kMatteHue || mode_ == kMatteAngle) test_ = reverse_ ? kTestOutside : kTestInside;

  // Every pixel of a row is written by each builder, but an empty image
  // still gets one-entry rows so that it is not mistaken for a failure.
  const size_t entries = static_cast<size_t>(std::max<int32_t>(width_, 1));
  mask_ = AllocZeroedArray<uint8_t>(entries);
  weights_ = AllocZeroedArray<int32_t>(entries);
  // On a failed allocation both rows are released and ok_ stays 0; Limit then returns 0, so every
  // builder and filler writes nothing.
  if (!mask_ || !weights_) {
    FreeBytes(mask_);
    FreeBytes(weights_);
    mask_ = nullptr;
    weights_ = nullptr;
    ok_ = 0;
    Host().ReportMemoryError();
    return;
  }
  ok_ = 1;
  // The tables are filled only after the rows exist, so a failed selector never fills them.
  if (byValue_) BuildValueTables();
}

PixelSelector::PixelSelector(bool fieldFlag, const SelectionArgs& a,
                             const ImageBuffer& image) noexcept
    : PixelSelector(fieldFlag, a.centreY, a.centreX, static_cast<MatteMode>(a.mode), a.start, a.end,
                    a.blend, a.colour, a.reverse, a.stretch, image) {}

PixelSelector::~PixelSelector() {
  FreeBytes(mask_);
  FreeBytes(weights_);
}

// A negative or oversized count walks the whole width; a count of 0 walks nothing.
int32_t PixelSelector::Limit(int32_t count) const noexcept {
  if (!ok_) return 0;
  if (count < 0 || count > width_) return width_;
  return count;
}

// ---------------------------------------------------------------- measures

int32_t PixelSelector::Saturation(const Pixel& p) noexcept {
  const int32_t mx = std::max({p.red, p.green, p.blue});
  const int32_t mn = std::min({p.red, p.green, p.blue});
  if (mx == mn) return 0;
  const double lightness = (mx + mn) / 2.0;
  // This is HSL saturation scaled to 0..255. Pure red (255, 0, 0) has lightness 127.5, so s = 255
  // / 255 = 1, which gives 255.
  const double s = lightness <= 127.5 ? static_cast<double>(mx - mn) / (mx + mn)
                                      : static_cast<double>(mx - mn) / (510 - (mx + mn));
  return TruncToInt32(s * 255.0);
}

int32_t PixelSelector::Hue(const Pixel& p) noexcept {
  const int32_t r = p.red, g = p.green, b = p.blue;
  const int32_t mx = std::max({r, g, b});
  const int32_t mn = std::min({r, g, b});
  if (mx == mn) return 0;
  const double d = mx - mn;
  double h;
  if (r == mx) {
    // Negative sextants are truncated toward zero before wrapping. For (255, 0, 128), h is about
    // -0.502, 60h is about -30.1, truncation gives -30, and the result is 330.
    h = (g - b) / d;
  } else if (g == mx) {
    h = (b - r) / d + 2.0;
  } else {
    h = (r - g) / d + 4.0;
  }
  int32_t v = TruncToInt32(60.0 * h);
  if (v < 0) v += 360;
  return v;
}

int32_t PixelSelector::Lightness(const Pixel& p) noexcept {
  const int32_t mx = std::max({p.red, p.green, p.blue});
  const int32_t mn = std::min({p.red, p.green, p.blue});
  return (mx + mn) / 2;
}

int32_t PixelSelector::RgbDiff(const Pixel& p, const Pixel& c) noexcept {
  // Only the blue term is divided by 3: a quirk the saved looks depend on.
  return std::abs(c.red - p.red) + std::abs(c.green - p.green) + std::abs(c.blue - p.blue) / 3;
}

// Every result lies in 0..595, so it can index the tables of kValueRange entries. Modes that are
// not value modes give 0.
int32_t PixelSelector::ValueMeasure(const Pixel& p) const noexcept {
  switch (mode_) {
    case kMatteLuma: return LumaSum(p) >> 8;
    case kMatteRed: return p.red;
    case kMatteGreen: return p.green;
    case kMatteBlue: return p.blue;
    case kMatteAlpha: return p.alpha;
    case kMatteSaturation: return Saturation(p);
    case kMatteHue: return Hue(p);
    case kMatteLightness: return Lightness(p);
    case kMatteRgbDiff: return RgbDiff(p, colour_);
    default: return 0;
  }
}

// ------------------------------------------------------------------ tests

bool PixelSelector::HardTest(int64_t v) const noexcept {
  // A test_ outside the four comparisons selects nothing.
  switch (test_) {
    case kTestAboveEnd: return v > e_;
    case kTestUpToEnd: return v <= e_;
    case kTestInside: return s_ <= v && v <= e_;
    case kTestOutside: return v < s_ || v > e_;
  }
  return false;
}

// This is the double form of HardTest for geometry distances, which are not whole numbers.
bool PixelSelector::HardTestF(double v) const noexcept {
  const double s = static_cast<double>(s_), e = static_cast<double>(e_);
  switch (test_) {
    case kTestAboveEnd: return v > e;
    case kTestUpToEnd: return v <= e;
    case kTestInside: return s <= v && v <= e;
    case kTestOutside: return v < s || v > e;
  }
  return false;
}

bool PixelSelector::AngularHard(int64_t v) const noexcept {
  // The end is exclusive here, unlike HardTest. An arc from -30 to 30 keeps v = 350, because (350
  // + 30) mod 360 = 20 < 60. When end < start, the span is negative and nothing is inside.
  const int64_t d = DegreesFrom(v, s_);
  const bool inside = d < e_ - s_;  // 0 <= d always
  return test_ == kTestOutside ? !inside : inside;
}

// v is the measure compared with the bounds; vi is the integer that a ramp
// uses (the same value for the value modes, the truncated distance for the
// geometry modes). A ramp is only reached when the blend is positive.
int32_t PixelSelector::SoftWeight(double v, int64_t vi) const noexcept {
  const int64_t b = blend_;
  const double s = static_cast<double>(s_), e = static_cast<double>(e_);
  const double bd = static_cast<double>(b);
  switch (test_) {
    case kTestAboveEnd:
      if (v > e + bd) return 256;
      if (v > e) return static_cast<int32_t>(((vi - e_) * 256) / b);
      return 0;
    case kTestUpToEnd:
      if (v <= e - bd) return 256;
      if (v <= e) return static_cast<int32_t>(((e_ - vi) * 256) / b);
      return 0;
    // Inside ranges ramp up over b from the start and down over b to the end. Example: s = 100, e
    // = 200, b = 20 and v = 110 lie below the midpoint 150, which gives (110 - 100) x 256 / 20 =
    // 128.
    case kTestInside:
      if (v < s || v > e) return 0;
      if (s + bd <= v && v <= e - bd) return 256;
      if (v >= static_cast<double>(m_)) return static_cast<int32_t>(((e_ - vi) * 256) / b);
      return static_cast<int32_t>(((vi - s_) * 256) / b);
    // Outside ranges ramp outward: the weight grows from 0 at each bound to 256 at b beyond it.
    case kTestOutside:
      if (s <= v && v <= e) return 0;
      if (s - bd < v && v < e + bd) {
        if (v >= static_cast<double>(m_)) return static_cast<int32_t>(((vi - e_) * 256) / b);
        return static_cast<int32_t>(((s_ - vi) * 256) / b);
      }
      return 256;
  }
  return 0;
}

int32_t PixelSelector::AngularWeight(int64_t v) const noexcept {
  const int64_t b = blend_;
  const int64_t d = DegreesFrom(v, s_);
  const int64_t span = e_ - s_;
  // In the reversed arc, the weight ramps only past the end, and d = span still counts as
  // unselected.
  if (test_ == kTestOutside) {
    if (d <= span) return 0;
    if (d < span + b) return static_cast<int32_t>(((d - span) * 256) / b);
    return 256;
  }
  if (d > span) return 0;
  if (b <= d && d <= span - b) return 256;
  // m_ - s_ is the arc's midpoint offset, so the nearer end's ramp applies.
  if (d >= m_ - s_) return static_cast<int32_t>(((span - d) * 256) / b);
  return static_cast<int32_t>((d * 256) / b);
}

void PixelSelector::BuildValueTables() noexcept {
  const bool angular = mode_ == kMatteHue;
  // Hue uses the wrapped arc tests. The other measures use the plain tests, with the same integer
  // serving as both the compared value and the ramp value.
  for (int32_t v = 0; v < kValueRange; ++v) {
    valueMask_[v] = angular ? AngularHard(v) : HardTest(v);
    valueWeights_[v] = angular ? AngularWeight(v) : SoftWeight(v, v);
  }
}

// ------------------------------------------------------------ value rows

void PixelSelector::BuildValueMask(const Pixel* row, int32_t count) noexcept {
  const int32_t n = Limit(count);
  if (!byValue_) {
    // A selector that does not measure colour selects every pixel here.
    std::fill(mask_, mask_ + n, uint8_t{1});
    return;
  }
  // Compared with the table, this also drops sums just past end x 256. With end 100 and up-to-end,
  // a sum of 25700 indexes table entry 100 (selected), but 25700 > 25600 is rejected here.
  if (mode_ == kMatteLuma) {
    // The hard Luma test keeps the full 16-bit sum against the bounds x 256.
    for (int32_t x = 0; x < n; ++x) {
      const int64_t v = LumaSum(row[x]);
      bool selected = false;
      switch (test_) {
        case kTestAboveEnd: selected = v > e256_; break;
        case kTestUpToEnd: selected = v <= e256_; break;
        case kTestInside: selected = s256_ <= v && v <= e256_; break;
        case kTestOutside: selected = v < s256_ || v > e256_; break;
      }
      mask_[x] = selected;
    }
    return;
  }
  // ValueMeasure stays below kValueRange, so the table index is in bounds.
  for (int32_t x = 0; x < n; ++x) mask_[x] = valueMask_[ValueMeasure(row[x])];
}

void PixelSelector::BuildValueWeights(const Pixel* row, int32_t count) noexcept {
  const int32_t n = Limit(count);
  if (!byValue_) {
    std::fill(weights_, weights_ + n, 256);
    return;
  }
  // The channel cases read their measure directly instead of passing through ValueMeasure's switch
  // for each pixel. Luma here uses the shifted sum, unlike the hard mask.
  switch (mode_) {
    case kMatteLuma:
      for (int32_t x = 0; x < n; ++x) weights_[x] = valueWeights_[LumaSum(row[x]) >> 8];
      break;
    case kMatteRed:
      for (int32_t x = 0; x < n; ++x) weights_[x] = valueWeights_[row[x].red];
      break;
    case kMatteGreen:
      for (int32_t x = 0; x < n; ++x) weights_[x] = valueWeights_[row[x].green];
      break;
    case kMatteBlue:
      for (int32_t x = 0; x < n; ++x) weights_[x] = valueWeights_[row[x].blue];
      break;
    case kMatteAlpha:
      for (int32_t x = 0; x < n; ++x) weights_[x] = valueWeights_[row[x].alpha];
      break;
    default:
      for (int32_t x = 0; x < n; ++x) weights_[x] = valueWeights_[ValueMeasure(row[x])];
      break;
  }
}

// --------------------------------------------------------- geometry rows

template <bool kSoft>
void PixelSelector::BuildGeometryRow(int32_t y, int32_t count) noexcept {
  const int32_t n = Limit(count);
  // In field mode each row stands for two lines, so vertical distances double.
  const double rowScale = fieldFlag_ ? 2.0 : 1.0;
  auto put = [&](int32_t x, double v, int64_t vi) {
    if constexpr (kSoft) {
      weights_[x] = SoftWeight(v, vi);
    } else {
      mask_[x] = HardTestF(v);
    }
  };
  // The horizontal distance with the stretch applied (Point and Rectangle).
  auto columnDistance = [&](int32_t x, bool absolute) -> float {
    float dx = static_cast<float>(static_cast<double>(x) - centreX_);
    if (absolute) dx = std::fabs(dx);
    // The stretched horizontal distance is truncated to a whole number before use; the vertical
    // one is not.
    if (stretchX_) dx = static_cast<float>(TruncToInt32(static_cast<double>(dx) * stretchFactor_));
    return dx;
  };

  switch (mode_) {
    case kMattePoint: {
      float dy = static_cast<float>((static_cast<double>(y) - centreY_) * rowScale);
      if (stretchY_) dy = static_cast<float>(static_cast<double>(dy) * stretchFactor_);
      const double dy2 = static_cast<double>(dy) * dy;
      for (int32_t x = 0; x < n; ++x) {
        const double dx = columnDistance(x, false);
        const float d2 = static_cast<float>(dx * dx + dy2);
        if constexpr (kSoft) {
          const float dist = std::sqrt(d2);
          put(x, dist, TruncToInt32(dist));
        } else {
          // Squared distances against squared bounds: no root per pixel.
          const double v = d2;
          bool selected = false;
          const double s2 = static_cast<double>(sSquared_), e2 = static_cast<double>(eSquared_);
          switch (test_) {
            case kTestAboveEnd: selected = v > e2; break;
            case kTestUpToEnd: selected = v <= e2; break;
            case kTestInside: selected = s2 <= v && v <= e2; break;
            case kTestOutside: selected = v < s2 || v > e2; break;
          }
          mask_[x] = selected;
        }
      }
      break;
    }
    case kMatteRectangle: {
      float dy = static_cast<float>(std::fabs(static_cast<double>(y) - centreY_) * rowScale);
      if (stretchY_) dy = static_cast<float>(static_cast<double>(dy) * stretchFactor_);
      for (int32_t x = 0; x < n; ++x) {
        // The larger of the two distances gives square contours instead of circles.
        const float v = std::max(columnDistance(x, true), dy);
        put(x, v, TruncToInt32(v));
      }
      break;
    }
    case kMatteEdge: {
      // The far sides are measured to the height and the width, so the last
      // row and column lie at distance 1.
      const int64_t dy = static_cast<int64_t>(std::min(y, height_ - y)) * (fieldFlag_ ? 2 : 1);
      for (int32_t x = 0; x < n; ++x) {
        // For a width of 100, x = 0 gives 0, x = 50 gives 50 and x = 99 gives 1.
        const int64_t v = std::min<int64_t>(std::min(x, width_ - x), dy);
        put(x, static_cast<double>(v), v);
      }
      break;
    }
    case kMatteAngle: {
      const float dy = static_cast<float>((static_cast<double>(y) - centreY_) * rowScale);
      // Both offsets are truncated to whole pixels before the angle, so every pixel within one
      // unit of the centre's column shares an angle.
      const float ty = static_cast<float>(TruncToInt32(dy));
      for (int32_t x = 0; x < n; ++x) {
        const float dx = static_cast<float>(static_cast<double>(x) - centreX_);
        const int64_t v = AngleDegrees(ty, static_cast<float>(TruncToInt32(dx)));
        if constexpr (kSoft) {
          weights_[x] = AngularWeight(v);
        } else {
          mask_[x] = AngularHard(v);
        }
      }
      break;
    }
    default:
      // Not a geometry mode: every pixel counts as selected.
      for (int32_t x = 0; x < n; ++x) {
        if constexpr (kSoft) {
          weights_[x] = 256;
        } else {
          mask_[x] = 1;
        }
      }
      break;
  }
}

void PixelSelector::BuildGeometryMask(int32_t y, int32_t count) noexcept {
  BuildGeometryRow<false>(y, count);
}

void PixelSelector::BuildGeometryWeights(int32_t y, int32_t count) noexcept {
  BuildGeometryRow<true>(y, count);
}

// ------------------------------------------------------------- whole rows

void PixelSelector::FillWeights() noexcept {
  if (!ok_) return;
  // This covers the whole width whatever count the last builder used.
  std::fill(weights_, weights_ + width_, 256);
}

void PixelSelector::ScaleWeights(int32_t k) noexcept {
  if (!ok_) return;
  for (int32_t x = 0; x < width_; ++x) {
    // k / 256 scales every weight: k = 128 halves 256 to 128. The 64-bit product keeps a large k
    // from overflowing before the shift.
    weights_[x] = static_cast<int32_t>((static_cast<int64_t>(weights_[x]) * k) >> 8);
  }
}

void PixelSelector::FillMask() noexcept {
  if (!ok_) return;
  // This marks the whole width as selected, for example when no mask is measured.
  std::fill(mask_, mask_ + width_, uint8_t{1});
}

}  // namespace korvo
