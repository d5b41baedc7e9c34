// What the ripple's fast road (RippleContext::EvaluateCells in ripple.cpp)
// and its AVX2 stages (ripple_avx2.cpp) share: the run of cells a grid row
// is evaluated in, stage by stage, and the row's constants. Private to the
// ripple.
#pragma once

#include <cstdint>

namespace korvo {

constexpr int32_t kCellRun = 64;

// One run of cells of a grid row on the fast road, stage by stage.
struct RippleCellRun {
  float x[kCellRun];
  float r[kCellRun];
  float a[kCellRun];
  float ratio[kCellRun];   // the arctangent's quotient
  float looked[kCellRun];  // and its table value
  float sinArg[kCellRun];
  float cosArg[kCellRun];
  float sn[kCellRun];
  float cs[kCellRun];
  float waveArg[kCellRun];
  float w[kCellRun];
  double G[kCellRun];
  double m[kCellRun];
  float da[kCellRun];
  float sinTurned[kCellRun];
  float cosTurned[kCellRun];
  // The quadrant's mirrored angle 180 - a + da.
  float sinMirroredArg[kCellRun];
  float cosMirroredArg[kCellRun];
  float sinMirrored[kCellRun];
  float cosMirrored[kCellRun];
  // Positions as the pixel at (cyf - m sin, cxf + m cos) and as its point
  // reflection (cyf + m sin, cxf - m cos) see them, for the turned angle.
  float upperV[kCellRun];
  float upperH[kCellRun];
  float lowerV[kCellRun];
  float lowerH[kCellRun];
  // The same for the quadrant's mirrored angle.
  float upperMirroredV[kCellRun];
  float upperMirroredH[kCellRun];
  float lowerMirroredV[kCellRun];
  float lowerMirroredH[kCellRun];
};

namespace ripple_kernels {

constexpr double kDegreesPerRadian = 57.2957763671875;

// The constants of a grid row that the stages read.
struct CellConstants {
  double u;
  double t;
  double s2;
  double phase;
  double k;
  double Hr;
  double Ha;
  double R;
  double D;
  double K1;
  double K2;
  double cyf;
  double cxf;
  int32_t twirl;
  bool circle;     // no stretch: the push reads the radius alone
  bool clampFade;  // a fade below 0 counts as 0
};

}  // namespace ripple_kernels
}  // namespace korvo
