// The command context's operations, the DVE host adapter and the effect
// context, built directly over a fake host.
#include <gtest/gtest.h>

#include <string>

#include "dve_fixture.h"
#include "dve/face_source.h"
#include "engine/host_services.h"
#include "engine/param_ids.h"
#include "host_interface/host_param.h"
#include "platform/memory.h"

namespace korvo::testing {
namespace {

using namespace param_id;

// Tests the DVE command context, its host adapter and the effect context by building them directly
// over a fake host, then checking what they answer and what the fake host recorded: fills, new
// worlds, copies, progress calls and message copies. Most tests use the DveContextTest fixture,
// which publishes a parameter call and makes one command context per command. Effect contexts are
// then stacked on a DveHostAdapter or a ScriptedAdapter over that context. Failures are driven by
// the fake host's result fields or an armed allocation failure, and read back through the error
// word and the display-error flag. F is one in 16.16 fixed point, so 40 * F is 40.0.
constexpr int32_t F = 65536;

// A fake host with the DVE's parameters in place and the call published.
class DveContextTest : public ::testing::Test {
 protected:
  // The fake host is 16 by 12. The parameter call is published in the constructor body, after the
  // DVE parameters exist, and lives as long as the fixture, so every context made later reads from
  // it.
  DveContextTest() : host(16, 12) {
    SetUpDveParams(host);
    scope_ = std::make_unique<ScopedParamCall>(CallOf(host, pointers));
  }
  // Builds a fresh command context for one command over the host's in and out data, the pointers
  // that CallOf filled and the host's output world. The last argument is null in every test here.
  std::unique_ptr<CommandContext> Make(PF_Cmd command) {
    return std::make_unique<CommandContext>(command, &host.in, &host.out, pointers.data(),
                                            &host.Output(), nullptr);
  }

  FakeHost host;
  // Filled by CallOf with one pointer per host parameter; contexts index into it by host index.
  std::vector<PF_ParamDef*> pointers;

