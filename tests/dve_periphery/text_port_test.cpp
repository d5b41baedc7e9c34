/*
 * Tests drive TextPort over a RecordingTextDevice that logs every font it creates, selects and
 * deletes, every width query and every draw, and can be told to fail. Calibration starts at scale
 * 10 and creates a font of 9 × scale tenths. It measures a width, stops when that width is below
 * 48, and otherwise shrinks the scale by 47 / width, for at most kMaxCalibrationPasses passes.
 * SetFont calibrates first, then creates its font at (size − 1) × scale tenths. ResolveFontNameIn
 * maps a name through a FONTNAME resource to a face with style words added.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dve/text_port.h"
#include "host_interface/pstring.h"
#include "platform/resources.h"
#include "tests/support/recording_text_device.h"

namespace korvo {
namespace {

using testing::RecordingTextDevice;

// Builds a length-prefixed name from a C string, bounded by kPStringMaxChars, and converts to the
// const uint8_t* that TextPort takes.
struct P {
  uint8_t bytes[kPStringBytes];
  explicit P(const char* s) { CToPString(s, bytes, kPStringMaxChars); }
  operator const uint8_t*() const { return bytes; }
};

// Every test starts uncalibrated: the scale belongs to the whole library.
class TextPortTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetFontScale(); }
  // Reset again on the way out, so the ResolveFontName tests, which use no fixture, never see a
  // scale left by these tests.
  void TearDown() override { ResetFontScale(); }
  RecordingTextDevice device;
};

TEST_F(TextPortTest, CalibrationFirstPassCreatesNinetyTenthsAndStopsBelow48) {
  // 47 is below 48, so the first pass is the only one and the scale stays at 10.
  device.scriptedWidths = {47};
  TextPort port(&device);
  CalibrateFontScale(port);
  EXPECT_FLOAT_EQ(FontScale(), 10.0f);
  ASSERT_EQ(device.created.size(), 1u);
  EXPECT_EQ(device.created[0].tenths, 90);
  EXPECT_FALSE(device.created[0].hasFace);  // no FONTNAME resource: the default face
  EXPECT_EQ(device.widthQueries, 1);
}

TEST_F(TextPortTest, CalibrationAt48TakesAnotherPassWithAShrunkScale) {
  // 48 is not below 48, so a second pass runs with scale 10 × 47 / 48 ≈ 9.79. Its font is 9 × 9.79
  // ≈ 88.1 tenths, truncated to 88.
  device.scriptedWidths = {48, 40};
  TextPort port(&device);
  CalibrateFontScale(port);
  const float second = static_cast<float>(47.0 / 48.0 * 10.0);
  EXPECT_FLOAT_EQ(FontScale(), second);
  ASSERT_EQ(device.created.size(), 2u);
  EXPECT_EQ(device.created[0].tenths, 90);
  EXPECT_EQ(device.created[1].tenths, static_cast<int32_t>(9.0 * static_cast<double>(second)));
  // The calibration font must be deselected before it is deleted, and never used after deletion.
  EXPECT_FALSE(device.badFontUse);
  EXPECT_FALSE(device.deletedWhileSelected);
}

TEST_F(TextPortTest, SecondCalibrationChangesNothing) {
  // Calibration takes two passes (60, then 30). The second call finds a scale already set and
  // neither measures nor creates anything.
  device.scriptedWidths = {60, 30};
  TextPort port(&device);
  CalibrateFontScale(port);
  const float scale = FontScale();
  const size_t fonts = device.created.size();
  CalibrateFontScale(port);
  EXPECT_EQ(FontScale(), scale);
  EXPECT_EQ(device.created.size(), fonts);
}

TEST_F(TextPortTest, CalibrationEndsAfterSixteenPassesKeepingTheLastScale) {
  device.pixelsPerChar = 100;  // never narrow enough
  TextPort port(&device);
  CalibrateFontScale(port);
  EXPECT_EQ(device.created.size(), static_cast<size_t>(kMaxCalibrationPasses));
  double expected = 10.0;
  for (int i = 1; i < kMaxCalibrationPasses; ++i) {
    // Each pass measures 700 pixels, seven characters at 100 each. Every later scale is therefore
    // 47/700 of the one before, rounded to float as the library stores it.
    expected = static_cast<float>(47.0 / 700.0 * expected);
  }
  EXPECT_FLOAT_EQ(FontScale(), static_cast<float>(expected));
  EXPECT_GT(FontScale(), 0.0f);
}

TEST_F(TextPortTest, FailedFontCreationEndsCalibration) {
  // Creation fails on the first pass, so nothing is measured and the scale keeps its starting
  // value of 10.
  device.failCreate = true;
  device.pixelsPerChar = 100;
  TextPort port(&device);
  CalibrateFontScale(port);
  EXPECT_EQ(device.log.size(), 1u);  // one creation attempt, nothing measured
  EXPECT_FLOAT_EQ(FontScale(), 10.0f);
  EXPECT_EQ(device.selected, RecordingTextDevice::kStockFont);
}

TEST_F(TextPortTest, SetFontCalibratesThenReplacesItsFontAndRestoreSelectsThePrevious) {
  device.scriptedWidths = {47};
  TextPort port(&device);
  // The scale was reset, so this first SetFont runs calibration before creating its own font.
  EXPECT_TRUE(port.SetFont(P("Geneva"), 10, kTextPlain));
  // The calibration font, then the chosen one: (10 - 1) x 10 tenths.
  ASSERT_EQ(device.created.size(), 2u);
  EXPECT_EQ(device.created[1].tenths, 90);
  EXPECT_EQ(device.selected, device.created[1].id);
  EXPECT_EQ(device.alive.size(), 1u);  // the calibration font is gone
  // Size 13 gives (13 − 1) × 10 = 120 tenths. The previous SetFont font is deleted, leaving one
  // alive.
  EXPECT_TRUE(port.SetFont(P("Geneva"), 13, kTextItalic));
  EXPECT_EQ(device.created[2].tenths, 120);
  EXPECT_EQ(device.alive.size(), 1u);
  // Selects the font that was current before the first SetFont, which is the stock font, not the
  // calibration font.
  port.RestoreFont();
  EXPECT_EQ(device.selected, RecordingTextDevice::kStockFont);
  EXPECT_FALSE(device.deletedWhileSelected);
  EXPECT_FALSE(device.badFontUse);
}

TEST_F(TextPortTest, AFontThatCannotBeMadeLeavesTheDevicesFontSelected) {
  device.scriptedWidths = {47};
  TextPort port(&device);
  ASSERT_TRUE(port.SetFont(P("Geneva"), 10, kTextPlain));
  // When a creation fails, the port lets go of its old font and reselects the stock font, and
  // Font() reads 0.
  device.failCreate = true;
  EXPECT_FALSE(port.SetFont(P("Geneva"), 12, kTextPlain));
  EXPECT_EQ(device.selected, RecordingTextDevice::kStockFont);
  EXPECT_TRUE(device.alive.empty());
  EXPECT_EQ(port.Font(), 0u);
}

TEST_F(TextPortTest, DrawStringIsTransparentAtTheOriginAndRestoresTheBackground) {
  TextPort port(&device);
  // The pen position goes to the device with the draw, while the text itself is drawn at (0, 0).
  // The background is transparent only for the draw and then returns to opaque.
  port.MoveTo(110, 22);
  port.DrawString(P("Track "));
  ASSERT_EQ(device.drawn.size(), 1u);
  EXPECT_EQ(device.drawn[0].text, "Track ");
  EXPECT_EQ(device.drawn[0].x, 0);
  EXPECT_EQ(device.drawn[0].y, 0);
  EXPECT_EQ(device.drawn[0].penX, 110);
  EXPECT_EQ(device.drawn[0].penY, 22);
  EXPECT_EQ(device.drawn[0].background, kTextTransparent);
  EXPECT_EQ(device.background, kTextOpaque);
}

TEST_F(TextPortTest, StringWidthMeasuresInTheCurrentFontAndSaturates) {
  device.pixelsPerChar = 7;
  TextPort port(&device);
  EXPECT_EQ(port.StringWidth(P("Param X")), 49);
  // 7 characters × 2^20 pixels overflows int16, so the width clamps to INT16_MAX.
  device.pixelsPerChar = 1 << 20;
  EXPECT_EQ(port.StringWidth(P("Param X")), INT16_MAX);
}

TEST_F(TextPortTest, WithoutADeviceNothingIsDrawnAndWidthsAreZero) {
  // With no device every call does nothing, and calibration leaves the scale at 0.
  TextPort port(nullptr);
  port.MoveTo(1, 2);
  EXPECT_FALSE(port.SetFont(P("Geneva"), 10, kTextPlain));
  port.DrawString(P("x"));
  port.RestoreFont();
  EXPECT_EQ(port.StringWidth(P("Param X")), 0);
  CalibrateFontScale(port);
  EXPECT_EQ(FontScale(), 0.0f);
}

TEST_F(TextPortTest, TheNullDeviceDrawsNothingAndMeasuresZero) {
  // The null device creates fonts successfully but measures 0, so SetFont succeeds and calibration
  // ends after one pass.
  NullTextDevice null;
  const FontId before = null.SelectedFont();
  {
    TextPort port(&null);
    EXPECT_TRUE(port.SetFont(P("Geneva"), 10, kTextPlain));
    port.DrawString(P("Filter "));
    EXPECT_EQ(port.StringWidth(P("Param X")), 0);
    EXPECT_FLOAT_EQ(FontScale(), 10.0f);  // 0 is narrower than 48: one pass
    port.RestoreFont();
    EXPECT_EQ(null.SelectedFont(), before);
  }
}

TEST_F(TextPortTest, TheLongestNameGoesThroughTheBoundedConversion) {
  device.scriptedWidths = {47};
  uint8_t name[kPStringBytes];
  // A length byte of 255 followed by 255 characters is the longest name a length byte allows.
  name[0] = 255;
  std::memset(name + 1, 'G', 255);
  TextPort port(&device);
  EXPECT_TRUE(port.SetFont(name, 10, kTextPlain));
}

TEST_F(TextPortTest, DestroyingThePortPutsThePreviousFontBackBeforeDeletingItsOwn) {
  device.scriptedWidths = {47};
  {
    TextPort port(&device);
    port.SetFont(P("Geneva"), 10, kTextPlain);
  }
  EXPECT_EQ(device.selected, RecordingTextDevice::kStockFont);
  EXPECT_TRUE(device.alive.empty());
  EXPECT_FALSE(device.deletedWhileSelected);
}

// A FONTNAME resource: the requested name, a zero, the face to use.
std::vector<uint8_t> FontNameContainer(const std::string& name, const std::string& face) {
  // The record's data is the requested name, a zero byte, then the face. The test looks it up
  // under id 1.
  Resource r;
  r.type = kResourceTypeFontName;
  r.id = 1;
  r.data.assign(name.begin(), name.end());
  r.data.push_back(0);
  r.data.insert(r.data.end(), face.begin(), face.end());
  return BuildResourceContainer({r});
}

TEST(ResolveFontName, StyleBitsAppendBoldThenItalic) {
  const std::vector<uint8_t> c = FontNameContainer("Geneva", "Arial");
  struct Case {
    int16_t style;
    const char* expected;
  };
  // Style bit 1 appends " Bold" and bit 2 appends " Italic", always in that order.
  for (const Case& k : {Case{0, "Arial"}, Case{1, "Arial Bold"}, Case{2, "Arial Italic"},
                        Case{3, "Arial Bold Italic"}}) {
    const char* name = ResolveFontNameIn(c.data(), c.size(), "Geneva", k.style);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, k.expected) << k.style;
  }
}

TEST(ResolveFontName, AnUnknownNameOrNoResourceGivesNull) {
  const std::vector<uint8_t> c = FontNameContainer("Geneva", "Arial");
  EXPECT_EQ(ResolveFontNameIn(c.data(), c.size(), "Chicago", 3), nullptr);
  EXPECT_EQ(ResolveFontNameIn(nullptr, 0, "Geneva", 0), nullptr);
  const uint8_t damaged[] = {'K', 'R', 'S', 'C', 1, 0, 5, 0};
  // A container that fails to parse also gives null.
  EXPECT_EQ(ResolveFontNameIn(damaged, sizeof damaged, "Geneva", 0), nullptr);
  // The library itself carries no FONTNAME resource.
  EXPECT_EQ(ResolveFontName("Geneva", 0), nullptr);
}

}  // namespace
}  // namespace korvo
