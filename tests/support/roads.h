// The roads a render may take, and the comparisons that hold them to one
// another. The plain road turns every fast path off and is the reference
// each of them keeps; the fast roads take the fast paths with the SSE2
// kernels or with the AVX2 ones (where the CPU has them). A test draws
// through SameOnEveryRoad (or SameOnRoadsAs, against a drawing of its own):
// each road is taken through the scopes of engine/fast_paths.h, so the
// choice the program started with comes back however the test is left, and
// a failure names the road that differed and the first place where.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/area_sampler.h"
#include "engine/fast_paths.h"
#include "engine/image_buffer.h"
#include "engine/pixel.h"

namespace korvo::testing {

enum class Road { kPlain, kSse2, kAvx2 };

inline constexpr Road kEveryRoad[] = {Road::kPlain, Road::kSse2, Road::kAvx2};
inline constexpr Road kFastRoads[] = {Road::kSse2, Road::kAvx2};

inline const char* RoadName(Road road) {
  switch (road) {
    case Road::kPlain: return "the plain road";
    case Road::kSse2: return "the SSE2 road";
    case Road::kAvx2: return "the AVX2 road";
  }
  return "an unknown road";
}

// Takes `road` for as long as it lives, whatever road the program started
// on (KORVO_SIMD included).
class RoadScope {
 public:
  explicit RoadScope(Road road) noexcept
      : fastPaths_(road != Road::kPlain), kernels_(road == Road::kAvx2) {}
  RoadScope(const RoadScope&) = delete;
  RoadScope& operator=(const RoadScope&) = delete;

 private:
  const FastPathsScope fastPaths_;
  const KernelChoiceScope kernels_;
};

// Reads a row's samples a run at a time (gRowRuns) or one at a time for as
// long as it lives, and puts back the setting it found however its scope
// is left.
class RowRunsScope {
 public:
  explicit RowRunsScope(bool runs) noexcept : saved_(gRowRuns) { gRowRuns = runs; }
  ~RowRunsScope() { gRowRuns = saved_; }
  RowRunsScope(const RowRunsScope&) = delete;
  RowRunsScope& operator=(const RowRunsScope&) = delete;

 private:
  bool saved_;
};

// A copy of an image's pixels, row by row: what a road drew into it.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Pixel> pixels;
  friend bool operator==(const Picture&, const Picture&) = default;
};

inline Picture PictureOf(const ImageBuffer& image) {
  Picture p{image.Width(), image.Height(), {}};
  p.pixels.reserve(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
  for (int32_t y = 0; y < p.height; ++y) {
    const Pixel* row = image.RowPixels(y);
    p.pixels.insert(p.pixels.end(), row, row + p.width);
  }
  return p;
}

// How a drawn value reads in a message.
inline std::string Show(const Pixel& p) {
  std::ostringstream os;
  os << "(" << int{p.alpha} << ", " << int{p.red} << ", " << int{p.green} << ", " << int{p.blue}
     << ")";
  return os.str();
}
template <typename T>
std::string Show(const T& value) {
  std::ostringstream os;
  if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t>) {
    os << int{value};
  } else {
    os << value;
  }
  return os.str();
}

// Where `got` first differs from `want`; empty when they are the same.
template <typename T>
std::string Difference(const T& got, const T& want) {
  return got == want ? std::string() : Show(got) + " for " + Show(want);
}

inline std::string Difference(const Picture& got, const Picture& want) {
  std::ostringstream os;
  if (got.width != want.width || got.height != want.height) {
    os << "a " << got.width << " x " << got.height << " picture for " << want.width << " x "
       << want.height;
    return os.str();
  }
  for (size_t i = 0; i < want.pixels.size(); ++i) {
    if (got.pixels[i] == want.pixels[i]) continue;
    os << "pixel (row " << i / static_cast<size_t>(want.width) << ", column "
       << i % static_cast<size_t>(want.width) << "): " << Show(got.pixels[i]) << " for "
       << Show(want.pixels[i]);
    return os.str();
  }
  return std::string();
}

template <typename T>
std::string Difference(const std::vector<T>& got, const std::vector<T>& want) {
  size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  std::ostringstream os;
  if (i < got.size() && i < want.size()) {
    os << "element " << i << " of " << want.size() << ": " << Show(got[i]) << " for "
       << Show(want[i]);
  } else if (got.size() != want.size()) {
    os << got.size() << " elements for " << want.size() << ", the same up to element " << i;
  }
  return os.str();
}

// The first part of a tuple that differs, counted from 0.
template <typename... T>
std::string Difference(const std::tuple<T...>& got, const std::tuple<T...>& want) {
  std::string where;
  auto part = [&]<size_t k>(std::integral_constant<size_t, k>) {
    if (!where.empty()) return;
    const std::string d = Difference(std::get<k>(got), std::get<k>(want));
    if (!d.empty()) where = "part " + std::to_string(k) + ", " + d;
  };
  [&]<size_t... k>(std::index_sequence<k...>) { (part(std::integral_constant<size_t, k>()), ...); }
  (std::index_sequence_for<T...>());
  return where;
}

// What `draw` gives on `road`, drawn inside that road's scopes. `draw`
// may take the road or nothing.
template <typename Draw>
auto DrawOn(Road road, Draw& draw) {
  const RoadScope scope(road);
  if constexpr (std::is_invocable_v<Draw&, Road>) {
    return draw(road);
  } else {
    return draw();
  }
}

// Draws with `draw` on each of `roads` and holds each drawing to `want`,
// which the message calls `wantName`.
template <typename Drawn, typename Draw>
::testing::AssertionResult SameOnRoadsAs(const Drawn& want, Draw&& draw,
                                         std::span<const Road> roads,
                                         const char* wantName = "the reference") {
  for (const Road road : roads) {
    const Drawn got = DrawOn(road, draw);
    const std::string where = Difference(got, want);
    if (!where.empty()) {
      return ::testing::AssertionFailure()
             << RoadName(road) << " differs from " << wantName << ": " << where;
    }
  }
  return ::testing::AssertionSuccess();
}

// Draws on the plain road, then on each fast road, and holds each fast
// drawing to the plain one.
template <typename Draw>
::testing::AssertionResult SameOnEveryRoad(Draw&& draw) {
  const auto plain = DrawOn(Road::kPlain, draw);
  return SameOnRoadsAs(plain, draw, kFastRoads, "the plain road");
}

// Runs `body(road)` on each road, inside its scopes, until a fatal failure;
// a failure inside it names the road.
template <typename Body>
void OnEveryRoad(Body&& body) {
  for (const Road road : kEveryRoad) {
    SCOPED_TRACE(RoadName(road));
    const RoadScope scope(road);
    body(road);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace korvo::testing
