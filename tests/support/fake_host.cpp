/*
 * Implements the recording fake host declared in fake_host.h. A file-scope pointer names the
 * current host: the constructor makes itself current and keeps the previous one, and the plain C
 * trampolines installed in the util and interaction callbacks forward every call to that host.
 * Each On* method appends its kind to `calls` and a record to its own list, then answers from the
 * scripted result fields. Every world's pixels live in std::vector<PF_Pixel> stores owned by the
 * host and are addressed through PixelAt using rowbytes. PluginModule loads a plug-in shared
 * object with dlopen and looks up its `main`.
 */
#include "tests/support/fake_host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace korvo::testing {
namespace {

// Set by the FakeHost constructor and restored by its destructor; every trampoline and
// FakeHost::Current read it.
FakeHost* g_current = nullptr;

// The host's message buffers hold 255 characters and a terminating zero; the
// fake never writes more than that through its formatted print.
constexpr size_t kHostTextBytes = 256;

// The effect reference is ignored, so the current host answers whatever reference the plug-in
// passes.
FakeHost* HostFor(PF_ProgPtr) { return g_current; }

PF_Err CheckoutTrampoline(PF_ProgPtr ref, PF_ParamIndex index, int32_t time, int32_t step,
                          uint32_t scale, PF_ParamDef* param) {
  FakeHost* host = HostFor(ref);
  // With no live host, every trampoline answers PF_Err_BAD_CALLBACK_PARAM without recording
  // anything.
  return host ? host->OnCheckout(ref, index, time, step, scale, param) : PF_Err_BAD_CALLBACK_PARAM;
}
PF_Err CheckinTrampoline(PF_ProgPtr ref, PF_ParamDef* param) {
  FakeHost* host = HostFor(ref);
  return host ? host->OnCheckin(ref, param) : PF_Err_BAD_CALLBACK_PARAM;
}
PF_Err AddParamTrampoline(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def) {
  FakeHost* host = HostFor(ref);
  return host ? host->OnAddParam(ref, index, def) : PF_Err_BAD_CALLBACK_PARAM;
}
PF_Err ProgressTrampoline(PF_ProgPtr ref, int32_t count, int32_t total) {
  FakeHost* host = HostFor(ref);
  return host ? host->OnProgress(ref, count, total) : PF_Err_BAD_CALLBACK_PARAM;
}
PF_Err CopyTrampoline(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* srcRect,
                      PF_Rect* dstRect) {
  FakeHost* host = HostFor(ref);
  return host ? host->OnCopy(ref, src, dst, srcRect, dstRect) : PF_Err_BAD_CALLBACK_PARAM;
}
PF_Err FillTrampoline(PF_ProgPtr ref, const PF_Pixel* color, const PF_Rect* rect,
                      PF_EffectWorld* world) {
  FakeHost* host = HostFor(ref);
  return host ? host->OnFill(ref, color, rect, world) : PF_Err_BAD_CALLBACK_PARAM;
}
PF_Err NewWorldTrampoline(PF_ProgPtr ref, int32_t width, int32_t height, int32_t flags,
                          PF_EffectWorld* world) {
  FakeHost* host = HostFor(ref);
  return host ? host->OnNewWorld(ref, width, height, flags, world) : PF_Err_BAD_CALLBACK_PARAM;
}
PF_Err DisposeWorldTrampoline(PF_ProgPtr ref, PF_EffectWorld* world) {
  FakeHost* host = HostFor(ref);
  return host ? host->OnDisposeWorld(ref, world) : PF_Err_BAD_CALLBACK_PARAM;
}
// Formats into a 4096-byte scratch buffer first, then cuts the result to 255 characters. A
// 300-character result gives n = 255: the buffer gets 255 characters and a zero, the record holds
// the same 255, and 255 is returned. A null format is treated as empty.
int32_t SprintfTrampoline(char* buffer, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  va_end(args);
  size_t n = std::strlen(text);
  if (n > kHostTextBytes - 1) n = kHostTextBytes - 1;
  if (buffer) {
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
  }
  // The call is recorded even when `buffer` is null; then nothing is written but the length is
  // still returned.
  if (g_current) g_current->OnSprintf(buffer, format, std::string(text, n));
  return static_cast<int32_t>(n);
}
// The call is recorded before the copy. The copy itself is skipped when either pointer is null.
char* StrcpyTrampoline(char* dest, const char* src) {
  if (g_current) g_current->OnStrcpy(dest, src);
  if (dest && src) std::strcpy(dest, src);
  return dest;
}

// Starts from the whole world, so a null rect means the whole world, and then intersects. A world
// of 8 x 6 with rect {-2, 1, 20, 3} clips to {0, 1, 8, 3}. Returns false when nothing is left, and
// the fill then writes nothing.
bool ClipRect(const PF_LayerDef& world, const PF_Rect* rect, PF_Rect& clipped) {
  clipped = {0, 0, world.width, world.height};
  if (rect) {
    clipped.left = std::max(clipped.left, rect->left);
    clipped.top = std::max(clipped.top, rect->top);
    clipped.right = std::min(clipped.right, rect->right);
    clipped.bottom = std::min(clipped.bottom, rect->bottom);
  }
  return clipped.left < clipped.right && clipped.top < clipped.bottom;
}

// Rows are rowbytes apart, which may exceed width x 4 by the padding. y is widened to intptr_t
// before the multiply. Callers keep x and y inside the world.
PF_Pixel* PixelAt(const PF_LayerDef& world, int32_t x, int32_t y) {
  auto* base = reinterpret_cast<uint8_t*>(world.data);
  return reinterpret_cast<PF_Pixel*>(base + static_cast<intptr_t>(y) * world.rowbytes) + x;
}

}  // namespace

