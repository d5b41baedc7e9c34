// What the face sources read of the current effect context, in one place:
// the track snapshot, the output and matte images, the frame, the settings,
// the host adapter and the error reports. Every answer has a sound value
// when there is no current context (a record read on its own, a test).
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/param_ids.h"
#include "engine/pixel.h"

namespace korvo {

class HostAdapter;
class ParamSnapshot;

namespace face_env {

// The face sources read the track snapshot by the engine ids.
using namespace param_id;

// The track snapshot (the current context's first), or null.
const ParamSnapshot* TrackSnapshot() noexcept;
// A value of the track snapshot; 0 without one.
float Param(int16_t id) noexcept;
// A colour of the track snapshot; opaque black without one.
Pixel ParamColour(int16_t id) noexcept;
// The output image (null without a context) and its width and height (0).
ImageBuffer* Output() noexcept;
int32_t OutputWidth() noexcept;
int32_t OutputHeight() noexcept;
ShortRect OutputBounds() noexcept;
// The matte image of the context, or null.
ImageBuffer* Matte() noexcept;
// The adapter of the current context, or null.
HostAdapter* Adapter() noexcept;
bool RendersFields() noexcept;
bool FieldOrder() noexcept;
bool WantsOwnOutput() noexcept;
// The base adapter's 2 without a context.
int16_t InputLayerCount() noexcept;
int32_t Frame() noexcept;
// 0 wireframe, 1 draft, 2 best (best without a context).
int16_t CurrentMode() noexcept;
float CompWidth() noexcept;
float CompHeight() noexcept;
float CompFrameRate() noexcept;
// The settings' layer-fetch mode.
int32_t FetchMode() noexcept;
// Flag byte i (0..2) of the current track's keyframe list (1, 0, 1 for a
// new list, and without a track).
uint8_t TrackKeyFlag(int32_t i) noexcept;
// The border width in output pixels: kIdBorderWidth x output width /
// composition width.
double BorderWidthPixels() noexcept;
// Adds the shadow offset to the points.
void OffsetPointsByShadow(FloatPoint* points, int32_t count) noexcept;
void ReportError(int16_t id) noexcept;
void ReportMemoryError() noexcept;
void ReportFileError(int16_t code, const uint8_t* fileName) noexcept;

}  // namespace face_env
}  // namespace korvo
