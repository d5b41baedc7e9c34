/*
 * Implements the render helpers. The frame angle is worked out from the call's time values, and a
 * parameter can be blended toward its default. Values convert to and from 16.16 fixed point, and
 * sine and cosine are read from the shared sine wave table. The framework's host adapter here
 * mostly does nothing, or answers that there is no document, name or layer.
 */
#include "plugin_framework/render_services.h"

#include "host_interface/param_snapshot.h"
#include "engine/image_buffer.h"
#include "filters/waveform.h"
#include "platform/numeric.h"
#include "plugin_framework/plugin_globals.h"

namespace korvo {

float PlugIn::FrameAngle(float x) noexcept {
  const PF_InData* in = PlugIn::InData();
  if (!in) return 0.0f;
  return FrameAngleAt(x, in->what_time, in->time_step, in->time_scale);
}

float FrameAngleAt(float x, int32_t currentTime, int32_t timeStep, uint32_t timeScale) noexcept {
  // A host that sends no time scale gets a still frame, not a division by 0.
  if (timeStep == 0 || timeScale == 0) return 0.0f;
  // 64-bit so that the most negative time over -1 is defined.
  const int64_t frame = static_cast<int64_t>(currentTime) / timeStep;
  // Example: time 600, step 100, scale 600 and x 2 give frame 6, then 6 * 2 * 360 / 600 = 7.2
  // degrees.
  const double f = static_cast<float>(frame);
  return static_cast<float>(f * x * 360.0 / static_cast<double>(timeScale));
}

float LerpToDefault(float value, float weight, int16_t id) noexcept {
  ParamValueSlot slot;
  // A fresh slot loaded with the descriptor's default, so the blend goes toward the default and
  // not toward the parameter's current value.
  slot.LoadDefault(id);
  return Lerp(value, weight, slot.AsFloat());
}

// 16.16 fixed point: 65536 is 1.0, so 98304 gives 1.5 and -32768 gives -0.5.
float FixedToFloat(int32_t x) noexcept { return static_cast<float>(x / 65536.0); }

int32_t FloatToFixed(float x) noexcept { return ToFixed16(x); }

float TableSin(float degrees) noexcept { return WaveTableLookup(degrees, SineWaveTable()); }

float TableCos(float degrees) noexcept {
  // Cosine is the sine a quarter turn further on: TableCos(0) reads the table at 90 degrees.
  return TableSin(static_cast<float>(static_cast<double>(degrees) + 90.0));
}

void PolarToPoint(const PolarPoint& polar, FloatPoint& point) noexcept {
  AngleRadiusToPoint(polar.angle, polar.radius, point);
}

void AngleRadiusToPoint(float angle, float radius, FloatPoint& point) noexcept {
  // Sine goes to the vertical and cosine to the horizontal, so with the table built, angle 0 and
  // radius 10 give v 0 and h 10.
  point.v = static_cast<float>(static_cast<double>(radius) * TableSin(angle));
  point.h = static_cast<float>(static_cast<double>(radius) * TableCos(angle));
}

void PlugInHostAdapter::GetLayerImage(int16_t, ImageBuffer&) {}

ImageBuffer* PlugInHostAdapter::GetOutputImage(ImageBuffer& image) {
  // Without an image_, or when it has no pixels, `image` comes back unchanged; otherwise `image`
  // is wrapped over image_'s base address, size and row bytes.
  if (image_ && image_->HasPixels()) {
    image.Wrap(image_->Width(), image_->Height(), image_->RowBytes(), image_->Base(), 0);
  }
  return &image;
}

void PlugInHostAdapter::GetEffectName(char*) {}

void PlugInHostAdapter::CheckOutLayer(int32_t, int16_t, ImageBuffer&) {}

int32_t* PlugInHostAdapter::Reserved34(int32_t* out) {
  // A non-null pointer gets a 0 written through it and is handed back; null comes back as null.
  if (out) *out = 0;
  return out;
}

bool PlugInHostAdapter::FlattenDocument(void*) { return false; }

}  // namespace korvo
