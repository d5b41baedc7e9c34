/*
 * Draws random settings for the area-sampling deliverables as text pairs, for the uniform-picture
 * checks. DrawFrame picks a layer size and sometimes a downsample. DrawCase copies that frame into
 * a UniformCase and hands its params list to the one per-deliverable function whose name matches.
 * Every value comes through Draw, which takes only the raw numbers of the caller's std::mt19937,
 * so a seed gives the same cases everywhere. Each function draws in a fixed order, so adding,
 * removing or reordering a draw shifts every later value for that seed.
 */
#include "tests/support/uniform_sweep.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvo::testing {
namespace {

// Draws from a fixed std::mt19937 sequence with nothing but its raw
// numbers, so that a seed gives the same cases with every standard library.
class Draw {
 public:
  // Draw only borrows the generator, which must outlive it; DrawFrame and DrawCase each wrap the
  // caller's generator, so their draws continue one sequence.
  explicit Draw(std::mt19937& rng) : rng_(rng) {}

  // Gives a number in [0, n), so Below(3) gives 0, 1 or 2; n must not be zero, since taking the
  // remainder by zero is undefined.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
  // True with a chance of percent in 100.
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  // A number of hundredths between lo and hi (both in whole units times 100).
  int64_t Hundredths(int64_t lo, int64_t hi) {
    // Both ends are included: Hundredths(-18000, 18000) has 36001 outcomes, and hi must not be
    // below lo.
    return lo + static_cast<int64_t>(rng_() % static_cast<uint64_t>(hi - lo + 1));
  }
  // Text of a value between lo and hi, in steps of 0.01.
  std::string Between(double lo, double hi) {
    // llround turns the bounds into whole hundredths: Between(0.1, 3) draws from 10 to 300, and a
    // draw of 157 gives "1.57".
    return Text(Hundredths(std::llround(lo * 100), std::llround(hi * 100)));
  }
  // Text of a value within `spread` of `target`, either side.
  std::string Near(double target, double spread) {
    // Near(90, 4) becomes Between(86, 94).
    return Between(target - spread, target + spread);
  }
  // An angle near a right angle: 90 or -90 (270), within `spread`.
  std::string NearRightAngle(double spread) {
    // -90 and 270 are the same direction, so that side comes up two times in three, in two
    // spellings.
    static constexpr double kRight[] = {90, -90, 270};
    return Near(kRight[Below(3)], spread);
  }
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    // Repeated entries weight the pick; N comes from the array type.
    return items[Below(N)];
  }
  // Whole hundredths as korvo-host reads them: "12.5", "-3", "0.07".
  static std::string Text(int64_t hundredths) {
    // Traced: -1250 gives "-12" then ".5", and the trailing 0 is dropped; 7 gives "0.07"; -300
    // gives "-3" with no point.
    const bool negative = hundredths < 0;
    const int64_t a = negative ? -hundredths : hundredths;
    std::string s;
    if (negative) s += '-';
    s += std::to_string(a / 100);
    if (a % 100 != 0) {
      s += '.';
      s += static_cast<char>('0' + a % 100 / 10);
      // The tenths digit is always written once there is a fraction, and the hundredths digit only
      // when it is not zero.
      if (a % 10 != 0) s += static_cast<char>('0' + a % 10);
    }
    return s;
  }

 private:
  std::mt19937& rng_;
};

using Params = std::vector<std::pair<std::string, std::string>>;

// A point within the layer, in its pixels, or (outside) up to half a layer
// beyond it.
std::string Point(Draw& d, const SweepFrame& f, bool outside) {
  // With outside, a 64-pixel-wide layer gives x from -32 to 96; without it, x is from 0 to 64.
  const double margin = outside ? 0.5 : 0.0;
  return d.Between(-margin * f.width, (1 + margin) * f.width) + "," +
         d.Between(-margin * f.height, (1 + margin) * f.height);
}

