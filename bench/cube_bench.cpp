// The Cube and the DVE through their `main` bodies on a 1920 x 1080 frame,
// with a host of their own in this file that pools the worlds it makes, as a
// host does, so that a figure does not depend on the benchmarks run before
// it: the Cube with its defaults, the Cube with a soft shadow at each
// softness (the cost must not grow with it), and the DVE with its defaults
// (beside a plain copy of the frame) and turned with a border and a shadow.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "bench/bench_frame.h"
#include "dve/cube_context.h"
#include "dve/dve_entry.h"
#include "platform/pf.h"

namespace korvo {
namespace {

// The worlds a host has made and been given back, kept for the next request
// of the same size for as long as the program runs: every benchmark then
// measures its frames with memory in the same state, whatever ran before it.
class WorldPool {
 public:
  WorldPool() = default;
  WorldPool(const WorldPool&) = delete;
  WorldPool& operator=(const WorldPool&) = delete;
  ~WorldPool() {
    for (const Block& b : free_) delete[] b.data;
  }
  // A block of `pixels` pixels: a kept one when there is one, else a new one
  // (null when memory runs out).
  PF_Pixel* Take(size_t pixels) {
    for (size_t i = 0; i < free_.size(); ++i) {
      if (free_[i].pixels != pixels) continue;
      PF_Pixel* data = free_[i].data;
      free_[i] = free_.back();
      free_.pop_back();
      return data;
    }
    return new (std::nothrow) PF_Pixel[pixels];
  }
  void Give(PF_Pixel* data, size_t pixels) { free_.push_back({data, pixels}); }

 private:
  struct Block {
    PF_Pixel* data;
    size_t pixels;
  };
  std::vector<Block> free_;
};

WorldPool& SharedWorldPool() {
  static WorldPool pool;
  return pool;
}

// One frame of pixels from the pool, given back when it goes: the host's own
// layer and output. Freed instead, they would let the allocator give the top
// of the heap back between two runs of a benchmark, and each run's first
// frame would fault in again what the plug-in's buffers use.
class PooledFrame {
 public:
  PooledFrame() : data_(SharedWorldPool().Take(static_cast<size_t>(kFramePixels))) {
    if (!data_) throw std::bad_alloc();
  }
  ~PooledFrame() { SharedWorldPool().Give(data_, static_cast<size_t>(kFramePixels)); }
  PooledFrame(const PooledFrame&) = delete;
  PooledFrame& operator=(const PooledFrame&) = delete;
  PF_Pixel* data() const { return data_; }

 private:
  PF_Pixel* data_;
};

// A host that holds one busy 1080p layer (the input and every face layer)
// and the output world, and answers every callback the plug-ins use.
class BenchHost {
 public:
  BenchHost() {
    std::memset(static_cast<void*>(output_.data()), 0,
                static_cast<size_t>(kFramePixels) * sizeof(PF_Pixel));
    for (int32_t y = 0; y < kFrameHeight; ++y)
      for (int32_t x = 0; x < kFrameWidth; ++x) {
        PF_Pixel& p = layer_.data()[static_cast<size_t>(y) * kFrameWidth + x];
        p = {255, static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5),
             static_cast<uint8_t>((x + y) * 3)};
      }
    current_ = this;
    utils_.copy = &Copy;
    utils_.fill = &Fill;
    utils_.new_world = &NewWorld;
    utils_.dispose_world = &DisposeWorld;
    utils_.ansi_sprintf = &Sprintf;
    utils_.ansi_strcpy = &Strcpy;
    in_.inter.checkout_param = &Checkout;
    in_.inter.checkin_param = &Checkin;
    in_.inter.add_param = &AddParam;
    in_.inter.progress = &Progress;
    in_.utils = &utils_;
    in_.quality = PF_Quality_HI;
    in_.width = kFrameWidth;
    in_.height = kFrameHeight;
    in_.time_step = 1;
    in_.time_scale = 30;
    in_.downsample_x = {1, 1};
    in_.downsample_y = {1, 1};
    Bind(layerWorld_, layer_.data());
    Bind(outputWorld_, output_.data());
  }
  ~BenchHost() { current_ = nullptr; }
  BenchHost(const BenchHost&) = delete;
  BenchHost& operator=(const BenchHost&) = delete;