// Reads at most `capacity` bytes and stops at the first zero, so an unterminated field yields
// exactly `capacity` characters. Null yields an empty string.
std::string BoundedText(const char* text, size_t capacity) {
  if (!text) return {};
  size_t n = 0;
  while (n < capacity && text[n] != '\0') ++n;
  return std::string(text, n);
}

FakeHost* FakeHost::Current() noexcept { return g_current; }

// Becomes current at once, keeping the earlier host so the destructor can put it back.
FakeHost::FakeHost(int32_t width, int32_t height) {
  previous_ = g_current;
  g_current = this;

  utils.copy = CopyTrampoline;
  utils.fill = FillTrampoline;
  utils.new_world = NewWorldTrampoline;
  utils.dispose_world = DisposeWorldTrampoline;
  utils.ansi_sprintf = SprintfTrampoline;
  utils.ansi_strcpy = StrcpyTrampoline;

  in.inter.checkout_param = CheckoutTrampoline;
  in.inter.checkin_param = CheckinTrampoline;
  in.inter.add_param = AddParamTrampoline;
  in.inter.progress = ProgressTrampoline;
  in.utils = &utils;
  // The effect reference is this host's own address.
  in.effect_ref = EffectRef();
  in.quality = PF_Quality_HI;
  in.version_major = 11;
  in.version_minor = 0;
  in.what_time = 0;
  in.time_step = 1;
  in.local_time_step = 1;
  in.total_time = 30;
  in.time_scale = 30;
  in.downsample_x = {1, 1};
  in.downsample_y = {1, 1};
  in.pixel_aspect_ratio = {1, 1};

  // Entry 0 must exist before SetLayerSize writes the input layer into it.
  params_.resize(1);
  SetLayerSize(width, height);
}

// Only a host that is still current restores its predecessor. A host destroyed while a newer one
// is current leaves the pointer alone.
FakeHost::~FakeHost() {
  if (g_current == this) g_current = previous_;
}

// The store is counted in pixels: rowBytes / 4 + 1 per row, times at least one row. For width 8
// and padding 3, rowBytes is 35, so each row takes 9 pixels (36 bytes). Six rows take 216 bytes,
// covering the 5 x 35 + 32 = 207 bytes addressed. The world points into `store`, so re-assigning
// that store replaces earlier data pointers.
void FakeHost::MakeWorld(std::vector<PF_Pixel>& store, PF_LayerDef& world, int32_t width,
                         int32_t height, int32_t rowPadding) {
  world = PF_LayerDef{};
  const int32_t rowBytes = width * 4 + rowPadding;
  store.assign(static_cast<size_t>(rowBytes / 4 + 1) * static_cast<size_t>(std::max(height, 1)),
               PF_Pixel{});
  world.data = store.data();
  world.rowbytes = rowBytes;
  world.width = width;
  world.height = height;
  world.extent_hint = {0, 0, width, height};
}

