// A uniform opaque picture through every deliverable that samples areas at
// best quality (the Cylinder, the Sphere, the Page Turn, the Ripple, the
// Bulge, the Wave, the DVE, and the Cube), over random settings drawn with
// a fixed seed towards the extremes that make footprints thin, on frames
// from 48 x 48 to 1920 x 1080, portrait and odd ones, with and without a
// downsample. A plug-in that only moves pixels can give the picture no
// other colour and, where draft covers, no hole: each render is held to the
// checks of tests/support/uniform_picture.h, and every kernel road must
// give it the same bytes.
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/uniform_picture.h"
#include "tests/support/uniform_sweep.h"

namespace korvo::testing {
namespace {

// Random cases per deliverable, and of them how many on a large frame
// (1280 x 720 or 1920 x 1080). The sanitizer builds run a lighter table:
// the first of the same draws, none of them large (the known cases keep
// their large frames).
#if defined(KORVO_SANITIZED)
constexpr int kDraws = 30;
constexpr int kLargeDraws = 0;
#else
constexpr int kDraws = 400;
constexpr int kLargeDraws = 4;
#endif
// The first seed; each deliverable draws from its own (kSeed + its place in
// kAreaSamplingDeliverables).
constexpr uint32_t kSeed = 4040;
// The other frames stay within 640 x 480 (a side of at most 640), a
// downsample in one case of three.
constexpr int32_t kLargestSmallFrame = 640;
constexpr uint32_t kDownsampleOdds = 3;

using Params = std::vector<std::pair<std::string, std::string>>;

UniformCase Case(const char* deliverable, int32_t width, int32_t height, Params params,
                 int32_t num = 1, int32_t den = 1) {
  UniformCase c;
  c.deliverable = deliverable;
  c.width = width;
  c.height = height;
  c.num = num;
  c.den = den;
  c.params = std::move(params);
  return c;
}

// Renders known to fail before best quality's samplers kept thin footprints:
// a cylinder turned nearly edge-on and stretched along its axis, drawn in
// transparent rings; a ripple with white specks and holes; a wave with a
// dark streak of opaque pixels; a DVE plane turned nearly edge-on that
// draft does not draw and best draws as a black sliver.
std::vector<UniformCase> KnownCases(const std::string& deliverable) {
  std::vector<UniformCase> cases;
  // "Antialias" High is the default; naming it gives these cases the
  // bilinear control too.
  const Params cylinder = {
      {"Antialias", "High"}, {"Radial Scale", "10"}, {"Axial Scale", "600"}, {"Tumble", "89"}};
  const Params ripple = {{"Antialias", "High"},
                         {"Wave Height", "12"},
                         {"Wave Width", "50"},
                         {"Intensity", "Super"},
                         {"Radius", "25"}};
  if (deliverable == "KorvoFXCylinder") {
    cases.push_back(Case("KorvoFXCylinder", 640, 480, cylinder));
    cases.push_back(Case("KorvoFXCylinder", 1920, 1080, cylinder));
    cases.push_back(Case("KorvoFXCylinder", 640, 480, cylinder, 1, 4));
  }
  if (deliverable == "KorvoFXRipple") {
    cases.push_back(Case("KorvoFXRipple", 160, 120, ripple));
    cases.push_back(Case("KorvoFXRipple", 640, 480, ripple));
  }
  if (deliverable == "KorvoFXWave") {
    cases.push_back(Case("KorvoFXWave", 1920, 1080,
                         {{"Antialias", "High"},
                          {"Angular Wave Height", "50"},
                          {"Wave Width", "25"},
                          {"Wave Angle", "0"},
                          {"Wave Height", "0"}}));
  }
  if (deliverable == "KorvoFXDVE")
    cases.push_back(Case("KorvoFXDVE", 64, 48, {{"Tumble", "85"}, {"Spin", "89.5"}}));
  return cases;
}

// The table of one deliverable: its known cases, then its random ones.
std::vector<UniformCase> Table(const std::string& deliverable, uint32_t seed) {
  std::vector<UniformCase> cases = KnownCases(deliverable);
  std::mt19937 rng(seed);
  for (int i = 0; i < kDraws; ++i) {
    SweepFrame frame = DrawFrame(rng, kLargestSmallFrame, kDownsampleOdds);
    if (i < kLargeDraws) {
      static constexpr SweepFrame kLarge[] = {{1920, 1080}, {1280, 720}};
      const SweepFrame& large = kLarge[i % 2];
      frame.width = large.width;
      frame.height = large.height;
    }
    cases.push_back(DrawCase(deliverable, frame, rng));
  }
  return cases;
}

// The same settings with "Antialias" Med, for the plug-ins that have it;
// empty otherwise.
std::vector<UniformCase> BilinearControl(const UniformCase& c) {
  UniformCase control = c;
  for (auto& [name, value] : control.params) {
    if (name == "Antialias") {
      value = "Med";
      return {control};
    }
  }
  return {};
}

// Whether the Cylinder or the Sphere draws both sides, the outside laid
// over the inside. Where the centre falls between pixels, the sub-pixel
// shift blends each side's outline (the silhouette, and the picture's own
// edge where a crop or a wrap under 100 % ends it) with the transparent
// beyond, colour as alpha, at draft quality as at best. Laid over the
// inside, the outside's outline gains alpha but no colour: darker than its
// alpha's share, or opaque and darker where the inside is opaque. That is
// the shift's and the composite's, not the samplers', so such renders are
// held to the coverage checks only (each side alone, drawn in the other
// cases, is held to all of them).
bool BothSides(const UniformCase& c) {
  for (const auto& [name, value] : c.params) {
    if (name == "Render Face") return value == "Both Sides" || value == "3";
  }
  return c.deliverable == "KorvoFXCylinder" || c.deliverable == "KorvoFXSphere";  // the default
}

// Whether the Cube's faces are pushed apart ("Cube Displacement" above 0).
// They no longer share their edges, and between two faces a gap narrower
// than a pixel can open: best covers each face's own part of such a pixel
// (a + b(1 - a) laid one over the other, as little as 0.4), where draft,
// which fills every row whose band starts in it, covers it whole. So these
// renders are held to the colour checks only; with the faces together
// (most of the Cube's cases) every check holds.
bool FacesApart(const UniformCase& c) {
  if (c.deliverable != "KorvoFXCube") return false;
  for (const auto& [name, value] : c.params) {
    if (name == "Cube Displacement") return std::stod(value) > 0.0;
  }
  return false;
}

std::string Describe(const UniformCase& c) {
  std::ostringstream s;
  s << c.width << " x " << c.height;
  if (c.num != c.den) s << " at " << c.num << "/" << c.den;
  s << ": " << HostCommand(c, true, "flat.png");
  return s.str();
}

// The checks themselves, on made-up renders: each fault the table looks for
// is seen, at its pixel, and what the control shares is left out.
UniformRender Filled(int32_t width, int32_t height, PF_Pixel p) {
  UniformRender r;
  r.width = width;
  r.height = height;
  r.pixels.assign(static_cast<size_t>(width) * height, p);
  return r;
}

PF_Pixel& At(UniformRender& r, int32_t x, int32_t y) {
  return r.pixels[static_cast<size_t>(y) * r.width + x];
}

TEST(UniformPictureChecks, EachFaultIsSeenWhereItLies) {
  const UniformRender draft = Filled(12, 10, kUniformPicture);
  UniformRender best = draft;
  EXPECT_TRUE(CheckUniform(best, draft).Clean());
  // The few levels a chain of truncations loses pass; a weighed edge too.
  At(best, 1, 1) = {255, 61, 125, 189};
  At(best, 0, 9) = {128, 32, 64, 96};
  At(best, 11, 0) = {255, 65, 129, 193};
  EXPECT_TRUE(CheckUniform(best, draft).Clean()) << CheckUniform(best, draft).Text();

  At(best, 2, 2) = {255, 60, 128, 192};  // opaque, 4 levels off
  At(best, 3, 3) = {255, 64, 128, 194};  // 2 levels above
  At(best, 4, 1) = {100, 0, 0, 0};       // black where the picture has none
  At(best, 6, 5) = {0, 0, 0, 0};         // a hole deep inside what draft covers
  At(best, 9, 1) = {180, 64, 128, 192};  // under three quarters: a hole next to draft's edge
  const UniformVerdict v = CheckUniform(best, draft);
  EXPECT_EQ(v.offColour.count, 1);
  EXPECT_EQ(v.offColour.x, 2);
  EXPECT_EQ(v.brighter.count, 1);
  EXPECT_EQ(v.brighter.y, 3);
  EXPECT_EQ(v.darkerThanCoverage.count, 1);
  EXPECT_EQ(v.darkerThanCoverage.x, 4);
  // (4, 1) lies within two pixels of the frame's edge: only the hole check,
  // with best's own neighbours, sees it.
  EXPECT_EQ(v.uncovered.count, 1);
  EXPECT_EQ(v.uncovered.x, 6);
  EXPECT_EQ(v.hole.count, 3);

  // Where draft does not cover, best need not.
  UniformRender partial = draft;
  At(partial, 6, 5) = {0, 0, 0, 0};
  EXPECT_EQ(CheckUniform(best, partial).uncovered.count, 0);

  // What the control shows next to a fault of the same kind is left out.
  UniformRender control = draft;
  At(control, 7, 5) = {0, 0, 0, 0};
  At(control, 3, 2) = {255, 64, 128, 194};
  const UniformVerdict excused = CheckUniform(best, draft, &control);
  EXPECT_EQ(excused.uncovered.count, 0);
  EXPECT_EQ(excused.brighter.count, 0);
  EXPECT_EQ(excused.offColour.count, 1);
  EXPECT_EQ(excused.darkerThanCoverage.count, 1);
}

class UniformPicture : public ::testing::TestWithParam<int> {};

TEST_P(UniformPicture, BestQualityKeepsTheColourAndCoversWhatDraftCovers) {
  const std::string deliverable = kAreaSamplingDeliverables[GetParam()];
  std::vector<std::unique_ptr<RoadPlugin>> roads;
  for (const char* road : kRoads) {
    roads.push_back(std::make_unique<RoadPlugin>(DefaultPluginDir(), deliverable, road));
    ASSERT_TRUE(roads.back()->Loaded()) << road << ": " << roads.back()->Error();
  }
  const PF_EntryFunc entry = roads[0]->Entry();
  int64_t drawn = 0;
  for (const UniformCase& c : Table(deliverable, kSeed + static_cast<uint32_t>(GetParam()))) {
    SCOPED_TRACE(Describe(c));
    const UniformRender best = RenderUniform(entry, c, true);
    const UniformRender draft = RenderUniform(entry, c, false);
    ASSERT_EQ(best.error, "");
    ASSERT_EQ(draft.error, "");
    std::vector<UniformRender> control;
    for (const UniformCase& m : BilinearControl(c)) {
      control.push_back(RenderUniform(entry, m, true));
      ASSERT_EQ(control.back().error, "");
    }
    UniformVerdict verdict =
        CheckUniform(best, draft, control.empty() ? nullptr : &control.front());
    if (BothSides(c)) verdict.offColour = verdict.darkerThanCoverage = {};
    if (FacesApart(c)) verdict.uncovered = verdict.hole = {};
    EXPECT_TRUE(verdict.Clean()) << verdict.Text();
    for (size_t r = 1; r < roads.size(); ++r) {
      const UniformRender other = RenderUniform(roads[r]->Entry(), c, true);
      EXPECT_EQ(FirstDifference(other, best), "") << kRoads[r] << " differs from " << kRoads[0];
    }
    for (const PF_Pixel& p : best.pixels) drawn += p.alpha != 0 ? 1 : 0;
  }
  // The table draws the picture, not an empty frame.
  EXPECT_GT(drawn, 0);
}

INSTANTIATE_TEST_SUITE_P(AreaSampling, UniformPicture,
                         ::testing::Range(0,
                                          static_cast<int>(std::size(kAreaSamplingDeliverables))),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(kAreaSamplingDeliverables[info.param]);
                         });

}  // namespace
}  // namespace korvo::testing