// A crop rectangle within the layer: its top-left in the first 40 % and its
// bottom-right in the last 40 % of each side.
void Crop(Draw& d, const SweepFrame& f, const char* topLeft, const char* botRight, Params& p) {
  // The top-left is at most 0.4 of each side and the bottom-right at least 0.6 of it, so on a
  // non-empty layer the rectangle is never empty or inverted.
  p.emplace_back(topLeft, d.Between(0, 0.4 * f.width) + "," + d.Between(0, 0.4 * f.height));
  p.emplace_back(botRight,
                 d.Between(0.6 * f.width, f.width) + "," + d.Between(0.6 * f.height, f.height));
}

// Tumble or spin: most often near a right angle, where a plane or an axis
// turns edge-on, some of them within half a degree of it.
std::string TurnNearEdgeOn(Draw& d) {
  // Out of ten: 0 to 4 fall within 4 degrees of a right angle, 5 and 6 within half a degree, and 7
  // to 9 anywhere from -180 to 180.
  const uint32_t k = d.Below(10);
  if (k < 5) return d.NearRightAngle(4);
  if (k < 7) return d.NearRightAngle(0.5);
  return d.Between(-180, 180);
}

// The wave forms (the popup's 22 named items) and the pin modes (its items
// less the two separators).
constexpr int kWaveForms = 22;
// Nine modes, each equally likely through Pick.
constexpr const char* kPinModes[] = {"No Pin",     "Pin Edges", "Pin Center",
                                     "Pin Left",   "Pin Top",   "Pin Right",
                                     "Pin Bottom", "Pin Horiz", "Pin Vertical"};
// "Super" appears twice, so it is picked half the time, and "Low" and "Normal" a quarter each.
constexpr const char* kIntensities[] = {"Low", "Normal", "Super", "Super"};

void Cylinder(Draw& d, const SweepFrame& f, Params& p) {
  p.emplace_back("Antialias", "High");
  // Tumble is set in 85 % of cases and otherwise left out of the params.
  if (!d.Chance(15)) p.emplace_back("Tumble", TurnNearEdgeOn(d));
  if (d.Chance(70)) p.emplace_back("Spin", TurnNearEdgeOn(d));
  // Out of twenty: 0 to 8 draw from 1 to 10, 9 and 10 from 0 to 1, and 11 to 19 from 10 to 300.
  const uint32_t radial = d.Below(20);
  p.emplace_back("Radial Scale", radial < 9    ? d.Between(1, 10)
                                 : radial < 11 ? d.Between(0, 1)
                                               : d.Between(10, 300));
  const uint32_t axial = d.Below(20);
  // Out of twenty: 0 to 6 give exactly 600, 7 to 11 draw from 300 to 600, and 12 to 19 from 0 to
  // 600.
  p.emplace_back("Axial Scale", axial < 7    ? std::string("600")
                                : axial < 12 ? d.Between(300, 600)
                                             : d.Between(0, 600));
  if (d.Chance(40)) p.emplace_back("Wrap %", d.Between(0, 100));
  if (d.Chance(50)) p.emplace_back("Perspective", d.Between(1, 100));
  if (d.Chance(25)) p.emplace_back("Axial Displacement", d.Between(-2, 2));
  // Whole numbers from 1: Wrapping takes 1 to 4 and Render Face 1 to 3.
  p.emplace_back("Wrapping", std::to_string(1 + d.Below(4)));
  p.emplace_back("Render Face", std::to_string(1 + d.Below(3)));
  if (d.Chance(25)) p.emplace_back("Center", Point(d, f, false));
  if (d.Chance(15)) Crop(d, f, "Crop Top-Left", "Crop Bot-Right", p);
}

