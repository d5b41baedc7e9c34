/*
 * Tests of KFXWorld, which binds a host layer (PF_LayerDef) to an ImageBuffer in one of two ways:
 * plain mode wraps the host's pixels in place, and copy mode asks the host for a new world and
 * copies into it. It can also check out a layer parameter and, when that layer has no pixels,
 * build a solid image in its place. The CallFixture's host records each call it receives and lets
 * a test set the answers, so tests check both the image and the calls made. Bad shapes are
 * screened before any host call, and RefusedWorldMessage and HostWorldShowsPixels expose that
 * screening on their own. Worlds that were made are disposed, and layers that were checked out are
 * checked in, only when the KFXWorld is destroyed, which is why many tests close a scope before
 * counting calls.
 */
#include "host_interface/kfx_world.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/host_interface/call_fixture.h"

namespace korvo {
namespace {

using testing::CallFixture;
using testing::HostCall;

// Each call to World reallocates store, so a layer built by an earlier call points at freed
// pixels; each test uses one layer at a time.
class KFXWorldTest : public CallFixture {
 protected:
  // A host world over local pixels.
  PF_LayerDef World(int32_t width, int32_t height, int32_t rowBytes) {
    // Sized in four-byte PF_Pixel units as rowBytes x height / 4 plus one spare pixel. For
    // example, 6 x 4 with row bytes 64 gives 64 x 4 / 4 + 1 = 65 pixels, which leaves room for
    // rows padded past the width.
    store.assign(static_cast<size_t>(rowBytes) * static_cast<size_t>(height) / 4 + 1, PF_Pixel{});
    PF_LayerDef w{};
    w.data = store.data();
    w.width = width;
    w.height = height;
    w.rowbytes = rowBytes;
    return w;
  }
  // Backing pixels of the last World; every call refills them with zeros.
  std::vector<PF_Pixel> store;
};

// Plain mode shares the host's base and row bytes and makes no host call, so a write through the
// image lands straight in store.
TEST_F(KFXWorldTest, PlainAttachWrapsTheHostPixels) {
  PF_LayerDef w = World(320, 240, 320 * 4);
  KFXWorld world;
  ASSERT_EQ(world.AttachHostWorld(&w), 0);
  EXPECT_TRUE(world.Valid());
  ImageBuffer& image = world.Image();
  EXPECT_EQ(image.Width(), 320);
  EXPECT_EQ(image.Height(), 240);
  EXPECT_EQ(image.Base(), reinterpret_cast<uint8_t*>(w.data));
  EXPECT_EQ(image.RowBytes(), 320 * 4);
  image.RowPixels(10)[7] = Pixel(255, 9, 8, 7);
  // Row bytes 1280 / 4 = 320 pixels per row, so row 10, column 7 is store index 3207.
  const PF_Pixel& p = store[10 * 320 + 7];
  EXPECT_EQ(p.alpha, 255);
  EXPECT_EQ(p.red, 9);
  EXPECT_EQ(p.blue, 7);
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(KFXWorldTest, CopyModeUsesTheHostsOwnWorld) {
  PF_LayerDef w = World(6, 4, 6 * 4 + 40);  // row bytes well above 4 x width
  // 64 / 4 = 16 pixels per row, so this is row 1, column 2, which the copy can only find again if
  // it honours the host's stride.
  store[1 * (64 / 4) + 2] = PF_Pixel{255, 50, 60, 70};
  {
    // Copy mode asks for one world of the layer's size with flags 0 and copies the whole layer
    // with no source rect. The image then uses the new world's own base and row bytes.
    KFXWorld world(true);
    ASSERT_EQ(world.AttachHostWorld(&w), 0);
    EXPECT_TRUE(world.Valid());
    EXPECT_TRUE(world.Made());
    ASSERT_EQ(host.newWorlds.size(), 1u);
    EXPECT_EQ(host.newWorlds[0].width, 6);
    EXPECT_EQ(host.newWorlds[0].height, 4);
    EXPECT_EQ(host.newWorlds[0].flags, 0);
    ASSERT_EQ(host.copies.size(), 1u);
    EXPECT_FALSE(host.copies[0].hasSrcRect);
    const PF_LayerDef& own = *host.newWorlds[0].world;
    EXPECT_EQ(world.Image().RowBytes(), own.rowbytes);
    EXPECT_NE(world.Image().Base(), reinterpret_cast<uint8_t*>(w.data));
    EXPECT_EQ(world.Image().GetPixel(1, 2), Pixel(255, 50, 60, 70));
    EXPECT_EQ(host.LiveWorlds(), 1);
  }
  // Leaving the scope disposes the made world exactly once.
  EXPECT_EQ(host.Count(HostCall::kDisposeWorld), 1);
  EXPECT_EQ(host.LiveWorlds(), 0);
}

// The two-argument form attaches at once, with 0 choosing plain mode and 1 copy mode. A zeroed
// layer gives an invalid world whose image has no pixels.
TEST_F(KFXWorldTest, FrameworkFormAttachesAtOnce) {
  PF_LayerDef w = World(5, 3, 20);
  KFXWorld plain(&w, 0);
  EXPECT_TRUE(plain.Valid());
  EXPECT_EQ(plain.Image().Base(), reinterpret_cast<uint8_t*>(w.data));
  KFXWorld copy(&w, 1);
  EXPECT_TRUE(copy.Valid());
  EXPECT_TRUE(copy.Made());

  PF_LayerDef empty{};
  KFXWorld none(&empty, 0);
  EXPECT_FALSE(none.Valid());
  EXPECT_FALSE(none.Image().HasPixels());
}

TEST_F(KFXWorldTest, RefusedWorlds) {
  // Each case is one bad shape. result is what AttachHostWorld returns in both modes, and message
  // is what RefusedWorldMessage gives; a layer without data gets kWorldNoPixels and no message.
  struct Case {
    int32_t width, height, rowBytes;
    bool noData;
    int32_t result;
    const char* message;  // what the user is told of a refused shape
  } cases[] = {
      {4, 4, 16, true, kWorldNoPixels, nullptr},
      {4096, 1, 4096 * 4, false, kWorldAttachFailed,
       kWorldTooWideMessage},  // wider than readers address
      {70000, 1, 16, false, kWorldAttachFailed, kWorldTooWideMessage},  // would wrap a 16-bit width
      {4, 4, 0, false, kWorldAttachFailed, kWorldRowBytesMessage},
      {4, 4, 16384, false, kWorldAttachFailed, kWorldRowBytesMessage},
      {4, 4, 8, false, kWorldAttachFailed, kWorldRowBytesMessage},  // rows shorter than the width
      {4, 4, -16, false, kWorldAttachFailed, kWorldRowBytesMessage},
      {-1, 4, 16, false, kWorldAttachFailed, kWorldRowBytesMessage},
      {4, 40000, 16, false, kWorldAttachFailed, kWorldTooTallMessage},
  };
  for (const Case& c : cases) {
    // A fresh valid 4 x 4 layer per case with its fields overwritten, so only the case's values
    // can cause the refusal.
    PF_LayerDef w = World(4, 4, 16);
    w.width = c.width;
    w.height = c.height;
    w.rowbytes = c.rowBytes;
    if (c.noData) w.data = nullptr;
    EXPECT_EQ(RefusedWorldMessage(&w), c.message)
        << c.width << "x" << c.height << " " << c.rowBytes;
    // Both modes refuse the same shapes with the same result and leave the world invalid.
    for (bool copyMode : {false, true}) {
      host.ClearRecords();
      KFXWorld world(copyMode);
      EXPECT_EQ(world.AttachHostWorld(&w), c.result)
          << c.width << "x" << c.height << " " << copyMode;
      EXPECT_FALSE(world.Valid());
      EXPECT_FALSE(world.Image().HasPixels());
      EXPECT_EQ(host.Count(HostCall::kNewWorld), 0);  // refused before asking the host
    }
  }
  // A valid layer yields no refusal message.
  PF_LayerDef fine = World(4, 4, 16);
  EXPECT_EQ(RefusedWorldMessage(&fine), nullptr);
}

// A layer without rows or columns has nothing to copy: no world is asked of
// the host (none would be made) and it binds as a layer without pixels.
// Wrapped in place, it is an image of no pixels.
TEST_F(KFXWorldTest, AnEmptyLayerIsNotCopied) {
  for (auto [width, height] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{0, 0}}) {
    PF_LayerDef w = World(4, 4, 16);
    w.width = width;
    w.height = height;
    // Any zero dimension counts as no pixels, even though data is still set.
    EXPECT_FALSE(HostWorldShowsPixels(&w));
    host.ClearRecords();
    {
      KFXWorld copy(true);
      EXPECT_EQ(copy.AttachHostWorld(&w), kWorldNoPixels) << width << "x" << height;
      EXPECT_FALSE(copy.Valid());
      KFXWorld plain(false);
      // Plain mode accepts the same layer and returns 0.
      EXPECT_EQ(plain.AttachHostWorld(&w), 0);
    }
    EXPECT_EQ(host.Count(HostCall::kNewWorld), 0);
  }
}

// The host that cannot make the copy's world: out of memory is 512, any
// other answer comes back as the host gave it; nothing is made or copied.
TEST_F(KFXWorldTest, HostCannotMakeTheCopy) {
  struct Case {
    PF_Err answer;
    int32_t result;
  };
  // PF_Err_OUT_OF_MEMORY is the only answer mapped to kWorldAttachFailed; the other two come back
  // unchanged.
  for (const Case c :
       {Case{PF_Err_OUT_OF_MEMORY, kWorldAttachFailed},
        Case{PF_Err_INTERNAL_STRUCT_DAMAGED, PF_Err_INTERNAL_STRUCT_DAMAGED}, Case{77, 77}}) {
    SCOPED_TRACE(c.answer);
    host.ClearRecords();
    PF_LayerDef w = World(4, 4, 16);
    // The fixture host returns this answer from its new-world call.
    host.newWorldResult = c.answer;
    {
      KFXWorld world(true);
      EXPECT_EQ(world.AttachHostWorld(&w), c.result);
      EXPECT_FALSE(world.Valid());
      EXPECT_FALSE(world.Made());
    }
    // No world was made, so nothing is copied and nothing disposed.
    EXPECT_EQ(host.Count(HostCall::kCopy), 0);
    EXPECT_EQ(host.Count(HostCall::kDisposeWorld), 0);
  }
}

// A failed copy still leaves a made world, so the host's code is returned, Made stays true and
// release disposes the world.
TEST_F(KFXWorldTest, FailedCopyReturnsTheHostCodeAndDisposesAtRelease) {
  PF_LayerDef w = World(4, 4, 16);
  host.copyResult = 77;
  {
    KFXWorld world(true);
    EXPECT_EQ(world.AttachHostWorld(&w), 77);
    EXPECT_FALSE(world.Valid());
    EXPECT_TRUE(world.Made());
  }
  EXPECT_EQ(host.Count(HostCall::kDisposeWorld), 1);
  EXPECT_EQ(host.LiveWorlds(), 0);
}

// A layer parameter with no chosen layer is checked out at the call's time values and replaced by
// a solid image of the downsampled size. The fill is the colour parameter with its alpha forced to
// 255.
TEST_F(KFXWorldTest, EmptyLayerBecomesASolidImageOfTheCallSize) {
  downsampledWidth = 5;
  downsampledHeight = 3;
  PF_ParamDef layer{};
  layer.param_type = PF_Param_LAYER;  // no layer chosen: no pixels
  const int32_t layerIndex = AddHostParam(layer);
  PF_ParamDef colour{};
  colour.param_type = PF_Param_COLOR;
  colour.u.cd.value = {0, 255, 0, 0};  // red; its alpha is not used
  const int32_t colourIndex = AddHostParam(colour);
  host.in.what_time = 12;
  host.in.time_step = 2;
  host.in.time_scale = 24;
  {
    KFXWorld world;
    ASSERT_EQ(
        world.MakeKFXWorld(static_cast<int16_t>(layerIndex), static_cast<int16_t>(colourIndex)), 0);
    EXPECT_TRUE(world.Valid());
    EXPECT_TRUE(world.CheckedOut());
    EXPECT_TRUE(world.SolidColour());
    // The checkout carries the layer index and the time, step and scale set on host.in.
    ASSERT_EQ(host.checkouts.size(), 1u);
    EXPECT_EQ(host.checkouts[0].index, layerIndex);
    EXPECT_EQ(host.checkouts[0].whatTime, 12);
    EXPECT_EQ(host.checkouts[0].timeStep, 2);
    EXPECT_EQ(host.checkouts[0].timeScale, 24u);
    const ImageBuffer& image = world.Image();
    ASSERT_EQ(image.Width(), 5);
    ASSERT_EQ(image.Height(), 3);
    for (int16_t r = 0; r < 3; ++r)
      for (int16_t c = 0; c < 5; ++c) EXPECT_EQ(image.GetPixel(r, c), Pixel(255, 255, 0, 0));
    // Checkin waits for destruction: there is none while the world lives and one after it.
    EXPECT_EQ(host.Count(HostCall::kCheckinParam), 0);
  }
  EXPECT_EQ(host.Count(HostCall::kCheckinParam), 1);
}

// With a colour index of 0 the fill falls back to opaque black.
TEST_F(KFXWorldTest, EmptyLayerWithoutColourParameterIsOpaqueBlack) {
  PF_ParamDef layer{};
  layer.param_type = PF_Param_LAYER;
  const int32_t layerIndex = AddHostParam(layer);
  KFXWorld world;
  ASSERT_EQ(world.MakeKFXWorld(static_cast<int16_t>(layerIndex), 0), 0);
  EXPECT_EQ(world.FillColour(), Pixel(255, 0, 0, 0));
  EXPECT_EQ(world.Image().GetPixel(0, 0), Pixel(255, 0, 0, 0));
}

// A checked-out layer with pixels is wrapped in place through the checked-out definition's data,
// with no solid fill.
TEST_F(KFXWorldTest, CheckedOutLayerIsWrappedAndCheckedIn) {
  PF_ParamDef layer{};
  layer.param_type = PF_Param_LAYER;
  const int32_t layerIndex = AddHostParam(layer);
  // The fixture's checkout returns a 4 x 2 layer filled with this pixel.
  host.SetCheckoutLayer(layerIndex, 4, 2, PF_Pixel{255, 1, 2, 3});
  {
    KFXWorld world;
    ASSERT_EQ(world.MakeKFXWorld(static_cast<int16_t>(layerIndex), 0), 0);
    EXPECT_TRUE(world.Valid());
    EXPECT_FALSE(world.SolidColour());
    EXPECT_EQ(world.Image().Width(), 4);
    EXPECT_EQ(world.Image().GetPixel(1, 3), Pixel(255, 1, 2, 3));
    EXPECT_EQ(world.Image().Base(), reinterpret_cast<uint8_t*>(world.Definition().u.ld.data));

    // A second make keeps the first checkout and tells the host.
    EXPECT_EQ(world.MakeKFXWorld(static_cast<int16_t>(layerIndex), 0), kWorldNoPixels);
    // The refusal goes to the user through return_msg with the display flag set; the first
    // checkout stays in use.
    EXPECT_EQ(std::string(host.out.return_msg), "MakeKFXWorld: Doubly Checked out layer");
    EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
    EXPECT_EQ(host.Count(HostCall::kCheckoutParam), 1);
    EXPECT_TRUE(world.Valid());
  }
  // Exactly one checkin, carrying the host's effect reference.
  ASSERT_EQ(host.checkins.size(), 1u);
  EXPECT_EQ(host.checkins[0].effectRef, host.EffectRef());
}

// A failed checkout returns the host's code and leaves nothing checked out, so release checks
// nothing in.
TEST_F(KFXWorldTest, FailedCheckoutChecksNothingIn) {
  host.checkoutResult = 42;
  {
    KFXWorld world;
    EXPECT_EQ(world.MakeKFXWorld(0, 0), 42);
    EXPECT_FALSE(world.CheckedOut());
    EXPECT_FALSE(world.Valid());
  }
  EXPECT_EQ(host.Count(HostCall::kCheckinParam), 0);
}

// The solid image fails because 5000 is past the width limit, yet the layer stays checked out and
// release still checks it in.
TEST_F(KFXWorldTest, FailedSolidImageStaysCheckedOut) {
  downsampledWidth = 5000;  // wider than any image
  PF_ParamDef layer{};
  layer.param_type = PF_Param_LAYER;
  const int32_t layerIndex = AddHostParam(layer);
  {
    KFXWorld world;
    EXPECT_EQ(world.MakeKFXWorld(static_cast<int16_t>(layerIndex), 0), kWorldAttachFailed);
    EXPECT_FALSE(world.Valid());
    EXPECT_TRUE(world.CheckedOut());
  }
  EXPECT_EQ(host.Count(HostCall::kCheckinParam), 1);
}

// A copy-mode world that never attached makes no host call on release.
TEST_F(KFXWorldTest, ReleasingAnUnusedWorldLeavesTheHostAlone) {
  { KFXWorld world(true); }
  EXPECT_TRUE(host.calls.empty());
}

// ReportMessage copies its text verbatim with no format expansion and returns its second argument.
// It ORs 0x100 into out_flags (0x4 becomes 0x104) and cuts the text to 255 characters.
TEST_F(KFXWorldTest, ReportMessageIsVerbatimAndBounded) {
  KFXWorld world;
  host.out.out_flags = 0x4;
  EXPECT_EQ(world.ReportMessage("Only numbers from %d to %d are accepted!", 12), 12);
  EXPECT_EQ(std::string(host.out.return_msg), "Only numbers from %d to %d are accepted!");
  EXPECT_EQ(host.out.out_flags, 0x104u);

  const std::string longText(400, 'm');
  world.ReportMessage(longText.c_str(), 1);
  EXPECT_EQ(std::string(host.out.return_msg), std::string(255, 'm'));
}

}  // namespace
}  // namespace korvo