// Resets the whole input parameter, remakes both stores, keeps the in-data size and extent in
// step, and then repaints the starting colours.
void FakeHost::SetLayerSize(int32_t width, int32_t height, int32_t rowPadding) {
  PF_ParamDef& input = params_[0];
  input = PF_ParamDef{};
  input.param_type = PF_Param_LAYER;
  MakeWorld(inputStore_, input.u.ld, width, height, rowPadding);
  MakeWorld(outputStore_, output_, width, height, rowPadding);
  in.width = width;
  in.height = height;
  in.extent_hint = {0, 0, width, height};
  FillInput({255, 128, 128, 128});
  FillOutput({255, 1, 2, 3});
}

PF_Pixel& FakeHost::InputPixel(int32_t x, int32_t y) { return *PixelAt(params_[0].u.ld, x, y); }
PF_Pixel& FakeHost::OutputPixel(int32_t x, int32_t y) { return *PixelAt(output_, x, y); }

void FakeHost::FillInput(PF_Pixel value) {
  const PF_LayerDef& w = params_[0].u.ld;
  for (int32_t y = 0; y < w.height; ++y)
    for (int32_t x = 0; x < w.width; ++x) *PixelAt(w, x, y) = value;
}

void FakeHost::FillOutput(PF_Pixel value) {
  for (int32_t y = 0; y < output_.height; ++y)
    for (int32_t x = 0; x < output_.width; ++x) *PixelAt(output_, x, y) = value;
}

// Entry 0 is the input, so the first added entry gets index 1.
int32_t FakeHost::AddParam(const PF_ParamDef& def) {
  params_.push_back(def);
  return static_cast<int32_t>(params_.size()) - 1;
}

// Drops entries 1 onward and rebuilds them from every recorded add_param call in order, whatever
// each call answered. Indexes therefore follow the call order.
void FakeHost::UseAddedParams() {
  params_.resize(1);
  for (const AddParamRecord& record : addParams) {
    PF_ParamDef def = record.def;
    // A real host starts every new parameter at its default.
    switch (def.param_type) {
      case PF_Param_FIX_SLIDER:
      case PF_Param_SLIDER: def.u.fd.value = def.u.fd.default_value; break;
      case PF_Param_ANGLE: def.u.ad.value = def.u.ad.default_value; break;
      case PF_Param_CHECKBOX: def.u.bd.value = def.u.bd.default_value; break;
      case PF_Param_COLOR: def.u.cd.value = def.u.cd.default_value; break;
      // For example, x_default 50 with in.width 8 gives 50 x 8 / 100 = 4, and 33 gives 264 / 100 =
      // 2 after truncation. The int64_t product keeps large defaults from overflowing.
      case PF_Param_POINT:
        // Point defaults are percentages of the layer; values are pixels.
        def.u.td.x_value =
            static_cast<PF_Fixed>(static_cast<int64_t>(def.u.td.x_default) * in.width / 100);
        def.u.td.y_value =
            static_cast<PF_Fixed>(static_cast<int64_t>(def.u.td.y_default) * in.height / 100);
        break;
      case PF_Param_POPUP: def.u.pd.value = def.u.pd.default_value; break;
      // Any world pointer the plug-in stored is dropped; only the default choice survives.
      case PF_Param_LAYER: {
        // The default layer is a choice, not pixels: "none" and "myself"
        // both come back without a world here unless the test sets one.
        const int32_t choice = def.u.ld.default_layer;
        def.u.ld = PF_LayerDef{};
        def.u.ld.default_layer = choice;
        break;
      }
      default: break;
    }
    params_.push_back(def);
  }
}

// A deque keeps earlier layers' stores and worlds in place as more are added. With several layers
// for one index, the last one added wins at checkout.
void FakeHost::SetCheckoutLayer(int32_t index, int32_t width, int32_t height, PF_Pixel value) {
  CheckoutLayer& layer = checkoutLayers_.emplace_back();
  layer.index = index;
  MakeWorld(layer.pixels, layer.world, width, height, 0);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) *PixelAt(layer.world, x, y) = value;
}

// The pointer array is rebuilt on each call because params_ may have reallocated since the last
// one. The entry chosen by SetNullParam goes in as null.
PF_Err FakeHost::Call(PF_EntryFunc entry, PF_Cmd command, void* extra) {
  pointers_.clear();
  for (size_t i = 0; i < params_.size(); ++i)
    pointers_.push_back(static_cast<int32_t>(i) == nullParam_ ? nullptr : &params_[i]);
  in.num_params = static_cast<int32_t>(params_.size());
  return entry(command, &in, &out, pointers_.data(), &output_, extra);
}

