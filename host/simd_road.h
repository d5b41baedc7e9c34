// The road of kernels the plug-ins take in this process. Each plug-in reads
// KORVO_SIMD for itself when it loads; the host reads the same variable and
// resolves it against the same CPU with the same function, so what it shows
// is what the plug-in takes (a plug-in exports nothing but `main` to ask).
#pragma once

#include <ostream>
#include <string>

#include "platform/simd_setting.h"

namespace korvo::host {

struct SimdRoadReport {
  SimdSetting setting;
  std::string value;  // the variable's text as messages show it; empty when unset
  bool cpuHasAvx2;
};

SimdRoadReport CurrentSimdRoad();

// What `info` shows after the road's name: why the road is the one taken.
std::string SimdRoadReason(const SimdRoadReport& report);

// One warning line on `err` when KORVO_SIMD names no road; nothing otherwise.
void WarnOfUnknownSimdSetting(const SimdRoadReport& report, std::ostream& err);

}  // namespace korvo::host
