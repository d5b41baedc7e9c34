// The image operations the filter nodes call, one entry per operation, in a
// table that the nodes read at every apply. The table normally points at the
// filters library; a test may put recording stand-ins in its place to see
// exactly which arguments a node passes.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"
#include "filters/pixel_selector.h"

namespace korvo {

// The plain, unmasked blur of a whole image in place: a scratch buffer's box
// blur of the image into itself (nothing when the scratch cannot be had).
void PlainBoxBlur(ImageBuffer& image, int16_t radius) noexcept;

struct FilterOperations {
  void (*drawBevel)(ImageBuffer& image, ShortRect rect, float depth, float amount,
                    float angle) noexcept;
  // Has exactly PlainBoxBlur's signature, so that function can fill this entry directly.
  void (*plainBoxBlur)(ImageBuffer& image, int16_t radius) noexcept;
  // Unlike the other entries that take a matte, this one puts the matte and mix after amount
  // rather than straight after the two images.
  void (*maskedBlur)(const ImageBuffer& source, ImageBuffer& destination, int32_t amount,
                     const SelectionArgs& matte, float mix, int32_t channels, bool fieldFlag,
                     int32_t outputWidth) noexcept;
  void (*ripple)(const ImageBuffer& source, ImageBuffer& destination, float waveHeight,
                 float angularWaveHeight, float waveWidth, float radius, float stretch,
                 float stretchAngle, float phase, uint32_t waveform, int32_t pinMode, int32_t twirl,
                 float centreX, float centreY, float chaos, int32_t antialias, uint8_t field,
                 float chaosBlend, int32_t quality, int32_t intensity) noexcept;
  void (*wave)(const ImageBuffer& source, ImageBuffer& destination, float waveHeight,
               float angularWaveHeight, float waveWidth, float waveAngle, float phase,
               uint32_t waveform, int32_t pinMode, float chaos, int32_t antialias, float chaosBlend,
               uint8_t field, int32_t quality, int32_t intensity) noexcept;
  // The displacement entries ripple, wave and bulge take no matte or mix. They carry the field as
  // a uint8_t rather than the bool fieldFlag of the colour entries.
  void (*bulge)(const ImageBuffer& source, ImageBuffer& destination, float height,
                float perspective, float radius, float stretchAngle, float stretch, float taper,
                int32_t pinMode, float centreX, float centreY, int32_t antialias, uint8_t field,
                int32_t quality) noexcept;
  // From here to channelAlpha, each entry starts with source, destination, matte and mix and ends
  // with fieldFlag; only the arguments in between differ.
  void (*hslAdjust)(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                    float mix, float hueShift, float saturationShift, float lightnessShift,
                    bool fieldFlag) noexcept;
  void (*profilePass)(const ImageBuffer& source, ImageBuffer& destination,
                      const SelectionArgs& matte, float mix, float brightness, float contrast,
                      float low, float high, bool fieldFlag) noexcept;
  void (*invert)(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                 float mix, int32_t mode, bool fieldFlag) noexcept;
  void (*brightnessContrast)(const ImageBuffer& source, ImageBuffer& destination,
                             const SelectionArgs& matte, float mix, float brightness,
                             float contrast, int32_t channels, bool fieldFlag) noexcept;
  void (*gamma)(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                float mix, float red, float green, float blue, int32_t mode,
                bool fieldFlag) noexcept;
  void (*twoColourMap)(const ImageBuffer& source, ImageBuffer& destination,
                       const SelectionArgs& matte, float mix, Pixel colourA, Pixel colourB,
                       float factor, int32_t repeatMode, int32_t channels, bool fieldFlag) noexcept;
  // Takes twoColourMap's arguments, with a third colour added and a midpoint placed before factor.
  void (*threeColourMap)(const ImageBuffer& source, ImageBuffer& destination,
                         const SelectionArgs& matte, float mix, Pixel first, Pixel second,
                         Pixel third, float midpoint, float factor, int32_t repeatMode,
                         int32_t channels, bool fieldFlag) noexcept;
  void (*levels)(const ImageBuffer& source, ImageBuffer& destination, const SelectionArgs& matte,
                 float mix, float inLow, float inHigh, float gamma, float outLow, float outHigh,
                 int32_t channels, bool fieldFlag) noexcept;
  void (*channelMix)(const ImageBuffer& source, ImageBuffer& destination,
                     const SelectionArgs& matte, float mix, int32_t redSource, int32_t greenSource,
                     int32_t blueSource, int32_t alphaSource, bool fieldFlag) noexcept;
  // The same run of arguments as levels, except that an int32_t code sits where levels has its
  // channels.
  void (*channelAlpha)(const ImageBuffer& source, ImageBuffer& destination,
                       const SelectionArgs& matte, float mix, float inLow, float inHigh,
                       float gamma, float outLow, float outHigh, int32_t code,
                       bool fieldFlag) noexcept;
  // The invert flag's place varies among the key entries: second here, after the tolerance in the
  // two distance keys, and last in magnitudeKey.
  void (*spillKey)(ImageBuffer& image, Pixel key, bool invert, float blue, float density,
                   float green, float red, float lightness, float black) noexcept;
  void (*colourDistanceKey)(ImageBuffer& image, Pixel key, float tolerance, bool invert) noexcept;
  void (*magnitudeDistanceKey)(ImageBuffer& image, Pixel key, float tolerance,
                               bool invert) noexcept;
  void (*magnitudeKey)(ImageBuffer& image, Pixel key, bool invert) noexcept;
  void (*removeMatteColour)(ImageBuffer& image, Pixel matte) noexcept;
};

// The filters library's operations.
const FilterOperations& LibraryFilterOperations() noexcept;
// The table the nodes use now.
const FilterOperations& CurrentFilterOperations() noexcept;
// Puts a table in place (null: the library's) and answers the one before.
const FilterOperations* SetFilterOperations(const FilterOperations* table) noexcept;

}  // namespace korvo
