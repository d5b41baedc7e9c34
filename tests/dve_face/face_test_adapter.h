// A host adapter for the face source tests: an output image of a chosen
// size, host layers filled with a known pattern, fields and the layer count
// on request, and a record of what the face sources asked for.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/image_buffer.h"
#include "host_interface/host_adapter.h"

namespace korvo::testing {

// The pattern of host layer n at (row, column): every pixel and every
// alpha differs.
inline Pixel LayerPixel(int16_t layer, int32_t row, int32_t column) {
  return Pixel(static_cast<uint8_t>(100 + 20 * row + column), static_cast<uint8_t>(10 * row + 1),
               static_cast<uint8_t>(10 * column + 1), static_cast<uint8_t>(50 + layer));
}

class FaceTestAdapter : public HostAdapter {
 public:
  FaceTestAdapter(int16_t outputWidth, int16_t outputHeight) {
    output.Allocate(ShortRect{0, 0, outputHeight, outputWidth});
    output.Fill(kPixelTransparent);
  }

  void GetLayerImage(int16_t layerIndex, ImageBuffer& image) override {
    ++layerFetches;
    lastLayer = layerIndex;
    ImageBuffer& target = viewLayers ? layerStore : image;
    if (!target.Reallocate(ShortRect{0, 0, layerHeight, layerWidth})) return;
    for (int32_t r = 0; r < layerHeight; ++r) {
      for (int32_t c = 0; c < layerWidth; ++c)
        target.RowPixels(r)[c] = LayerPixel(layerIndex, r, c);
    }
    // As a host does: the face sees the layer's own pixels.
    if (viewLayers)
      image.Wrap(layerWidth, layerHeight, layerStore.RowBytes(), layerStore.Base(), 0);
  }
  ImageBuffer* GetOutputImage(ImageBuffer& image) override {
    image.Wrap(output.Width(), output.Height(), output.RowBytes(), output.Base(), 0);
    return &image;
  }
  MemHandle** DocumentHandleCell() override { return &document; }
  MemHandle* DocumentHandle() override { return document; }
  int32_t CurrentFrame() override { return frame; }
  int32_t DurationFrames() override { return 30; }
  bool RendersFields() override { return fields; }
  bool FieldOrder() override { return false; }
  bool WantsOwnOutput() override { return ownOutput; }
  bool AdoptsHostOutput() override { return true; }
  bool Reserved11() override { return false; }
  bool Reserved12() override { return true; }
  void GetEffectName(char* buffer) override { std::strcpy(buffer, "Face test"); }
  int16_t InputLayerCount() override { return inputLayers; }
  bool KnowsCompSize() override { return compWidth > 0; }
  bool CompSize(int32_t& width, int32_t& height, float& frameRate) override {
    if (compWidth <= 0) return false;
    width = compWidth;
    height = 480;
    frameRate = 30.0f;
    return true;
  }
  void CheckOutLayer(int32_t atFrame, int16_t layerIndex, ImageBuffer& image) override {
    checkOuts.push_back({atFrame, layerIndex});
    image.Fill(LayerPixel(layerIndex, 0, 0));
  }
  int32_t* Reserved34(int32_t* out) override {
    *out = 0;
    return out;
  }
  void RegisterFaceSource(FaceSource* source) override { registered.push_back(source); }

  ImageBuffer output;
  MemHandle* document = nullptr;
  int16_t layerWidth = 8;
  int16_t layerHeight = 6;
  int16_t inputLayers = 1;
  int32_t frame = 0;
  int32_t compWidth = 0;  // 0: the adapter does not know the composition
  bool fields = false;
  bool ownOutput = false;
  bool viewLayers = false;  // hand out views of layerStore instead of copies
  ImageBuffer layerStore;
  struct CheckOut {
    int32_t frame;
    int16_t layer;
  };
  std::vector<CheckOut> checkOuts;
  int32_t layerFetches = 0;
  int16_t lastLayer = -1;
  std::vector<FaceSource*> registered;
};

}  // namespace korvo::testing
