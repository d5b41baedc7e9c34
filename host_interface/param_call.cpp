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
  if (product % den != 0 && product < 0) --q;
  if (q > INT32_MAX) return INT32_MAX;
  if (q < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(q);
}

const ParamCall& CurrentParamCall() noexcept { return g_call; }
void SetParamCall(const ParamCall& call) noexcept { g_call = call; }
void ClearParamCall() noexcept { g_call = ParamCall{}; }

}  // namespace korvo
