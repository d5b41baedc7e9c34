// A recording fake of the effect host for unit tests: it owns the in-data and
// out-data records, the parameter array and the worlds, implements every
// host callback of platform/pf.h as a plain C function, records each call
// with its arguments, and answers as a test scripts it (a failing add_param
// at call k, a progress poll that answers stop from poll k, failing fill,
// copy, new-world or checkout).
//
// The callbacks carry no user pointer (sprintf and strcpy do not even get
// the effect reference), so one FakeHost is "current" at a time: the most
// recently constructed one that is still alive.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/pf.h"

namespace korvo::testing {

enum class HostCall : uint8_t {
  kCheckoutParam,
  kCheckinParam,
  kAddParam,
  kProgress,
  kCopy,
  kFill,
  kNewWorld,
  kDisposeWorld,
  kSprintf,
  kStrcpy,
};

// add_param: the definition as the plug-in handed it over, plus copies of the
// strings its pointers refer to (they may live in a module that is unloaded
// before the test compares them).
struct AddParamRecord {
  PF_ProgPtr effectRef = nullptr;
  PF_ParamIndex index = 0;
  PF_ParamDef def{};
  std::string name;        // def.name up to its terminating zero (at most 32 bytes read)
  std::string popupNames;  // popups: the item string
  std::string optionText;  // checkboxes: the option text
};

struct FillRecord {
  PF_ProgPtr effectRef = nullptr;
  bool hasColor = false;
  PF_Pixel color{};
  bool hasRect = false;
  PF_Rect rect{};
  PF_EffectWorld* world = nullptr;
  PF_Err answer = 0;
};

struct CopyRecord {
  PF_ProgPtr effectRef = nullptr;
  PF_EffectWorld* src = nullptr;
  PF_EffectWorld* dst = nullptr;
  bool hasSrcRect = false;
  bool hasDstRect = false;
  PF_Err answer = 0;
};

struct ProgressRecord {
  PF_ProgPtr effectRef = nullptr;
  int32_t count = 0;
  int32_t total = 0;
  PF_Err answer = 0;
};

struct CheckoutRecord {
  PF_ProgPtr effectRef = nullptr;
  PF_ParamIndex index = 0;
  int32_t whatTime = 0;
  int32_t timeStep = 0;
  uint32_t timeScale = 0;
  PF_ParamDef* param = nullptr;
  PF_Err answer = 0;
};

struct CheckinRecord {
  PF_ProgPtr effectRef = nullptr;
  PF_ParamDef* param = nullptr;
};

struct NewWorldRecord {
  PF_ProgPtr effectRef = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  int32_t flags = 0;
  PF_EffectWorld* world = nullptr;
  PF_Err answer = 0;
};

struct DisposeWorldRecord {
  PF_ProgPtr effectRef = nullptr;
  PF_EffectWorld* world = nullptr;
};

struct SprintfRecord {
  char* buffer = nullptr;
  std::string format;
  std::string output;
};

struct StrcpyRecord {
  char* dest = nullptr;
  std::string src;
};

class FakeHost {
 public:
  // Input layer and output world of width x height pixels (row bytes
  // width x 4 plus `rowPadding` bytes). The input starts opaque grey
  // (255, 128, 128, 128), the output a marker colour (255, 1, 2, 3).
  explicit FakeHost(int32_t width = 8, int32_t height = 6);
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The host that the callbacks currently answer for, or null.
  static FakeHost* Current() noexcept;

  // Records handed to the plug-in. Tests may change any field.
  PF_InData in{};
  PF_OutData out{};
  PF_UtilCallbacks utils{};

  // Re-makes the input layer and the output world (pixels included).
  void SetLayerSize(int32_t width, int32_t height, int32_t rowPadding = 0);
  PF_ParamDef& InputParam() { return params_[0]; }
  PF_LayerDef& Output() { return output_; }
  PF_Pixel& InputPixel(int32_t x, int32_t y);
  PF_Pixel& OutputPixel(int32_t x, int32_t y);
  void FillInput(PF_Pixel value);
  void FillOutput(PF_Pixel value);

  // Parameter array: entry 0 is the input layer. Entries 1.. are what the
  // test puts there, or the definitions the plug-in added (UseAddedParams),
  // with their values at the defaults, as a real host does after set-up.
  std::vector<PF_ParamDef>& Params() { return params_; }
  void UseAddedParams();
  // Appends an entry (returns its index).
  int32_t AddParam(const PF_ParamDef& def);
  // Answers null for entry `index` in the pointer array handed to `main`.
  void SetNullParam(int32_t index) { nullParam_ = index; }