 private:
  // Held through a unique_ptr so it can be created after SetUpDveParams has run, and released with
  // the fixture.
  std::unique_ptr<ScopedParamCall> scope_;
};

// ---------------------------------------------------------------------------
// Sizes

struct DownsampleCase {
  int32_t size;
  int32_t num;
  uint32_t den;
  int32_t expected;
};

TEST(DveDownsample, IsTheExactFloorOfTheFraction) {
  // The rows trace the rounding: 21 * 5 / 7 = 15 exactly, 1919 / 3 = 639.67 floors to 639, and -5
  // / 2 = -2.5 floors to -3, not the -2 that truncating division would give. A zero denominator
  // leaves the size whole.
  const DownsampleCase cases[] = {
      {101, 1, 2, 50},
      {21, 5, 7, 15},
      {640, 1, 1, 640},
      {100, 1, 0, 100},  // no fraction: full size
      {-5, 1, 2, -3},
      {0, 3, 4, 0},
      {INT32_MAX, INT32_MAX, 1, INT32_MAX},  // saturates instead of wrapping
      {1919, 1, 3, 639},
  };
  for (const DownsampleCase& c : cases) {
    EXPECT_EQ(Dve::Downsample(c.size, {c.num, c.den}), c.expected)
        << c.size << " x " << c.num << "/" << c.den;
  }
}

TEST_F(DveContextTest, RenderUsesTheDownsampledSizeSetUpTheFullSize) {
  // PARAMS_SETUP keeps the full size while RENDER applies the factors: 101 / 2 = 50.5 floors to
  // 50, and 21 / 2 = 10.5 floors to 10.
  host.in.downsample_x = {1, 2};
  host.in.downsample_y = {1, 2};
  host.in.width = 101;
  host.in.height = 21;
  auto setup = Make(PF_Cmd_PARAMS_SETUP);
  EXPECT_EQ(setup->Width(), 101);
  EXPECT_EQ(setup->Height(), 21);
  // The setup context is released before the render one is made, so the two never coexist.
  setup.reset();
  auto render = Make(PF_Cmd_RENDER);
  EXPECT_EQ(render->Width(), 50);
  EXPECT_EQ(render->Height(), 10);
  EXPECT_FLOAT_EQ(render->WidthAsFloat(), 50.0f);
}

TEST_F(DveContextTest, StatusIsZeroWithEveryObjectInPlace) {
  // Every command kind builds with status 0 and exposes all 40 parameters, the i-th wrapper bound
  // to host index i.
  for (PF_Cmd command : {PF_Cmd_GLOBAL_SETUP, PF_Cmd_PARAMS_SETUP, PF_Cmd_SEQUENCE_SETUP,
                         PF_Cmd_RENDER, PF_Cmd_EVENT}) {
    auto context = Make(command);
    EXPECT_EQ(context->Status(), 0) << command;
    EXPECT_EQ(context->ParamCount(), 40);
    for (int32_t i = 0; i < 40; ++i) ASSERT_EQ(context->Param(i)->HostIndex(), i);
  }
}

TEST_F(DveContextTest, RenderClearsTheOutputToTransparentBlackFirst) {
  // Constructing a render context fills the whole output (no rect) with transparent black before
  // anything draws, and the fake host records that single fill.
  auto context = Make(PF_Cmd_RENDER);
  ASSERT_EQ(host.fills.size(), 1u);
  EXPECT_TRUE(host.fills[0].hasColor);
  EXPECT_EQ(host.fills[0].color.alpha, 0);
  EXPECT_EQ(host.fills[0].color.red, 0);
  EXPECT_FALSE(host.fills[0].hasRect);
  EXPECT_EQ(host.fills[0].world, &host.Output());
  EXPECT_TRUE(context->OutputWorld().Valid());
  // No fill outside render.
  auto setup = Make(PF_Cmd_PARAMS_SETUP);
  EXPECT_EQ(host.fills.size(), 1u);
}

TEST_F(DveContextTest, AFailedFillBecomesTheStatus) {
  // The fill's error is kept as the context's status, and the output world is left invalid.
  host.fillResult = PF_Err_OUT_OF_MEMORY;
  auto context = Make(PF_Cmd_RENDER);
  EXPECT_EQ(context->Status(), PF_Err_OUT_OF_MEMORY);
  EXPECT_FALSE(context->OutputWorld().Valid());
  EXPECT_FALSE(context->OutputUnbound());  // the fill failed, not the binding
}

// An output world the engine cannot address is refused with a message that
// says why: its width, its height or its row bytes.
TEST(DveContext, ARefusedOutputIsShownWithAMessageThatFitsIt) {
  // Each case bends one property of the host's output world until the engine refuses it.
  struct Case {
    int32_t width, height;
    int32_t padding;   // bytes after each row
    bool bottomUp;     // negative row bytes, the base at the last row
    int32_t rowBytes;  // when not 0, row bytes too small for the width
    const char* message;
  };
  // A width of 4200 is refused for width and 32768 rows for height. Row bytes of 16 for 8 pixels
  // of 4 bytes (32 needed) are too small. Negative row bytes are refused. Padding of 16352 makes
  // the stride 32 + 16352 = 16384.
  const Case cases[] = {
      {4200, 2, 0, false, 0, kWorldTooWideMessage},
      {2, 32768, 0, false, 0, kWorldTooTallMessage},
      {8, 6, 0, false, 16, kWorldRowBytesMessage},
      {8, 6, 0, true, 0, kWorldRowBytesMessage},
      {8, 6, 16384 - 32, false, 0, kWorldRowBytesMessage},  // beyond what readers step by
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << " x " << c.height << ", padding " << c.padding
                 << (c.bottomUp ? ", bottom up" : "") << ", row bytes " << c.rowBytes);
    FakeHost host(c.width, c.height);
    host.SetLayerSize(c.width, c.height, c.padding);
    SetUpDveParams(host);
    PF_LayerDef& output = host.Output();
    // Moves the base to the last row and negates the stride, the layout of a bottom-up world.
    if (c.bottomUp) {
      output.data =
          reinterpret_cast<PF_Pixel*>(reinterpret_cast<uint8_t*>(output.data) +
                                      static_cast<intptr_t>(c.height - 1) * output.rowbytes);
      output.rowbytes = -output.rowbytes;
    }
    if (c.rowBytes != 0) output.rowbytes = c.rowBytes;
    // Runs the full entry point, so the flag and the message come from the real render path.
    host.Call(&DveMain, PF_Cmd_RENDER);
    EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
    EXPECT_EQ(Message(host), c.message);
  }
}

// Why a world that failed to bind is not shown: its shape, memory, or the
// host's own error, each said as it is; a world without pixels to show
// draws nothing and is not an error.
TEST_F(DveContextTest, AnUnboundWorldIsReportedForWhatWentWrong) {
  // One unbound world, the error it failed with, and the error word expected on the current effect
  // context.
  struct Case {
    const char* what;
    int32_t width, height, rowBytes;
    bool data;
    int32_t err;
    int16_t word;  // the effect context's error word afterwards
  };
  // Attach failures on a world too wide or with short row bytes keep kWorldAttachFailed. On an
  // otherwise sound 8 by 6 world with 32 row bytes the same failure counts as memory, and so does
  // the host's out-of-memory. Other host errors become kErrorHost. kWorldNoPixels leaves the word
  // at 0 and shows nothing.
  const Case cases[] = {
      {"too wide", 5000, 2, 20000, true, kWorldAttachFailed, kWorldAttachFailed},
      {"row bytes", 8, 6, 8, true, kWorldAttachFailed, kWorldAttachFailed},
      {"no image memory", 8, 6, 32, true, kWorldAttachFailed, kErrorMemory},
      {"host out of memory", 8, 6, 32, true, PF_Err_OUT_OF_MEMORY, kErrorMemory},
      {"host error", 8, 6, 32, true, PF_Err_INTERNAL_STRUCT_DAMAGED, kErrorHost},
      {"no data", 8, 6, 32, false, kWorldNoPixels, 0},
      {"no columns", 0, 6, 32, true, kWorldNoPixels, 0},
  };
  // Only gives data a non-null address; whether data is null is the property being varied.
  PF_Pixel pixels[1] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared each round so the flag check sees only this case's report.
    host.out.out_flags = 0;
    auto render = Make(PF_Cmd_RENDER);
    DveHostAdapter adapter(*render);
    // ReportUnboundWorld is static; the effect context made here is the current one whose error
    // word it sets.
    EffectContext effect(adapter);
    PF_LayerDef world{};
    world.width = c.width;
    world.height = c.height;
    world.rowbytes = c.rowBytes;
    world.data = c.data ? pixels : nullptr;
    CommandContext::ReportUnboundWorld(&world, c.err);
    EXPECT_EQ(effect.ErrorWord(), c.word);
    EXPECT_EQ((host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0, c.word != 0);
  }
}

// ---------------------------------------------------------------------------
// Layer images and readers

TEST_F(DveContextTest, LayerImageOnlyForTheInputLayerDuringRender) {
  // A marker with its own 3-by-2 buffer; a refused request must leave its base and width as they
  // were.
  ImageBuffer marker(ShortRect(0, 0, 2, 3));
  uint8_t* const base = marker.Base();
  // Outside render the call answers 0 but hands out nothing.
  for (PF_Cmd command : {PF_Cmd_PARAMS_SETUP, PF_Cmd_SEQUENCE_SETUP}) {
    auto context = Make(command);
    EXPECT_EQ(context->GetLayerImage(0, marker), 0);
    EXPECT_EQ(marker.Base(), base);
  }
  auto render = Make(PF_Cmd_RENDER);
  // During render only index 0 is served; 1, -1 and 5 also answer 0, leave the marker alone and
  // ask the host for no world.
  for (int16_t index : {1, -1, 5}) {
    EXPECT_EQ(render->GetLayerImage(index, marker), 0);
    EXPECT_EQ(marker.Base(), base);
    EXPECT_EQ(marker.Width(), 3);
  }
  EXPECT_EQ(host.Count(HostCall::kNewWorld), 0);

  // Index 0 during render: a private copy of the input layer, as a view.
  ImageBuffer view;
  EXPECT_EQ(render->GetLayerImage(0, view), 0);
  ASSERT_TRUE(view.HasPixels());
  EXPECT_FALSE(view.OwnsPixels());
  EXPECT_EQ(view.Width(), 16);
  EXPECT_EQ(view.Height(), 12);
  // The copy costs exactly one new world and one copy call.
  EXPECT_EQ(host.Count(HostCall::kNewWorld), 1);
  EXPECT_EQ(host.Count(HostCall::kCopy), 1);
  EXPECT_NE(view.Base(), reinterpret_cast<uint8_t*>(host.InputParam().u.ld.data));
  EXPECT_EQ(view.GetPixel(3, 4).red, 128);
  // A second request reuses the copy.
  ImageBuffer again;
  render->GetLayerImage(0, again);
  EXPECT_EQ(again.Base(), view.Base());
  EXPECT_EQ(host.Count(HostCall::kNewWorld), 1);
  // Destroying the render context gives the copy world back to the host.
  render.reset();
  EXPECT_EQ(host.LiveWorlds(), 0);
}

// The input layer that cannot be bound during a render: the answer, and
// what the user is told (the effect context's error word).
TEST_F(DveContextTest, AnInputThatCannotBeBoundSaysWhatHappened) {
  // One way the input copy can fail, the answer expected, the error word left behind, and how many
  // worlds were asked of the host.
  struct Case {
    const char* what;
    PF_Err newWorld;
    PF_Err copy;
    bool empty;              // a layer of 0 x 0 pixels
    int64_t failAllocation;  // the allocation that fails, or -1
    int32_t result;
    int16_t word;
    int64_t newWorlds;  // worlds asked of the host
  };
  // A new world that runs out of memory answers kWorldAttachFailed with the memory word, while
  // other host errors are returned as they are with kErrorHost. An empty layer asks for no world
  // and shows nothing. Failing the first or the second allocation after the copy world exists both
  // give kWorldAttachFailed and the memory word.
  const Case cases[] = {
      {"no copy world", PF_Err_OUT_OF_MEMORY, PF_Err_NONE, false, -1, kWorldAttachFailed,
       kErrorMemory, 1},
      {"copy world error", PF_Err_INTERNAL_STRUCT_DAMAGED, PF_Err_NONE, false, -1,
       PF_Err_INTERNAL_STRUCT_DAMAGED, kErrorHost, 1},
      {"copy world refused", PF_Err_BAD_CALLBACK_PARAM, PF_Err_NONE, false, -1,
       PF_Err_BAD_CALLBACK_PARAM, kErrorHost, 1},
      {"copy out of memory", PF_Err_NONE, PF_Err_OUT_OF_MEMORY, false, -1, PF_Err_OUT_OF_MEMORY,
       kErrorMemory, 1},
      {"copy error", PF_Err_NONE, PF_Err_INTERNAL_STRUCT_DAMAGED, false, -1,
       PF_Err_INTERNAL_STRUCT_DAMAGED, kErrorHost, 1},
      {"empty layer", PF_Err_NONE, PF_Err_NONE, true, -1, kWorldNoPixels, 0, 0},
      {"copy not wrapped", PF_Err_NONE, PF_Err_NONE, false, 0, kWorldAttachFailed, kErrorMemory, 1},
      {"no view", PF_Err_NONE, PF_Err_NONE, false, 1, kWorldAttachFailed, kErrorMemory, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeHost host(16, 12);
    SetUpDveParams(host);
    // The chained assignment zeroes both the width and the height of the input layer.
    if (c.empty) host.InputParam().u.ld.width = host.InputParam().u.ld.height = 0;
    std::vector<PF_ParamDef*> pointers;
    ScopedParamCall scope(CallOf(host, pointers));
    host.newWorldResult = c.newWorld;
    host.copyResult = c.copy;
    {
      CommandContext render(PF_Cmd_RENDER, &host.in, &host.out, pointers.data(), &host.Output(),
                            nullptr);
      DveHostAdapter adapter(render);
      EffectContext effect(adapter);
      ASSERT_EQ(effect.ErrorWord(), 0);
      ImageBuffer image;
      // Armed only around the one call, so allocations during the constructions above are not
      // counted; -1 disarms it.
      ArmAllocationFailure(c.failAllocation);
      EXPECT_EQ(render.GetLayerImage(0, image), c.result);
      ArmAllocationFailure(-1);
      // Whatever the failure, the image is left without pixels.
      EXPECT_FALSE(image.HasPixels());
      EXPECT_EQ(effect.ErrorWord(), c.word);
      EXPECT_EQ((host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0, c.word != 0);
      EXPECT_EQ(host.Count(HostCall::kNewWorld), c.newWorlds);
    }
    EXPECT_EQ(host.LiveWorlds(), 0);
  }
}

TEST_F(DveContextTest, AFailedInputCopyLeavesTheImageUntouched) {
  // With no world from the host the request fails, and the marker keeps its own buffer.
  host.newWorldResult = PF_Err_OUT_OF_MEMORY;
  auto render = Make(PF_Cmd_RENDER);
  ImageBuffer marker(ShortRect(0, 0, 2, 3));
  uint8_t* const base = marker.Base();
  EXPECT_NE(render->GetLayerImage(0, marker), 0);
  EXPECT_EQ(marker.Base(), base);
}

TEST_F(DveContextTest, OutputImageIsAViewOfTheHostWorld) {
  // The output image wraps the host world's memory directly rather than copying it.
  auto render = Make(PF_Cmd_RENDER);
  ImageBuffer view;
  EXPECT_EQ(render->GetOutputImage(view), &view);
  ASSERT_TRUE(view.HasPixels());
  EXPECT_EQ(view.Base(), reinterpret_cast<uint8_t*>(host.Output().data));
  EXPECT_EQ(view.Width(), 16);
}

TEST_F(DveContextTest, FixedAnswers) {
  auto render = Make(PF_Cmd_RENDER);
  // The command context's fixed answers over this host: frame 0, duration 1, no fields and no
  // multiprocessing.
  EXPECT_EQ(render->CurrentFrame(), 0);
  EXPECT_EQ(render->DurationFrames(), 1);
  EXPECT_FALSE(render->RendersFields());
  EXPECT_TRUE(render->IsRender());
  EXPECT_FALSE(render->UseMultiprocessing());
  EXPECT_FALSE(render->FaceMatteOpaque());
  EXPECT_EQ(render->HandleEvent(), 0);
  // The checkbox defaults: Lock Scale on, Wireframe off, Lock Blend on, Pivot on.
  EXPECT_TRUE(render->LockScaleChecked());
  EXPECT_FALSE(render->WireframeChecked());
  EXPECT_TRUE(render->LockBlendChecked());
  EXPECT_TRUE(render->LockToCenterChecked());
  // Checkbox reads are live: a change to the host's parameter after construction shows at once.
  host.Params()[kDveWireframe].u.bd.value = 1;
  EXPECT_TRUE(render->WireframeChecked());
  EXPECT_FALSE(Make(PF_Cmd_PARAMS_SETUP)->IsRender());
}

TEST_F(DveContextTest, FaceSourcesAreHostFedDuringRenderOnly) {
  // Registration marks a face source host-fed only in a render context. A null source and
  // unregistering are both accepted.
  auto render = Make(PF_Cmd_RENDER);
  FaceSource face(3, 2);  // a colour source: it announces nothing itself
  ASSERT_EQ(face.HostFed(), 0);
  render->RegisterFaceSource(&face);
  EXPECT_EQ(face.HostFed(), 1);
  EXPECT_EQ(face.MatteOpaque(), 0);
  render->RegisterFaceSource(nullptr);
  render->UnregisterFaceSource(&face);
  auto setup = Make(PF_Cmd_PARAMS_SETUP);
  FaceSource early(3, 0);
  setup->RegisterFaceSource(&early);
  EXPECT_EQ(early.HostFed(), 0);
  // The DVE asks the host nothing to register a face.
  EXPECT_EQ(host.Count(HostCall::kCheckoutParam), 0);
}

TEST_F(DveContextTest, ProgressAsksTheHost) {
  auto render = Make(PF_Cmd_RENDER);
  // With stopProgressAt at 1 the fake host's second progress call answers cancel. Each call is
  // recorded with its count, total and effect reference.
  host.stopProgressAt = 1;
  EXPECT_EQ(render->Progress(3, 9), 0);
  EXPECT_EQ(render->Progress(4, 9), PF_Interrupt_CANCEL);
  ASSERT_EQ(host.progress.size(), 2u);
  EXPECT_EQ(host.progress[0].count, 3);
  EXPECT_EQ(host.progress[0].total, 9);
  EXPECT_EQ(host.progress[0].effectRef, host.EffectRef());
}

TEST_F(DveContextTest, TypedReadersReadOnlyInsideTheParameterList) {
  // 10.5 and -3.5 in 16.16 fixed point.
  host.Params()[kDvePosition].u.td.x_value = 10 * F + F / 2;
  host.Params()[kDvePosition].u.td.y_value = -(3 * F + F / 2);
  host.Params()[kDveOpacity].u.fd.value = 40 * F;
  auto render = Make(PF_Cmd_RENDER);

  int16_t point[2] = {7, 7}, scratch[2] = {7, 7};
  // Returns its first argument and writes the same pair into scratch.
  EXPECT_EQ(render->ReadPointShort(point, scratch, kDvePosition), point);
  EXPECT_EQ(point[0], -3);  // vertical first, truncated toward zero
  EXPECT_EQ(point[1], 10);
  EXPECT_EQ(scratch[0], -3);

  int32_t fixed[2] = {}, fixedScratch[2] = {};
  // The fixed reader keeps full 16.16 precision, with x at index 0 and y at index 1.
  render->ReadPointFixed(fixed, fixedScratch, kDvePosition);
  EXPECT_EQ(fixed[0], 10 * F + F / 2);
  EXPECT_EQ(fixedScratch[1], -(3 * F + F / 2));

  float x = 0, y = 0;
  // Relative means divided by the layer width: 10.5 / 16.
  render->ReadPointRelative(&x, &y, kDvePosition);
  EXPECT_FLOAT_EQ(x, 10.5f / 16.0f);

  int32_t a = 1, b = 1;
  // Index 3 reads the opacity set above: 40 in fixed point, 40.0 as a float, with a slider maximum
  // of 100.
  render->ReadLong(&a, 3);
  EXPECT_EQ(a, 40 * F);
  float f = 0;
  EXPECT_FLOAT_EQ(render->ReadFixedAsFloat(&f, 3), 40.0f);
  render->ReadLongTwice(&a, &b, 3);
  EXPECT_EQ(b, 40 * F);
  EXPECT_FLOAT_EQ(render->ReadSliderMax(3), 100.0f);
  uint8_t on = 9;
  EXPECT_EQ(render->ReadCheckbox(&on, kDveLockScale), 1);
  EXPECT_EQ(on, 1);

  // Outside the 40 parameters nothing is read.
  for (int16_t bad : {40, -1, 1000}) {
    // Each out-of-range read zeroes its output instead of keeping the old value: a held 40 * F and
    // point[0] held -3 before this loop.
    render->ReadLong(&a, bad);
    EXPECT_EQ(a, 0) << bad;
    EXPECT_EQ(render->ReadCheckbox(&on, bad), 0);
    EXPECT_FLOAT_EQ(render->ReadSliderMax(bad), 0.0f);
    render->ReadPointShort(point, scratch, bad);
    EXPECT_EQ(point[0], 0);
  }
}

TEST_F(DveContextTest, ParameterSetUpFromAContextReportsAddedCount) {
  auto setup = Make(PF_Cmd_PARAMS_SETUP);
  // Clears the records made while constructing the context, so only ParamsSetup's additions are
  // counted.
  host.ClearRecords();
  EXPECT_EQ(setup->ParamsSetup(), 0);
  // num_params also counts parameter 0, the input layer, which is not added through the host,
  // hence 40 against 39 added.
  EXPECT_EQ(host.out.num_params, 40);
  EXPECT_EQ(host.addParams.size(), 39u);
}

// ---------------------------------------------------------------------------
// Host adapter

TEST_F(DveContextTest, AdapterAnswers) {
  auto setup = Make(PF_Cmd_PARAMS_SETUP);
  // In setup the adapter does not adopt the host output, has one input layer, cannot check out
  // layers, supplies quality, knows no composition and defaults to 640 by 480.
  DveHostAdapter setupAdapter(*setup);
  EXPECT_FALSE(setupAdapter.AdoptsHostOutput());
  EXPECT_EQ(setupAdapter.InputLayerCount(), 1);
  EXPECT_FALSE(setupAdapter.CanCheckOutLayers());
  EXPECT_TRUE(setupAdapter.SuppliesQuality());
  EXPECT_FALSE(setupAdapter.KnowsCompSize());
  EXPECT_EQ(setupAdapter.CurrentFrame(), 0);
  EXPECT_EQ(setupAdapter.DurationFrames(), 1);
  EXPECT_EQ(*setupAdapter.DocumentHandleCell(), nullptr);
  int16_t size[2] = {};
  setupAdapter.DefaultSize(size);
  EXPECT_EQ(size[0], 640);
  EXPECT_EQ(size[1], 480);
  char name[256];
  setupAdapter.GetEffectName(name);
  EXPECT_STREQ(name, "Korvo FX DVE");
  int32_t out = 5;
  EXPECT_EQ(setupAdapter.Reserved34(&out), &out);
  EXPECT_EQ(out, 0);

  auto render = Make(PF_Cmd_RENDER);
  DveHostAdapter renderAdapter(*render);
  // Only the render adapter adopts the host output; its draft flag follows the host's quality
  // field live.
  EXPECT_TRUE(renderAdapter.AdoptsHostOutput());
  host.in.quality = PF_Quality_LO;
  EXPECT_TRUE(renderAdapter.IsDraftQuality());
  host.in.quality = PF_Quality_HI;
  EXPECT_FALSE(renderAdapter.IsDraftQuality());
}

TEST_F(DveContextTest, EffectContextAdoptsTheOutputOnlyDuringRender) {
  {
    auto setup = Make(PF_Cmd_PARAMS_SETUP);
    DveHostAdapter adapter(*setup);
    EffectContext effect(adapter);
    // In setup the effect context has no output pixels but still builds its scene.
    EXPECT_FALSE(effect.OutputImage().HasPixels());
    EXPECT_NE(effect.Scene(), nullptr);
  }
  auto render = Make(PF_Cmd_RENDER);
  DveHostAdapter adapter(*render);
  EffectContext effect(adapter);
  ASSERT_TRUE(effect.OutputImage().HasPixels());
  // During render the output is the host world's memory, borrowed and not owned.
  EXPECT_EQ(effect.OutputImage().Base(), reinterpret_cast<uint8_t*>(host.Output().data));
  EXPECT_FALSE(effect.OutputImage().OwnsPixels());
}

// ---------------------------------------------------------------------------
// Effect context

TEST_F(DveContextTest, FrameAndDurationAreClamped) {
  struct Case {
    int32_t frame, duration, expectedFrame, expectedDuration;
  };
  // The frame is clamped into 0 through duration and a duration of 0 becomes 30: frame 40 of 30
  // gives 30, -5 gives 0, and 7 of 1 gives 1.
  const Case cases[] = {
      {0, 0, 0, 30}, {40, 30, 30, 30}, {-5, 30, 0, 30}, {7, 1, 1, 1}, {3, 10, 3, 10}};
  auto render = Make(PF_Cmd_RENDER);
  for (const Case& c : cases) {
    ScriptedAdapter adapter(*render);
    adapter.frame = c.frame;
    adapter.duration = c.duration;
    EffectContext effect(adapter);
    EXPECT_EQ(effect.Frame(), c.expectedFrame) << c.frame << "/" << c.duration;
    EXPECT_EQ(effect.Duration(), c.expectedDuration);
  }
}

TEST_F(DveContextTest, MapErrorTable) {
  struct Case {
    int16_t word, result, wordAfter;
    bool shown;
  };
  // Word 0 maps to 0 and shows nothing. -108 is returned as it is but leaves word 3, -36 maps to
  // 5, and both 7 and 321 map to 9. Every non-zero word shows a message.
  const Case cases[] = {{0, 0, 0, false},
                        {-108, -108, 3, true},
                        {-36, 5, 5, true},
                        {7, 9, 9, true},
                        {321, 9, 9, true}};
  auto render = Make(PF_Cmd_RENDER);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    host.out.out_flags = 0;
    // Records and flag are cleared and a fresh adapter and context are made each round, so no
    // earlier report carries over.
    host.ClearRecords();
    DveHostAdapter adapter(*render);
    EffectContext effect(adapter);
    effect.SetErrorWord(c.word);
    EXPECT_EQ(effect.MapError(), c.result);
    EXPECT_EQ(effect.ErrorWord(), c.wordAfter);
    EXPECT_EQ((host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0, c.shown);
    // The DVE has no string table: the message is the empty text.
    if (c.shown) {
      EXPECT_EQ(Message(host), "");
    }
  }
}

TEST_F(DveContextTest, MemoryMessageIsShownOnceForTwoReports) {
  auto render = Make(PF_Cmd_RENDER);
  DveHostAdapter adapter(*render);
  EffectContext effect(adapter);
  // Two memory reports copy the message once and leave the word at 3.
  EffectContext::ReportMemoryError();
  EffectContext::ReportMemoryError();
  EXPECT_EQ(host.Count(HostCall::kStrcpy), 1);
  EXPECT_EQ(effect.ErrorWord(), 3);
}

TEST_F(DveContextTest, AProgressAnswerOfThreeDoesNotSilenceTheMemoryMessage) {
  auto render = Make(PF_Cmd_RENDER);
  DveHostAdapter adapter(*render);
  EffectContext effect(adapter);
  // A progress answer of 3 aborts and sets the word to 3 without a message; a memory report
  // afterwards still copies the message and raises the flag.
  host.stopProgressAt = 0;
  host.progressStop = 3;
  EXPECT_TRUE(EffectContext::CheckAbort());
  EXPECT_EQ(effect.ErrorWord(), 3);
  EXPECT_EQ(host.Count(HostCall::kStrcpy), 0);
  EffectContext::ReportMemoryError();
  EXPECT_EQ(host.Count(HostCall::kStrcpy), 1);
  EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
}

TEST_F(DveContextTest, CheckAbortKeepsTheWholeAnswer) {
  auto render = Make(PF_Cmd_RENDER);
  DveHostAdapter adapter(*render);
  EffectContext effect(adapter);
  // With no stop set, CheckAbort makes one progress call with count and total both 0.
  EXPECT_FALSE(EffectContext::CheckAbort());
  EXPECT_EQ(effect.ErrorWord(), 0);
  ASSERT_EQ(host.progress.size(), 1u);
  EXPECT_EQ(host.progress[0].count, 0);
  EXPECT_EQ(host.progress[0].total, 0);

  host.stopProgressAt = 0;
  host.progressStop = PF_Interrupt_CANCEL;
  ImageBuffer image;
  // A cancel sets the word to 517 and marks the context aborted without raising the message flag.
  EXPECT_TRUE(EffectContext::CheckAbortWithImage(image));
  EXPECT_EQ(effect.ErrorWord(), 517);
  EXPECT_TRUE(effect.Aborted());
  EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  // An abort is the host's wish, not a failure to report.
  effect.ReportLeftoverError();
  EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);

  // An answer whose low 16 bits are 0 still stops.
  host.progressStop = 0x30000;
  EXPECT_TRUE(EffectContext::CheckAbort());
  EXPECT_NE(effect.ErrorWord(), 0);
}

TEST_F(DveContextTest, ALeftoverFileErrorIsReported) {
  auto render = Make(PF_Cmd_RENDER);
  DveHostAdapter adapter(*render);
  EffectContext effect(adapter);
  // A file error of -43 stores word 321 without showing it; ReportLeftoverError then shows it and
  // maps the word to 9.
  ReportFileError(-43, nullptr);
  EXPECT_EQ(effect.ErrorWord(), 321);
  EXPECT_EQ(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  effect.ReportLeftoverError();
  EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  EXPECT_EQ(effect.ErrorWord(), 9);
  // Shown once: a second look finds nothing left over.
  host.ClearRecords();
  effect.ReportLeftoverError();
  EXPECT_EQ(host.Count(HostCall::kStrcpy), 0);
}

TEST_F(DveContextTest, RenderModeTable) {
  auto render = Make(PF_Cmd_RENDER);
  struct Case {
    bool draftQuality;
    bool wireframe;
    int16_t mode;
  };
  // The render road's steps: preview from the host's quality, and the
  // wireframe switch clearing the draft preview in draft only.
  const Case cases[] = {{true, false, 1}, {true, true, 0}, {false, false, 2}, {false, true, 2}};
  for (const Case& c : cases) {
    ScriptedAdapter adapter(*render);
    adapter.draft = c.draftQuality;
    EffectContext effect(adapter);
    // Draft quality gives mode 1, and wireframe clears the preview so it drops to 0. Best quality
    // gives 2 whether or not wireframe is set.
    if (effect.RenderMode() == kRenderDraft && c.wireframe) effect.SetDraftPreview(0);
    EXPECT_EQ(effect.RenderMode(), c.mode) << c.draftQuality << c.wireframe;
    // The free CurrentRenderMode reads the same value from the current context.
    EXPECT_EQ(CurrentRenderMode(), c.mode);
  }
  // Without the host's word the preview byte decides.
  ScriptedAdapter adapter(*render);
  adapter.suppliesQuality = false;
  EffectContext effect(adapter);
  EXPECT_EQ(effect.RenderMode(), kRenderBest);
  RenderSettings settings;
  effect.GetSettings(&settings);
  // With suppliesQuality off the mode starts at best; setting the preview byte to 1 through
  // SetSettings flags a change and turns the mode to draft.
  settings.preview = 1;
  effect.SetSettings(&settings);
  EXPECT_TRUE(effect.SettingsChanged());
  EXPECT_EQ(effect.RenderMode(), kRenderDraft);
}

TEST_F(DveContextTest, SettingsRoundTrip) {
  auto render = Make(PF_Cmd_RENDER);
  DveHostAdapter adapter(*render);
  EffectContext effect(adapter);
  RenderSettings s;
  effect.GetSettings(&s);
  // The defaults: 640 by 480 at 30 frames a second, interpolation 5, multiprocessing and draft
  // preview on, and no change flagged.
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 480);
  EXPECT_EQ(s.frameRate, 30.0f);
  EXPECT_EQ(s.defaultInterpolation, 5);
  EXPECT_EQ(s.multiprocessing, 1);
  EXPECT_EQ(s.draftPreview, 1);
  EXPECT_EQ(s.word2, 2);
  EXPECT_EQ(s.askHostQuality, 1);
  EXPECT_FALSE(effect.SettingsChanged());
  EXPECT_FLOAT_EQ(effect.CompWidth(), 640.0f);
  EXPECT_FLOAT_EQ(effect.CompHeight(), 480.0f);
  EXPECT_FLOAT_EQ(effect.CompFrameRate(), 30.0f);
  // Written fields come back as set, and the composition width follows the new settings width.
  s.width = 320;
  s.word1 = -2;
  s.multiprocessing = 0;
  effect.SetSettings(&s);
  RenderSettings back;
  effect.GetSettings(&back);
  EXPECT_EQ(back.width, 320);
  EXPECT_EQ(back.word1, -2);
  EXPECT_EQ(back.multiprocessing, 0);
  EXPECT_FLOAT_EQ(effect.CompWidth(), 320.0f);
  // Both accept a null pointer.
  effect.GetSettings(nullptr);
  effect.SetSettings(nullptr);
}

TEST_F(DveContextTest, AnAdapterThatWantsItsOwnOutputGetsASmallOwnedImage) {
  auto render = Make(PF_Cmd_RENDER);
  ScriptedAdapter adapter(*render);
  adapter.ownOutput = true;
  EffectContext effect(adapter);
  ASSERT_TRUE(effect.OutputImage().HasPixels());
  // An adapter that wants its own output gets an owned image with bottom 120 and right 160, that
  // is 160 by 120, and no error.
  EXPECT_TRUE(effect.OutputImage().OwnsPixels());
  EXPECT_EQ(effect.OutputImage().Bounds(), ShortRect(0, 0, 120, 160));
  EXPECT_EQ(effect.ErrorWord(), 0);
}

TEST_F(DveContextTest, TheCompositionIsTheAdaptersWhenItKnowsOne) {
  auto render = Make(PF_Cmd_RENDER);
  ScriptedAdapter adapter(*render);
  adapter.knowsComp = true;
  // When the adapter knows the composition, its size and rate replace the 640 by 480 at 30
  // default.
  adapter.compWidth = 1920;
  adapter.compHeight = 1080;
  adapter.compRate = 25.0f;
  {
    EffectContext effect(adapter);
    EXPECT_FLOAT_EQ(effect.CompWidth(), 1920.0f);
    EXPECT_FLOAT_EQ(effect.CompHeight(), 1080.0f);
    EXPECT_FLOAT_EQ(effect.CompFrameRate(), 25.0f);
    // The parameter objects measure against it for the context's life.
    EXPECT_FLOAT_EQ(CurrentParamCall().compWidth, 1920.0f);
  }
  // Once the context ends, the published call is back to the default width.
  EXPECT_FLOAT_EQ(CurrentParamCall().compWidth, 640.0f);
}

TEST_F(DveContextTest, ContextsNest) {
  auto render = Make(PF_Cmd_RENDER);
  DveHostAdapter adapter(*render);
  // Each effect context makes itself current and remembers the one before; destruction restores
  // it, down to null.
  EXPECT_EQ(CurrentEffectContext(), nullptr);
  {
    EffectContext outer(adapter);
    EXPECT_EQ(CurrentEffectContext(), &outer);
    {
      EffectContext inner(adapter);
      EXPECT_EQ(CurrentEffectContext(), &inner);
      EXPECT_EQ(inner.Previous(), &outer);
    }
    EXPECT_EQ(CurrentEffectContext(), &outer);
  }
  EXPECT_EQ(CurrentEffectContext(), nullptr);
}

TEST_F(DveContextTest, NoPoolWithMultiprocessingOff) {
  auto render = Make(PF_Cmd_RENDER);
  DveHostAdapter adapter(*render);
  EffectContext effect(adapter);
  // With multiprocessing turned off, no pool is made even when the active one is requested.
  EXPECT_FALSE(effect.HasPool());  // nothing is started at construction
  RenderSettings s;
  effect.GetSettings(&s);
  s.multiprocessing = 0;
  effect.SetSettings(&s);
  EXPECT_EQ(effect.ActivePool(), nullptr);
  EXPECT_FALSE(effect.HasPool());
}

TEST_F(DveContextTest, FlattenWritesTheDocumentIntoTheAdapterCell) {
  ScopedDveServices services;
  auto render = Make(PF_Cmd_RENDER);
  DveHostAdapter adapter(*render);
  EffectContext effect(adapter);
  // Through the base adapter's operation, as a document-minded host would.
  EXPECT_TRUE(adapter.FlattenDocument(nullptr));
  MemHandle* document = adapter.DocumentHandle();
  ASSERT_NE(document, nullptr);
  const int32_t size = GetHandleSize(document);
  // Above 3 bytes, so the first three can be read safely by the checks below.
  ASSERT_GT(size, 3);
  const auto* bytes = static_cast<const uint8_t*>(document->data);
  EXPECT_EQ(bytes[0], 0);  // the document record's version, big-endian
  EXPECT_EQ(bytes[1], 8);
  EXPECT_EQ(bytes[2], 0);  // an empty name
  // Again into the same cell: the same size, the handle reused.
  EXPECT_EQ(effect.Flatten(), size);
  EXPECT_EQ(adapter.DocumentHandle(), document);
}

TEST(DveFreeFunctions, TolerateNoCurrentContext) {
  FakeHost host;
  std::vector<PF_ParamDef*> pointers;
  ScopedParamCall scope(CallOf(host, pointers));
  ASSERT_EQ(CurrentEffectContext(), nullptr);
  // With no effect context, an error still raises the flag through the parameter call, CheckAbort
  // answers false, the mode is best and flatten returns 0.
  EffectContext::ReportError(9);
  EXPECT_NE(host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0u);
  EffectContext::ReportMemoryError();
  ReportFileError(1, nullptr);
  EXPECT_FALSE(EffectContext::CheckAbort());
  EXPECT_EQ(CurrentRenderMode(), kRenderBest);
  EXPECT_EQ(FlattenCurrentContext(), 0);
}

TEST(DveFreeFunctions, MessagesAreCopiedVerbatimAndBounded) {
  FakeHost host;
  std::vector<PF_ParamDef*> pointers;
  ScopedParamCall scope(CallOf(host, pointers));
  // The prefix is copied without format expansion and sprintf is never called.
  WriteErrorMessage(9, "100% %s%n");
  // The prefix, a blank and the (empty) text of message 9.
  EXPECT_EQ(Message(host), "100% %s%n ");
  EXPECT_EQ(host.Count(HostCall::kSprintf), 0);
  const std::string longPrefix(300, 'x');
  // The text is capped at 255 characters: 300 x's come back as 255, with the blank and the message
  // text cut off.
  WriteErrorMessage(9, longPrefix.c_str());
  EXPECT_EQ(Message(host), std::string(255, 'x'));
}

// ---------------------------------------------------------------------------
// Services

TEST_F(DveContextTest, ServicesAnswerFromTheCurrentContext) {
  ScopedDveServices services;
  // With no context, Host() answers null and empty bounds.
  EXPECT_EQ(Host().OutputImage(), nullptr);
  EXPECT_EQ(Host().EmptyBufferBounds(), ShortRect(0, 0, 0, 0));
  auto render = Make(PF_Cmd_RENDER);
  DveHostAdapter adapter(*render);
  EffectContext effect(adapter);
  // Once a context exists, Host() hands out its images, bounds of the 12-by-16 host size, its
  // snapshot, and the mode read live from the host's quality.
  EXPECT_EQ(Host().OutputImage(), &effect.OutputImage());
  EXPECT_EQ(Host().MatteImage(), &effect.MatteImage());
  EXPECT_EQ(Host().EmptyBufferBounds(), ShortRect(0, 0, 12, 16));
  EXPECT_FALSE(Host().RendersFields());
  SnapshotView view;
  ASSERT_TRUE(Host().CurrentSnapshot(view));
  // The view taken earlier shows this value, so it reads the snapshot live rather than a copy.
  effect.Snapshot(0).SetSlotFloat(kIdOpacity, 42.0f);
  EXPECT_EQ(view.Value(kIdOpacity), 42.0f);
  EXPECT_EQ(view.shapeKind, 0);
  host.in.quality = PF_Quality_LO;
  EXPECT_EQ(Host().CurrentRenderMode(), kRenderDraft);
}

}  // namespace
}  // namespace korvo::testing
