// The small services the single-effect plug-ins' effects use while they
// render: the frame as an angle, parameter blends, numeric helpers, the
// table sine and cosine, and the framework's quiet host adapter.
#pragma once

#include <cstdint>

#include "host_interface/host_adapter.h"
#include "host_interface/param_snapshot.h"
#include "engine/pixel.h"

namespace korvo {

namespace PlugIn {

// x * frame * 360 / time_scale, the frame being the call's current time over
// its time step (integer division toward zero). 0 when the time step or the
// time scale is 0, or without in-data.
float FrameAngle(float x) noexcept;

}  // namespace PlugIn

// FrameAngle's arithmetic on explicit times.
float FrameAngleAt(float x, int32_t currentTime, int32_t timeStep, uint32_t timeScale) noexcept;

// value * weight + (1 - weight) * the default of descriptor `id`.
float LerpToDefault(float value, float weight, int16_t id) noexcept;
// Lerp (value * weight + (1 - weight) * target) is the snapshots' own
// (host_interface/param_snapshot.h).

inline float FloatMax(float a, float b) noexcept { return a > b ? a : b; }
inline float FloatMin(float a, float b) noexcept { return a < b ? a : b; }
inline float FloatAbs(float x) noexcept { return x > 0 ? x : -x; }
float FixedToFloat(int32_t x) noexcept;
// x * 65536 truncated toward zero, saturated to 32 bits (NaN gives 0).
int32_t FloatToFixed(float x) noexcept;

// Sine and cosine of degrees read from the sine wave table. Neither builds
// the table: a plug-in that has rendered no distortion reads zeros.
float TableSin(float degrees) noexcept;
float TableCos(float degrees) noexcept;

struct PolarPoint {
  float radius;
  float angle;  // degrees
};
// (radius * TableSin(angle), radius * TableCos(angle)), vertical first.
void PolarToPoint(const PolarPoint& polar, FloatPoint& point) noexcept;
void AngleRadiusToPoint(float angle, float radius, FloatPoint& point) noexcept;

// The framework's host adapter: no document, frame 0 of 1, no fields, no
// layers. The effects ask the framework's services directly; this adapter
// answers engine code written against the adapter interface.
class PlugInHostAdapter final : public HostAdapter {
 public:
  PlugInHostAdapter() noexcept = default;
  ~PlugInHostAdapter() override = default;

  void GetLayerImage(int16_t layerIndex, ImageBuffer& image) override;
  ImageBuffer* GetOutputImage(ImageBuffer& image) override;
  MemHandle** DocumentHandleCell() override { return &documentCell_; }
  MemHandle* DocumentHandle() override { return documentCell_; }
  int32_t CurrentFrame() override { return 0; }
  int32_t DurationFrames() override { return 1; }
  bool RendersFields() override { return false; }
  bool FieldOrder() override { return false; }
  bool WantsOwnOutput() override { return false; }
  bool AdoptsHostOutput() override { return false; }
  bool Reserved11() override { return false; }
  bool Reserved12() override { return true; }
  bool CanCheckOutLayers() override { return true; }
  void GetEffectName(char* buffer) override;
  int16_t InputLayerCount() override { return 0; }
  void CheckOutLayer(int32_t frame, int16_t layerIndex, ImageBuffer& image) override;
  int32_t* Reserved34(int32_t* out) override;
  bool FlattenDocument(void* unused) override;

  // The image whose pixels GetOutputImage shares; nothing sets it in the
  // plug-ins.
  void SetImage(ImageBuffer* image) noexcept { image_ = image; }

 private:
  MemHandle* documentCell_ = nullptr;
  ImageBuffer* image_ = nullptr;
};

}  // namespace korvo
