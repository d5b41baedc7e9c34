// The command context: one call of the DVE's `main` wrapped as an object.
// It binds the host's output world and the input layer as layer worlds, owns
// the host parameter objects that make up the effect's parameter list, and
// answers the engine everything that depends on the host call: layer images,
// progress, sizes, checkbox states, parameter set-up, the export of the
// host's values into engine parameter snapshots and the render command.
//
// The Cube's context (cube_context.h) is the same class with another
// parameter set and six face worlds; it replaces a few of the operations.
// The operations are declared in the order of their slots (0 to 28).
#pragma once

#include <cstdint>

#include "engine/param_ids.h"
#include "host_interface/kfx_world.h"
#include "platform/pf.h"

namespace korvo {

class FaceSource;
class HostParam;
class ImageBuffer;
class ParamSnapshot;

// The DVE's host parameters, the input layer included.
inline constexpr int32_t kDveParamCount = 40;
// The most parameter objects and input worlds any context holds.
inline constexpr int32_t kMaxContextParams = 40;
inline constexpr int32_t kMaxInputWorlds = 6;
// Status of a context whose parameter slot is empty or holds another index.
inline constexpr int32_t kStatusParamMismatch = 513;

// Host indices of the DVE's parameters: its parameter list in order, each
// named after its parameter.
enum DveParamIndex : int32_t {
  kDveInputLayer = 0,
  kDvePosition = 1,
  kDveDistance = 2,
  kDveOpacity = 3,
  kDveLockScale = 4,
  kDveXScale = 5,
  kDveYScale = 6,
  kDveTumble = 7,
  kDveSpin = 8,
  kDveRotate = 9,
  kDvePivot = 10,
  kDveXYPivot = 11,
  kDveZPivot = 12,
  kDveBorderWidth = 13,
  kDveBorderOpacity = 14,
  kDveBorderSoftness = 15,
  kDveBorderColor = 16,
  // The run that SetShadowCameraLightParams makes, in its order.
  kDveShadowDistance = 17,
  kDveShadowIntensity = 18,
  kDveShadowSoftness = 19,
  kDveShadowAngle = 20,
  kDveShadowColor = 21,
  kDveCameraXY = 22,
  kDveCameraZ = 23,
  kDveLightXY = 24,
  kDveLightZ = 25,
  kDveAmbientLight = 26,
  kDveDiffuseLight = 27,
  kDveSpecularLight = 28,
  kDveLightFalloff = 29,
  kDveLightColor = 30,
  kDveSymmetricalCrop = 31,
  kDveCropTopLeft = 32,
  kDveCropBottomRight = 33,
  kDveLockBlend = 34,
  kDveBlendLeft = 35,
  kDveBlendTop = 36,
  kDveBlendRight = 37,
  kDveBlendBottom = 38,
  kDveWireframe = 39,
};

// Engine ids and parameter groups of the DVE's and the Cube's parameters.
namespace context_param {
using namespace param_id;

enum : int32_t { kGroupView = 0, kGroupObject = 1, kGroupCamera = 2 };
}  // namespace context_param

class CommandContext {
 public:
  // Binds the call: stores the arguments, fixes the layer size (downsampled
  // for sequence set-up and re-set-up, frame set-up and render), and at
  // render clears the output world to transparent black and attaches it;
  // then creates the 40 parameter objects and checks them. Status() tells
  // whether the context is usable.
  CommandContext(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
                 PF_LayerDef* output, void* extra) noexcept;
  // Deletes the parameter objects, then gives the input worlds and the
  // output world back to the host.
  virtual ~CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  // 0: during render, binds layer `index` (0, the input layer) to `image`
  // as a view of its pixels; any other call leaves the image untouched. A
  // layer with pixels that cannot be bound is reported (ReportUnboundWorld)
  // and its error answered; a view that cannot be made reports the memory
  // error and answers 512.
  virtual int32_t GetLayerImage(int16_t index, ImageBuffer& image);
  // 1: during render, marks the face source as fed by the host.
  virtual void RegisterFaceSource(FaceSource* source);
  // 2: the host's progress callback; non-zero means stop.
  virtual int32_t Progress(int32_t current, int32_t total);
  // 3
  virtual void UnregisterFaceSource(FaceSource* source);
  // 4: makes `image` a view of the output world and answers it; null when
  // the view could not be made (no memory): the caller reports it.
  virtual ImageBuffer* GetOutputImage(ImageBuffer& image);
  // 5 to 9
  virtual int32_t CurrentFrame();
  virtual int32_t DurationFrames();
  virtual bool RendersFields();
  virtual bool IsRender();
  virtual void CheckOutLayer(int32_t frame, int16_t layerIndex, ImageBuffer& image);
  // 10 to 13: the layer size of this call.
  virtual float WidthAsFloat();
  virtual float HeightAsFloat();
  virtual int16_t Width();
  virtual int16_t Height();
  // 14 to 19
  virtual bool LockScaleChecked();
  virtual bool WireframeChecked();
  virtual bool LockBlendChecked();
  virtual bool UseMultiprocessing();
  virtual bool LockToCenterChecked();
  virtual bool FaceMatteOpaque();
  // 20 to 27: typed readers of the host's definition at `index` (checked
  // against the parameter list; an index outside it reads nothing and
  // answers zero).
  virtual uint8_t ReadCheckbox(uint8_t* out, int16_t index);
  virtual int32_t* ReadPointFixed(int32_t out[2], int32_t scratch[2], int16_t index);
  virtual int16_t* ReadPointShort(int16_t out[2], int16_t scratch[2], int16_t index);
  virtual void ReadPointRelative(float* outX, float* outY, int16_t index);
  virtual void ReadLong(int32_t* out, int16_t index);
  virtual float ReadFixedAsFloat(float* out, int16_t index);
  virtual void ReadLongTwice(int32_t* out, int32_t* out2, int16_t index);
  virtual float ReadSliderMax(int16_t index);
  // 28
  virtual int32_t HandleEvent();

