#include "host_interface/param_call.h"

namespace korvo {
namespace {
ParamCall g_call;
}  // namespace

const ParamCall& CurrentParamCall() noexcept { return g_call; }
void SetParamCall(const ParamCall& call) noexcept { g_call = call; }
void ClearParamCall() noexcept { g_call = ParamCall{}; }

}  // namespace korvo
