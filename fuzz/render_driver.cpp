/*
 * Turns one fuzz input into a full render through the recording fake host. A byte cursor reads a
 * fixed header, then values for the added parameters, then input pixels. Reads past the end give
 * zeros, so any input, even an empty one, runs every command. The commands run in the order global
 * set-up, parameter set-up, render, global set-down, and values can be set only once parameter
 * set-up has added the parameters.
 */
#include <algorithm>
#include <cstring>

#include "fuzz/fuzz_entries.h"
#include "tests/support/fake_host.h"

namespace korvo::fuzz {

namespace {

// Takes values from the front of the input; zeros once it runs out.
class InputBytes {
 public:
  // A null data pointer counts as empty, so reads never go through it.
  InputBytes(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  uint8_t U8() { return position_ < size_ ? data_[position_++] : 0; }
  int32_t I32() {
    uint32_t v = 0;
    // Little-endian: bytes 01 00 00 80 give 0x80000001, which is negative as an int32.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(U8()) << (8 * i);
    return static_cast<int32_t>(v);
  }
  int16_t I16() { return static_cast<int16_t>(U8() | (U8() << 8)); }
  bool Empty() const { return position_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// A value inside [lo, hi] most of the time, as a host that keeps to the
// parameter's range sends; any 32-bit value otherwise.
int32_t RangedOrRaw(InputBytes& in, int32_t lo, int32_t hi) {
  // Both bytes are always read. A mode of 224 to 255, one case in eight, keeps the raw value;
  // otherwise raw is taken modulo the span. For example, lo 1, hi 3 and raw 10 give span 3, 10 % 3
  // = 1, result 2. The span is 64-bit, so the full int32 range gives 2^32 without overflow.
  const uint8_t mode = in.U8();
  const int32_t raw = in.I32();
  if (mode >= 224 || hi < lo) return raw;
  const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
  return static_cast<int32_t>(lo + static_cast<int64_t>(static_cast<uint32_t>(raw) % span));
}

// Each type reads a fixed number of bytes, and types not listed read none, so the next parameter's
// bytes follow directly. A popup is kept to 1 through its choice count.
void SetValue(InputBytes& in, PF_ParamDef& p) {
  switch (p.param_type) {
    case PF_Param_SLIDER:
    case PF_Param_FIX_SLIDER:
      p.u.fd.value = RangedOrRaw(in, p.u.fd.valid_min, p.u.fd.valid_max);
      break;
    case PF_Param_ANGLE: p.u.ad.value = in.I32(); break;
    case PF_Param_CHECKBOX: p.u.bd.value = RangedOrRaw(in, 0, 1); break;
    case PF_Param_COLOR: p.u.cd.value = PF_Pixel{in.U8(), in.U8(), in.U8(), in.U8()}; break;
    case PF_Param_POINT:
      p.u.td.x_value = in.I32();
      p.u.td.y_value = in.I32();
      break;
    case PF_Param_POPUP: p.u.pd.value = RangedOrRaw(in, 1, p.u.pd.num_choices); break;
    default: break;
  }
}

}  // namespace

int RenderWithEntry(PF_EntryFunc entry, const uint8_t* data, size_t size) {
  InputBytes in(data, size);
  // Modulo 65 gives 0 to 64 a side.
  const int32_t width = in.U8() % 65;
  const int32_t height = in.U8() % 65;
  const uint8_t flags = in.U8();
  // dsNum is 1 to 4 and dsDen is dsNum to dsNum + 3, so the factor never exceeds 1. Bytes 1 and 2
  // give 2/4, which turns a width of 8 into worlds 4 wide.
  const int32_t dsNum = 1 + in.U8() % 4;
  const int32_t dsDen = dsNum + in.U8() % 4;
  const int32_t time = in.I32();
  const int32_t timeStep = in.I32();
  const uint32_t timeScale = static_cast<uint32_t>(in.I32());
  const int16_t abortRow = in.I16();

  // The worlds are the downsampled size; in-data keeps the full one.
  testing::FakeHost host(static_cast<int32_t>(int64_t{width} * dsNum / dsDen),
                         static_cast<int32_t>(int64_t{height} * dsNum / dsDen));
  host.in.width = width;
  host.in.height = height;
  host.in.downsample_x = {dsNum, static_cast<uint32_t>(dsDen)};
  host.in.downsample_y = {dsNum, static_cast<uint32_t>(dsDen)};
  // Flag bits: 1 selects high quality, 2 uses the read time step instead of 1, 4 uses the read
  // scale instead of 30, and 8 gives layer parameters their own checkout layer.
  host.in.quality = (flags & 1) ? PF_Quality_HI : PF_Quality_LO;
  host.in.what_time = time;
  host.in.time_step = (flags & 2) ? timeStep : 1;
  host.in.time_scale = (flags & 4) ? timeScale : 30;
  // Any negative abort row is passed on as -1.
  host.stopProgressAt = abortRow < 0 ? -1 : abortRow;

  host.Call(entry, PF_Cmd_GLOBAL_SETUP);
  host.Call(entry, PF_Cmd_PARAMS_SETUP);
  host.UseAddedParams();
  auto& params = host.Params();
  // Starts at index 1, and values are read in the order the effect added its parameters.
  for (size_t i = 1; i < params.size(); ++i) {
    SetValue(in, params[i]);
    if (params[i].param_type == PF_Param_LAYER && (flags & 8)) {
      host.SetCheckoutLayer(static_cast<int32_t>(i), in.U8() % 65, in.U8() % 65,
                            PF_Pixel{in.U8(), in.U8(), in.U8(), in.U8()});
    }
  }
  // The rest of the input paints the layer.
  PF_LayerDef& layer = host.InputParam().u.ld;
  // Pixels are filled row by row until either the layer or the input ends; pixels not reached keep
  // the fake host's contents.
  for (int32_t y = 0; y < layer.height && !in.Empty(); ++y)
    for (int32_t x = 0; x < layer.width && !in.Empty(); ++x)
      host.InputPixel(x, y) = PF_Pixel{in.U8(), in.U8(), in.U8(), in.U8()};

  host.Call(entry, PF_Cmd_RENDER);
  host.Call(entry, PF_Cmd_GLOBAL_SETDOWN);
  return 0;
}

}  // namespace korvo::fuzz
