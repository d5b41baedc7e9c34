// The node that carries out a filter of a face's filter list: it knows the
// filter's kind, keeps the eight setting bytes (persisted with the module
// record), gives the kind's display name and applies the kind's image
// operation to the work image of the face that owns the filter.
//
// Kinds are made by id through the filter-kind registry. Each kind reads the
// filter snapshot of the current effect context, into which EvaluateKeys has
// just written the filter's keyframes at the current frame.
#pragma once

#include <cstdint>

#include "dve/module_base.h"
#include "engine/image_buffer.h"
#include "filters/pixel_selector.h"

namespace korvo {

class FaceSource;
class Filter;
class ParamSnapshot;
class Stream;

enum FilterNodeKind : uint8_t {
  kFilterNone = 0,
  kFilterBevel = 1,
  kFilterBlur = 2,
  kFilterRipple = 4,
  kFilterWave = 5,
  kFilterBulge = 6,
  kFilterColourCorrect = 8,
  kFilterInvert = 9,
  kFilterBrightnessContrast = 10,
  kFilterGamma = 11,
  kFilterTwoColourMap = 12,
  kFilterThreeColourMap = 13,
  kFilterLevels = 14,
  kFilterHslAdjust = 15,
  kFilterChannelMix = 16,
  kFilterChannelAlpha = 18,
  kFilterSpillKey = 19,
  kFilterColourDistanceKey = 20,
  kFilterMagnitudeDistanceKey = 21,
  kFilterMagnitudeKey = 22,
  kFilterRemoveMatteColour = 23,
};

// Engine ids the filter kinds read.
namespace filter_param {
inline constexpr int16_t kKeyTolerance = 57;
inline constexpr int16_t kKeyColour = 58;
inline constexpr int16_t kSpillBlue = 60;  // 60..65: blue, density, green, red, lightness, black
inline constexpr int16_t kBevelDepth = 66;
inline constexpr int16_t kBevelAmount = 67;
inline constexpr int16_t kBevelAngle = 68;
inline constexpr int16_t kBlurAmount = 69;
inline constexpr int16_t kRippleFirst = 70;  // 70..73, 75, 76, 78, 79
inline constexpr int16_t kFrequency = 74;    // shared by Ripple and Wave
inline constexpr int16_t kPhase = 77;        // shared by Ripple and Wave
inline constexpr int16_t kWaveFirst = 80;    // 80..83
inline constexpr int16_t kBulgeFirst = 86;   // 86..93
inline constexpr int16_t kMatteStart = 103;  // 103..111: start, end, blend of three groups
inline constexpr int16_t kMatteCentreX = 112;
inline constexpr int16_t kMatteCentreY = 113;
inline constexpr int16_t kMatteColour = 114;
inline constexpr int16_t kMix = 115;
inline constexpr int16_t kBrightness = 116;
inline constexpr int16_t kContrast = 117;
inline constexpr int16_t kGammaRed = 118;  // 118..120
inline constexpr int16_t kMapColourA = 121;
inline constexpr int16_t kMapColourB = 122;
inline constexpr int16_t kMapFactor = 123;
inline constexpr int16_t kMapColourMid = 124;
inline constexpr int16_t kMapMidpoint = 125;
inline constexpr int16_t kLevelsInLow = 126;  // 126..128
inline constexpr int16_t kProfileLow = 129;
inline constexpr int16_t kProfileHigh = 130;
inline constexpr int16_t kHue = 131;
inline constexpr int16_t kSaturation = 132;
inline constexpr int16_t kLightness = 133;
inline constexpr int16_t kChannelAlphaFirst = 134;  // 134..138
inline constexpr int16_t kRippleChaos = 139;
inline constexpr int16_t kRippleChaosBlend = 140;
inline constexpr int16_t kWaveChaos = 141;
inline constexpr int16_t kWaveChaosBlend = 142;
inline constexpr int16_t kMatteStretch = 143;
}  // namespace filter_param

// Everything a kind's operation reads besides its own setting bytes,
// gathered once per apply from the current effect context and the face.
struct FilterInputs {
  ImageBuffer* work = nullptr;            // the face's work image
  const ParamSnapshot* values = nullptr;  // the filter snapshot
  int32_t outputWidth = 0;                // W
  int32_t outputHeight = 0;               // H
  bool fields = false;                    // the host renders fields
  int32_t renderMode = 2;                 // 0 wireframe, 1 draft, 2 best
  ShortRect cropRect{};                   // the face's crop rectangle
  uint8_t matteOpaque = 0;                // the face's matte-opaque byte
  float frequencyAngle = 0.0f;            // AngleAtCurrentFrame(0.1 x v(74))
};

// The matte record of the masked passes for mode s0 with reverse s1 on an
// image: every field starts zeroed, and only the fields the mode names are
// filled (modes above 13 fill what mode 0 fills and count as mode 0).
SelectionArgs BuildMatteArgs(const ParamSnapshot& values, uint8_t mode, uint8_t reverse,
                             const ImageBuffer& image) noexcept;

class FilterNode : public ModuleBase {
 public:
  // Reads the module record when a stream is given, else all settings 0.
  FilterNode(Stream* stream, Filter* owner, FilterNodeKind kind = kFilterNone) noexcept;
  ~FilterNode() override;

  // String 41401 + kind; the kind's own English name when the library's
  // strings lack it.
  void Name(uint8_t* out) noexcept override;
  // Kind 0 does nothing. Every other kind evaluates the filter's keys into
  // the filter snapshot, gathers its inputs and runs its operation; without
  // an effect context or a face there is nothing to work on.
  void Apply() noexcept override;

  FilterNodeKind NodeKind() const noexcept { return kind_; }
  Filter* OwnerFilter() const noexcept { return filter_; }
  // The face whose filter list holds the filter, or null.
  FaceSource* OwnerSource() const noexcept;
  // The owning filter's keys at the current frame into the current effect
  // context's filter snapshot.
  void EvaluateKeys() noexcept;
  // The matte record for `image` from the filter snapshot and s0, s1.
  void MatteArgs(SelectionArgs& out, const ImageBuffer& image) const noexcept;
  // The kind's operation on gathered inputs (kind 0: nothing).
  virtual void ApplyWith(const FilterInputs& in) const noexcept;

 protected:
  FilterNodeKind kind_ = kFilterNone;
  Filter* filter_ = nullptr;
};

// The factory of a registry entry: a node of its kind reading its module
// record from the stream, or with the kind's defaults when there is none;
// null when it cannot be allocated.
using FilterNodeFactory = FilterNode* (*)(Stream* stream, Filter* owner);

struct FilterKindEntry {
  uint32_t kind;
  FilterNodeFactory factory;
};

inline constexpr int32_t kFilterKindCount = 21;
// The registry in its fixed order.
const FilterKindEntry* FilterKindRegistry() noexcept;
// The 0-based registry position of a kind, or -1.
int32_t FindFilterKind(uint32_t kind) noexcept;
// A node of the kind from the first registry entry that has it; null for a
// kind the registry lacks or a node that cannot be allocated.
FilterNode* CreateFilterNode(uint8_t kind, Filter* owner, Stream* stream) noexcept;

}  // namespace korvo
