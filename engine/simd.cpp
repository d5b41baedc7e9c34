#include "engine/simd.h"

#include <cstdlib>

#include "engine/fast_paths.h"
#include "platform/simd_setting.h"

namespace korvo::simd {

namespace {

// The one setting read from the environment, read once when the library
// loads. The effect's configuration is its host parameters and nothing
// else; this is no part of it: every road gives the same bytes, so it
// changes no output byte, only which road computes them (to compare the
// roads from outside, for a bug report or a benchmark). A value that names
// no road counts as unset; korvo-host warns of it.
const SimdSetting& StartupSetting() noexcept {
  static const SimdSetting setting =
      ResolveSimdSetting(std::getenv(kSimdVariable), korvo::CpuHasAvx2());
  return setting;
}

}  // namespace

bool CpuHasAvx2() noexcept { return korvo::CpuHasAvx2(); }

bool gAvx2 = StartupSetting().road == SimdRoad::kAvx2;

}  // namespace korvo::simd

namespace korvo {

bool FastPaths::enabled = simd::StartupSetting().road != SimdRoad::kPlain;

}  // namespace korvo
