// Messages, the error latch, the abort polls and the engine services that the
// framework binds, all from inside a render run through the entry point.
#include <gtest/gtest.h>

#include <string>

#include "engine/host_services.h"
#include "engine/image_buffer.h"
#include "tests/framework/test_effect.h"

namespace korvo::testing {
namespace {

// MessageCase pairs an error id with the exact text ReportError must leave in return_msg; an empty
// text means the id has no message, yet the flag and the latch still change.
struct MessageCase {
  int16_t id;
  const char* text;
};

// Ids 1 to 16 in order; 6, 7, 8, 13, 14 and 16 expect empty text.
constexpr MessageCase kMessages[] = {
    {1, "Can't Open Settings File!"},
    {2, "Picture File Not Found!"},
    {3, "Memory Allocation Failure!"},
    {4, "Keyframe already exists at this point."},
    {5, "Settings not compatible with this version of plug-in."},
    {6, ""},
    {7, ""},
    {8, ""},
    {9, "Host Error. Read from bad handle."},
    {10, "Bad or Missing Picture File!"},
    {11, "Bad or Missing Movie File!"},
    // Placeholders stay as they are: the message is text, never a format.
    {12, "Only numbers from %d to %d are accepted!"},
    {13, ""},
    {14, ""},
    {15, "Sorry, Korvo Effects only supports editing one effect at a time."},
    {16, ""},
};

// Each id gets its own fresh host whose return_msg already holds text longer than any message, so
// a message that is written only partly, or not terminated, would leave the old tail visible.
TEST_F(FrameworkTest, ReportShowsTheMessageOfEachIdVerbatim) {
  for (const MessageCase& c : kMessages) {
    SCOPED_TRACE(c.id);
    FakeHost fresh(4, 4);
    // Starting from 0x8000, the expected 0x8100 shows that 0x100 is added to what the host set,
    // not assigned over it.
    fresh.out.out_flags = 0x8000;
    std::strcpy(fresh.out.return_msg, "previous text that is longer than any message here......");
    int16_t latched = -1;
    Script() = TestEffectScript{};
    Script().render = [&](PlugInEffect&, ImageBuffer&, ImageBuffer&) {
      PlugIn::ReportError(c.id);
      latched = PlugIn::LatchedError();
      return 0;
    };
    fresh.Call(&TestMain, PF_Cmd_RENDER);
    EXPECT_EQ(BoundedText(fresh.out.return_msg, 256), c.text);
    // The flag is added to what was there, also for an id without a message.
    EXPECT_EQ(fresh.out.out_flags, 0x8100u);
    EXPECT_EQ(latched, c.id);
  }
}

// Ids 5 and then 9 leave the latch at 5, the first one reported; a second run with a render that
// reports nothing reads 0, so the latch does not outlive a call.
TEST_F(FrameworkTest, LatchKeepsTheFirstErrorAndEveryCallStartsClean) {
  int16_t latched = -1;
  Script().render = [&](PlugInEffect&, ImageBuffer&, ImageBuffer&) {
    PlugIn::ReportError(5);
    PlugIn::ReportError(9);
    latched = PlugIn::LatchedError();
    // Another code latched: the memory message is written over the text.
    PlugIn::ReportMemoryError();
    return 0;
  };
  Run(PF_Cmd_RENDER);
  EXPECT_EQ(latched, 5);
  EXPECT_EQ(Message(), "Memory Allocation Failure!");

  Script().render = [&](PlugInEffect&, ImageBuffer&, ImageBuffer&) {
    latched = PlugIn::LatchedError();
    return 0;
  };
  Run(PF_Cmd_RENDER);
  EXPECT_EQ(latched, 0);
}

// The first ReportMemoryError writes the message; after the text is overwritten with "kept",
// neither a second PlugIn call nor the HostServices call writes it again, so both routes share one
// per-call record. Flags end at 0x100 because this host starts from 0.
TEST_F(FrameworkTest, MemoryErrorIsShownOncePerCall) {
  Script().render = [&](PlugInEffect&, ImageBuffer&, ImageBuffer&) {
    PlugIn::ReportMemoryError();
    EXPECT_EQ(Message(), "Memory Allocation Failure!");
    std::strcpy(host.out.return_msg, "kept");
    PlugIn::ReportMemoryError();
    Host().ReportMemoryError();
    return 0;
  };
  Run(PF_Cmd_RENDER);
  EXPECT_EQ(Message(), "kept");
  EXPECT_EQ(host.out.out_flags, 0x100u);
}

// stopAt is the poll index at which the fake host gives answer (-1 for never); flags and latch are
// what out_flags and LatchedError must hold afterwards.
struct AbortCase {
  const char* what;
  int64_t stopAt;
  PF_Err answer;
  bool reportFirst;
  bool stops;
  uint32_t flags;
  int16_t latch;
};

// Each case runs once with CheckAbort and once with CheckAbortAndClear. A stop sets out_flags to
// exactly 0x205, dropping both 0x8000 and an earlier 0x100. The latch reads 517 for the cancel
// answer and 0 for 0x10000, whose low 16 bits are 0, but keeps 3 when a report came first.
TEST_F(FrameworkTest, AbortPollStopsOnAnyNonZeroAnswerAndAssignsTheFlags) {
  const AbortCase cases[] = {
      {"host says go on", -1, 0, false, false, 0x8000u, 0},
      {"host says go on after a report", -1, 0, true, false, 0x8100u, 3},
      {"cancel", 0, PF_Interrupt_CANCEL, false, true, 0x205u, 517},
      // The earlier message's flag is replaced; the latch keeps the report.
      {"cancel after a report", 0, PF_Interrupt_CANCEL, true, true, 0x205u, 3},
      // Any non-zero answer stops, even with its low 16 bits all 0.
      {"answer 0x10000", 0, 0x10000, false, true, 0x205u, 0},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool withImage : {false, true}) {
      SCOPED_TRACE(withImage ? "CheckAbortAndClear" : "CheckAbort");
      FakeHost fresh(4, 3);
      fresh.out.out_flags = 0x8000;
      fresh.stopProgressAt = c.stopAt;
      fresh.progressStop = c.answer;
      // Both start at values the check would reject, so a render callback that never ran makes the
      // case fail.
      bool stopped = !c.stops;
      int16_t latch = -1;
      Pixel corner;
      Script() = TestEffectScript{};
      Script().render = [&](PlugInEffect&, ImageBuffer& input, ImageBuffer&) {
        if (c.reportFirst) PlugIn::ReportError(3);
        stopped = withImage ? PlugIn::CheckAbortAndClear(input) : PlugIn::CheckAbort();
        latch = PlugIn::LatchedError();
        // Read after the poll; the value the fake host gave the input, (255, 128, 128, 128), is
        // still there unless the image was cleared.
        corner = input.GetPixel(2, 3);
        return 0;
      };
      fresh.Call(&TestMain, PF_Cmd_RENDER);
      EXPECT_EQ(stopped, c.stops);
      EXPECT_EQ(fresh.out.out_flags, c.flags);
      EXPECT_EQ(latch, c.latch);
      // A single poll reaches the host, with the effect reference and a count and total of 0.
      ASSERT_EQ(fresh.progress.size(), 1u);
      EXPECT_EQ(fresh.progress[0].effectRef, fresh.EffectRef());
      EXPECT_EQ(fresh.progress[0].count, 0);
      EXPECT_EQ(fresh.progress[0].total, 0);
      // Only a stop with the image clears it.
      const bool cleared = withImage && c.stops;
      EXPECT_EQ(corner, cleared ? kPixelTransparent : Pixel(255, 128, 128, 128));
    }
  }
}

// The expected mapping: host quality 0 gives level 1 and factor 1, 1 gives level 2 and factor 2,
// and 5 gives level 2 but factor 1.
struct QualityCase {
  int32_t hostQuality;
  int16_t level;
  int32_t factor;
};

TEST_F(FrameworkTest, EngineServicesAnswerFromTheCall) {
  const QualityCase cases[] = {{0, 1, 1}, {1, 2, 2}, {5, 2, 1}};
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(c.hostQuality);
    FakeHost fresh(4, 3);
    fresh.in.quality = c.hostQuality;
    // The third progress poll, index 2, is the one the host answers with a stop.
    fresh.stopProgressAt = 2;
    Script() = TestEffectScript{};
    Script().render = [&](PlugInEffect& effect, ImageBuffer&, ImageBuffer& output) {
      EXPECT_EQ(PlugIn::QualityLevel(), c.level);
      EXPECT_EQ(effect.QualityLevel(), c.level);
      EXPECT_EQ(PlugIn::QualityFactor(), c.factor);
      HostServices& services = Host();
      EXPECT_EQ(services.CurrentRenderMode(), c.level);
      EXPECT_FALSE(services.RendersFields());
      EXPECT_FALSE(PlugIn::FieldRendering());
      const ShortRect empty = services.EmptyBufferBounds();
      EXPECT_EQ(empty.top | empty.left | empty.bottom | empty.right, 0);
      EXPECT_EQ(services.OutputImage(), &output);
      EXPECT_EQ(services.Progress(3, 9), 0);  // poll 0
      EXPECT_FALSE(services.CheckAbort());    // poll 1
      output.Fill(Pixel(255, 1, 1, 1));
      EXPECT_TRUE(services.CheckAbortWithImage(output));  // poll 2: stop, cleared
      EXPECT_EQ(output.GetPixel(0, 0), kPixelTransparent);
      return 0;
    };
    fresh.Call(&TestMain, PF_Cmd_RENDER);
    ASSERT_EQ(fresh.progress.size(), 3u);
    EXPECT_EQ(fresh.progress[0].count, 3);
    EXPECT_EQ(fresh.progress[0].total, 9);
    // The stop at poll 2 leaves 0x205 in out_flags; polls 0 and 1 changed nothing.
    EXPECT_EQ(fresh.out.out_flags, 0x205u);
  }
}

}  // namespace
}  // namespace korvo::testing
