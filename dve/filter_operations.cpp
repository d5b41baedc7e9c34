/*
 * Holds the operations table that the filter nodes call: a fixed table of the filters library's
 * functions, plus an optional replacement installed with SetFilterOperations that
 * CurrentFilterOperations prefers while it is set.
 */
#include "dve/filter_operations.h"

#include "filters/bulge.h"
#include "filters/color_ops.h"
#include "filters/color_processor.h"
#include "filters/masked_ops.h"
#include "filters/matte.h"
#include "filters/ripple.h"
#include "filters/wave.h"

namespace korvo {

namespace {

const FilterOperations kLibraryOperations = {
    DrawBevel,
    PlainBoxBlur,
    ApplyMaskedBlur,
    RenderRipple,
    RenderWave,
    RenderBulge,
    ApplyHslAdjust,
    RunProfilePass,
    ApplyInvert,
    ApplyBrightnessContrast,
    ApplyGamma,
    ApplyTwoColourMap,
    ApplyThreeColourMap,
    ApplyLevels,
    ApplyChannelMix,
    ApplyChannelAlpha,
    KeyWithSpillSuppression,
    KeyByColourDistance,
    KeyByMagnitudeDistance,
    KeyByMagnitude,
    RemoveMatteColour,
};

const FilterOperations* g_operations = nullptr;

}  // namespace

void PlainBoxBlur(ImageBuffer& image, int16_t radius) noexcept {
  // BoxBlur runs on a local scratch buffer, with the image as both source and target.
  ImageBuffer scratch;
  scratch.BoxBlur(image, image, radius);
}

const FilterOperations& LibraryFilterOperations() noexcept { return kLibraryOperations; }

const FilterOperations& CurrentFilterOperations() noexcept {
  return g_operations ? *g_operations : kLibraryOperations;
}

const FilterOperations* SetFilterOperations(const FilterOperations* table) noexcept {
  // Returns the table in effect before, the library table when none was set, so a caller can
  // restore it; passing null falls back to the library table.
  const FilterOperations* before = &CurrentFilterOperations();
  g_operations = table;
  return before;
}

}  // namespace korvo
