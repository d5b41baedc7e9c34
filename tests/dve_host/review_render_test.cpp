// The DVE through `main` with the parameters a user turns first: a plane
// turned in perspective and lit, a crop with soft edges, a border and a
// shadow. Each case checks where the picture lands, not only that
// something was drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "dve_fixture.h"

namespace korvo::testing {
namespace {

constexpr int32_t F = 65536;
constexpr int32_t kW = 64;
constexpr int32_t kH = 48;

// Rows [first, last] that hold at least one opaque pixel, and the width of
// the opaque run of a row.
int32_t OpaqueWidth(FakeHost& host, int32_t y) {
  int32_t n = 0;
  for (int32_t x = 0; x < kW; ++x) n += host.OutputPixel(x, y).alpha > 200 ? 1 : 0;
  return n;
}
int32_t OpaqueHeight(FakeHost& host, int32_t x) {
  int32_t n = 0;
  for (int32_t y = 0; y < kH; ++y) n += host.OutputPixel(x, y).alpha > 200 ? 1 : 0;
  return n;
}

class DveReviewRender : public ::testing::Test {
 protected:
  DveReviewRender() : host(kW, kH) { SetUpDveParams(host); }
  void Render() {
    ASSERT_EQ(host.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
    EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u) << Message(host);
    EXPECT_EQ(host.LiveWorlds(), 0);
  }
  FakeHost host;
};

// Tumble turns the plane about its horizontal axis: the picture is
// foreshortened to about cos 60 of its height and, in perspective, its near
// edge is wider than its far one. Spin does the same across.
TEST_F(DveReviewRender, TumbleAndSpinForeshortenTheirAxisInPerspective) {
  host.Params()[kDveTumble].u.ad.value = 60 * F;
  Render();
  const int32_t height = OpaqueHeight(host, kW / 2);
  EXPECT_GE(height, 18) << "cos 60 of 48 is 24";
  EXPECT_LE(height, 30);
  int32_t first = -1, last = -1;
  for (int32_t y = 0; y < kH; ++y)
    if (OpaqueWidth(host, y) > 0) {
      if (first < 0) first = y;
      last = y;
    }
  ASSERT_GE(first, 0);
  EXPECT_GT(first, 4);
  EXPECT_LT(last, kH - 5);
  EXPECT_GE(std::abs(OpaqueWidth(host, first + 1) - OpaqueWidth(host, last - 1)), 4)
      << "the near edge is wider than the far one";
  EXPECT_EQ(host.OutputPixel(kW / 2, kH / 2).red, 128);

  FakeHost spun(kW, kH);
  SetUpDveParams(spun);
  spun.Params()[kDveSpin].u.ad.value = 60 * F;
  ASSERT_EQ(spun.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
  const int32_t width = OpaqueWidth(spun, kH / 2);
  EXPECT_GE(width, 24) << "cos 60 of 64 is 32";
  EXPECT_LE(width, 40);
  int32_t left = -1, right = -1;
  for (int32_t x = 0; x < kW; ++x)
    if (OpaqueHeight(spun, x) > 0) {
      if (left < 0) left = x;
      right = x;
    }
  ASSERT_GE(left, 0);
  EXPECT_GE(std::abs(OpaqueHeight(spun, left + 1) - OpaqueHeight(spun, right - 1)), 4);
}

// Unlit, a turned grey plane stays one grey; with diffuse light the shade
// follows the angle to the light, and the light is white, so it stays grey.
TEST_F(DveReviewRender, DiffuseLightShadesATurnedPlaneAcross) {
  host.Params()[kDveSpin].u.ad.value = 40 * F;
  Render();
  for (int32_t x = 16; x < 50; x += 4) EXPECT_EQ(host.OutputPixel(x, kH / 2).red, 128) << x;

  FakeHost lit(kW, kH);
  SetUpDveParams(lit);
  lit.Params()[kDveSpin].u.ad.value = 40 * F;
  lit.Params()[kDveAmbientLight].u.fd.value = 50 * F;
  lit.Params()[kDveDiffuseLight].u.fd.value = 200 * F;
  ASSERT_EQ(lit.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
  EXPECT_EQ(lit.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  int32_t low = 255, high = 0;
  for (int32_t x = 16; x < 50; x += 2) {
    const PF_Pixel p = lit.OutputPixel(x, kH / 2);
    ASSERT_GT(p.alpha, 200) << x;
    EXPECT_EQ(p.red, p.green) << x;
    EXPECT_EQ(p.red, p.blue) << x;
    low = std::min<int32_t>(low, p.red);
    high = std::max<int32_t>(high, p.red);
  }
  EXPECT_GE(high - low, 30) << "the shade changes across the turned plane";
}

// The crop keeps the kept part in place and clears the rest; the edge blend
// (all four sides with Lock Blend) ramps alpha up from the crop's edges,
// the same on the left and the right but for one column.
TEST_F(DveReviewRender, CropKeepsItsPartInPlaceAndBlendRampsItsEdges) {
  auto crop = [](FakeHost& h) {
    h.Params()[kDveCropTopLeft].u.td.x_value = 12 * F;
    h.Params()[kDveCropTopLeft].u.td.y_value = 10 * F;
    h.Params()[kDveCropBottomRight].u.td.x_value = 52 * F;
    h.Params()[kDveCropBottomRight].u.td.y_value = 38 * F;
  };
  host.InputPixel(12, 10) = {255, 250, 0, 0};
  host.InputPixel(51, 37) = {255, 0, 0, 250};
  crop(host);
  Render();
  for (auto [x, y] : {std::pair{11, 20}, std::pair{52, 20}, std::pair{30, 9}, std::pair{30, 38},
                      std::pair{0, 0}, std::pair{63, 47}})
    EXPECT_EQ(host.OutputPixel(x, y).alpha, 0) << x << "," << y;
  EXPECT_EQ(host.OutputPixel(12, 10).red, 250) << "the crop's corner stays where it was";
  EXPECT_EQ(host.OutputPixel(51, 37).blue, 250);
  EXPECT_EQ(host.OutputPixel(30, 24).alpha, 253);

  FakeHost blended(kW, kH);
  SetUpDveParams(blended);
  crop(blended);
  blended.Params()[kDveBlendLeft].u.fd.value = 20 * F;
  ASSERT_EQ(blended.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
  EXPECT_EQ(blended.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  EXPECT_EQ(blended.OutputPixel(11, 24).alpha, 0);
  int32_t previous = -1;
  for (int32_t x = 13; x <= 20; ++x) {
    const int32_t a = blended.OutputPixel(x, 24).alpha;
    EXPECT_GT(a, previous) << "rises inwards at " << x;
    // The right ramp is the left one a column further out (its last column
    // is not the zero of the left one's first).
    EXPECT_EQ(a, blended.OutputPixel(12 + 52 - x, 24).alpha) << "right edge at " << 12 + 52 - x;
    previous = a;
  }
  EXPECT_LT(blended.OutputPixel(13, 24).alpha, 100);
  EXPECT_GT(blended.OutputPixel(32, 24).alpha, 200);
  EXPECT_EQ(blended.OutputPixel(32, 24).red, 128);
}

// A hard red border round a half-size plane and a hard shadow down and to
// the right (135 degrees): the border in its colour, the shadow black at
// full strength with Shadow Intensity 100, and at 153 with the default 60.
TEST_F(DveReviewRender, BorderAndShadowLieWhereAUserExpectsThem) {
  auto set = [](FakeHost& h, int32_t intensity) {
    h.Params()[kDveXScale].u.fd.value = 50 * F;
    h.Params()[kDveBorderWidth].u.fd.value = 40 * F;
    h.Params()[kDveBorderSoftness].u.fd.value = 0;
    h.Params()[kDveBorderColor].u.cd.value = {255, 255, 0, 0};
    h.Params()[kDveShadowDistance].u.fd.value = 80 * F;
    h.Params()[kDveShadowSoftness].u.fd.value = 0;
    h.Params()[kDveShadowIntensity].u.fd.value = intensity * F;
  };
  set(host, 100);
  Render();
  // The plane covers 16..47 x 12..35.
  // The shadow lies under the plane too: the plane's grey over black.
  EXPECT_NEAR(host.OutputPixel(32, 24).red, 128, 1);
  EXPECT_EQ(host.OutputPixel(32, 24).alpha, 255);
  for (auto [x, y] : {std::pair{15, 24}, std::pair{48, 24}, std::pair{32, 11}, std::pair{32, 36}}) {
    const PF_Pixel p = host.OutputPixel(x, y);
    EXPECT_GT(p.alpha, 200) << "border at " << x << "," << y;
    EXPECT_EQ(p.red, 255) << x << "," << y;
    EXPECT_EQ(p.green, 0) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{32, 41}, std::pair{53, 24}}) {
    const PF_Pixel p = host.OutputPixel(x, y);
    EXPECT_EQ(p.alpha, 255) << "shadow at " << x << "," << y;
    EXPECT_EQ(p.red + p.green + p.blue, 0) << x << "," << y;
  }
  for (auto [x, y] : {std::pair{32, 6}, std::pair{10, 24}, std::pair{10, 6}})
    EXPECT_EQ(host.OutputPixel(x, y).alpha, 0) << "no shadow up and left at " << x << "," << y;

  FakeHost dim(kW, kH);
  SetUpDveParams(dim);
  set(dim, 60);
  ASSERT_EQ(dim.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
  // The face's shadow opacity is 153 (60 % of 255); the quad drawer's
  // 8-bit scaling may take a step or two off it, never more.
  EXPECT_LE(dim.OutputPixel(32, 41).alpha, 153);
  EXPECT_GE(dim.OutputPixel(32, 41).alpha, 150);
}

// A stop answered at any progress poll of a render with a soft border, a
// soft shadow and a turn ends the render quietly: main answers 0, nothing
// is reported, and every world and image made on the way is given back
// (the sanitizer build checks the images).
TEST(DveReviewAbort, AStopAtAnyPollEndsQuietlyAndGivesEverythingBack) {
  auto set = [](FakeHost& h) {
    SetUpDveParams(h);
    h.Params()[kDveTumble].u.ad.value = 20 * F;
    h.Params()[kDveSpin].u.ad.value = 25 * F;
    h.Params()[kDveXScale].u.fd.value = 60 * F;
    h.Params()[kDveBorderWidth].u.fd.value = 60 * F;
    h.Params()[kDveShadowDistance].u.fd.value = 60 * F;
    h.Params()[kDveShadowSoftness].u.fd.value = 40 * F;
  };
  FakeHost whole(kW, kH);
  set(whole);
  ASSERT_EQ(whole.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
  const int64_t polls = static_cast<int64_t>(whole.progress.size());
  ASSERT_GT(polls, 2);
  for (int64_t k = 0; k <= polls; ++k) {
    FakeHost host(kW, kH);
    set(host);
    host.stopProgressAt = k;
    EXPECT_EQ(host.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE) << k;
    EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u)
        << k << " " << Message(host);
    EXPECT_EQ(host.LiveWorlds(), 0) << k;
    EXPECT_EQ(CurrentEffectContext(), nullptr) << k;
  }
}

// Rotate turns clockwise about the centre; Position places the centre;
// Distance pushes the picture away, smaller and still centred.
TEST_F(DveReviewRender, RotatePositionAndDistancePlaceThePicture) {
  // A red block on the left of the middle row lands above the centre.
  for (int32_t y = 22; y < 26; ++y)
    for (int32_t x = 10; x < 14; ++x) host.InputPixel(x, y) = {255, 250, 0, 0};
  host.Params()[kDveRotate].u.ad.value = 90 * F;
  Render();
  EXPECT_EQ(host.OutputPixel(31, 3).red, 250);
  EXPECT_EQ(host.OutputPixel(32, 4).red, 250);
  EXPECT_EQ(host.OutputPixel(12, 24).red, 128) << "nothing red left where the block was";
  // Turned upright the 64-wide picture is 48 wide: columns 8..55.
  EXPECT_EQ(host.OutputPixel(5, 24).alpha, 0);
  EXPECT_EQ(host.OutputPixel(58, 24).alpha, 0);
  EXPECT_GT(host.OutputPixel(9, 24).alpha, 200);
  EXPECT_GT(host.OutputPixel(54, 24).alpha, 200);

  FakeHost placed(kW, kH);
  SetUpDveParams(placed);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) placed.InputPixel(x, y) = {255, 250, 0, 0};
  placed.Params()[kDveXScale].u.fd.value = 50 * F;
  placed.Params()[kDvePosition].u.td.x_value = 16 * F;
  placed.Params()[kDvePosition].u.td.y_value = 12 * F;
  ASSERT_EQ(placed.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
  // Half size about (16, 12): the picture covers 0..31 x 0..23.
  EXPECT_EQ(placed.OutputPixel(0, 0).red, 250);
  EXPECT_EQ(placed.OutputPixel(1, 1).red, 250);
  EXPECT_EQ(placed.OutputPixel(20, 15).red, 128);
  EXPECT_GT(placed.OutputPixel(31, 23).alpha, 200);
  EXPECT_EQ(placed.OutputPixel(33, 12).alpha, 0);
  EXPECT_EQ(placed.OutputPixel(16, 25).alpha, 0);

  FakeHost far(kW, kH);
  SetUpDveParams(far);
  far.Params()[kDveDistance].u.fd.value = 1 * F;
  ASSERT_EQ(far.Call(&DveMain, PF_Cmd_RENDER), PF_Err_NONE);
  int32_t first = -1, last = -1;
  for (int32_t x = 0; x < kW; ++x)
    if (far.OutputPixel(x, kH / 2).alpha > 200) {
      if (first < 0) first = x;
      last = x;
    }
  ASSERT_GE(first, 0);
  EXPECT_GT(first, 4) << "smaller";
  EXPECT_LE(std::abs(first - (kW - 1 - last)), 1) << "and centred";
  EXPECT_EQ(far.OutputPixel(kW / 2, kH / 2).red, 128);
}

}  // namespace
}  // namespace korvo::testing