// A linear count over the whole call log.
int64_t FakeHost::Count(HostCall kind) const {
  return std::count(calls.begin(), calls.end(), kind);
}

// Scripts, parameters, worlds and the live-world count are kept.
void FakeHost::ClearRecords() {
  calls.clear();
  addParams.clear();
  fills.clear();
  copies.clear();
  progress.clear();
  checkouts.clear();
  checkins.clear();
  newWorlds.clear();
  disposedWorlds.clear();
  sprintfs.clear();
  strcpys.clear();
}

// A per-index answer in checkoutAnswers overrides checkoutResult. Only a success answer checks the
// index and copies the entry; a scripted error leaves *param untouched. An out-of-range index or
// null param becomes PF_Err_INVALID_INDEX.
PF_Err FakeHost::OnCheckout(PF_ProgPtr ref, PF_ParamIndex index, int32_t time, int32_t step,
                            uint32_t scale, PF_ParamDef* param) {
  calls.push_back(HostCall::kCheckoutParam);
  const auto scripted = checkoutAnswers.find(index);
  CheckoutRecord record{ref,
                        index,
                        time,
                        step,
                        scale,
                        param,
                        scripted != checkoutAnswers.end() ? scripted->second : checkoutResult};
  if (record.answer == PF_Err_NONE) {
    if (!param || index < 0 || index >= static_cast<PF_ParamIndex>(params_.size())) {
      record.answer = PF_Err_INVALID_INDEX;
    } else {
      *param = params_[static_cast<size_t>(index)];
      for (const CheckoutLayer& layer : checkoutLayers_)
        if (layer.index == index) param->u.ld = layer.world;
    }
  }
  checkouts.push_back(record);
  return record.answer;
}

PF_Err FakeHost::OnCheckin(PF_ProgPtr ref, PF_ParamDef* param) {
  calls.push_back(HostCall::kCheckinParam);
  checkins.push_back({ref, param});
  return PF_Err_NONE;
}

PF_Err FakeHost::OnAddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def) {
  // Counted before this call is logged, so k is the 0-based number of this add_param call:
  // failAddParamAt 2 fails the third.
  const int64_t k = Count(HostCall::kAddParam);
  calls.push_back(HostCall::kAddParam);
  AddParamRecord record;
  record.effectRef = ref;
  record.index = index;
  if (def) {
    record.def = *def;
    record.name = BoundedText(def->name, sizeof def->name);
    if (def->param_type == PF_Param_POPUP) record.popupNames = BoundedText(def->u.pd.names, 4096);
    if (def->param_type == PF_Param_CHECKBOX)
      record.optionText = BoundedText(def->u.bd.option_text, 4096);
  }
  addParams.push_back(record);
  // A null definition is recorded with an empty def and fails regardless of the script.
  if (!def) return PF_Err_BAD_CALLBACK_PARAM;
  return k == failAddParamAt ? addParamError : PF_Err_NONE;
}

PF_Err FakeHost::OnProgress(PF_ProgPtr ref, int32_t count, int32_t total) {
  // With stopProgressAt 2, polls 0 and 1 answer none, and poll 2 and every later one answer
  // progressStop.
  const int64_t k = Count(HostCall::kProgress);
  calls.push_back(HostCall::kProgress);
  const PF_Err answer = (stopProgressAt >= 0 && k >= stopProgressAt) ? progressStop : PF_Err_NONE;
  progress.push_back({ref, count, total, answer});
  return answer;
}

PF_Err FakeHost::OnCopy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* srcRect,
                        PF_Rect* dstRect) {
  calls.push_back(HostCall::kCopy);
  // The rects are recorded only as present or absent and play no part in the copy.
  CopyRecord record{ref, src, dst, srcRect != nullptr, dstRect != nullptr, copyResult};
  if (record.answer == PF_Err_NONE && (!src || !dst)) record.answer = PF_Err_BAD_CALLBACK_PARAM;
  // Copies the overlapping width and height row by row, honouring each world's rowbytes. When
  // either data pointer is null, nothing is copied and the answer stays as it was.
  if (record.answer == PF_Err_NONE && src->data && dst->data) {
    // The overlapping top-left area; the fake never scales.
    const int32_t w = std::min(src->width, dst->width);
    const int32_t h = std::min(src->height, dst->height);
    for (int32_t y = 0; y < h; ++y)
      std::memmove(PixelAt(*dst, 0, y), PixelAt(*src, 0, y),
                   static_cast<size_t>(std::max(w, 0)) * 4);
  }
  copies.push_back(record);
  return record.answer;
}

