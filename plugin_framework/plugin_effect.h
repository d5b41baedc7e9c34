// The small plug-in framework: the effect base class that each of the
// single-effect plug-ins derives from, the command dispatch, and the shared
// body of `main`.
//
// Each call of `main` stores the host arguments, builds one object of the
// library's effect class on the stack, lets it handle the command and
// destroys it before returning 0. Five commands have handlers (about, global
// set-up and set-down, parameter set-up, render); the others do nothing.
//
// Binding a library's effect class: the plug-in defines
//
//   int32_t korvo::RunCommand() { return korvo::RunEffectCommand<SphereEffect>(); }
//
// and links the target korvo_framework_entry, which holds the one shared
// definition of `main`. Tests call PlugIn::Entry with their own RunCommand
// instead, so that no second `main` reaches a test program.
#pragma once

#include <cstdint>

#include "plugin_framework/plugin_errors.h"
#include "plugin_framework/plugin_globals.h"
#include "platform/pf.h"

namespace korvo {

class HostParam;
class ImageBuffer;

// The version word every plug-in reports: 3.0, fix level 0, release, build 0.
inline constexpr uint32_t kPlugInVersion = PF_Version(3, 0, 0, PF_Stage_RELEASE, 0);
inline constexpr int32_t kPlugInMajorVersion = 3;
inline constexpr int32_t kPlugInMinorVersion = 0;
// The about text buffer handed to PlugInEffect::About.
inline constexpr int32_t kAboutTextBytes = 256;

class PlugInEffect {
 public:
  PlugInEffect() noexcept;
  // Deletes every parameter object of the table, then the table.
  virtual ~PlugInEffect();
  PlugInEffect(const PlugInEffect&) = delete;
  PlugInEffect& operator=(const PlugInEffect&) = delete;

  // 1 draft, 2 best (PlugIn::QualityLevel).
  virtual int16_t QualityLevel();
  // Writes the about text into `text` (kAboutTextBytes bytes); 0 on success.
  virtual int32_t About(char* text) = 0;
  virtual uint32_t Version() = 0;
  virtual int32_t OutFlags() = 0;
  // The number of host parameters, the input layer included.
  virtual int16_t NumParams() = 0;
  // Creates every parameter object and stores it with SetParam.
  virtual void ParamsSetup() = 0;
  // Renders the effect; the base copies the input layer to the output world
  // with the host's copy utility. 0 on success.
  virtual int32_t Render(ImageBuffer& input, ImageBuffer& output);

  // Runs the handler of the stored command; its result is not passed on.
  void DispatchCommand();

  // Makes the parameter table when there is none: NumParams entries, all
  // null, then ParamsSetup. 515 when the table could not be made, else 0.
  int32_t EnsureParams();
  // Entry `index` (making the table first when needed), or null when there
  // is no table or the index is outside 0..NumParams-1.
  HostParam* GetParam(int16_t index);
  // Stores `param` in entry `index`, deleting an object stored there before.
  // The table takes the object: when there is no table or the index is out of
  // range it is deleted and 1 is answered; otherwise 0.
  int32_t SetParam(int16_t index, HostParam* param);
  // Writes `text` verbatim (bounded) into the host's return message, sets the
  // display-error-message flag and keeps `code` as the reported code.
  void ReportMessage(const char* text, int16_t code);

  // The layer size of this call: downsampled for sequence set-up and
  // re-set-up, frame set-up and render; the in-data's size otherwise.
  int32_t Width() const noexcept { return width_; }
  int32_t Height() const noexcept { return height_; }
  int32_t ReportedCode() const noexcept { return reportedCode_; }
  int16_t ParamCount() const noexcept { return paramCount_; }
  bool HasParamTable() const noexcept { return params_ != nullptr; }

  // The command handlers.
  int32_t DoAbout();
  int32_t DoGlobalSetup();
  int32_t DoGlobalSetdown();
  int32_t DoParamsSetup();
  int32_t DoRender();

 protected:
  // The about text every effect shows: "<name>, v3.0\r", formatted with the
  // host's print utility. 0 on success.
  static int32_t WriteAboutText(char* text, const char* displayName);

 private:
  // True when the table exists and every entry holds an object.
  bool ParamTableComplete() const noexcept;

  int32_t width_ = 0;
  int32_t height_ = 0;
  HostParam** params_ = nullptr;
  int32_t reportedCode_ = 0;
  int16_t paramCount_ = 0;
};

// What the single-effect plug-ins answer alike: the about text with their
// display name, the common version word, their out flags, and the parameter
// count that the effect class declares as its kParamCount (input layer
// included). An effect derives as
//
//   class SphereEffect : public StandardEffect<SphereEffect, kSphereDisplayName>
//
// and supplies its own ParamsSetup and Render.
template <class Effect, const char* kDisplayName, int32_t kOutFlags = PF_OutFlag_NON_PARAM_VARY>
class StandardEffect : public PlugInEffect {
 public:
  int32_t About(char* text) override { return WriteAboutText(text, kDisplayName); }
  uint32_t Version() override { return kPlugInVersion; }
  int32_t OutFlags() override { return kOutFlags; }
  int16_t NumParams() override { return Effect::kParamCount; }
};

// Defined once in each plug-in library: builds that library's effect.
int32_t RunCommand();

// One object of `Effect` for the current call: built, dispatched, destroyed.
template <class Effect>
int32_t RunEffectCommand() {
  Effect effect;
  effect.DispatchCommand();
  return 0;
}

namespace PlugIn {

// The body of `main`: binds the framework's host services, stores the
// arguments, runs `runCommand` and returns 0 on every path; no exception
// leaves it. A call without in-data or out-data does nothing.
PF_Err Entry(int32_t (*runCommand)(), PF_Cmd command, PF_InData* inData, PF_OutData* outData,
             PF_ParamDef** params, PF_LayerDef* output, void* extra) noexcept;

}  // namespace PlugIn
}  // namespace korvo