void Sphere(Draw& d, const SweepFrame& f, Params& p) {
  p.emplace_back("Antialias", "High");
  // 0 to 2 give a small Size (0 to 20), 3 to 6 a large one (20 to 300), and 7 to 9 set no Size at
  // all.
  const uint32_t size = d.Below(10);
  if (size < 3)
    p.emplace_back("Size", d.Between(0, 20));
  else if (size < 7)
    p.emplace_back("Size", d.Between(20, 300));
  if (!d.Chance(15)) p.emplace_back("Tumble", TurnNearEdgeOn(d));
  if (d.Chance(70)) p.emplace_back("Spin", TurnNearEdgeOn(d));
  if (d.Chance(30)) p.emplace_back("Rotate", d.Between(-180, 180));
  if (d.Chance(40)) p.emplace_back("Wrap %", d.Between(0, 100));
  if (d.Chance(50)) p.emplace_back("Perspective", d.Between(1, 100));
  // Unlike the Cylinder, Wrapping here ranges from 1 to 5.
  p.emplace_back("Wrapping", std::to_string(1 + d.Below(5)));
  p.emplace_back("Render Face", std::to_string(1 + d.Below(3)));
  if (d.Chance(25)) p.emplace_back("Center", Point(d, f, false));
  if (d.Chance(15)) Crop(d, f, "Crop Top-Left", "Crop Bot-Right", p);
}

// The frame is not used, since nothing here is placed in pixels.
void PageTurn(Draw& d, const SweepFrame&, Params& p) {
  // The flap's light brightens and the front's shadow darkens by design.
  p.emplace_back("Light", "0");
  p.emplace_back("Shadow", "0");
  // 40 % of radii fall in the tight 0 to 5 range, the rest anywhere from 0 to 100.
  p.emplace_back("Flap Radius", d.Chance(40) ? d.Between(0, 5) : d.Between(0, 100));
  p.emplace_back("Offset", d.Between(0, 100));
  p.emplace_back("Direction", d.Between(-180, 180));
  if (d.Chance(25)) p.emplace_back("Flap Transparency", d.Between(0, 100));
}

void Ripple(Draw& d, const SweepFrame& f, Params& p) {
  p.emplace_back("Antialias", "High");
  p.emplace_back("Wave Height", d.Chance(50) ? d.Between(10, 25) : d.Between(0, 25));
  if (d.Chance(50)) p.emplace_back("Angular Wave Height", d.Between(0, 25));
  const uint32_t width = d.Below(10);
  // Out of ten: 0 and 1 give exactly 50, 2 to 4 draw from 40 to 50, 5 and 6 from 0.1 to 3, and 7
  // to 9 from 0 to 50.
  p.emplace_back("Wave Width", width < 2   ? std::string("50")
                               : width < 5 ? d.Between(40, 50)
                               : width < 7 ? d.Between(0.1, 3)
                                           : d.Between(0, 50));
  if (d.Chance(60)) p.emplace_back("Radius", d.Between(0, 100));
  p.emplace_back("Intensity", d.Pick(kIntensities));
  p.emplace_back("Twirl", std::to_string(1 + d.Below(4)));
  // 1 + Below(22) covers 1 to 22, one for each named wave form.
  if (d.Chance(50)) p.emplace_back("WaveForm", std::to_string(1 + d.Below(kWaveForms)));
  if (d.Chance(25)) p.emplace_back("Stretch", d.Between(-100, 100));
  if (d.Chance(25)) p.emplace_back("Stretch Angle", d.Between(-180, 180));
  if (d.Chance(50)) p.emplace_back("Pin Mode", d.Pick(kPinModes));
  // Chaos Blend and Chaos are always set together.
  if (d.Chance(20)) {
    p.emplace_back("Chaos Blend", d.Between(0, 100));
    p.emplace_back("Chaos", d.Between(10, 140));
  }
  if (d.Chance(40)) p.emplace_back("Phase", d.Between(-180, 180));
  if (d.Chance(25)) p.emplace_back("Center", Point(d, f, false));
}