  // A layer that checkout_param answers for parameter `index` (a layer
  // parameter whose world the host renders for the plug-in).
  void SetCheckoutLayer(int32_t index, int32_t width, int32_t height, PF_Pixel value);

  // Calls the entry point with this host's records; in.num_params is set to
  // the array's size first.
  PF_Err Call(PF_EntryFunc entry, PF_Cmd command, void* extra = nullptr);

  // Scripts (all answers are recorded too).
  int64_t failAddParamAt = -1;  // add_param call k (0-based) answers addParamError
  PF_Err addParamError = PF_Err_OUT_OF_MEMORY;
  int64_t stopProgressAt = -1;  // progress poll k (0-based) and later answer progressStop
  PF_Err progressStop = PF_Interrupt_CANCEL;
  PF_Err fillResult = PF_Err_NONE;
  PF_Err copyResult = PF_Err_NONE;
  PF_Err newWorldResult = PF_Err_NONE;
  PF_Err checkoutResult = PF_Err_NONE;
  // Answers for the checkouts of single parameters (in place of
  // checkoutResult for them).
  std::map<PF_ParamIndex, PF_Err> checkoutAnswers;

  // Records, in call order per kind, and the order of all calls.
  std::vector<HostCall> calls;
  std::vector<AddParamRecord> addParams;
  std::vector<FillRecord> fills;
  std::vector<CopyRecord> copies;
  std::vector<ProgressRecord> progress;
  std::vector<CheckoutRecord> checkouts;
  std::vector<CheckinRecord> checkins;
  std::vector<NewWorldRecord> newWorlds;
  std::vector<DisposeWorldRecord> disposedWorlds;
  std::vector<SprintfRecord> sprintfs;
  std::vector<StrcpyRecord> strcpys;
  int64_t Count(HostCall kind) const;
  void ClearRecords();
  // Worlds made by new_world and not yet disposed.
  int32_t LiveWorlds() const { return liveWorlds_; }

  // The effect reference this host hands out.
  PF_ProgPtr EffectRef() const { return const_cast<FakeHost*>(this); }

  // Callback bodies (public for the C trampolines).
  PF_Err OnCheckout(PF_ProgPtr ref, PF_ParamIndex index, int32_t time, int32_t step, uint32_t scale,
                    PF_ParamDef* param);
  PF_Err OnCheckin(PF_ProgPtr ref, PF_ParamDef* param);
  PF_Err OnAddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def);
  PF_Err OnProgress(PF_ProgPtr ref, int32_t count, int32_t total);
  PF_Err OnCopy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* srcRect,
                PF_Rect* dstRect);
  PF_Err OnFill(PF_ProgPtr ref, const PF_Pixel* color, const PF_Rect* rect, PF_EffectWorld* world);
  PF_Err OnNewWorld(PF_ProgPtr ref, int32_t width, int32_t height, int32_t flags,
                    PF_EffectWorld* world);
  PF_Err OnDisposeWorld(PF_ProgPtr ref, PF_EffectWorld* world);
  void OnSprintf(char* buffer, const char* format, const std::string& output);
  void OnStrcpy(char* dest, const char* src);

 private:
  static void MakeWorld(std::vector<PF_Pixel>& store, PF_LayerDef& world, int32_t width,
                        int32_t height, int32_t rowPadding);

  std::vector<PF_Pixel> inputStore_;
  std::vector<PF_Pixel> outputStore_;
  PF_LayerDef output_{};
  std::vector<PF_ParamDef> params_;
  std::vector<PF_ParamDef*> pointers_;
  int32_t nullParam_ = -1;
  struct CheckoutLayer {
    int32_t index;
    std::vector<PF_Pixel> pixels;
    PF_LayerDef world;
  };
  std::deque<CheckoutLayer> checkoutLayers_;
  std::deque<std::vector<PF_Pixel>> madeWorlds_;
  int32_t liveWorlds_ = 0;
  FakeHost* previous_ = nullptr;
};

// A plug-in module loaded from the build's plug-in folder; unloaded when the
// object goes.
class PluginModule {
 public:
  PluginModule(const std::string& directory, const std::string& deliverable);
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  bool Loaded() const { return handle_ != nullptr && entry_ != nullptr; }
  const std::string& Error() const { return error_; }
  PF_EntryFunc Entry() const { return entry_; }
  // Looks up any other symbol (to check that nothing but `main` is exported).
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  PF_EntryFunc entry_ = nullptr;
  std::string error_;
};

#ifdef KORVO_PLUGIN_DIR
inline const char* DefaultPluginDir() { return KORVO_PLUGIN_DIR; }
#endif

// The text of a zero-terminated field of at most `capacity` bytes.
std::string BoundedText(const char* text, size_t capacity);

}  // namespace korvo::testing
