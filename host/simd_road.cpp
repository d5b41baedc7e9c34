/*
 * Builds the report of the kernel road the plug-ins take from the KORVO_SIMD variable and whether
 * the CPU has AVX2, resolved through ResolveSimdSetting, then turns that report into the reason
 * `info` shows and, for a value that names no road, one warning line.
 */
#include "host/simd_road.h"

#include <cstdlib>

#include "host/message_text.h"

namespace korvo::host {

SimdRoadReport CurrentSimdRoad() {
  const char* value = std::getenv(kSimdVariable);
  const bool avx2 = CpuHasAvx2();
  // An unset variable goes to ResolveSimdSetting as null but is kept as empty text for messages.
  return {ResolveSimdSetting(value, avx2), ShownOnOneLine(value ? value : ""), avx2};
}

std::string SimdRoadReason(const SimdRoadReport& report) {
  const std::string cpu = report.cpuHasAvx2 ? "the CPU has AVX2" : "the CPU has no AVX2";
  const std::string setting = std::string(kSimdVariable) + "=" + report.value;
  // An unknown value is checked before `named`, so it is reported as falling back to what the CPU
  // has.
  if (report.setting.unknown) return setting + " names no road: what the CPU has; " + cpu;
  if (!report.setting.named) return "what the CPU has; " + cpu;
  // The CPU note is added to a named setting only when it resolved to sse2 on a CPU without AVX2.
  if (!report.cpuHasAvx2 && report.setting.road == SimdRoad::kSse2) return setting + "; " + cpu;
  return setting;
}

void WarnOfUnknownSimdSetting(const SimdRoadReport& report, std::ostream& err) {
  if (!report.setting.unknown) return;
  err << ErrorLine(std::string("warning: ") + kSimdVariable + "=" + report.value +
                   " names no road (avx2, sse2 or plain); the plug-ins take " +
                   SimdRoadName(report.setting.road) + ", what the CPU has");
}

}  // namespace korvo::host
