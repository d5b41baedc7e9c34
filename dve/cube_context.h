// The Cube's command context: the DVE's program with 36 parameters (the
// DVE's without border, crop and edge blend, plus the cube's depth and
// displacement and six face layers), six face worlds instead of the one
// input world, and the scene's track drawn as a cube.
//
// Faces follow the cube's face table: 0 front, 1 back, 2 left, 3 top,
// 4 right, 5 bottom; face i shows host parameter 29 + i.
#pragma once

#include <cstdint>

#include "dve/command_context.h"
#include "dve/dve_entry.h"
#include "host_interface/host_param.h"

namespace korvo {

inline constexpr int32_t kCubeParamCount = 36;
inline constexpr int32_t kCubeFaceCount = 6;
inline constexpr uint32_t kCubeGlobalOutFlags = 0x41;
inline constexpr const char kCubeDisplayName[] = "Korvo FX Cube";

// Host indices of the Cube's parameters: its parameter list in order, each
// named after its parameter.
enum CubeParamIndex : int32_t {
  kCubeInputLayer = 0,
  kCubeDepth = 1,
  kCubePosition = 2,
  kCubeDistance = 3,
  kCubeLockScale = 4,
  kCubeXScale = 5,
  kCubeYScale = 6,
  kCubeTumble = 7,
  kCubeSpin = 8,
  kCubeRotate = 9,
  kCubePivot = 10,
  kCubeXYPivot = 11,
  kCubeZPivot = 12,
  kCubeOpacity = 13,
  // The run that SetShadowCameraLightParams makes, in its order.
  kCubeShadowDistance = 14,
  kCubeShadowIntensity = 15,
  kCubeShadowSoftness = 16,
  kCubeShadowAngle = 17,
  kCubeShadowColor = 18,
  kCubeCameraXY = 19,
  kCubeCameraZ = 20,
  kCubeLightXY = 21,
  kCubeLightZ = 22,
  kCubeAmbientLight = 23,
  kCubeDiffuseLight = 24,
  kCubeSpecularLight = 25,
  kCubeLightFalloff = 26,
  kCubeLightColor = 27,
  kCubeDisplacement = 28,
  // The six face layers, Front, Back, Left, Top, Right and Bottom.
  kCubeFirstFaceLayer = 29,
  kCubeWireframe = 35,
};

// The cube's distance starts at 1.0 rather than the descriptor's value.
class CubeDistanceParam : public FineSliderParam {
 public:
  using FineSliderParam::FineSliderParam;
  void EngineDefault(ParamValueSlot& slot, int16_t id) const override;
};

// Tumble and spin start turned so that three faces show.
class CubeTumbleParam : public AngleParam {
 public:
  using AngleParam::AngleParam;
  void EngineDefault(ParamValueSlot& slot, int16_t id) const override;
};

class CubeSpinParam : public AngleParam {
 public:
  using AngleParam::AngleParam;
  void EngineDefault(ParamValueSlot& slot, int16_t id) const override;
};

// The displacement is exported as it stands (no scale mode), not keyed
// while it is 0.
class CubeDisplacementParam : public SliderParam {
 public:
  using SliderParam::SliderParam;
  void ExportToSnapshot(ParamSnapshot& snapshot) const override;
};

// A face layer: a layer parameter the host adds, proposing the layer the
// effect is applied to.
class FaceLayerParam : public LayerParam {
 public:
  using LayerParam::LayerParam;
  int32_t AddToHost() override { return AddLayerDefinition(PF_LayerDefault_MYSELF); }
};

class CubeContext : public CommandContext {
 public:
  CubeContext(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
              PF_LayerDef* output, void* extra) noexcept;
  ~CubeContext() override;

  // During render, for faces 0..5: binds the face's layer (checked out of
  // the host on first use) to `image` as a view. Any other call leaves the
  // image untouched. A face whose checkout failed, or whose layer could not
  // be bound, is reported once (as the DVE reports its input) and answers
  // its error again without asking the host a second time.
  int32_t GetLayerImage(int16_t face, ImageBuffer& image) override;
  // During render, for faces 0..5: fed by the host, and kept only when its
  // layer has pixels (or when the host would not say).
  void RegisterFaceSource(FaceSource* source) override;
  bool WireframeChecked() override;
  bool LockBlendChecked() override { return false; }
  uint8_t RenderShapeKind() const override { return 1; }

  static int32_t FaceParamIndex(int32_t face) noexcept { return face + kCubeFirstFaceLayer; }

 private:
  void CreateCubeParams() noexcept;

  // The error of a face whose layer could not be bound in this call.
  int32_t faceError_[kCubeFaceCount] = {};
};

// The about and global set-up handlers of the Cube.
int32_t DoCubeAbout(PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
                    PF_LayerDef* output);
int32_t DoCubeGlobalSetup();
const DveEntryTraits& CubeTraits() noexcept;

// The Cube's `main` body.
PF_Err CubeMain(PF_Cmd command, PF_InData* inData, PF_OutData* outData, PF_ParamDef** params,
                PF_LayerDef* output, void* extra) noexcept;

}  // namespace korvo