void Bulge(Draw& d, const SweepFrame& f, Params& p) {
  p.emplace_back("Antialias", "High");
  const uint32_t height = d.Below(4);
  // A case of 0 gives a strong outward height (15 to 25), 1 a strong inward one (-25 to -15), and
  // 2 or 3 anything in between.
  p.emplace_back("Height", height == 0   ? d.Between(15, 25)
                           : height == 1 ? d.Between(-25, -15)
                                         : d.Between(-25, 25));
  if (d.Chance(50)) p.emplace_back("Perspective", d.Between(-25, 25));
  // 0 and 1 draw from 100 to 200, 2 and 3 from 0 to 200, and 4 sets no Radius.
  const uint32_t radius = d.Below(5);
  if (radius < 2)
    p.emplace_back("Radius", d.Between(100, 200));
  else if (radius < 4)
    p.emplace_back("Radius", d.Between(0, 200));
  // Out of ten: 0 and 1 draw from 0 to 10000, 2 from 0 to 100, and 3 to 9 set no Taper.
  const uint32_t taper = d.Below(10);
  if (taper < 2)
    p.emplace_back("Taper", d.Between(0, 10000));
  else if (taper < 3)
    p.emplace_back("Taper", d.Between(0, 100));
  if (d.Chance(30)) p.emplace_back("Stretch", d.Between(-100, 100));
  if (d.Chance(30)) p.emplace_back("Stretch Angle", d.Between(-180, 180));
  if (d.Chance(50)) p.emplace_back("Pin Mode", d.Pick(kPinModes));
  if (d.Chance(30)) p.emplace_back("Center", Point(d, f, false));
}

void Wave(Draw& d, const SweepFrame&, Params& p) {
  p.emplace_back("Antialias", "High");
  // 40 % of cases have a flat height of exactly "0".
  p.emplace_back("Wave Height", d.Chance(40) ? std::string("0") : d.Between(0, 50));
  p.emplace_back("Angular Wave Height", d.Chance(40) ? d.Between(40, 50) : d.Between(0, 50));
  const uint32_t width = d.Below(10);
  p.emplace_back("Wave Width", width < 3   ? d.Between(20, 25)
                               : width < 5 ? d.Between(0.1, 3)
                                           : d.Between(0, 25));
  if (d.Chance(50)) p.emplace_back("WaveForm", std::to_string(1 + d.Below(kWaveForms)));
  p.emplace_back("Intensity", d.Pick(kIntensities));
  static constexpr double kAxes[] = {0, 90, 180, -90, 45};
  // 40 % of angles fall within 1 degree of 0, 90, 180, -90 or 45; the rest fall anywhere from -180
  // to 180.
  p.emplace_back("Wave Angle", d.Chance(40) ? d.Near(d.Pick(kAxes), 1) : d.Between(-180, 180));
  if (d.Chance(50)) p.emplace_back("Pin Mode", d.Pick(kPinModes));
  if (d.Chance(20)) {
    p.emplace_back("Chaos Blend", d.Between(0, 100));
    p.emplace_back("Chaos", d.Between(10, 140));
  }
  if (d.Chance(40)) p.emplace_back("Phase", d.Between(-180, 180));
}

// What the DVE and the Cube share: the plane's or the cube's turn, scale,
// place and camera.
void TurnedObject(Draw& d, const SweepFrame& f, Params& p) {
  // Unlike the Cylinder and Sphere, both turns are always set here.
  p.emplace_back("Tumble", TurnNearEdgeOn(d));
  p.emplace_back("Spin", TurnNearEdgeOn(d));
  if (d.Chance(30)) p.emplace_back("Rotate", d.Between(-180, 180));
  // 0 to 2 draw from 0 to 10, 3 to 6 from 10 to 300, and 7 to 9 set no X Scale.
  const uint32_t scale = d.Below(10);
  if (scale < 3)
    p.emplace_back("X Scale", d.Between(0, 10));
  else if (scale < 7)
    p.emplace_back("X Scale", d.Between(10, 300));
  if (d.Chance(25)) {
    // Lock Scale is switched off just before Y Scale is set.
    p.emplace_back("Lock Scale", "off");
    p.emplace_back("Y Scale", d.Chance(30) ? d.Between(0, 10) : d.Between(0, 300));
  }
  if (d.Chance(30)) p.emplace_back("Distance", d.Between(0, 20));
  if (d.Chance(30)) p.emplace_back("Position", Point(d, f, true));
  if (d.Chance(30)) p.emplace_back("Camera Z", d.Between(0.5, 10));
  if (d.Chance(15)) p.emplace_back("Camera X Y", Point(d, f, true));
  if (d.Chance(15)) p.emplace_back("Z Pivot", d.Between(0, 20));
  if (d.Chance(15)) {
    // Pivot is switched off just before X Y Pivot is set.
    p.emplace_back("Pivot", "off");
    p.emplace_back("X Y Pivot", Point(d, f, true));
  }
}

