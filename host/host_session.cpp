/*
 * Runs an effect plug-in's entry point against host-made pixel worlds and answers its callbacks. A
 * HostSession owns the input and output images, extra layers and the worlds the plug-in makes. It
 * records each one in worlds_, so a callback can check a pointer it receives against memory the
 * host holds. Call builds the parameter array from the recorded definitions and current values,
 * marks the session active in g_active only while the plug-in runs, and reads back its global
 * data, flags and message. SetLayer scales by the settings SetInput last stored, so it follows
 * SetInput.
 */
#include "host/host_session.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/numeric.h"
#include "platform/resources.h"

namespace korvo::host {

// One registered region of pixels, giving the pointer, size and row bytes a world must match to be
// accepted; owned marks plug-in-made worlds, the only ones that can be disposed.
struct HostSession::World {
  PF_Pixel* data;
  int32_t width;
  int32_t height;
  int32_t rowbytes;
  HostImage* image;
  bool owned;  // made by new_world
};

namespace {

// The session whose main call is running; callbacks with another effect
// reference, or outside a call, are refused.
HostSession* g_active = nullptr;

// The interface's message buffers are 256 bytes; the formatted print writes
// no more than that.
constexpr size_t kPrintLimit = PF_MAX_EFFECT_MSG_LEN + 1;
// kMaxParams counts parameter 0 too, so a plug-in can add at most 255 parameters; the next two cap
// how far BoundedString reads popup names and checkbox text.
constexpr size_t kMaxParams = 256;
constexpr size_t kMaxPopupText = 4096;
constexpr size_t kMaxOptionText = 256;

// A ref matches only the very session pointer stored in in_.effect_ref, and only while that
// session is active.
HostSession* Active(PF_ProgPtr ref) {
  return (ref != nullptr && ref == static_cast<void*>(g_active)) ? g_active : nullptr;
}

// Every callback that takes a ref passes through here, so no exception crosses into the plug-in:
// running out of memory becomes PF_Err_OUT_OF_MEMORY, and anything else becomes an internal-damage
// error.
template <typename F>
PF_Err Guard(PF_ProgPtr ref, F&& f) {
  HostSession* s = Active(ref);
  if (!s) return PF_Err_BAD_CALLBACK_PARAM;
  try {
    return f(*s);
  } catch (const std::bad_alloc&) {
    return PF_Err_OUT_OF_MEMORY;
  } catch (...) {
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
}

PF_Err CbCopy(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* sr, PF_Rect* dr) {
  return Guard(ref, [&](HostSession& s) { return s.Copy(src, dst, sr, dr); });
}
PF_Err CbFill(PF_ProgPtr ref, const PF_Pixel* colour, const PF_Rect* rect, PF_EffectWorld* world) {
  return Guard(ref, [&](HostSession& s) { return s.Fill(colour, rect, world); });
}
PF_Err CbNewWorld(PF_ProgPtr ref, int32_t w, int32_t h, int32_t flags, PF_EffectWorld* world) {
  return Guard(ref, [&](HostSession& s) { return s.NewWorld(w, h, flags, world); });
}
PF_Err CbDisposeWorld(PF_ProgPtr ref, PF_EffectWorld* world) {
  return Guard(ref, [&](HostSession& s) { return s.DisposeWorld(world); });
}
// Takes no ref, so it also works outside a call. Output is cut at kPrintLimit bytes, and the count
// returned is what was written, capped at kPrintLimit - 1, not the full formatted length.
int32_t CbSprintf(char* buffer, const char* format, ...) {
  if (buffer == nullptr || format == nullptr) return 0;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, kPrintLimit, format, args);
  va_end(args);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  return std::min<int32_t>(n, static_cast<int32_t>(kPrintLimit - 1));
}
char* CbStrcpy(char* dest, const char* src) {
  if (dest == nullptr || src == nullptr) return dest;
  return std::strcpy(dest, src);
}
PF_Err CbCheckout(PF_ProgPtr ref, PF_ParamIndex index, int32_t, int32_t, uint32_t,
                  PF_ParamDef* param) {
  return Guard(ref, [&](HostSession& s) { return s.CheckoutParam(index, param); });
}
PF_Err CbCheckin(PF_ProgPtr ref, PF_ParamDef* param) {
  return Guard(ref, [&](HostSession& s) { return s.CheckinParam(param); });
}
PF_Err CbAddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def) {
  return Guard(ref, [&](HostSession& s) { return s.AddParam(index, def); });
}
PF_Err CbProgress(PF_ProgPtr ref, int32_t, int32_t) {
  return Guard(ref, [](HostSession&) { return PF_Err_NONE; });  // the host never interrupts
}

// A rectangle clipped to 0..width x 0..height; false when nothing is left.
bool Clip(PF_Rect* r, int32_t width, int32_t height) {
  // Example: left -5 and right 50 on a world 40 wide become 0 and 40; a rectangle wholly outside
  // the world ends with left not below right, so Clip returns false.
  r->left = std::max(r->left, 0);
  r->top = std::max(r->top, 0);
  r->right = std::min(r->right, width);
  r->bottom = std::min(r->bottom, height);
  return r->left < r->right && r->top < r->bottom;
}

std::string BoundedString(const char* text, size_t limit) {
  if (text == nullptr) return {};
  // strnlen stops at limit, so a text with no terminator gives at most limit bytes instead of a
  // read past it.
  return std::string(text, strnlen(text, limit));
}

// Splits on '|' and keeps empty items: "a||b" gives "a", "", "b", and "" gives one empty item.
std::vector<std::string> SplitItems(const std::string& names) {
  std::vector<std::string> items;
  size_t start = 0;
  while (true) {
    const size_t bar = names.find('|', start);
    items.push_back(
        names.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return items;
}

}  // namespace

const char* ParamKindName(ParamKind kind) {
  switch (kind) {
    case ParamKind::kLayer: return "layer";
    case ParamKind::kSlider: return "slider";
    case ParamKind::kAngle: return "angle";
    case ParamKind::kCheckbox: return "checkbox";
    case ParamKind::kColor: return "colour";
    case ParamKind::kPoint: return "point";
    case ParamKind::kPopup: return "popup";
  }
  return "?";
}

// Computes size * num / den in double and passes it through TruncToInt32. A zero denominator gives
// 0, which SetInput refuses as empty and SetLayer raises to 1.
int32_t DownsampledSize(int32_t size, int32_t num, uint32_t den) {
  if (den == 0) return 0;
  return TruncToInt32(static_cast<double>(size) * static_cast<double>(num) /
                      static_cast<double>(den));
}

// Takes each output pixel's centre back into the source: the source row is (2y+1)*H / 2h, so
// height 4 scaled to 2 picks rows 1 and 3. The result is empty when the source is empty or
// allocation fails, and callers detect that by its width.
HostImage ScaleNearest(const HostImage& source, int32_t width, int32_t height) {
  HostImage out;
  if (source.width < 1 || source.height < 1 || !out.Allocate(width, height)) return out;
  for (int32_t y = 0; y < height; ++y) {
    const int64_t sy = std::min<int64_t>(
        source.height - 1, (2 * int64_t{y} + 1) * source.height / (2 * int64_t{height}));
    const PF_Pixel* s = source.Row(static_cast<int32_t>(sy));
    PF_Pixel* d = out.Row(y);
    for (int32_t x = 0; x < width; ++x) {
      const int64_t sx = std::min<int64_t>(
          source.width - 1, (2 * int64_t{x} + 1) * source.width / (2 * int64_t{width}));
      d[x] = s[sx];
    }
  }
  return out;
}

// Wires the callbacks into utils_ and in_.inter and sets effect_ref to this, the key Active
// matches. The time and downsample fields hold neutral values until SetInput replaces them.
HostSession::HostSession(PF_EntryFunc entry) : entry_(entry) {
  utils_.copy = CbCopy;
  utils_.fill = CbFill;
  utils_.new_world = CbNewWorld;
  utils_.dispose_world = CbDisposeWorld;
  utils_.ansi_sprintf = CbSprintf;
  utils_.ansi_strcpy = CbStrcpy;
  in_.inter.checkout_param = CbCheckout;
  in_.inter.checkin_param = CbCheckin;
  in_.inter.add_param = CbAddParam;
  in_.inter.progress = CbProgress;
  in_.utils = &utils_;
  in_.effect_ref = this;
  in_.quality = PF_Quality_HI;
  in_.version_major = 2;
  in_.version_minor = 11;
  in_.appl_id = static_cast<int32_t>(FourCC("KRVH"));
  in_.pixel_aspect_ratio = {1, 1};
  in_.downsample_x = {1, 1};
  in_.downsample_y = {1, 1};
  in_.time_step = 1;
  in_.local_time_step = 1;
  in_.total_time = 1;
  in_.time_scale = 1;

  // Parameter 0, the layer the effect is applied to, is the host's own.
  ParamRecord input;
  input.index = 0;
  input.kind = ParamKind::kLayer;
  input.def.param_type = PF_Param_LAYER;
  input.def.u.ld.default_layer = PF_LayerDefault_MYSELF;
  // params_ always starts with this layer at index 0, which Call relies on when it fills defs[0]
  // with the input world.
  params_.push_back(input);
}

HostSession::~HostSession() {
  // Clears g_active only if it still points here, so a session going away does not clear another
  // session's mark.
  if (g_active == this) g_active = nullptr;
}

double HostSession::ScaleX() const {
  return static_cast<double>(settings_.downsampleNum) /
         static_cast<double>(settings_.downsampleDen);
}
// Both axes use one ratio, because the settings hold a single num/den pair.
double HostSession::ScaleY() const { return ScaleX(); }

void HostSession::RegisterWorld(HostImage* image, bool owned) {
  // Row bytes are recorded as width * 4, and Known later demands exactly this value.
  worlds_.push_back(
      {image->pixels.data(), image->width, image->height, image->width * 4, image, owned});
}

std::optional<Failure> HostSession::SetInput(HostImage input, const RenderSettings& settings) {
  settings_ = settings;
  fullWidth_ = input.width;
  fullHeight_ = input.height;
  // Example: 1920 x 1080 at 1/2 gives a 960 x 540 world, while in_.width and in_.height keep the
  // full size.
  const int32_t w = DownsampledSize(input.width, settings.downsampleNum, settings.downsampleDen);
  const int32_t h = DownsampledSize(input.height, settings.downsampleNum, settings.downsampleDen);
  if (w < 1 || h < 1)
    return BadInput("the downsampled layer would be empty (" + std::to_string(w) + " x " +
                    std::to_string(h) + ")");
  if (w == input.width && h == input.height) {
    input_ = std::move(input);
  } else {
    input_ = ScaleNearest(input, w, h);
    input = HostImage{};  // the full-size picture is not kept beside the world
  }
  // A failed ScaleNearest returns an empty image, which the width check catches.
  if (input_.width != w || !output_.Allocate(w, h))
    return Failure{kExitHostFailure, "out of memory for a " + std::to_string(w) + " x " +
                                         std::to_string(h) + " world"};
  // Host images registered by an earlier SetInput are dropped and registered again, since input_
  // and output_ may now have new buffers; worlds the plug-in made stay.
  worlds_.erase(
      std::remove_if(worlds_.begin(), worlds_.end(), [](const World& x) { return !x.owned; }),
      worlds_.end());
  RegisterWorld(&input_, false);
  RegisterWorld(&output_, false);
  for (auto& [index, image] : layers_) RegisterWorld(image.get(), false);

  in_.quality = settings.quality;
  in_.what_time = settings.time;
  in_.time_step = settings.timeStep;
  in_.local_time_step = static_cast<uint32_t>(settings.timeStep);
  in_.time_scale = settings.timeScale;
  // total_time covers the current time plus one step, with a negative time counted as 0: time 10
  // and step 1 give 11.
  in_.total_time =
      static_cast<uint32_t>(std::max<int64_t>(0, int64_t{settings.time}) + settings.timeStep);
  in_.width = fullWidth_;
  in_.height = fullHeight_;
  in_.extent_hint = {0, 0, w, h};
  in_.downsample_x = {settings.downsampleNum, settings.downsampleDen};
  in_.downsample_y = {settings.downsampleNum, settings.downsampleDen};
  return std::nullopt;
}

std::optional<Failure> HostSession::SetLayer(int32_t index, HostImage image) {
  // Unlike the input, a layer that downsamples to nothing is kept at 1 x 1.
  const int32_t w =
      std::max(1, DownsampledSize(image.width, settings_.downsampleNum, settings_.downsampleDen));
  const int32_t h =
      std::max(1, DownsampledSize(image.height, settings_.downsampleNum, settings_.downsampleDen));
  auto scaled = std::make_unique<HostImage>(
      w == image.width && h == image.height ? std::move(image) : ScaleNearest(image, w, h));
  if (scaled->width != w)
    return Failure{kExitHostFailure, "out of memory for layer " + std::to_string(index)};
  RegisterWorld(scaled.get(), false);
  layers_.emplace_back(index, std::move(scaled));
  return std::nullopt;
}

PF_LayerDef HostSession::WorldOf(HostImage& image) const {
  PF_LayerDef w{};
  // A null pointer for an empty image, so the plug-in never gets a pointer into an empty vector.
  w.data = image.pixels.empty() ? nullptr : image.pixels.data();
  w.rowbytes = image.width * 4;
  w.width = image.width;
  w.height = image.height;
  w.extent_hint = {0, 0, image.width, image.height};
  return w;
}

// Looks in this order: parameter 0 is the input; then a layer set for that index; then a layer
// that defaults to itself falls back to the input. Otherwise it returns null, which checkout turns
// into an empty world.
HostImage* HostSession::LayerImage(const ParamRecord& record) {
  if (record.index == 0) return &input_;
  for (auto& [index, image] : layers_)
    if (index == record.index) return image.get();
  if (record.def.u.ld.default_layer == PF_LayerDefault_MYSELF) return &input_;
  return nullptr;
}

// Copies the stored definition and fills in the value the plug-in will see: the value set for it,
// if any, else the definition's default.
PF_ParamDef HostSession::CurrentDef(const ParamRecord& r) const {
  PF_ParamDef d = r.def;
  const ParamValue& v = r.value;
  switch (r.kind) {
    case ParamKind::kLayer: {
      // The pixels come through checkout (parameter 0: the input world).
      const int32_t defaultLayer = r.def.u.ld.default_layer;
      // Pixel fields are cleared here, so only Call and CheckoutParam decide which world a layer
      // shows.
      d.u.ld = PF_LayerDef{};
      d.u.ld.default_layer = defaultLayer;
      break;
    }
    case ParamKind::kSlider: d.u.fd.value = v.set ? v.fixed : r.def.u.fd.default_value; break;
    case ParamKind::kAngle: d.u.ad.value = v.set ? v.fixed : r.def.u.ad.default_value; break;
    case ParamKind::kCheckbox:
      d.u.bd.value = v.set ? v.integer : r.def.u.bd.default_value;
      // Points at the text the record owns, since AddParam cleared the plug-in's own pointer.
      d.u.bd.option_text = r.optionText.c_str();
      break;
    case ParamKind::kColor: d.u.cd.value = v.set ? v.colour : r.def.u.cd.default_value; break;
    case ParamKind::kPoint: {
      // Defaults are percentages of the layer; values are layer pixels of the
      // downsampled world.
      double x, y;
      if (v.set) {
        // Example: a set x of 200 at scale 1/2 gives 100, and a default of 50% on a world 960 wide
        // gives 480.
        x = v.x * ScaleX();
        y = v.y * ScaleY();
      } else {
        x = FromFixed16(r.def.u.td.x_default) / 100.0 * input_.width;
        y = FromFixed16(r.def.u.td.y_default) / 100.0 * input_.height;
      }
      d.u.td.x_value = ToFixed16(x);
      d.u.td.y_value = ToFixed16(y);
      break;
    }
    case ParamKind::kPopup:
      d.u.pd.value = v.set ? v.integer : r.def.u.pd.default_value;
      d.u.pd.names = r.popupNames.c_str();
      break;
  }
  return d;
}

// Builds one definition per parameter, in index order, ending the pointer array with null.
CallResult HostSession::Call(PF_Cmd command) {
  CallResult result;
  std::vector<PF_ParamDef> defs;
  defs.reserve(params_.size());
  for (const ParamRecord& r : params_) defs.push_back(CurrentDef(r));
  defs[0].u.ld = WorldOf(input_);
  defs[0].u.ld.default_layer = PF_LayerDefault_MYSELF;
  std::vector<PF_ParamDef*> pointers;
  for (PF_ParamDef& d : defs) pointers.push_back(&d);
  pointers.push_back(nullptr);

  PF_LayerDef output = WorldOf(output_);
  PF_OutData out{};
  out.global_data = globalData_;
  in_.num_params = static_cast<int32_t>(params_.size());
  in_.global_data = globalData_;
  in_.sequence_data = nullptr;
  in_.frame_data = nullptr;

  // Only PARAMS_SETUP opens AddParam, and the first-refusal message is reset for that call.
  if (command == PF_Cmd_PARAMS_SETUP) {
    addingParams_ = true;
    addParamError_.clear();
  }
  openCheckouts_ = 0;
  // g_active is saved and restored around the entry call, so callbacks are accepted for this
  // session only while its plug-in runs.
  HostSession* previous = g_active;
  g_active = this;
  result.err = entry_(command, &in_, &out, pointers.data(), &output, nullptr);
  g_active = previous;
  addingParams_ = false;

  // The plug-in's global data carries over from call to call through globalData_.
  globalData_ = out.global_data;
  result.outFlags = out.out_flags;
  result.myVersion = out.my_version;
  result.numParams = out.num_params;
  result.showsError = (out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0;
  // return_msg is read only up to its buffer's size, so a message with no terminator is cut off
  // rather than read past.
  result.message.assign(out.return_msg, strnlen(out.return_msg, sizeof out.return_msg));
  return result;
}

// Accepts a world whose data pointer is registered, whose size fits inside the registered one and
// whose row bytes match exactly; a 10 x 10 view of a 20 x 20 world with the same row bytes passes.
const HostSession::World* HostSession::Known(const PF_EffectWorld* world) const {
  if (world == nullptr || world->data == nullptr) return nullptr;
  for (const World& w : worlds_) {
    if (w.data == world->data && world->width >= 0 && world->height >= 0 &&
        world->width <= w.width && world->height <= w.height && world->rowbytes == w.rowbytes)
      return &w;
  }
  return nullptr;
}

PF_Err HostSession::Copy(PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect* srcRect,
                         PF_Rect* dstRect) {
  const World* s = Known(src);
  const World* d = Known(dst);
  if (!s || !d) return PF_Err_BAD_CALLBACK_PARAM;
  // Copying from or to an empty world does nothing and succeeds.
  if (src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 1) return PF_Err_NONE;
  const PF_Rect sr = srcRect ? *srcRect : PF_Rect{0, 0, src->width, src->height};
  const PF_Rect dr = dstRect ? *dstRect : PF_Rect{0, 0, dst->width, dst->height};
  const int64_t sw = int64_t{sr.right} - sr.left, sh = int64_t{sr.bottom} - sr.top;
  const int64_t dw = int64_t{dr.right} - dr.left, dh = int64_t{dr.bottom} - dr.top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return PF_Err_NONE;
  PF_Rect clip = dr;
  if (!Clip(&clip, dst->width, dst->height)) return PF_Err_NONE;
  // The source is read from a copy when both are one world.
  std::vector<PF_Pixel> snapshot;
  const PF_Pixel* sp = s->data;
  // The same data pointer means reads and writes overlap; the snapshot keeps pixels already
  // overwritten from being read again as source.
  if (s->data == d->data) {
    snapshot.assign(s->data,
                    s->data + static_cast<size_t>(s->width) * static_cast<size_t>(s->height));
    sp = snapshot.data();
  }
  const int32_t srcStride = s->rowbytes / 4;
  const int32_t dstStride = d->rowbytes / 4;
  // Nearest neighbour from the source rectangle onto the destination
  // rectangle; equal sizes copy one to one. Source positions outside the
  // source world are clamped to its edge.
  for (int32_t y = clip.top; y < clip.bottom; ++y) {
    // Example: a source rectangle 4 high onto a destination 2 high, with dr.top 0, reads source
    // rows sr.top + 1 and sr.top + 3.
    int64_t sy = sr.top + ((2 * (y - int64_t{dr.top}) + 1) * sh) / (2 * dh);
    sy = std::clamp<int64_t>(sy, 0, src->height - 1);
    const PF_Pixel* srow = sp + sy * srcStride;
    PF_Pixel* drow = d->data + static_cast<int64_t>(y) * dstStride;
    for (int32_t x = clip.left; x < clip.right; ++x) {
      int64_t sx = sr.left + ((2 * (x - int64_t{dr.left}) + 1) * sw) / (2 * dw);
      sx = std::clamp<int64_t>(sx, 0, src->width - 1);
      drow[x] = srow[sx];
    }
  }
  return PF_Err_NONE;
}

PF_Err HostSession::Fill(const PF_Pixel* colour, const PF_Rect* rect, PF_EffectWorld* world) {
  const World* w = Known(world);
  if (!w) return PF_Err_BAD_CALLBACK_PARAM;
  // A null colour fills with all-zero pixels, and a null rectangle fills the whole world.
  const PF_Pixel value = colour ? *colour : PF_Pixel{0, 0, 0, 0};
  PF_Rect r = rect ? *rect : PF_Rect{0, 0, world->width, world->height};
  if (!Clip(&r, world->width, world->height)) return PF_Err_NONE;
  for (int32_t y = r.top; y < r.bottom; ++y) {
    PF_Pixel* row = w->data + static_cast<int64_t>(y) * (w->rowbytes / 4);
    std::fill(row + r.left, row + r.right, value);
  }
  return PF_Err_NONE;
}

PF_Err HostSession::NewWorld(int32_t width, int32_t height, int32_t flags, PF_EffectWorld* world) {
  if (world == nullptr || width < 1 || height < 1 || width > kMaxHostWidth ||
      height > kMaxHostHeight)
    return PF_Err_BAD_CALLBACK_PARAM;
  auto image = std::make_unique<HostImage>();
  if (!image->Allocate(width, height)) return PF_Err_OUT_OF_MEMORY;
  *world = WorldOf(*image);
  world->world_flags = flags;
  // Registered as owned so DisposeWorld can free it; madeWorlds_ keeps it alive until then or
  // until the session ends.
  RegisterWorld(image.get(), true);
  madeWorlds_.push_back(std::move(image));
  return PF_Err_NONE;
}

PF_Err HostSession::DisposeWorld(PF_EffectWorld* world) {
  if (world == nullptr || world->data == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Only owned worlds can be disposed. The plug-in's struct is zeroed afterwards, so its old
  // pointer cannot be used again through it.
  auto it = std::find_if(worlds_.begin(), worlds_.end(),
                         [&](const World& w) { return w.owned && w.data == world->data; });
  if (it == worlds_.end()) return PF_Err_BAD_CALLBACK_PARAM;
  HostImage* image = it->image;
  worlds_.erase(it);
  madeWorlds_.erase(
      std::remove_if(madeWorlds_.begin(), madeWorlds_.end(),
                     [&](const std::unique_ptr<HostImage>& p) { return p.get() == image; }),
      madeWorlds_.end());
  *world = PF_EffectWorld{};
  return PF_Err_NONE;
}

// Hands out a copy of the current definition, adding for a layer the world from LayerImage, or an
// empty world with null data. Each checkout is counted for CheckinParam.
PF_Err HostSession::CheckoutParam(PF_ParamIndex index, PF_ParamDef* param) {
  if (param == nullptr || index < 0 || static_cast<size_t>(index) >= params_.size())
    return PF_Err_INVALID_INDEX;
  const ParamRecord& r = params_[static_cast<size_t>(index)];
  PF_ParamDef d = CurrentDef(r);
  if (r.kind == ParamKind::kLayer) {
    const int32_t defaultLayer = r.def.u.ld.default_layer;
    HostImage* image = LayerImage(r);
    d.u.ld = image ? WorldOf(*image) : PF_LayerDef{};
    d.u.ld.default_layer = defaultLayer;
  }
  *param = d;
  ++openCheckouts_;
  return PF_Err_NONE;
}

PF_Err HostSession::CheckinParam(PF_ParamDef* param) {
  // A checkin with no matching checkout is refused; the count starts again at 0 on each Call.
  if (param == nullptr || openCheckouts_ <= 0) return PF_Err_BAD_CALLBACK_PARAM;
  --openCheckouts_;
  return PF_Err_NONE;
}

PF_Err HostSession::AddParam(PF_ParamIndex index, const PF_ParamDef* def) {
  // Only the first refusal of a set-up is kept, naming the index the parameter would have had.
  auto refuse = [&](const std::string& why) {
    if (addParamError_.empty())
      addParamError_ = "parameter " + std::to_string(params_.size()) + ": " + why;
    return PF_Err_BAD_CALLBACK_PARAM;
  };
  if (!addingParams_) return refuse("added outside parameter set-up");
  if (def == nullptr) return refuse("no definition");
  // -1 appends, and any other index must be the next one.
  if (index != -1 && static_cast<size_t>(index) != params_.size())
    return refuse("added at index " + std::to_string(index));
  if (params_.size() >= kMaxParams)
    return refuse("more than " + std::to_string(kMaxParams) + " parameters");
  ParamRecord r;
  r.index = static_cast<int32_t>(params_.size());
  r.def = *def;
  r.name = BoundedString(def->name, sizeof def->name - 1);
  // The name is rewritten zero-padded from a bounded copy, so the stored definition always holds a
  // terminated name.
  std::memset(r.def.name, 0, sizeof r.def.name);
  std::memcpy(r.def.name, r.name.data(), r.name.size());
  switch (def->param_type) {
    case PF_Param_LAYER: r.kind = ParamKind::kLayer; break;
    case PF_Param_FIX_SLIDER:
      r.kind = ParamKind::kSlider;
      if (def->u.fd.valid_min > def->u.fd.valid_max)
        return refuse("slider minimum above its maximum");
      break;
    case PF_Param_ANGLE: r.kind = ParamKind::kAngle; break;
    case PF_Param_CHECKBOX:
      r.kind = ParamKind::kCheckbox;
      r.optionText = BoundedString(def->u.bd.option_text, kMaxOptionText);
      r.def.u.bd.option_text = nullptr;
      break;
    case PF_Param_COLOR: r.kind = ParamKind::kColor; break;
    case PF_Param_POINT: r.kind = ParamKind::kPoint; break;
    case PF_Param_POPUP: {
      r.kind = ParamKind::kPopup;
      const int32_t n = def->u.pd.num_choices;
      if (n < 1) return refuse("popup without items");
      if (def->u.pd.names == nullptr) return refuse("popup without item names");
      if (def->u.pd.default_value < 1 || def->u.pd.default_value > n)
        return refuse("popup default item " + std::to_string(def->u.pd.default_value) + " of " +
                      std::to_string(n));
      r.popupNames = BoundedString(def->u.pd.names, kMaxPopupText);
      r.items = SplitItems(r.popupNames);
      // Items are padded with empty names or cut to num_choices: "a|b" with 3 choices gives "a",
      // "b", "".
      r.items.resize(static_cast<size_t>(n));
      r.def.u.pd.names = nullptr;
      break;
    }
    default: return refuse("unsupported parameter type " + std::to_string(def->param_type));
  }
  params_.push_back(std::move(r));
  return PF_Err_NONE;
}

}  // namespace korvo::host
