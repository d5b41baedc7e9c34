/*
 * Tests the filter node kinds: registry order and gaps, default and streamed settings, names,
 * BuildMatteArgs for each matte mode, and the exact calls each kind's ApplyWith makes.
 * ScopedRecordingOperations stands in for the operations and records each call's images, numbers,
 * colours and matte. The fixture fills an 8-by-6 work image and a ParamSnapshot where every float
 * slot holds its id plus 0.25, so each recorded number shows which slot fed it. The last test runs
 * every kind with the real operations under extreme inputs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dve/filter_node.h"
#include "dve/filter_node_kinds.h"
#include "dve/filter_operations.h"
#include "filters/bulge.h"
#include "filters/ripple.h"
#include "host_interface/param_snapshot.h"
#include "host_interface/stream.h"
#include "platform/memory.h"
#include "tests/dve_periphery/byte_builder.h"
#include "tests/dve_periphery/recording_operations.h"
#include "tests/support/fake_services.h"

namespace korvo {
namespace {

using testing::RecordedCall;
using testing::RecordedCalls;
using testing::ScopedRecordingOperations;

// The float a node hands over for a product or sum formed in double.
double F(double x) { return static_cast<double>(static_cast<float>(x)); }

// Slots that hold pixels rather than floats; they overwrite the float values in SetUp.
constexpr int16_t kColourIds[] = {58, 114, 121, 122, 124};

// The id goes into the last three channels, so a recorded colour shows which slot it came from.
Pixel ColourOf(int16_t id) {
  return Pixel(200, static_cast<uint8_t>(id), static_cast<uint8_t>(id + 1),
               static_cast<uint8_t>(id + 2));
}

// Colours are compared by Word(), which covers all four channels at once.
void ExpectSameMatte(const SelectionArgs& a, const SelectionArgs& b) {
  EXPECT_EQ(a.centreY, b.centreY);
  EXPECT_EQ(a.centreX, b.centreX);
  EXPECT_EQ(a.mode, b.mode);
  EXPECT_EQ(a.start, b.start);
  EXPECT_EQ(a.end, b.end);
  EXPECT_EQ(a.blend, b.blend);
  EXPECT_EQ(a.colour.Word(), b.colour.Word());
  EXPECT_EQ(a.reverse, b.reverse);
  EXPECT_EQ(a.stretch, b.stretch);
}

class FilterNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    // Six rows of eight pixels, as the loops below fill them.
    ASSERT_TRUE(work.Allocate(ShortRect(0, 0, 6, 8)));
    for (int32_t y = 0; y < 6; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        // Every pixel differs with both x and y, so a blur or copy that lands in the wrong place
        // changes the result.
        work.RowPixels(y)[x] =
            Pixel(static_cast<uint8_t>(255 - 9 * x), static_cast<uint8_t>(30 * x),
                  static_cast<uint8_t>(40 * y), static_cast<uint8_t>(7 * x + 11 * y));
      }
    }
    // Every value tells its id: v(n) = n + 0.25; colours likewise.
    for (int16_t id = 0; id < kParamIdCount; ++id) values.SetSlotFloat(id, id + 0.25f);
    for (int16_t id : kColourIds) values.SetSlotPixel(id, ColourOf(id));
    in.work = &work;
    in.values = &values;
    // These numbers show up in the recorded arguments: 486 scales the bevel depth, 720 sets the
    // blur reach, and 12.5 is taken from the ripple and wave phase.
    in.outputWidth = 720;
    in.outputHeight = 486;
    in.fields = true;
    in.renderMode = 1;
    in.cropRect = ShortRect(1, 2, 5, 7);
    in.matteOpaque = 0;
    in.frequencyAngle = 12.5f;
  }

  // Copies at most eight bytes over the defaults; bytes not given keep their default values.
  std::unique_ptr<FilterNode> Make(uint8_t kind, std::vector<uint8_t> settings) {
    std::unique_ptr<FilterNode> node(CreateFilterNode(kind, nullptr, nullptr));
    EXPECT_NE(node, nullptr);
    if (node) {
      for (size_t i = 0; i < settings.size() && i < 8; ++i) node->Settings()[i] = settings[i];
    }
    return node;
  }

  // Applies a node of `kind` with the recording operations and answers the calls.
  std::vector<RecordedCall> Run(uint8_t kind, std::vector<uint8_t> settings) {
    // Recording covers both making and applying the node, and the calls are collected before the
    // scope ends.
    ScopedRecordingOperations recording;
    std::unique_ptr<FilterNode> node = Make(kind, settings);
    if (node) node->ApplyWith(in);
    return RecordedCalls();
  }

  float V(int16_t id) const { return values.Slot(id).AsFloat(); }

  testing::FakeServices services;
  ImageBuffer work;
  ParamSnapshot values;
  FilterInputs in;
};

// The registry has 21 entries, with kind 8 placed at index 14. FindFilterKind answers the index or
// -1, and CreateFilterNode answers nullptr for any kind not listed.
TEST(FilterKindRegistry, KeepsItsOrderAndLacksKindsThreeSevenAndSeventeen) {
  const uint32_t order[kFilterKindCount] = {0,  1,  2,  4, 5,  6,  9,  10, 11, 12, 13,
                                            14, 15, 16, 8, 18, 19, 20, 21, 22, 23};
  const FilterKindEntry* registry = FilterKindRegistry();
  for (int32_t i = 0; i < kFilterKindCount; ++i) EXPECT_EQ(registry[i].kind, order[i]) << i;
  EXPECT_EQ(FindFilterKind(8), 14);  // the fifteenth entry
  for (uint32_t kind : {3u, 7u, 17u, 24u, 25u, 200u, 255u}) {
    EXPECT_EQ(FindFilterKind(kind), -1);
    EXPECT_EQ(CreateFilterNode(static_cast<uint8_t>(kind), nullptr, nullptr), nullptr) << kind;
  }
}

// Every default is zero except ripple and wave (bytes 1 and 4 set to 1) and channel mix (0, 1, 2,
// 3 from byte 3). Every name is a non-empty length-prefixed string.
TEST(FilterKindRegistry, EveryKindMakesANodeOfThatKindWithItsDefaults) {
  for (int32_t i = 0; i < kFilterKindCount; ++i) {
    const uint8_t kind = static_cast<uint8_t>(FilterKindRegistry()[i].kind);
    std::unique_ptr<FilterNode> node(CreateFilterNode(kind, nullptr, nullptr));
    ASSERT_NE(node, nullptr) << int(kind);
    EXPECT_EQ(node->NodeKind(), kind);
    std::vector<uint8_t> expected(8, 0);
    if (kind == kFilterRipple || kind == kFilterWave) expected = {0, 1, 0, 0, 1, 0, 0, 0};
    if (kind == kFilterChannelMix) expected = {0, 0, 0, 1, 2, 3, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(node->Settings(), node->Settings() + 8), expected) << int(kind);
    uint8_t name[256];
    node->Name(name);
    EXPECT_GT(name[0], 0) << int(kind);
  }
}

// With a stream given, the eight bytes after the word 8 replace the ripple defaults {0, 1, 0, 0,
// 1, 0, 0, 0}.
TEST(FilterKindRegistry, ANodeFromAStreamTakesItsSettingsFromTheRecordNotTheDefaults) {
  testing::Bytes record;
  record.U16(1).U8(1).U16(8);
  for (uint8_t b : {9, 8, 7, 6, 5, 4, 3, 2}) record.U8(b);
  MemoryReadStream stream(record.data(), record.size());
  std::unique_ptr<FilterNode> node(CreateFilterNode(kFilterRipple, nullptr, &stream));
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(stream.status(), 0);
  EXPECT_EQ(std::vector<uint8_t>(node->Settings(), node->Settings() + 8),
            (std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2}));
}

TEST(FilterKindRegistry, NamesOfNoneAndRipple) {
  uint8_t name[256];
  FilterNode none(nullptr, nullptr);
  none.Name(name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "None");
  RippleNode ripple(nullptr, nullptr);
  ripple.Name(name);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name + 1), name[0]), "Ripple");
}

// The image is 100 rows by 200 columns, so slots 112 and 113 at 0.5 give a centre of 50 and 100.
// Only modes 11 and 13 set a centre, modes 11 and 12 scale slots 106 to 108 by the width of 200,
// mode 9 alone passes the key colour from slot 114, and only mode 11 passes a stretch from slot
// 143.
TEST_F(FilterNodes, MatteArgsFillOnlyTheFieldsTheModeNames) {
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(ShortRect(0, 0, 100, 200)));
  values.SetSlotFloat(112, 0.5f);
  values.SetSlotFloat(113, 0.5f);
  struct Case {
    uint8_t mode;
    SelectionArgs expected;
  };
  const Pixel black;
  const std::vector<Case> cases = {
      // Mode 0: only the mode, the key colour and the reverse byte.
      {0, {0.0f, 0.0f, 0, 0.0f, 0.0f, 0.0f, black, 1, 0.0f}},
      {9, {0.0f, 0.0f, 9, V(103), V(104), V(105), ColourOf(114), 1, 0.0f}},
      {7, {0.0f, 0.0f, 7, V(109), V(110), V(111), black, 1, 0.0f}},
      {11,
       {50.0f, 100.0f, 11, float(V(106) * 200.0), float(V(107) * 200.0), float(V(108) * 200.0),
        black, 1, V(143)}},
      {12,
       {0.0f, 0.0f, 12, float(V(106) * 200.0), float(V(107) * 200.0), float(V(108) * 200.0), black,
        1, 0.0f}},
      {13, {50.0f, 100.0f, 13, V(109), V(110), V(111), black, 1, 0.0f}},
      // Above 13: as mode 0.
      {14, {0.0f, 0.0f, 0, 0.0f, 0.0f, 0.0f, black, 1, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.mode));
    ExpectSameMatte(BuildMatteArgs(values, c.mode, 1, image), c.expected);
  }
}

// NaN in slot 112 becomes a centre X of 0, and 1e30 in slot 113 is held at INT32_MAX instead of
// overflowing the conversion.
TEST_F(FilterNodes, MatteCentreSurvivesNonFiniteValues) {
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(ShortRect(0, 0, 100, 200)));
  values.SetSlotFloat(112, std::nanf(""));
  values.SetSlotFloat(113, 1e30f);
  const SelectionArgs a = BuildMatteArgs(values, 10, 0, image);
  EXPECT_EQ(a.centreX, 0.0f);
  EXPECT_EQ(a.centreY, static_cast<float>(INT32_MAX));
}

// One case per kind: the operation, where its source comes from ('w' the
// work image, 'c' a copy of it, 'n' none), the numbers and colours in order.
struct Wiring {
  uint8_t kind;
  const char* op;
  char source;
  // Whether the call must carry a matte equal to the one built from the settings.
  bool matte;
  std::vector<double> numbers;
  std::vector<int16_t> colours;
};

// The setting bytes 3, 1, 5, 2, 7, 9, 11, 13 reappear among the numbers. Blur's 49 is trunc(720 x
// 69.25 x 0.001) = trunc(49.86). The phase is slot 77 less the 12.5 frequency angle, rounded to
// float as F shows.
TEST_F(FilterNodes, EveryKindHandsItsOperationTheArgumentsInOrder) {
  const std::vector<uint8_t> s = {3, 1, 5, 2, 7, 9, 11, 13};
  const double mix = V(115);
  const double phase = F(double(V(77)) - 12.5);
  const std::vector<Wiring> table = {
      {kFilterBevel,
       "bevel",
       'n',
       false,
       {1, 2, 5, 7, F(V(66) * 486.0), F(0.01 * V(67)), V(68)},
       {}},
      {kFilterBlur, "maskedBlur", 'w', true, {49, mix, 0, 1, 720}, {}},
      {kFilterRipple,
       "ripple",
       'c',
       false,
       {V(70), V(71), V(72), V(73), RippleStretchFactor(V(75)), V(76), phase, 3, 1, 2, V(78), V(79),
        F(0.1 * V(139)), 5, 1, F(0.01 * V(140)), 1, 7},
       {}},
      {kFilterWave,
       "wave",
       'c',
       false,
       {V(80), V(81), V(82), V(83), phase, 3, 1, F(0.1 * V(141)), 5, F(0.01 * V(142)), 1, 1, 7},
       {}},
      {kFilterBulge,
       "bulge",
       'c',
       false,
       {V(86), V(87), V(88), V(89), BulgeStretchFactor(V(90)), V(91), 3, V(92), V(93), 1, 1, 1},
       {}},
      {kFilterInvert, "invert", 'w', true, {mix, 5, 1}, {}},
      {kFilterBrightnessContrast, "brightnessContrast", 'c', true, {mix, V(116), V(117), 5, 1}, {}},
      {kFilterGamma, "gamma", 'w', true, {mix, V(118), V(119), V(120), 5, 1}, {}},
      {kFilterTwoColourMap, "twoColourMap", 'c', true, {mix, F(0.1 * V(123)), 2, 5, 1}, {121, 122}},
      {kFilterThreeColourMap,
       "threeColourMap",
       'c',
       true,
       {mix, V(125), F(0.1 * V(123)), 2, 5, 1},
       {121, 124, 122}},
      {kFilterLevels,
       "levels",
       'c',
       true,
       {mix, V(126), V(127), F(0.01 * V(128)), V(129), V(130), 5, 1},
       {}},
      {kFilterHslAdjust, "hsl", 'w', true, {mix, V(131), V(132), V(133), 1}, {}},
      {kFilterChannelMix, "channelMix", 'w', true, {mix, 5, 2, 7, 9, 1}, {}},
      // Channel Alpha always passes a mix of 0.
      {kFilterChannelAlpha,
       "channelAlpha",
       'w',
       true,
       {0, V(134), V(135), F(0.01 * V(136)), V(137), V(138), 5, 1},
       {}},
      {kFilterSpillKey,
       "spillKey",
       'n',
       false,
       {0, V(60), V(61), V(62), V(63), V(64), V(65)},
       {58}},
      {kFilterColourDistanceKey, "colourDistanceKey", 'n', false, {V(57), 1}, {58}},
      {kFilterMagnitudeDistanceKey, "magnitudeDistanceKey", 'n', false, {V(57), 1}, {58}},
      {kFilterMagnitudeKey, "magnitudeKey", 'n', false, {1}, {58}},
      {kFilterRemoveMatteColour, "removeMatteColour", 'n', false, {}, {58}},
  };
  // The matte uses setting byte 0 (mode 3) and byte 1 (1) on the work image, just as the nodes do.
  const SelectionArgs matte = BuildMatteArgs(values, 3, 1, work);
  for (const Wiring& w : table) {
    SCOPED_TRACE(w.op);
    const std::vector<RecordedCall> calls = Run(w.kind, s);
    ASSERT_EQ(calls.size(), 1u);
    const RecordedCall& c = calls[0];
    EXPECT_EQ(c.op, w.op);
    // Every operation writes into the work image; only the source varies.
    EXPECT_EQ(c.destination, &work);
    if (w.source == 'w') {
      EXPECT_EQ(c.source, &work);
    }
    if (w.source == 'c') {
      EXPECT_NE(c.source, &work);
      EXPECT_TRUE(c.sourceIsCopy);
    }
    if (w.source == 'n') {
      EXPECT_EQ(c.source, nullptr);
    }
    EXPECT_EQ(c.numbers, w.numbers);
    ASSERT_EQ(c.colours.size(), w.colours.size());
    for (size_t i = 0; i < w.colours.size(); ++i) {
      EXPECT_EQ(c.colours[i].Word(), ColourOf(w.colours[i]).Word()) << i;
    }
    EXPECT_EQ(c.hasMatte, w.matte);
    if (w.matte) ExpectSameMatte(c.matte, matte);
  }
  // The argument counts the operations take: Ripple 20, Wave 15, Bulge 14
  // (two images and the numbers above).
  EXPECT_EQ(table[2].numbers.size() + 2, 20u);
  EXPECT_EQ(table[3].numbers.size() + 2, 15u);
  EXPECT_EQ(table[4].numbers.size() + 2, 14u);
}

// The channel setting is byte 2. Brightness/contrast and levels read a copy for nonzero channels
// other than 8, while the colour maps copy only for 8.
TEST_F(FilterNodes, ColourPassesReadACopyOnlyWhenTheirChannelsNeedIt) {
  struct Case {
    uint8_t kind;
    uint8_t channels;
    bool copy;
  };
  const Case cases[] = {
      {kFilterBrightnessContrast, 0, false},
      {kFilterBrightnessContrast, 8, false},
      {kFilterBrightnessContrast, 3, true},
      {kFilterLevels, 0, false},
      {kFilterLevels, 8, false},
      {kFilterLevels, 1, true},
      {kFilterTwoColourMap, 0, false},
      {kFilterTwoColourMap, 8, true},
      {kFilterThreeColourMap, 0, false},
      {kFilterThreeColourMap, 8, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.kind) + "/" + std::to_string(k.channels));
    const std::vector<RecordedCall> calls = Run(k.kind, {0, 0, k.channels});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].source != &work, k.copy);
    if (k.copy) {
      EXPECT_TRUE(calls[0].sourceIsCopy);
    }
  }
}

// Slot 69 is the amount; zero, negative and NaN each lead to no call at all.
TEST_F(FilterNodes, BlurDoesNothingWithoutAnAmount) {
  for (float amount : {0.0f, -3.0f, std::nanf("")}) {
    values.SetSlotFloat(69, amount);
    EXPECT_TRUE(Run(kFilterBlur, {}).empty()) << amount;
  }
}

TEST_F(FilterNodes, BlurTakesThePlainBoxBlurOnlyForMatteModeZeroAndMixZero) {
  values.SetSlotFloat(69, 10.0f);  // r = trunc(720 x 10 x 0.001) = 7
  values.SetSlotFloat(115, 0.0f);
  std::vector<RecordedCall> calls = Run(kFilterBlur, {0});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "plainBlur");
  EXPECT_EQ(calls[0].numbers, std::vector<double>{7});
  calls = Run(kFilterBlur, {20});  // a mode above 13 counts as mode 0
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "plainBlur");
  calls = Run(kFilterBlur, {1});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "maskedBlur");
  values.SetSlotFloat(115, 5.0f);
  calls = Run(kFilterBlur, {0});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "maskedBlur");
  EXPECT_EQ(calls[0].numbers[0], 7);
  // A reach beyond any image is held at the widest image.
  values.SetSlotFloat(69, 1e12f);
  calls = Run(kFilterBlur, {0});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].numbers[0], kMaxImageWidth);
}

// Output width 1000 with an amount of 1 gives a reach of trunc(1000 x 1 x 0.001) = 1, so the
// result must match a radius-1 box blur done in place on a copy.
TEST_F(FilterNodes, BlurOfTheWholeImageIsThePlainBoxBlur) {
  ImageBuffer expected;
  ASSERT_TRUE(expected.Allocate(work.Bounds()));
  expected.CopyPixels(work);
  ImageBuffer scratch;
  scratch.BoxBlur(expected, expected, 1);
  in.outputWidth = 1000;
  values.SetSlotFloat(69, 1.0f);
  values.SetSlotFloat(115, 0.0f);
  BlurNode node(nullptr, nullptr);
  node.ApplyWith(in);
  for (int32_t y = 0; y < work.Height(); ++y) {
    EXPECT_EQ(std::memcmp(work.RowPixels(y), expected.RowPixels(y), 4 * work.Width()), 0) << y;
  }
}

// The hsl call runs only when hue or saturation is nonzero, and the profile runs unless hsl ran
// while the profile stayed at identity. When both run, hsl comes first. Slots 117, 129 and 130 are
// reset on every pass, so only the three varied values decide the outcome.
TEST_F(FilterNodes, ColourCorrectRunsTheProfileUnlessHslAloneWithTheIdentityProfile) {
  struct Case {
    float hue, saturation, brightness;
    std::vector<std::string> ops;
  };
  const Case cases[] = {
      {0, 0, 0, {"profile"}},  // the identity profile still runs without an HSL shift
      {0, 0, 5, {"profile"}}, {10, 0, 0, {"hsl"}},
      {0, 4, 0, {"hsl"}},     {10, 0, 5, {"hsl", "profile"}},
  };
  for (const Case& k : cases) {
    values.SetSlotFloat(131, k.hue);
    values.SetSlotFloat(132, k.saturation);
    values.SetSlotFloat(116, k.brightness);
    values.SetSlotFloat(117, 0.0f);
    values.SetSlotFloat(129, 0.0f);
    values.SetSlotFloat(130, 255.0f);
    const std::vector<RecordedCall> calls = Run(kFilterColourCorrect, {0});
    std::vector<std::string> ops;
    for (const RecordedCall& c : calls) ops.push_back(c.op);
    EXPECT_EQ(ops, k.ops) << k.hue << " " << k.saturation << " " << k.brightness;
    for (const RecordedCall& c : calls) {
      EXPECT_EQ(c.source, &work);
      if (c.op == "hsl") {
        EXPECT_EQ(c.numbers, (std::vector<double>{V(115), k.hue, k.saturation, 0, 1}));
      } else {
        EXPECT_EQ(c.numbers, (std::vector<double>{V(115), k.brightness, 0, 0, 255, 1}));
      }
    }
  }
}

// The first number follows in.matteOpaque whatever the setting bytes say.
TEST_F(FilterNodes, SpillKeyInvertsByTheFacesMatteOpaqueByteNotItsSettings) {
  in.matteOpaque = 1;
  std::vector<RecordedCall> calls = Run(kFilterSpillKey, {0});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].numbers[0], 1);
  in.matteOpaque = 0;
  calls = Run(kFilterSpillKey, {1, 1, 1, 1, 1, 1, 1, 1});
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].numbers[0], 0);
}

// Channel byte 3 makes brightness/contrast need a copy, as ripple, wave and bulge always do. When
// the first allocation fails, no operation runs and FakeServices counts exactly one memory error.
TEST_F(FilterNodes, ACopyThatCannotBeHadSkipsTheFilterAndReportsTheMemoryError) {
  for (uint8_t kind : {kFilterRipple, kFilterWave, kFilterBulge, kFilterBrightnessContrast}) {
    SCOPED_TRACE(int(kind));
    const int64_t before = services.memoryErrors;
    ScopedRecordingOperations recording;
    std::unique_ptr<FilterNode> node = Make(kind, {0, 0, 3});
    ArmAllocationFailure(0);
    node->ApplyWith(in);
    ArmAllocationFailure(-1);
    EXPECT_TRUE(RecordedCalls().empty());
    EXPECT_EQ(services.memoryErrors, before + 1);
  }
}

// Slot 66 is the depth; zero, negative and NaN skip the bevel.
TEST_F(FilterNodes, BevelNeedsAPositiveDepth) {
  for (float depth : {0.0f, -1.0f, std::nanf("")}) {
    values.SetSlotFloat(66, depth);
    EXPECT_TRUE(Run(kFilterBevel, {}).empty()) << depth;
  }
}

// The None kind does nothing even with settings. Every other kind, from index 1 on, does nothing
// with a buffer that has no pixels.
TEST_F(FilterNodes, NothingIsDoneWithoutPixelsOrByTheNoneKind) {
  EXPECT_TRUE(Run(kFilterNone, {1, 1, 1}).empty());
  ImageBuffer empty;
  in.work = &empty;
  for (int32_t i = 1; i < kFilterKindCount; ++i) {
    EXPECT_TRUE(Run(static_cast<uint8_t>(FilterKindRegistry()[i].kind), {}).empty()) << i;
  }
}

}  // namespace
}  // namespace korvo

namespace korvo {
namespace {

// Every kind with the library's operations on a small image, under setting
// bytes and values that no dialog would give: each must end and stay inside
// the image (the sanitizer build watches).
TEST(FilterNodeRobustness, EveryKindSurvivesExtremeSettingsAndValues) {
  testing::FakeServices services;
  const std::vector<std::vector<uint8_t>> settings = {{0, 0, 0, 0, 0, 0, 0, 0},
                                                      {255, 255, 255, 255, 255, 255, 255, 255},
                                                      {13, 1, 8, 3, 2, 4, 9, 7}};
  // 0.0 keeps the defaults; each other value is written over every float slot from 57 up.
  const float extremes[] = {0.0f, -1e30f, 1e30f, std::nanf(""), 3.5f};
  for (float extreme : extremes) {
    ParamSnapshot values;
    values.SetDefaults();
    if (extreme != 0.0f) {
      for (int16_t id = 57; id < kParamIdCount; ++id) values.SetSlotFloat(id, extreme);
    }
    for (const std::vector<uint8_t>& s : settings) {
      for (int32_t i = 1; i < kFilterKindCount; ++i) {
        const uint8_t kind = static_cast<uint8_t>(FilterKindRegistry()[i].kind);
        SCOPED_TRACE(std::to_string(kind) + " at " + std::to_string(extreme));
        ImageBuffer work;
        ASSERT_TRUE(work.Allocate(ShortRect(0, 0, 5, 7)));
        // Five rows of seven, matching the output size and crop rectangle below.
        work.Fill(Pixel(180, 90, 160, 30));
        FilterInputs in;
        in.work = &work;
        in.values = &values;
        in.outputWidth = 7;
        in.outputHeight = 5;
        in.cropRect = ShortRect(0, 0, 5, 7);
        in.frequencyAngle = extreme;
        std::unique_ptr<FilterNode> node(CreateFilterNode(kind, nullptr, nullptr));
        ASSERT_NE(node, nullptr);
        // All eight setting bytes are overwritten, including bytes no dialog would set.
        std::memcpy(node->Settings(), s.data(), 8);
        node->ApplyWith(in);
        // The run must end with the image still allocated.
        EXPECT_TRUE(work.HasPixels());
      }
    }
  }
}

}  // namespace
}  // namespace korvo
