// One plug-in instance as the host drives it: the in-data and out-data
// records, the parameter list the plug-in declares, the layer and output
// worlds, and every callback of the interface.
//
// The callbacks check what the plug-in hands them: effect references, worlds
// (only worlds this host made are touched, within their size), rectangles
// (clipped) and parameter definitions (types, popup items, name lengths).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/picture_file.h"
#include "platform/pf.h"

namespace korvo::host {

enum class ParamKind { kLayer, kSlider, kAngle, kCheckbox, kColor, kPoint, kPopup };
const char* ParamKindName(ParamKind kind);

// A value the user gave on the command line, in host units.
struct ParamValue {
  bool set = false;
  int32_t fixed = 0;    // slider, angle: 16.16
  int32_t integer = 0;  // checkbox 0/1, popup 1-based item
  PF_Pixel colour{255, 0, 0, 0};
  double x = 0, y = 0;  // point, in full-size layer pixels
};

struct ParamRecord {
  int32_t index = 0;
  ParamKind kind = ParamKind::kLayer;
  std::string name;
  PF_ParamDef def{};               // as declared; string pointers cleared
  std::string optionText;          // checkbox
  std::vector<std::string> items;  // popup, num_choices of them
  std::string popupNames;          // popup, as declared
  ParamValue value;
};

struct RenderSettings {
  int32_t quality = PF_Quality_HI;
  int32_t time = 0;
  int32_t timeStep = 1;
  uint32_t timeScale = 1;
  int32_t downsampleNum = 1;
  uint32_t downsampleDen = 1;
};

struct CallResult {
  PF_Err err = PF_Err_NONE;  // main's answer
  bool showsError = false;   // out flag 0x100 was set
  std::string message;       // out-data return_msg
  uint32_t outFlags = 0;
  uint32_t myVersion = 0;
  int32_t numParams = 0;
};

class HostSession {
 public:
  explicit HostSession(PF_EntryFunc entry);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The layer the effect is applied to (full size) and the render settings;
  // both before parameter set-up. The worlds are the layer downsampled.
  // The session takes the picture over: handed in with std::move, a layer
  // that is not downsampled becomes the input world without a copy.
  // A failure of bad input (a layer downsampled to nothing) or out of memory.
  std::optional<Failure> SetInput(HostImage input, const RenderSettings& settings);
  // The picture of layer parameter `index` (full size), taken over the same way.
  std::optional<Failure> SetLayer(int32_t index, HostImage image);

  // Runs one command with fresh out-data.
  CallResult Call(PF_Cmd command);

  std::vector<ParamRecord>& Params() { return params_; }
  const std::vector<ParamRecord>& Params() const { return params_; }
  // The first refused parameter definition of the last parameter set-up.
  const std::string& AddParamError() const { return addParamError_; }
  // Layers checked out and not checked in by the last call.
  int32_t OpenCheckouts() const { return openCheckouts_; }

  const HostImage& Output() const { return output_; }
  // The layer's size as the input picture had it, before downsampling.
  int32_t FullWidth() const { return fullWidth_; }
  int32_t FullHeight() const { return fullHeight_; }
  int32_t DownsampledWidth() const { return input_.width; }
  int32_t DownsampledHeight() const { return input_.height; }
  double ScaleX() const;
  double ScaleY() const;

  // Callbacks (public for the C trampolines).
  struct World;
  PF_Err Copy(PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* srcRect, PF_Rect* dstRect);
  PF_Err Fill(const PF_Pixel* colour, const PF_Rect* rect, PF_EffectWorld* world);
  PF_Err NewWorld(int32_t width, int32_t height, int32_t flags, PF_EffectWorld* world);
  PF_Err DisposeWorld(PF_EffectWorld* world);
  PF_Err CheckoutParam(PF_ParamIndex index, PF_ParamDef* param);
  PF_Err CheckinParam(PF_ParamDef* param);
  PF_Err AddParam(PF_ParamIndex index, const PF_ParamDef* def);

 private:
  PF_ParamDef CurrentDef(const ParamRecord& record) const;
  PF_LayerDef WorldOf(HostImage& image) const;
  HostImage* LayerImage(const ParamRecord& record);
  const World* Known(const PF_EffectWorld* world) const;
  void RegisterWorld(HostImage* image, bool owned);

  PF_EntryFunc entry_;
  PF_InData in_{};
  PF_UtilCallbacks utils_{};
  PF_Handle globalData_ = nullptr;
  RenderSettings settings_;
  int32_t fullWidth_ = 0, fullHeight_ = 0;
  HostImage input_;  // downsampled
  HostImage output_;
  std::vector<std::pair<int32_t, std::unique_ptr<HostImage>>> layers_;  // downsampled
  std::vector<std::unique_ptr<HostImage>> madeWorlds_;
  std::vector<World> worlds_;
  std::vector<ParamRecord> params_;
  bool addingParams_ = false;
  std::string addParamError_;
  int32_t openCheckouts_ = 0;
};

// Nearest-neighbour resize (the downsampled worlds of a layer).
HostImage ScaleNearest(const HostImage& source, int32_t width, int32_t height);
// width x num / den, truncated toward zero as the plug-ins compute it.
int32_t DownsampledSize(int32_t size, int32_t num, uint32_t den);

}  // namespace korvo::host