void Dve(Draw& d, const SweepFrame& f, Params& p) {
  TurnedObject(d, f, p);
  // The DVE's crop names differ in spelling from the Cylinder's and Sphere's, so each caller
  // passes its own.
  if (d.Chance(15)) Crop(d, f, "Crop Top Left", "Crop Bottom Right", p);
}

void Cube(Draw& d, const SweepFrame& f, Params& p) {
  // Cube Depth is drawn before the shared turn, so its draws come first in the sequence.
  p.emplace_back("Cube Depth", d.Chance(40) ? d.Between(1, 5) : d.Between(1, 100));
  TurnedObject(d, f, p);
  if (d.Chance(30)) p.emplace_back("Cube Displacement", d.Between(0, 2));
}

}  // namespace

SweepFrame DrawFrame(std::mt19937& rng, int32_t largest, uint32_t downsampleOdds) {
  // Landscape, portrait, square and odd layers.
  static constexpr SweepFrame kSizes[] = {{64, 48},   {48, 64},   {97, 71},    {71, 97},
                                          {160, 120}, {120, 160}, {161, 121},  {100, 100},
                                          {320, 240}, {240, 320}, {333, 251},  {640, 480},
                                          {480, 640}, {719, 405}, {1280, 720}, {1920, 1080}};
  // Only sizes whose longer side is at most largest are kept, so largest must be at least 64;
  // otherwise the list is empty and Below(0) follows.
  std::vector<SweepFrame> sizes;
  for (const SweepFrame& s : kSizes)
    if (std::max(s.width, s.height) <= largest) sizes.push_back(s);
  Draw d(rng);
  SweepFrame f = sizes[d.Below(static_cast<uint32_t>(sizes.size()))];
  // An odds of 0 turns the downsample off without drawing; an odds of 4 gives one chance in four.
  if (downsampleOdds > 0 && d.Below(downsampleOdds) == 0) {
    static constexpr std::pair<int32_t, int32_t> kDownsamples[] = {{1, 2}, {1, 3}, {2, 3},
                                                                   {1, 4}, {3, 8}, {1, 8}};
    const auto [num, den] = d.Pick(kDownsamples);
    // If either WorldSize falls below 8 x 6, the frame stays at 1/1, but the pick is still used
    // up.
    if (WorldSize(f.width, num, den) >= 8 && WorldSize(f.height, num, den) >= 6) {
      f.num = num;
      f.den = den;
    }
  }
  return f;
}

// An unknown name still copies the frame but leaves params empty; the names differ, so at most one
// function runs.
UniformCase DrawCase(const std::string& deliverable, const SweepFrame& frame, std::mt19937& rng) {
  UniformCase c;
  c.deliverable = deliverable;
  c.width = frame.width;
  c.height = frame.height;
  c.num = frame.num;
  c.den = frame.den;
  Draw d(rng);
  if (deliverable == "KorvoFXCylinder") Cylinder(d, frame, c.params);
  if (deliverable == "KorvoFXSphere") Sphere(d, frame, c.params);
  if (deliverable == "KorvoFXPageTurn") PageTurn(d, frame, c.params);
  if (deliverable == "KorvoFXRipple") Ripple(d, frame, c.params);
  if (deliverable == "KorvoFXBulge") Bulge(d, frame, c.params);
  if (deliverable == "KorvoFXWave") Wave(d, frame, c.params);
  if (deliverable == "KorvoFXDVE") Dve(d, frame, c.params);
  if (deliverable == "KorvoFXCube") Cube(d, frame, c.params);
  return c;
}

}  // namespace korvo::testing
