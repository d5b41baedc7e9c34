// A uniform opaque picture rendered through a deliverable, and what may
// come of it. A plug-in that only moves pixels can give such a picture no
// other colour: every output pixel mixes the picture with transparency, so
// its colour lies between the picture's colour weighed by the pixel's alpha
// and the picture's colour itself, and a pixel inside what draft draws is
// covered at best quality too. The checks say where a render leaves that.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/pf.h"
#include "tests/support/fake_host.h"

namespace korvo::testing {

// The picture: (R, G, B) = (64, 128, 192) at alpha 255, #4080C0. Its
// channels differ, so a swap shows; none is 0 or 255, so a darker and a
// brighter fault show in every channel.
inline constexpr PF_Pixel kUniformPicture{255, 64, 128, 192};

// What the checks allow.
// - An opaque pixel may lie this many levels from the picture in a channel:
//   a bilinear tap's weights sum to one in float and are truncated, the
//   box filter divides by 255 and truncates, and a blend of the picture
//   over itself (two sides, a flap) shifts by >> 8: each step may lose a
//   level, and a render chains up to three of them.
inline constexpr int kColourLevels = 3;
// - No channel may rise above the picture by more than this: every step
//   above truncates, so none may brighten; the one level keeps a mixing
//   step that rounds to the nearest from counting as a fault. An area
//   counted short of the colour it weighs brightens by more (up to white).
inline constexpr int kBrighterLevels = 1;
// - Draft covers a pixel from this alpha on: a side drawn over the other
//   comes out at 254 (its opacity is 254/256), and so do the DVE's and the
//   Cube's faces.
inline constexpr int kDraftCoveredAlpha = 250;
// - What draft covers with every pixel within this many pixels of it, best
//   must cover too. Two, not one: draft's outline may stand a pixel beyond
//   best's, which fades its edges over a pixel where draft cuts them hard
//   (the Sphere's draft draws its right and bottom edges without a ramp, a
//   pixel wider than its left and top ones).
inline constexpr int kCoverageMargin = 2;
// - Best covers a pixel from this alpha on. Where two antialiased edges meet
//   inside what draft covers (two faces of the Cube along their common
//   edge), each covers its share a and 1 - a of the pixel and one is laid
//   over the other: a + (1 - a)^2 is at least three quarters (191), less a
//   few levels that the >> 8 steps and the 254 opacity lose. A footprint
//   dropped, or a face or a ring lost, leaves far less.
inline constexpr int kBestCoveredAlpha = 186;

// A kernel road a deliverable can take; the names KORVO_SIMD takes.
inline constexpr const char* kRoads[] = {"avx2", "sse2", "plain"};

// A deliverable loaded for one kernel road: a private copy of the library,
// loaded with KORVO_SIMD naming the road (a plug-in reads the variable once,
// when it loads, and a second load of the same file would give back the
// first), so that copies for several roads live side by side in one test.
class RoadPlugin {
 public:
  RoadPlugin(const std::string& directory, const std::string& deliverable, const std::string& road);
  ~RoadPlugin();
  RoadPlugin(const RoadPlugin&) = delete;
  RoadPlugin& operator=(const RoadPlugin&) = delete;

  bool Loaded() const { return module_ && module_->Loaded(); }
  // Why it did not load.
  const std::string& Error() const { return error_; }
  PF_EntryFunc Entry() const { return module_ ? module_->Entry() : nullptr; }

 private:
  std::string folder_;
  std::unique_ptr<PluginModule> module_;
  std::string error_;
};

// One render: the deliverable, the layer (full size), the host's downsample
// num/den (the worlds become the layer times num/den, truncated; points are
// given in full-layer pixels, as korvo-host takes them), and parameter
// values as korvo-host's --param NAME=VALUE takes them.
struct UniformCase {
  std::string deliverable;
  int32_t width = 0;
  int32_t height = 0;
  int32_t num = 1;
  int32_t den = 1;
  std::vector<std::pair<std::string, std::string>> params;
};

// The korvo-host command that renders the case from `input` (a picture of
// the layer's size in kUniformPicture) into out.png.
std::string HostCommand(const UniformCase& c, bool best, const std::string& input);
// The downsampled world's size.
int32_t WorldSize(int32_t size, int32_t num, int32_t den);

// What a render drew, row by row.
struct UniformRender {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<PF_Pixel> pixels;
  // Empty when the render went through; else what went wrong (an unknown
  // parameter or value, an error from the plug-in).
  std::string error;
  const PF_Pixel& At(int32_t x, int32_t y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
};

// Renders kUniformPicture through `entry` at best or draft quality with the
// fake host. Layer parameters that default to the layer itself (the Cube's
// faces) show the picture as well.
UniformRender RenderUniform(PF_EntryFunc entry, const UniformCase& c, bool best);

// One kind of fault: how many pixels show it and the first of them.
struct UniformFault {
  int64_t count = 0;
  int32_t x = -1, y = -1;
  PF_Pixel pixel{};
  PF_Pixel draft{};  // the draft's pixel there, for the coverage faults
  void Note(int32_t at_x, int32_t at_y, const PF_Pixel& p, const PF_Pixel& d = {});
};

struct UniformVerdict {
  // Opaque and more than kColourLevels from the picture in a channel.
  UniformFault offColour;
  // A channel above the picture by more than kBrighterLevels.
  UniformFault brighter;
  // Not opaque, and a channel darker than the picture weighed by the
  // pixel's alpha, by more than kColourLevels: a transparent pixel can only
  // thin the picture, never give it another colour (black where the picture
  // has none).
  UniformFault darkerThanCoverage;
  // Draft covers the pixel and all within kCoverageMargin of it; best does
  // not cover it.
  UniformFault uncovered;
  // Best draws the eight neighbours as fully as draft covers, and draft the
  // pixel itself; best does not cover it: a hole inside what best draws.
  UniformFault hole;
  bool Clean() const {
    return offColour.count == 0 && brighter.count == 0 && darkerThanCoverage.count == 0 &&
           uncovered.count == 0 && hole.count == 0;
  }
  // One line per kind of fault found.
  std::string Text() const;
};

// Checks a best render against the picture and against the draft render of
// the same case. With a `control`, the same case at best quality through
// another sampling road (a plug-in's "Antialias" Med: the same geometry,
// light and composite, sampled bilinearly), a fault the control shows of
// the same kind at the pixel or next to it is left out: it is no fault of
// the road under test.
UniformVerdict CheckUniform(const UniformRender& best, const UniformRender& draft,
                            const UniformRender* control = nullptr);

// Where two renders differ: empty when they hold the same bytes.
std::string FirstDifference(const UniformRender& a, const UniformRender& b);

}  // namespace korvo::testing
