/*
 * Keeps the one parameter call the rest of the program reads and builds it from an entry's
 * arguments: MakeHostCallArgs works out the downsampled layer size, ParamCallFor copies it into a
 * ParamCall, and SetParamCall publishes it.
 */
#include "host_interface/param_call.h"

namespace korvo {
namespace {
ParamCall g_call;
}  // namespace

int32_t DownsampleSize(int32_t size, const PF_RationalScale& scale) noexcept {
  if (scale.den == 0) return size;
  // Exact: a 32-bit size times a 32-bit numerator fits 64 bits, and the
  // quotient is floored, not rounded through a float.
  const int64_t product = static_cast<int64_t>(size) * scale.num;
  const auto den = static_cast<int64_t>(scale.den);
  int64_t q = product / den;
  // Division truncates toward zero, so an inexact negative product steps down once: size -5 at 1/2
  // gives -5 / 2 = -2, then -3, the floor; 1921 at 1/2 gives 960.
  if (product % den != 0 && product < 0) --q;
  if (q > INT32_MAX) return INT32_MAX;
  if (q < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(q);
}

HostCallArgs MakeHostCallArgs(PF_Cmd command, PF_InData* inData, PF_OutData* outData,
                              PF_ParamDef** params, PF_LayerDef* output, void* extra) noexcept {
  HostCallArgs args;
  args.command = command;
  args.inData = inData;
  args.outData = outData;
  args.params = params;
  args.output = output;
  args.extra = extra;
  if (inData) {
    args.downsampledWidth = DownsampleSize(inData->width, inData->downsample_x);
    args.downsampledHeight = DownsampleSize(inData->height, inData->downsample_y);
  }
  return args;
}

ParamCall ParamCallFor(const HostCallArgs& args, float compWidth, float compHeight) noexcept {
  ParamCall call;
  call.inData = args.inData;
  call.outData = args.outData;
  call.params = args.params;
  // A missing array, missing in-data or a non-positive count gives 0, so Param() answers null for
  // every index.
  call.numParams =
      (args.params && args.inData && args.inData->num_params > 0) ? args.inData->num_params : 0;
  call.downsampledWidth = args.downsampledWidth;
  call.downsampledHeight = args.downsampledHeight;
  call.compWidth = compWidth;
  call.compHeight = compHeight;
  return call;
}

const ParamCall& CurrentParamCall() noexcept { return g_call; }
void SetParamCall(const ParamCall& call) noexcept { g_call = call; }
void ClearParamCall() noexcept { g_call = ParamCall{}; }

}  // namespace korvo