  // Parameter set-up through `entry`; afterwards every parameter holds its
  // default, the layers the busy picture.
  void SetUp(PF_EntryFunc entry) {
    defs_.assign(1, PF_ParamDef{});
    defs_[0].param_type = PF_Param_LAYER;
    defs_[0].u.ld = layerWorld_;
    Call(entry, PF_Cmd_PARAMS_SETUP);
    for (PF_ParamDef& d : defs_) {
      switch (d.param_type) {
        case PF_Param_FIX_SLIDER: d.u.fd.value = d.u.fd.default_value; break;
        case PF_Param_ANGLE: d.u.ad.value = d.u.ad.default_value; break;
        case PF_Param_CHECKBOX: d.u.bd.value = d.u.bd.default_value; break;
        case PF_Param_COLOR: d.u.cd.value = d.u.cd.default_value; break;
        case PF_Param_POINT:
          d.u.td.x_value = static_cast<PF_Fixed>(int64_t{d.u.td.x_default} * kFrameWidth / 100);
          d.u.td.y_value = static_cast<PF_Fixed>(int64_t{d.u.td.y_default} * kFrameHeight / 100);
          break;
        case PF_Param_LAYER: d.u.ld = layerWorld_; break;
        default: break;
      }
    }
  }
  PF_ParamDef& Param(int32_t index) { return defs_[static_cast<size_t>(index)]; }
  void SetQuality(int32_t quality) { in_.quality = quality; }
  void Call(PF_EntryFunc entry, PF_Cmd command) {
    pointers_.clear();
    for (PF_ParamDef& d : defs_) pointers_.push_back(&d);
    in_.num_params = static_cast<int32_t>(defs_.size());
    entry(command, &in_, &out_, pointers_.data(), &outputWorld_, nullptr);
  }
  const PF_Pixel* Output() const { return output_.data(); }
  // The input frame copied to the output as it stands: the floor the
  // default DVE render is measured against.
  void CopyLayerToOutput() {
    std::memcpy(output_.data(), layer_.data(),
                static_cast<size_t>(kFramePixels) * sizeof(PF_Pixel));
  }

 private:
  static void Bind(PF_LayerDef& world, PF_Pixel* data) {
    world = PF_LayerDef{};
    world.data = data;
    world.width = kFrameWidth;
    world.height = kFrameHeight;
    world.rowbytes = kFrameWidth * 4;
    world.extent_hint = {0, 0, kFrameWidth, kFrameHeight};
  }

  static PF_Err Checkout(PF_ProgPtr, PF_ParamIndex index, int32_t, int32_t, uint32_t,
                         PF_ParamDef* p) {
    if (!current_ || !p || index < 0 || index >= static_cast<int32_t>(current_->defs_.size()))
      return PF_Err_INVALID_INDEX;
    *p = current_->defs_[static_cast<size_t>(index)];
    return PF_Err_NONE;
  }
  static PF_Err Checkin(PF_ProgPtr, PF_ParamDef*) { return PF_Err_NONE; }
  static PF_Err AddParam(PF_ProgPtr, PF_ParamIndex, PF_ParamDef* def) {
    if (!current_ || !def) return PF_Err_BAD_CALLBACK_PARAM;
    current_->defs_.push_back(*def);
    return PF_Err_NONE;
  }
  static PF_Err Progress(PF_ProgPtr, int32_t, int32_t) { return PF_Err_NONE; }
  static PF_Err Copy(PF_ProgPtr, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect*, PF_Rect*) {
    if (!src || !dst || !src->data || !dst->data) return PF_Err_BAD_CALLBACK_PARAM;
    const int32_t h = std::min(src->height, dst->height);
    const int32_t w = std::min(src->width, dst->width);
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(reinterpret_cast<uint8_t*>(dst->data) + static_cast<size_t>(y) * dst->rowbytes,
                  reinterpret_cast<uint8_t*>(src->data) + static_cast<size_t>(y) * src->rowbytes,
                  static_cast<size_t>(w) * 4);
    return PF_Err_NONE;
  }
  static PF_Err Fill(PF_ProgPtr, const PF_Pixel* colour, const PF_Rect*, PF_EffectWorld* world) {
    if (!world || !world->data || !colour) return PF_Err_BAD_CALLBACK_PARAM;
    for (int32_t y = 0; y < world->height; ++y) {
      auto* row = reinterpret_cast<PF_Pixel*>(reinterpret_cast<uint8_t*>(world->data) +
                                              static_cast<size_t>(y) * world->rowbytes);
      for (int32_t x = 0; x < world->width; ++x) row[x] = *colour;
    }
    return PF_Err_NONE;
  }
  // Worlds come from the pool, as a host's do: a world disposed in one
  // frame is handed out again in the next. Freed instead, it would join the
  // plug-in's own frame-sized buffers at the top of the heap, the allocator
  // could give that memory back to the system after every frame, and the
  // next frame would fault all of it in again; whether it did would depend
  // on what earlier benchmarks left in the allocator. A reused world holds
  // what its last user left, as a new one holds whatever the heap had: the
  // plug-ins fill every world they ask for.
  static PF_Err NewWorld(PF_ProgPtr, int32_t width, int32_t height, int32_t,
                         PF_EffectWorld* world) {
    if (!world || width < 1 || height < 1) return PF_Err_BAD_CALLBACK_PARAM;
    PF_Pixel* data =
        SharedWorldPool().Take(static_cast<size_t>(width) * static_cast<size_t>(height));
    if (!data) return PF_Err_OUT_OF_MEMORY;
    *world = PF_LayerDef{};
    world->data = data;
    world->width = width;
    world->height = height;
    world->rowbytes = width * 4;
    return PF_Err_NONE;
  }
  static PF_Err DisposeWorld(PF_ProgPtr, PF_EffectWorld* world) {
    if (world && world->data) {
      SharedWorldPool().Give(
          world->data, static_cast<size_t>(world->width) * static_cast<size_t>(world->height));
      world->data = nullptr;
    }
    return PF_Err_NONE;
  }
  static int32_t Sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, 256, format, args);
    va_end(args);
    return n;
  }
  static char* Strcpy(char* dest, const char* src) {
    std::snprintf(dest, 256, "%s", src);
    return dest;
  }

  static inline BenchHost* current_ = nullptr;
  PooledFrame layer_;
  PooledFrame output_;
  PF_LayerDef layerWorld_{};
  PF_LayerDef outputWorld_{};
  PF_UtilCallbacks utils_{};
  PF_InData in_{};
  PF_OutData out_{};
  std::vector<PF_ParamDef> defs_;
  std::vector<PF_ParamDef*> pointers_;
};

