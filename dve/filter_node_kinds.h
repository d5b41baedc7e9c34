// One node class per filter kind: each runs its kind's operation of the
// filters library on the face's work image (through the operations table of
// filter_operations.h). The distortions read a copy of the work image and
// write every pixel of it; the masked passes change only the pixels their
// matte selects; the keys work on the image in place.
#pragma once

#include "dve/filter_node.h"

namespace korvo {

#define KORVO_FILTER_NODE_CLASS(Name, Kind)                                           \
  class Name final : public FilterNode {                                              \
   public:                                                                            \
    Name(Stream* stream, Filter* owner) noexcept : FilterNode(stream, owner, Kind) {} \
    void ApplyWith(const FilterInputs& in) const noexcept override;                   \
  };

KORVO_FILTER_NODE_CLASS(BevelNode, kFilterBevel)
KORVO_FILTER_NODE_CLASS(BlurNode, kFilterBlur)
KORVO_FILTER_NODE_CLASS(RippleNode, kFilterRipple)
KORVO_FILTER_NODE_CLASS(WaveNode, kFilterWave)
KORVO_FILTER_NODE_CLASS(BulgeNode, kFilterBulge)
KORVO_FILTER_NODE_CLASS(ColourCorrectNode, kFilterColourCorrect)
KORVO_FILTER_NODE_CLASS(InvertNode, kFilterInvert)
KORVO_FILTER_NODE_CLASS(BrightnessContrastNode, kFilterBrightnessContrast)
KORVO_FILTER_NODE_CLASS(GammaNode, kFilterGamma)
KORVO_FILTER_NODE_CLASS(TwoColourMapNode, kFilterTwoColourMap)
KORVO_FILTER_NODE_CLASS(ThreeColourMapNode, kFilterThreeColourMap)
KORVO_FILTER_NODE_CLASS(LevelsNode, kFilterLevels)
KORVO_FILTER_NODE_CLASS(HslAdjustNode, kFilterHslAdjust)
KORVO_FILTER_NODE_CLASS(ChannelMixNode, kFilterChannelMix)
KORVO_FILTER_NODE_CLASS(ChannelAlphaNode, kFilterChannelAlpha)
KORVO_FILTER_NODE_CLASS(SpillKeyNode, kFilterSpillKey)
KORVO_FILTER_NODE_CLASS(ColourDistanceKeyNode, kFilterColourDistanceKey)
KORVO_FILTER_NODE_CLASS(MagnitudeDistanceKeyNode, kFilterMagnitudeDistanceKey)
KORVO_FILTER_NODE_CLASS(MagnitudeKeyNode, kFilterMagnitudeKey)
KORVO_FILTER_NODE_CLASS(RemoveMatteColourNode, kFilterRemoveMatteColour)

#undef KORVO_FILTER_NODE_CLASS

}  // namespace korvo
