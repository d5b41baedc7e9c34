#include "dve/cube_context.h"

#include <new>

#include "dve/effect_context.h"
#include "dve/face_source.h"
#include "engine/image_buffer.h"
#include "host_interface/param_snapshot.h"

namespace korvo {
namespace {

constexpr DveEntryTraits kCubeTraits{kCubeDisplayName, kCubeGlobalOutFlags};

constexpr float kCubeDistanceDefault = 1.0f;
constexpr float kCubeTumbleDefault = 22.0f;
constexpr float kCubeSpinDefault = 26.0f;

using namespace context_param;

// The scale and pivot parameters are made by the DVE's helpers, and the
// shadow, camera and light parameters in the DVE's order.
static_assert(int32_t{kCubeLockScale} == kDveLockScale && int32_t{kCubeXScale} == kDveXScale &&
              int32_t{kCubeYScale} == kDveYScale && int32_t{kCubeRotate} == kDveRotate &&
              int32_t{kCubePivot} == kDvePivot && int32_t{kCubeXYPivot} == kDveXYPivot &&
              int32_t{kCubeZPivot} == kDveZPivot);
static_assert(kCubeLightColor - kCubeShadowDistance == kDveLightColor - kDveShadowDistance);

bool IsFace(int32_t face) noexcept { return face >= 0 && face < kCubeFaceCount; }

}  // namespace

// ---------------------------------------------------------------------------
// The Cube's parameter classes

void CubeDistanceParam::EngineDefault(ParamValueSlot& slot, int16_t) const {
  slot.SetFloat(kCubeDistanceDefault);
  slot.SetKind(kInterpNotKeyed);
}

void CubeTumbleParam::EngineDefault(ParamValueSlot& slot, int16_t) const {
  slot.SetFloat(kCubeTumbleDefault);
}

void CubeSpinParam::EngineDefault(ParamValueSlot& slot, int16_t) const {
  slot.SetFloat(kCubeSpinDefault);
}

void CubeDisplacementParam::ExportToSnapshot(ParamSnapshot& snapshot) const {
  if (idX_ == -1) return;
  snapshot.SetSlotKind(idX_, GetValue() == 0 ? kInterpNotKeyed : kInterpHold);
  snapshot.SetSlotFloat(idX_, LinkedValueFloat());
}

// ---------------------------------------------------------------------------
// Construction

CubeContext::CubeContext(PF_Cmd command, PF_InData* inData, PF_OutData* outData,
                         PF_ParamDef** params, PF_LayerDef* output, void* extra) noexcept
    : CommandContext(command, inData, outData, params, output, extra, kCubeParamCount,
                     kCubeFaceCount) {
  CreateCubeParams();
  if (command_ == PF_Cmd_RENDER) {
    // The faces wrap the host's layers directly.
    for (int32_t i = 0; i < inputWorldCount_; ++i) {
      KFXWorld& world = inputWorlds_[i];
      if (world.CopyMode() && !world.Made()) world.SetCopyMode(false);
    }
  }
  CheckParams();
}

// The face worlds are checked in and the objects deleted by the base.
CubeContext::~CubeContext() = default;

void CubeContext::CreateCubeParams() noexcept {
  auto* depth = new (std::nothrow)
      BlendSliderParam(kCubeDepth, kGroupObject, "Cube Depth", kIdCubeDepth, 100.0f, 1.0f, 100.0f);
  if (depth) {
    depth->SetScaleMode(SliderParam::kScaleDivisor);
    depth->SetDivisor(100);
  }

  SetParam(kCubeInputLayer, new (std::nothrow) LayerParam(kCubeInputLayer, kGroupObject, nullptr));
  SetParam(kCubeDepth, depth);
  SetParam(kCubePosition, new (std::nothrow) PointParam(kCubePosition, kGroupObject, "Position",
                                                        kIdPositionX, kIdPositionY, 1));
  SetParam(kCubeDistance, new (std::nothrow) CubeDistanceParam(kCubeDistance, kGroupObject,
                                                               "Distance", kIdDistance));
  SetScaleParams();
  SetParam(kCubeTumble, new (std::nothrow)
                            CubeTumbleParam(kCubeTumble, kGroupObject, "Tumble", kIdTumble, 0.0f));
  SetParam(kCubeSpin,
           new (std::nothrow) CubeSpinParam(kCubeSpin, kGroupObject, "Spin", kIdSpin, 0.0f));
  SetRotateAndPivotParams();
  SetParam(kCubeOpacity, NewSlider(kCubeOpacity, kGroupObject, "Opacity", kIdOpacity));
  SetShadowCameraLightParams(kCubeShadowDistance);
  SetParam(kCubeDisplacement,
           new (std::nothrow) CubeDisplacementParam(kCubeDisplacement, kGroupObject,
                                                    "Cube Displacement", kIdCubeDisplacement));
  static const char* const kFaceNames[kCubeFaceCount] = {"Front", "Back",  "Left",
                                                         "Top",   "Right", "Bottom"};
  for (int32_t face = 0; face < kCubeFaceCount; ++face) {
    const int32_t index = FaceParamIndex(face);
    SetParam(index, new (std::nothrow) FaceLayerParam(index, kGroupObject, kFaceNames[face]));
  }
  SetParam(kCubeWireframe, new (std::nothrow) CheckboxParam(kCubeWireframe, kGroupView, "Wireframe",
                                                            "Display as wireframe", false));
}

// ---------------------------------------------------------------------------
// The operations the Cube replaces

int32_t CubeContext::GetLayerImage(int16_t face, ImageBuffer& image) {
  if (command_ != PF_Cmd_RENDER || !IsFace(face)) return 0;
  KFXWorld& world = inputWorlds_[face];
  if (!world.Valid()) {
    // One try per call: a second request for a face that failed must not
    // check the layer out again (nor be refused as a double checkout).
    if (faceError_[face] != 0) return faceError_[face];
    const int32_t err = world.MakeKFXWorld(static_cast<int16_t>(FaceParamIndex(face)), 0);
    if (err != 0) {
      faceError_[face] = err;
      // A layer the host gave that could not be bound, or a checkout that
      // failed, is said so as the DVE says its input's failure: a face
      // that the host left without a layer checks out fine and is simply
      // not drawn.
      if (world.CheckedOut()) {
        ReportUnboundWorld(&world.Definition().u.ld, err);
      } else {
        ReportLayerFailure(err);
      }
      return err;
    }
  }
  return BindLayerView(world.Image(), image);
}

void CubeContext::RegisterFaceSource(FaceSource* source) {
  if (command_ != PF_Cmd_RENDER || !source) return;
  const int32_t face = source->FaceIndex();
  if (!IsFace(face)) return;
  CommandContext::RegisterFaceSource(source);
  PF_InData* in = inData_;
  if (!in || !in->inter.checkout_param) {
    source->SetKeep(1);
    return;
  }
  PF_ParamDef layer{};
  const PF_Err err = in->inter.checkout_param(in->effect_ref, FaceParamIndex(face), in->what_time,
                                              in->time_step, in->time_scale, &layer);
  if (err != 0) {
    // The host would not say: draw the face, as if it had a layer.
    source->SetKeep(1);
    return;
  }
  source->SetKeep(layer.u.ld.data != nullptr ? 1 : 0);
  if (in->inter.checkin_param) in->inter.checkin_param(in->effect_ref, &layer);
}

bool CubeContext::WireframeChecked() { return Checked(kCubeWireframe); }

// ---------------------------------------------------------------------------
// Handlers and entry

const DveEntryTraits& CubeTraits() noexcept { return kCubeTraits; }

int32_t DoCubeAbout(PF_InData* inData, PF_OutData* outData, PF_ParamDef**, PF_LayerDef*) {
  return DoAboutFor(inData, outData, kCubeDisplayName);
}

int32_t DoCubeGlobalSetup() { return DoGlobalSetupWith(kCubeTraits); }

PF_Err CubeMain(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
                PF_LayerDef* output, void* extra) noexcept {
  return DveEntry(&RunDveCommand<CubeContext>, kCubeTraits, command, inData, outData, params,
                  output, extra);
}

}  // namespace korvo
