/*
 * Turns filter kind ids into nodes and runs them. The registry pairs each kind with a factory, and
 * CreateFilterNode looks the kind up and calls it. Apply on a node writes the filter's keyframes
 * into the effect context's filter snapshot, gathers FilterInputs from that context and the owning
 * face, and then hands them to the kind's ApplyWith. BuildMatteArgs turns the first two setting
 * bytes and the snapshot into the matte record that the masked passes use. Names come from the
 * string library, with built-in English names as the fallback.
 */
#include "dve/filter_node.h"

#include <new>

#include "dve/effect_context.h"
#include "dve/face_source.h"
#include "dve/filter_node_kinds.h"
#include "dve/keyframe_list.h"
#include "dve/scene_filter.h"
#include "host_interface/host_adapter.h"
#include "host_interface/param_snapshot.h"
#include "host_interface/pstring.h"
#include "host_interface/string_resources.h"
#include "platform/numeric.h"

namespace korvo {

namespace {

// The snapshot the filter kinds read.
constexpr int32_t kFilterSnapshot = EffectContext::kFilterSnapshot;
// Names of the kinds are strings 41401 + kind (group 414).
constexpr int16_t kFilterNameGroup = 414;

// What a list shows when the library's strings have no name for a kind.
const char* BuiltInName(uint8_t kind) noexcept {
  // Any id not listed, such as the gaps between the enum's values, yields an empty name.
  switch (kind) {
    case kFilterNone: return "None";
    case kFilterBevel: return "Bevel";
    case kFilterBlur: return "Blur";
    case kFilterRipple: return "Ripple";
    case kFilterWave: return "Wave";
    case kFilterBulge: return "Bulge";
    case kFilterColourCorrect: return "Colour Correct";
    case kFilterInvert: return "Invert";
    case kFilterBrightnessContrast: return "Brightness & Contrast";
    case kFilterGamma: return "Gamma";
    case kFilterTwoColourMap: return "Two Colour Map";
    case kFilterThreeColourMap: return "Three Colour Map";
    case kFilterLevels: return "Levels";
    case kFilterHslAdjust: return "Hue, Saturation & Lightness";
    case kFilterChannelMix: return "Channel Mix";
    case kFilterChannelAlpha: return "Channel Alpha";
    case kFilterSpillKey: return "Spill Key";
    case kFilterColourDistanceKey: return "Colour Distance Key";
    case kFilterMagnitudeDistanceKey: return "Magnitude Distance Key";
    case kFilterMagnitudeKey: return "Magnitude Key";
    case kFilterRemoveMatteColour: return "Remove Matte Colour";
    default: return "";
  }
}

float Value(const ParamSnapshot& values, int16_t id) noexcept { return values.Slot(id).AsFloat(); }

// A pixel position from a fraction of an image side, e.g. height 480 times 0.5 gives 240.0.
float Trunc(double x) noexcept { return static_cast<float>(TruncToInt32(x)); }

template <class Node>
FilterNode* Make(Stream* stream, Filter* owner) noexcept {
  // A node made from a stream reads its settings there; a null stream means a fresh node.
  return new (std::nothrow) Node(stream, owner);
}

FilterNode* MakeNone(Stream* stream, Filter* owner) noexcept {
  return new (std::nothrow) FilterNode(stream, owner, kFilterNone);
}

// Ripple and Wave start with the second setting (pin mode) and the fifth
// (intensity) at 1.
template <class Node>
FilterNode* MakeDistortion(Stream* stream, Filter* owner) noexcept {
  FilterNode* node = Make<Node>(stream, owner);
  // The defaults apply only to fresh nodes; a node read from a stream keeps its stored bytes.
  if (node && !stream) {
    node->Settings()[1] = 1;
    node->Settings()[4] = 1;
  }
  return node;
}

// Channel Mix starts with every channel taken from itself.
FilterNode* MakeChannelMix(Stream* stream, Filter* owner) noexcept {
  FilterNode* node = Make<ChannelMixNode>(stream, owner);
  if (node && !stream) {
    uint8_t* s = node->Settings();
    // Bytes 2 to 5 become 0, 1, 2, 3, one byte per output channel.
    s[2] = 0;
    s[3] = 1;
    s[4] = 2;
    s[5] = 3;
  }
  return node;
}

// Registry order is not enum order (Colour Correct sits after Channel Mix), and lookups search by
// kind, so positions and ids differ: Bevel, kind 1, is at position 1, but Invert, kind 9, is at
// position 6.
const FilterKindEntry kRegistry[kFilterKindCount] = {
    {kFilterNone, MakeNone},
    {kFilterBevel, Make<BevelNode>},
    {kFilterBlur, Make<BlurNode>},
    {kFilterRipple, MakeDistortion<RippleNode>},
    {kFilterWave, MakeDistortion<WaveNode>},
    {kFilterBulge, Make<BulgeNode>},
    {kFilterInvert, Make<InvertNode>},
    {kFilterBrightnessContrast, Make<BrightnessContrastNode>},
    {kFilterGamma, Make<GammaNode>},
    {kFilterTwoColourMap, Make<TwoColourMapNode>},
    {kFilterThreeColourMap, Make<ThreeColourMapNode>},
    {kFilterLevels, Make<LevelsNode>},
    {kFilterHslAdjust, Make<HslAdjustNode>},
    {kFilterChannelMix, MakeChannelMix},
    {kFilterColourCorrect, Make<ColourCorrectNode>},
    {kFilterChannelAlpha, Make<ChannelAlphaNode>},
    {kFilterSpillKey, Make<SpillKeyNode>},
    {kFilterColourDistanceKey, Make<ColourDistanceKeyNode>},
    {kFilterMagnitudeDistanceKey, Make<MagnitudeDistanceKeyNode>},
    {kFilterMagnitudeKey, Make<MagnitudeKeyNode>},
    {kFilterRemoveMatteColour, Make<RemoveMatteColourNode>},
};

}  // namespace

SelectionArgs BuildMatteArgs(const ParamSnapshot& values, uint8_t mode, uint8_t reverse,
                             const ImageBuffer& image) noexcept {
  using namespace filter_param;
  SelectionArgs args{};
  // An out-of-range mode byte, e.g. 200, still yields a valid record as kMatteAll.
  const int32_t m =
      mode < kMatteModeCount ? static_cast<int32_t>(mode) : static_cast<int32_t>(kMatteAll);
  args.mode = m;
  args.colour = Pixel();  // opaque black unless the mode keys on a colour
  args.reverse = reverse;
  const double w = image.Width();
  const double h = image.Height();
  // Each mode group reads its own triple: the level modes use 103 to 105, hue and angle use 109 to
  // 111, and the positional modes use 106 to 108 scaled by the width. kMatteAll and any other mode
  // leave the triple at zero.
  switch (m) {
    case kMatteLuma:
    case kMatteRed:
    case kMatteGreen:
    case kMatteBlue:
    case kMatteAlpha:
    case kMatteSaturation:
    case kMatteLightness:
    case kMatteRgbDiff:
      args.start = Value(values, kMatteStart);
      args.end = Value(values, kMatteStart + 1);
      args.blend = Value(values, kMatteStart + 2);
      break;
    case kMatteHue:
    case kMatteAngle:
      args.start = Value(values, kMatteStart + 6);
      args.end = Value(values, kMatteStart + 7);
      args.blend = Value(values, kMatteStart + 8);
      break;
    case kMattePoint:
    case kMatteRectangle:
    case kMatteEdge:
      // Positional values are stored as fractions of the width, e.g. 0.25 on a 640-wide image
      // gives 160.
      args.start = static_cast<float>(Value(values, kMatteStart + 3) * w);
      args.end = static_cast<float>(Value(values, kMatteStart + 4) * w);
      args.blend = static_cast<float>(Value(values, kMatteStart + 5) * w);
      break;
    default: break;
  }
  if (m == kMatteRgbDiff) args.colour = values.Slot(kMatteColour).AsPixel();
  // Only point, rectangle and angle carry a centre, in pixels; y is scaled by the height and x by
  // the width.
  if (m == kMattePoint || m == kMatteRectangle || m == kMatteAngle) {
    args.centreY = Trunc(h * Value(values, kMatteCentreY));
    args.centreX = Trunc(w * Value(values, kMatteCentreX));
  }
  if (m == kMattePoint || m == kMatteRectangle) args.stretch = Value(values, kMatteStretch);
  return args;
}

FilterNode::FilterNode(Stream* stream, Filter* owner, FilterNodeKind kind) noexcept
    : ModuleBase(stream, owner), kind_(kind), filter_(owner) {}

FilterNode::~FilterNode() = default;

void FilterNode::Name(uint8_t* out) noexcept {
  // The library index is kind + 1, so kind 0 asks for entry 1.
  GetIndexedString(kFilterNameGroup, static_cast<int16_t>(kind_ + 1), out, kPStringMaxChars);
  // A length byte of 0 means the lookup gave nothing.
  if (out[0] == 0) CToPString(BuiltInName(kind_), out, kPStringMaxChars);
}

FaceSource* FilterNode::OwnerSource() const noexcept {
  return filter_ ? filter_->Source() : nullptr;
}

void FilterNode::EvaluateKeys() noexcept {
  EffectContext* context = CurrentEffectContext();
  // Without a context, a filter or its keys there is nothing to evaluate, and the snapshot keeps
  // what it held.
  if (!context || !filter_ || !filter_->Keys()) return;
  filter_->Keys()->Evaluate(context->Frame(), context->Snapshot(kFilterSnapshot));
}

void FilterNode::MatteArgs(SelectionArgs& out, const ImageBuffer& image) const noexcept {
  EffectContext* context = CurrentEffectContext();
  // Without a context the record is all zeros.
  if (!context) {
    out = SelectionArgs{};
    return;
  }
  out = BuildMatteArgs(context->Snapshot(kFilterSnapshot), settings_[0], settings_[1], image);
}

void FilterNode::Apply() noexcept {
  if (kind_ == kFilterNone) return;
  EffectContext* context = CurrentEffectContext();
  FaceSource* face = OwnerSource();
  if (!context || !face) return;
  // Keys are evaluated before the snapshot is handed on, so ApplyWith sees this frame's values.
  EvaluateKeys();
  FilterInputs in;
  in.work = &face->WorkImageBuffer();
  // An empty work image stops here, after the keys were already evaluated.
  if (!in.work->HasPixels()) return;
  in.values = &context->Snapshot(kFilterSnapshot);
  in.outputWidth = context->OutputImage().Width();
  in.outputHeight = context->OutputImage().Height();
  in.fields = context->Adapter().RendersFields();
  in.renderMode = context->RenderMode();
  // Only Bevel reads the crop rectangle; other kinds get it zeroed from FilterInputs' default.
  if (kind_ == kFilterBevel) face->CropRect(in.cropRect);
  in.matteOpaque = face->MatteOpaque();
  // E.g. a stored frequency of 20 gives AngleAtCurrentFrame(2.0).
  in.frequencyAngle =
      AngleAtCurrentFrame(static_cast<float>(0.1 * Value(*in.values, filter_param::kFrequency)));
  ApplyWith(in);
}

// The base version, used by kind 0 through MakeNone, does nothing.
void FilterNode::ApplyWith(const FilterInputs&) const noexcept {}

const FilterKindEntry* FilterKindRegistry() noexcept { return kRegistry; }

// A linear search that returns the first matching position.
int32_t FindFilterKind(uint32_t kind) noexcept {
  for (int32_t i = 0; i < kFilterKindCount; ++i) {
    if (kRegistry[i].kind == kind) return i;
  }
  return -1;
}

// The byte kind widens for the search; an unknown kind gives null without touching the stream.
FilterNode* CreateFilterNode(uint8_t kind, Filter* owner, Stream* stream) noexcept {
  const int32_t i = FindFilterKind(kind);
  if (i < 0) return nullptr;
  return kRegistry[i].factory(stream, owner);
}

}  // namespace korvo