  // Adds the parameters to the host in order, stopping at the first
  // failure (which is reported); num_params is the number added. The last
  // add_param result.
  virtual int32_t ParamsSetup();
  // The snapshot at time 0 with the descriptor defaults, then every
  // parameter's export in index order.
  virtual void ExportParams(ParamSnapshot& snapshot);
  // The render command's work through the scene: the current effect
  // context's error word.
  int16_t Render();
  // The shape the render road gives the current track: 0 Flat 3D (the DVE),
  // 1 Cube.
  virtual uint8_t RenderShapeKind() const { return 0; }

  int32_t Status() const noexcept { return status_; }
  PF_Cmd Command() const noexcept { return command_; }
  PF_InData* InData() const noexcept { return inData_; }
  PF_OutData* OutData() const noexcept { return outData_; }
  PF_ParamDef** Params() const noexcept { return hostParams_; }
  PF_LayerDef* Output() const noexcept { return output_; }
  void* Extra() const noexcept { return extra_; }
  int32_t LayerWidth() const noexcept { return width_; }
  int32_t LayerHeight() const noexcept { return height_; }
  int32_t ParamCount() const noexcept { return paramCount_; }
  // Parameter object i, or null outside 0..ParamCount()-1.
  HostParam* Param(int32_t index) const noexcept;
  KFXWorld& OutputWorld() noexcept { return outputWorld_; }
  KFXWorld& InputWorld(int32_t i) noexcept { return inputWorlds_[i]; }
  int32_t InputWorldCount() const noexcept { return inputWorldCount_; }
  // Whether the status came from binding the output world: what went wrong
  // is then reported with ReportUnboundWorld instead of the host error.
  bool OutputUnbound() const noexcept { return outputUnbound_ != 0; }

  // Tells the user why a host world that failed to bind with `err` could
  // not be shown: the message of a refused shape; the memory error when the
  // image or the host's copy world could not be made (512, or the host's
  // out-of-memory code); the host error for any other code the host
  // answered. Nothing for a world without pixels to show (no data, no rows
  // or no columns), which simply draws nothing.
  static void ReportUnboundWorld(const PF_LayerDef* world, int32_t err);
  // Tells the user that a layer failed with `err` for want of memory (512,
  // or the host's out-of-memory code) or, for any other code, by the host's
  // fault.
  static void ReportLayerFailure(int32_t err);

 protected:
  // Steps shared with the Cube: stores the arguments, fixes the size, builds
  // `inputWorlds` empty input worlds (copy mode) and at render fills and
  // binds the output. The owner then creates its parameters and calls
  // CheckParams.
  CommandContext(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
                 PF_LayerDef* output, void* extra, int32_t paramCount,
                 int32_t inputWorlds) noexcept;
  // Stores a parameter object (switched to the DVE's rules) in its slot; a
  // null object (no memory) leaves the slot empty.
  void SetParam(int32_t index, HostParam* param) noexcept;
  // The parameters the Cube shares with the DVE at the same host indices:
  // Lock Scale, X Scale and Y Scale (4 to 6), and Rotate, Pivot, X Y Pivot
  // and Z Pivot (9 to 12).
  void SetScaleParams() noexcept;
  void SetRotateAndPivotParams() noexcept;
  // The fourteen parameters both hold in one run from host index `first`:
  // the shadow's distance, intensity, softness, angle and colour, the
  // camera's X Y and Z, the light's X Y and Z, ambient, diffuse and specular
  // light, light falloff and light colour.
  void SetShadowCameraLightParams(int32_t first) noexcept;
  static HostParam* NewSlider(int32_t index, int32_t group, const char* name, int16_t id) noexcept;
  static HostParam* NewFineSlider(int32_t index, int32_t group, const char* name,
                                  int16_t id) noexcept;
  // 513 when a slot is empty or holds another index; stores the status.
  void CheckParams() noexcept;
  // The host's definition at `index` when the index lies inside the
  // parameter list and the host's array; else null.
  PF_ParamDef* HostDefinition(int16_t index) const noexcept;
  // Whether the object at `index` is a checkbox that is on.
  bool Checked(int32_t index) const;
  // Makes `view` a non-owning view of `source`'s pixels (empty when the
  // source has none); false when the view's pixel map could not be
  // allocated (the view is then empty).
  static bool MakeView(const ImageBuffer& source, ImageBuffer& view) noexcept;
  // MakeView for a layer image: 0, or 512 with the memory error reported.
  static int32_t BindLayerView(const ImageBuffer& source, ImageBuffer& view);

  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t status_ = 0;
  int32_t pendingStatus_ = 0;
  HostParam* params_[kMaxContextParams] = {};
  int32_t paramCount_ = 0;
  PF_Cmd command_ = 0;
  PF_InData* inData_ = nullptr;
  PF_OutData* outData_ = nullptr;
  PF_ParamDef** hostParams_ = nullptr;
  PF_LayerDef* output_ = nullptr;
  void* extra_ = nullptr;
  uint8_t outputUnbound_ = 0;
  // The input layer could not be bound in this call (reported once).
  int32_t inputError_ = 0;
  KFXWorld outputWorld_{false};
  // Destroyed before the output world.
  KFXWorld inputWorlds_[kMaxInputWorlds];
  int32_t inputWorldCount_ = 0;

 private:
  void CreateDveParams() noexcept;
};

}  // namespace korvo