PF_Err FakeHost::OnFill(PF_ProgPtr ref, const PF_Pixel* color, const PF_Rect* rect,
                        PF_EffectWorld* world) {
  calls.push_back(HostCall::kFill);
  FillRecord record;
  record.effectRef = ref;
  record.hasColor = color != nullptr;
  if (color) record.color = *color;
  record.hasRect = rect != nullptr;
  if (rect) record.rect = *rect;
  record.world = world;
  record.answer = fillResult;
  if (record.answer == PF_Err_NONE && !world) record.answer = PF_Err_BAD_CALLBACK_PARAM;
  if (record.answer == PF_Err_NONE && world->data) {
    // A null colour fills with the all-zero pixel.
    const PF_Pixel value = color ? *color : PF_Pixel{0, 0, 0, 0};
    PF_Rect area;
    if (ClipRect(*world, rect, area))
      for (int32_t y = area.top; y < area.bottom; ++y)
        for (int32_t x = area.left; x < area.right; ++x) *PixelAt(*world, x, y) = value;
  }
  fills.push_back(record);
  return record.answer;
}

PF_Err FakeHost::OnNewWorld(PF_ProgPtr ref, int32_t width, int32_t height, int32_t flags,
                            PF_EffectWorld* world) {
  calls.push_back(HostCall::kNewWorld);
  NewWorldRecord record{ref, width, height, flags, world, newWorldResult};
  // A scripted error takes precedence. Otherwise a null world, or a size that is not positive or
  // exceeds 16384, answers out of memory.
  if (record.answer == PF_Err_NONE &&
      (!world || width <= 0 || height <= 0 || width > 1 << 14 || height > 1 << 14))
    record.answer = PF_Err_OUT_OF_MEMORY;
  if (record.answer == PF_Err_NONE) {
    // A deque keeps every earlier store at its address, so worlds handed out before stay valid.
    std::vector<PF_Pixel>& store = madeWorlds_.emplace_back();
    MakeWorld(store, *world, width, height, 0);
    ++liveWorlds_;
  }
  newWorlds.push_back(record);
  return record.answer;
}

PF_Err FakeHost::OnDisposeWorld(PF_ProgPtr ref, PF_EffectWorld* world) {
  calls.push_back(HostCall::kDisposeWorld);
  disposedWorlds.push_back({ref, world});
  // The call is recorded before the null check.
  if (!world) return PF_Err_BAD_CALLBACK_PARAM;
  for (std::vector<PF_Pixel>& store : madeWorlds_) {
    if (!store.empty() && store.data() == world->data) {
      // Swapping with an empty vector releases the memory, so this store can never match again. A
      // second dispose of the same world, or a world not made by new_world, answers
      // PF_Err_BAD_CALLBACK_PARAM.
      std::vector<PF_Pixel>().swap(store);
      world->data = nullptr;
      --liveWorlds_;
      return PF_Err_NONE;
    }
  }
  return PF_Err_BAD_CALLBACK_PARAM;
}

void FakeHost::OnSprintf(char* buffer, const char* format, const std::string& output) {
  calls.push_back(HostCall::kSprintf);
  // A null format is stored as an empty string.
  sprintfs.push_back({buffer, format ? format : "", output});
}

void FakeHost::OnStrcpy(char* dest, const char* src) {
  calls.push_back(HostCall::kStrcpy);
  strcpys.push_back({dest, src ? src : ""});
}

PluginModule::PluginModule(const std::string& directory, const std::string& deliverable) {
  const std::string path = directory + "/" + deliverable + ".so";
  // RTLD_NOW resolves every symbol at load, so unresolved references fail here. RTLD_LOCAL keeps
  // the module's symbols out of the global namespace.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : ("cannot load " + path);
    return;
  }
  entry_ = reinterpret_cast<PF_EntryFunc>(dlsym(handle_, "main"));
  // The handle stays open when `main` is missing; Loaded() then reports false.
  if (!entry_) error_ = path + " exports no main";
}

PluginModule::~PluginModule() {
  // Closes the handle even when `main` was not found.
  if (handle_) dlclose(handle_);
}

void* PluginModule::Symbol(const char* name) const {
  // Answers null when the module failed to load.
  return handle_ ? dlsym(handle_, name) : nullptr;
}

}  // namespace korvo::testing
