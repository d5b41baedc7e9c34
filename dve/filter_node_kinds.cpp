/*
 * Carries out each kind's ApplyWith. Every one first checks for a snapshot and a work image with
 * pixels, reads its values from the snapshot by engine id, and calls its entry in the current
 * operations table. Distortions read from a private copy of the work image and write the original.
 * Colour passes whose channel choice reads other pixels do the same through WithSource, while the
 * other passes and the keys write the work image in place. A copy that fails to allocate reports a
 * memory error, and the filter is then skipped.
 */
#include "dve/filter_node_kinds.h"

#include <algorithm>

#include "dve/filter_operations.h"
#include "engine/host_services.h"
#include "filters/bulge.h"
#include "filters/ripple.h"
#include "host_interface/param_snapshot.h"
#include "platform/numeric.h"

namespace korvo {

namespace {

using namespace filter_param;

float V(const FilterInputs& in, int16_t id) noexcept { return in.values->Slot(id).AsFloat(); }

// A colour as its four bytes stand in the snapshot.
Pixel C(const FilterInputs& in, int16_t id) noexcept { return in.values->Slot(id).AsPixel(); }

float Scaled(const FilterInputs& in, int16_t id, double factor) noexcept {
  return static_cast<float>(factor * V(in, id));
}

// A pass runs only with a work image, a snapshot and pixels to change.
bool Ready(const FilterInputs& in) noexcept { return in.work && in.values && in.work->HasPixels(); }

// The work image's pixels in a buffer of their own, so that an operation can
// read them while it writes the work image.
class WorkCopy {
 public:
  // A copy that cannot be had is reported: the filter is then skipped, and
  // the user should know why the picture lacks it.
  explicit WorkCopy(const ImageBuffer& work) noexcept {
    // The copy takes the work image's bounds; if allocation fails nothing is copied and Ok stays
    // false.
    ok_ = copy_.Allocate(work.Bounds());
    if (ok_) {
      copy_.CopyPixels(work);
    } else {
      Host().ReportMemoryError();
    }
  }
  bool Ok() const noexcept { return ok_; }
  const ImageBuffer& Image() const noexcept { return copy_; }

 private:
  ImageBuffer copy_;
  bool ok_ = false;
};

// The matte record from setting byte 0 as mode and byte 1 as reverse, sized by the work image.
SelectionArgs Matte(const FilterInputs& in, const uint8_t* s) noexcept {
  return BuildMatteArgs(*in.values, s[0], s[1], *in.work);
}

// The colour passes read from a copy when their channel choice makes them
// read other pixels than the one they write.
template <class Run>
void WithSource(const FilterInputs& in, bool needsCopy, Run run) noexcept {
  // In place, the work image is both source and destination.
  if (!needsCopy) {
    run(static_cast<const ImageBuffer&>(*in.work));
    return;
  }
  WorkCopy copy(*in.work);
  // When the copy fails, run is never called, so the pass is skipped.
  if (copy.Ok()) run(copy.Image());
}

}  // namespace

void BevelNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  // Depth is a fraction of the output height: 0.02 at height 480 gives 9.6 pixels.
  const double depth = static_cast<double>(V(in, kBevelDepth)) * in.outputHeight;
  // Written as !(depth > 0) so zero, negative and NaN depths all skip.
  if (!(depth > 0.0)) return;
  CurrentFilterOperations().drawBevel(*in.work, in.cropRect, static_cast<float>(depth),
                                      Scaled(in, kBevelAmount, 0.01), V(in, kBevelAngle));
}

void BlurNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  const float amount = V(in, kBlurAmount);
  // Zero, negative or NaN amounts leave the image alone; otherwise the reach is width times amount
  // divided by 1000, e.g. 800 wide with amount 10 gives 8.
  if (!(amount > 0.0f)) return;
  // A reach beyond the widest image changes nothing more.
  const int32_t r = std::clamp<int32_t>(
      TruncToInt32(static_cast<double>(in.outputWidth) * amount * 0.001), 0, kMaxImageWidth);
  const SelectionArgs matte = Matte(in, settings_);
  const float mix = V(in, kMix);
  const FilterOperations& ops = CurrentFilterOperations();
  // The plain box blur serves only the unmasked, unmixed case; any matte mode or nonzero mix goes
  // through the masked blur on the work image.
  if (matte.mode == kMatteAll && mix == 0.0f) {
    ops.plainBoxBlur(*in.work, static_cast<int16_t>(r));
  } else {
    ops.maskedBlur(*in.work, *in.work, r, matte, mix, 0, in.fields, in.outputWidth);
  }
}

void RippleNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  // Ripple writes displaced pixels into the work image while reading from the copy, so it needs
  // the unchanged original.
  WorkCopy copy(*in.work);
  if (!copy.Ok()) return;
  const uint8_t* s = settings_;
  // The phase at this frame: the stored phase minus the frequency angle gathered in FilterInputs.
  const float phase = static_cast<float>(static_cast<double>(V(in, kPhase)) - in.frequencyAngle);
  // Ids 75, 76, 78 and 79 belong to the ripple group, and 75 goes through RippleStretchFactor;
  // setting bytes are passed as s0, s1, s3, then s2, then s4.
  CurrentFilterOperations().ripple(
      copy.Image(), *in.work, V(in, kRippleFirst), V(in, kRippleFirst + 1), V(in, kRippleFirst + 2),
      V(in, kRippleFirst + 3), RippleStretchFactor(V(in, 75)), V(in, 76), phase, s[0], s[1], s[3],
      V(in, 78), V(in, 79), Scaled(in, kRippleChaos, 0.1), s[2], in.fields ? 1 : 0,
      Scaled(in, kRippleChaosBlend, 0.01), in.renderMode, s[4]);
}

void WaveNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  WorkCopy copy(*in.work);
  if (!copy.Ok()) return;
  const uint8_t* s = settings_;
  const float phase = static_cast<float>(static_cast<double>(V(in, kPhase)) - in.frequencyAngle);
  // The argument order differs from ripple's, because here the chaos blend comes before the fields
  // flag.
  CurrentFilterOperations().wave(
      copy.Image(), *in.work, V(in, kWaveFirst), V(in, kWaveFirst + 1), V(in, kWaveFirst + 2),
      V(in, kWaveFirst + 3), phase, s[0], s[1], Scaled(in, kWaveChaos, 0.1), s[2],
      Scaled(in, kWaveChaosBlend, 0.01), in.fields ? 1 : 0, in.renderMode, s[4]);
}

void BulgeNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  WorkCopy copy(*in.work);
  if (!copy.Ok()) return;
  const uint8_t* s = settings_;
  // Bulge reads ids 86 to 93, with 90 through BulgeStretchFactor, plus setting bytes 0 and 1.
  CurrentFilterOperations().bulge(
      copy.Image(), *in.work, V(in, kBulgeFirst), V(in, kBulgeFirst + 1), V(in, kBulgeFirst + 2),
      V(in, kBulgeFirst + 3), BulgeStretchFactor(V(in, 90)), V(in, 91), s[0], V(in, 92), V(in, 93),
      s[1], in.fields ? 1 : 0, in.renderMode);
}

void ColourCorrectNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  const SelectionArgs matte = Matte(in, settings_);
  const float mix = V(in, kMix);
  const FilterOperations& ops = CurrentFilterOperations();
  const float hue = V(in, kHue);
  const float saturation = V(in, kSaturation);
  const float brightness = V(in, kBrightness);
  const float contrast = V(in, kContrast);
  const float low = V(in, kProfileLow);
  const float high = V(in, kProfileHigh);
  // A hue or saturation change runs the HSL pass first, with lightness 0; without one, the profile
  // pass always runs.
  if (hue != 0.0f || saturation != 0.0f) {
    ops.hslAdjust(*in.work, *in.work, matte, mix, hue, saturation, 0.0f, in.fields);
    // After the HSL pass, a profile at rest (brightness 0, contrast 0, low 0, high 255) skips the
    // second pass.
    const bool identity = brightness == 0.0f && contrast == 0.0f && low == 0.0f && high == 255.0f;
    if (identity) return;
  }
  ops.profilePass(*in.work, *in.work, matte, mix, brightness, contrast, low, high, in.fields);
}

void InvertNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  CurrentFilterOperations().invert(*in.work, *in.work, Matte(in, settings_), V(in, kMix),
                                   settings_[2], in.fields);
}

void BrightnessContrastNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  const uint8_t channels = settings_[2];
  const SelectionArgs matte = Matte(in, settings_);
  // Only channel bytes 0 and 8 run in place; any other value, e.g. 3, makes the pass read from a
  // copy.
  WithSource(in, channels != 0 && channels != 8, [&](const ImageBuffer& source) {
    CurrentFilterOperations().brightnessContrast(source, *in.work, matte, V(in, kMix),
                                                 V(in, kBrightness), V(in, kContrast), channels,
                                                 in.fields);
  });
}

void GammaNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  CurrentFilterOperations().gamma(*in.work, *in.work, Matte(in, settings_), V(in, kMix),
                                  V(in, kGammaRed), V(in, kGammaRed + 1), V(in, kGammaRed + 2),
                                  settings_[2], in.fields);
}

void TwoColourMapNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  const uint8_t channels = settings_[2];
  const SelectionArgs matte = Matte(in, settings_);
  // Here only channel byte 0 runs in place, so 8 also takes a copy, unlike Brightness & Contrast
  // and Levels.
  WithSource(in, channels != 0, [&](const ImageBuffer& source) {
    CurrentFilterOperations().twoColourMap(source, *in.work, matte, V(in, kMix), C(in, kMapColourA),
                                           C(in, kMapColourB), Scaled(in, kMapFactor, 0.1),
                                           settings_[3], channels, in.fields);
  });
}

void ThreeColourMapNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  const uint8_t channels = settings_[2];
  const SelectionArgs matte = Matte(in, settings_);
  WithSource(in, channels != 0, [&](const ImageBuffer& source) {
    CurrentFilterOperations().threeColourMap(
        source, *in.work, matte, V(in, kMix), C(in, kMapColourA), C(in, kMapColourMid),
        C(in, kMapColourB), V(in, kMapMidpoint), Scaled(in, kMapFactor, 0.1), settings_[3],
        channels, in.fields);
  });
}

void LevelsNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  const uint8_t channels = settings_[2];
  const SelectionArgs matte = Matte(in, settings_);
  WithSource(in, channels != 0 && channels != 8, [&](const ImageBuffer& source) {
    // The two input bounds go as stored; the third input value is scaled by 0.01, e.g. 100 gives
    // 1.0.
    CurrentFilterOperations().levels(source, *in.work, matte, V(in, kMix), V(in, kLevelsInLow),
                                     V(in, kLevelsInLow + 1), Scaled(in, kLevelsInLow + 2, 0.01),
                                     V(in, kProfileLow), V(in, kProfileHigh), channels, in.fields);
  });
}

void HslAdjustNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  CurrentFilterOperations().hslAdjust(*in.work, *in.work, Matte(in, settings_), V(in, kMix),
                                      V(in, kHue), V(in, kSaturation), V(in, kLightness),
                                      in.fields);
}

void ChannelMixNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  const uint8_t* s = settings_;
  // Setting bytes 2 to 5 give the mix, 0, 1, 2, 3 on a fresh node from MakeChannelMix.
  CurrentFilterOperations().channelMix(*in.work, *in.work, Matte(in, s), V(in, kMix), s[2], s[3],
                                       s[4], s[5], in.fields);
}

void ChannelAlphaNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  // This kind always works at full strength: its mix is 0.
  CurrentFilterOperations().channelAlpha(
      *in.work, *in.work, Matte(in, settings_), 0.0f, V(in, kChannelAlphaFirst),
      V(in, kChannelAlphaFirst + 1), Scaled(in, kChannelAlphaFirst + 2, 0.01),
      V(in, kChannelAlphaFirst + 3), V(in, kChannelAlphaFirst + 4), settings_[2], in.fields);
}

// Unlike the masked passes, the keys read no matte record and no mix.
void SpillKeyNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  // The face decides the direction: its matte-opaque byte inverts the key.
  CurrentFilterOperations().spillKey(
      *in.work, C(in, kKeyColour), in.matteOpaque != 0, V(in, kSpillBlue), V(in, kSpillBlue + 1),
      V(in, kSpillBlue + 2), V(in, kSpillBlue + 3), V(in, kSpillBlue + 4), V(in, kSpillBlue + 5));
}

void ColourDistanceKeyNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  // Tolerance comes from id 57, and a nonzero setting byte 0 is passed as the key's flag.
  CurrentFilterOperations().colourDistanceKey(*in.work, C(in, kKeyColour), V(in, kKeyTolerance),
                                              settings_[0] != 0);
}

void MagnitudeDistanceKeyNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  CurrentFilterOperations().magnitudeDistanceKey(*in.work, C(in, kKeyColour), V(in, kKeyTolerance),
                                                 settings_[0] != 0);
}

void MagnitudeKeyNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  // The magnitude key takes no tolerance, only the key colour and the flag from byte 0.
  CurrentFilterOperations().magnitudeKey(*in.work, C(in, kKeyColour), settings_[0] != 0);
}

void RemoveMatteColourNode::ApplyWith(const FilterInputs& in) const noexcept {
  if (!Ready(in)) return;
  // Reads only the key colour; no setting byte is used.
  CurrentFilterOperations().removeMatteColour(*in.work, C(in, kKeyColour));
}

}  // namespace korvo