void KeepHostOutput(const BenchHost& host) {
  benchmark::DoNotOptimize(host.Output());
  benchmark::ClobberMemory();
}

void BM_CubeDefaults1080p(benchmark::State& state) {
  BenchHost host;
  host.SetUp(&CubeMain);
  for (auto _ : state) {
    host.Call(&CubeMain, PF_Cmd_RENDER);
    KeepHostOutput(host);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_CubeDefaults1080p)->Unit(benchmark::kMillisecond);

// Shadow Distance 40 and Shadow Softness as the argument (0 to 100, the
// largest): the blur's cost must stay flat.
void BM_CubeSoftShadow1080p(benchmark::State& state) {
  BenchHost host;
  host.SetUp(&CubeMain);
  host.Param(14).u.fd.value = 40 * 65536;
  host.Param(16).u.fd.value = static_cast<PF_Fixed>(state.range(0) * 65536);
  for (auto _ : state) {
    host.Call(&CubeMain, PF_Cmd_RENDER);
    KeepHostOutput(host);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_CubeSoftShadow1080p)
    ->Arg(0)
    ->Arg(10)
    ->Arg(50)
    ->Arg(100)
    ->ArgName("softness")
    ->Unit(benchmark::kMillisecond);

void BM_DveFrameCopy1080p(benchmark::State& state) {
  BenchHost host;
  for (auto _ : state) {
    host.CopyLayerToOutput();
    KeepHostOutput(host);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_DveFrameCopy1080p)->Unit(benchmark::kMillisecond);

void BM_DveDefaults1080p(benchmark::State& state) {
  BenchHost host;
  host.SetUp(&DveMain);
  for (auto _ : state) {
    host.Call(&DveMain, PF_Cmd_RENDER);
    KeepHostOutput(host);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_DveDefaults1080p)->Unit(benchmark::kMillisecond);

// Turned 30 degrees by Tumble and Spin, with a border (width 10) and a soft
// shadow (distance 30, softness 10), at best (1) and draft (0) quality.
void BM_DveTurned1080p(benchmark::State& state) {
  BenchHost host;
  host.SetUp(&DveMain);
  host.SetQuality(static_cast<int32_t>(state.range(0)) != 0 ? PF_Quality_HI : PF_Quality_LO);
  host.Param(7).u.ad.value = 30 * 65536;   // Tumble
  host.Param(8).u.ad.value = 30 * 65536;   // Spin
  host.Param(13).u.fd.value = 10 * 65536;  // Border Width
  host.Param(17).u.fd.value = 30 * 65536;  // Shadow Distance
  for (auto _ : state) {
    host.Call(&DveMain, PF_Cmd_RENDER);
    KeepHostOutput(host);
  }
  state.SetItemsProcessed(state.iterations() * kFramePixels);
}
BENCHMARK(BM_DveTurned1080p)->Arg(1)->Arg(0)->ArgName("best")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvo
