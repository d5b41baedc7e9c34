// Shared pieces of the DVE host tests: a fake host driving the DVE's `main`
// body, a recorder of the objects each call builds, and a small adapter whose
// frame, duration and answers a test chooses.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dve/build_trace.h"
#include "dve/command_context.h"
#include "dve/dve_entry.h"
#include "dve/dve_host_adapter.h"
#include "dve/effect_context.h"
#include "host_interface/mem_handle.h"
#include "host_interface/param_call.h"
#include "tests/support/fake_host.h"

namespace korvo::testing {

// Records the build events of the calls made while it lives.
class BuildRecorder {
 public:
  BuildRecorder() {
    events_ = &log_;
    previous_ = SetDveBuildObserver(&Note);
  }
  ~BuildRecorder() {
    SetDveBuildObserver(previous_);
    events_ = nullptr;
  }
  BuildRecorder(const BuildRecorder&) = delete;
  BuildRecorder& operator=(const BuildRecorder&) = delete;

  // "C+ A+ E+ E- A- C-" style.
  std::string Text() const {
    static const char* const kNames[] = {"C+", "A+", "E+", "E-", "A-", "C-"};
    std::string s;
    for (DveBuildEvent e : log_) {
      if (!s.empty()) s += ' ';
      s += kNames[static_cast<int>(e)];
    }
    return s;
  }
  void Clear() { log_.clear(); }

 private:
  static void Note(DveBuildEvent e) {
    if (events_) events_->push_back(e);
  }
  static inline std::vector<DveBuildEvent>* events_ = nullptr;
  std::vector<DveBuildEvent> log_;
  DveBuildObserver previous_ = nullptr;
};

// Parameter set-up run through `main`, the added definitions made the
// host's parameter array, the records and the out flags cleared.
inline void SetUpParamsOf(FakeHost& host, PF_EntryFunc main) {
  host.Call(main, PF_Cmd_PARAMS_SETUP);
  host.UseAddedParams();
  host.ClearRecords();
  host.out.out_flags = 0;
}

// A fake host set up for the DVE: parameter set-up run, the 40 definitions
// in the parameter array at their defaults, as a host holds them before a
// render.
inline void SetUpDveParams(FakeHost& host) {
  SetUpParamsOf(host, &DveMain);
  host.out.return_msg[0] = '\0';
}

// The call's records published as the entry publishes them, for tests that
// build the contexts directly.
inline ParamCall CallOf(FakeHost& host, std::vector<PF_ParamDef*>& pointers) {
  pointers.clear();
  for (PF_ParamDef& d : host.Params()) pointers.push_back(&d);
  host.in.num_params = static_cast<int32_t>(pointers.size());
  ParamCall call;
  call.inData = &host.in;
  call.outData = &host.out;
  call.params = pointers.data();
  call.numParams = host.in.num_params;
  call.downsampledWidth = Dve::Downsample(host.in.width, host.in.downsample_x);
  call.downsampledHeight = Dve::Downsample(host.in.height, host.in.downsample_y);
  call.compWidth = 640.0f;
  call.compHeight = 480.0f;
  return call;
}

// An adapter with chosen answers over a command context.
class ScriptedAdapter : public DveHostAdapter {
 public:
  explicit ScriptedAdapter(CommandContext& context) : DveHostAdapter(context) {}
  int32_t frame = 0;
  int32_t duration = 1;
  bool draft = false;
  bool suppliesQuality = true;
  bool ownOutput = false;
  bool knowsComp = false;
  int32_t compWidth = 0, compHeight = 0;
  float compRate = 0.0f;
  int32_t CurrentFrame() override { return frame; }
  bool KnowsCompSize() override { return knowsComp; }
  bool CompSize(int32_t& w, int32_t& h, float& rate) override {
    w = compWidth;
    h = compHeight;
    rate = compRate;
    return true;
  }
  int32_t DurationFrames() override { return duration; }
  bool IsDraftQuality() override { return draft; }
  bool SuppliesQuality() override { return suppliesQuality; }
  bool WantsOwnOutput() override { return ownOutput; }
};

// Frees a global block a test's global set-up left behind.
inline void FreeGlobalDataOf(FakeHost& host) {
  if (!host.out.global_data) return;
  DisposeHandle(reinterpret_cast<MemHandle*>(host.out.global_data));
  host.out.global_data = nullptr;
}

// The return message as text.
inline std::string Message(const FakeHost& host) {
  return BoundedText(host.out.return_msg, sizeof host.out.return_msg);
}

}  // namespace korvo::testing
