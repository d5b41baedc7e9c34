// The host's callbacks, driven in-process by a scripted entry point.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "host/host_session.h"
#include "host/param_values.h"
#include "tests/host/host_test_util.h"

namespace korvo::host {
namespace {

using Script = std::function<void(PF_Cmd, PF_InData*, PF_OutData*, PF_ParamDef**, PF_LayerDef*)>;
// Lives at namespace scope because ScriptedMain is a plain function pointer that cannot capture;
// each test sets it, and TearDown clears it so that no later call runs a lambda holding a finished
// test's locals.
Script g_script;

// Forwards every command to the current script and always reports PF_Err_NONE, so a test sees the
// callbacks' results only through what its script records.
PF_Err ScriptedMain(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                    PF_LayerDef* output, void*) {
  if (g_script) g_script(cmd, in, out, params, output);
  return PF_Err_NONE;
}

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    // The 8 x 6 gradient becomes parameter 0, so a source pixel at (x, y) has red x and green y;
    // the copy and checkout tests below rely on this.
    const auto failure = session.SetInput(testing::Gradient(8, 6), {});
    ASSERT_FALSE(failure) << failure->message;
  }
  void TearDown() override { g_script = nullptr; }
  // Runs `body` inside a render call.
  void InRender(const Script& body) {
    // Capturing `body` by reference is sound only because session.Call runs the script before
    // InRender returns; every command other than render is ignored.
    g_script = [&](PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef** p, PF_LayerDef* o) {
      if (cmd == PF_Cmd_RENDER) body(cmd, in, out, p, o);
    };
    session.Call(PF_Cmd_RENDER);
  }
  HostSession session{ScriptedMain};
};

// Steps down `y` rows by the byte stride `rowbytes`, then indexes `x` pixels, so padded rows are
// read correctly.
PF_Pixel At(const PF_LayerDef* w, int x, int y) {
  return reinterpret_cast<const PF_Pixel*>(reinterpret_cast<const char*>(w->data) +
                                           y * w->rowbytes)[x];
}

TEST_F(Session, CallbacksCheckTheEffectReference) {
  PF_Err wrong = 0, right = 0;
  // Kept so that the callbacks can be called again after the render has returned, when the same
  // effect reference must be turned away.
  PF_InData* saved = nullptr;
  InRender([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef* out) {
    int other = 0;
    wrong = in->utils->fill(&other, nullptr, nullptr, out);
    right = in->utils->fill(in->effect_ref, nullptr, nullptr, out);
    saved = in;
  });
  EXPECT_EQ(wrong, PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(right, PF_Err_NONE);
  // Outside a call nothing is accepted.
  PF_LayerDef world{};
  EXPECT_EQ(saved->utils->fill(saved->effect_ref, nullptr, nullptr, &world),
            PF_Err_BAD_CALLBACK_PARAM);
}

// Each of the ten calls hands over a world, rectangle or size that the host should refuse; every
// one must fail with PF_Err_BAD_CALLBACK_PARAM and leave every pixel unwritten.
TEST_F(Session, WorldsThatTheHostDidNotMakeAreRefused) {
  std::vector<PF_Err> results;
  InRender([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_LayerDef* out) {
    PF_Pixel foreign[4] = {};
    PF_LayerDef stranger{};
    stranger.data = foreign;
    stranger.width = stranger.height = 2;
    stranger.rowbytes = 8;
    PF_LayerDef grown = *out;
    // A single column wider than the output the host made is enough to be refused.
    grown.width += 1;  // more than the host made
    PF_LayerDef strided = *out;
    strided.rowbytes += 4;
    const PF_Pixel c{1, 2, 3, 4};
    results = {in->utils->fill(in->effect_ref, &c, nullptr, &stranger),
               in->utils->fill(in->effect_ref, &c, nullptr, &grown),
               in->utils->fill(in->effect_ref, &c, nullptr, &strided),
               in->utils->fill(in->effect_ref, &c, nullptr, nullptr),
               in->utils->copy(in->effect_ref, &stranger, out, nullptr, nullptr),
               in->utils->copy(in->effect_ref, &params[0]->u.ld, &grown, nullptr, nullptr),
               in->utils->dispose_world(in->effect_ref, out),
               in->utils->new_world(in->effect_ref, 4096, 1, 0, &stranger),
               in->utils->new_world(in->effect_ref, 0, 1, 0, &stranger),
               in->utils->new_world(in->effect_ref, 4, 4, 0, nullptr)};
    // The colour has alpha 4, so any write into the stranger's pixels would show up here.
    for (const PF_Pixel& p : foreign) EXPECT_EQ(p.alpha, 0);
  });
  for (size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], PF_Err_BAD_CALLBACK_PARAM) << i;
  // The host's output must hold no alpha after the script's refused calls.
  for (const PF_Pixel& p : session.Output().pixels) EXPECT_EQ(p.alpha, 0);  // untouched
}

TEST_F(Session, FillClipsItsRectangle) {
  struct Case {
    PF_Rect rect;
    int filled;
  } cases[] = {
      {{-5, -5, 2, 3}, 6},    // top-left corner only
      {{6, 4, 100, 100}, 4},  // bottom-right corner
      {{8, 0, 12, 6}, 0},     // right of the world
      {{3, 3, 1, 5}, 0},      // inverted
      {{0, 0, 8, 6}, 48},
  };
  // Rectangles are left, top, right, bottom. For example, {6, 4, 100, 100} clips to columns 6..7
  // and rows 4..5, which gives 4 pixels; a right edge at or before the left edge gives none.
  for (const Case& c : cases) {
    int filled = -1;
    InRender([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef* out) {
      const PF_Pixel zero{0, 0, 0, 0}, one{255, 1, 1, 1};
      // The whole world is cleared first, so only the clipped fill leaves pixels with alpha 255.
      in->utils->fill(in->effect_ref, &zero, nullptr, out);
      EXPECT_EQ(in->utils->fill(in->effect_ref, &one, &c.rect, out), PF_Err_NONE);
      filled = 0;
      for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x) filled += At(out, x, y).alpha == 255;
    });
    EXPECT_EQ(filled, c.filled) << c.rect.left << "," << c.rect.top;
  }
}

TEST_F(Session, CopyMapsRectanglesByNearestPixel) {
  InRender([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef** params, PF_LayerDef* out) {
    PF_LayerDef* src = &params[0]->u.ld;
    // One to one with an offset; the part beyond the output is clipped.
    PF_Rect from{0, 0, 4, 2}, to{6, 5, 10, 7};
    ASSERT_EQ(in->utils->copy(in->effect_ref, src, out, &from, &to), PF_Err_NONE);
    EXPECT_EQ(At(out, 6, 5).red, 0);  // source column 0
    EXPECT_EQ(At(out, 7, 5).red, 1);
    EXPECT_EQ(At(out, 7, 5).green, 0);
    // Two source pixels doubled onto four.
    PF_Rect two{2, 3, 4, 4}, four{0, 0, 4, 1};
    ASSERT_EQ(in->utils->copy(in->effect_ref, src, out, &two, &four), PF_Err_NONE);
    const uint8_t want[] = {2, 2, 3, 3};
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(At(out, x, 0).red, want[x]);
      EXPECT_EQ(At(out, x, 0).green, 3);
    }
    // A source rectangle reaching beyond the source reads its edge.
    PF_Rect beyond{6, 4, 12, 8}, small{0, 2, 2, 4};
    ASSERT_EQ(in->utils->copy(in->effect_ref, src, out, &beyond, &small), PF_Err_NONE);
    EXPECT_EQ(At(out, 1, 3).red, 7);
    EXPECT_EQ(At(out, 1, 3).green, 5);
  });
}

TEST_F(Session, NewWorldsAreZeroedAndDisposedOnce) {
  std::vector<PF_Err> results;
  InRender([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
    PF_EffectWorld w{};
    // 3 x 2 pixels of 4 bytes each give rowbytes 12, with no padding.
    ASSERT_EQ(in->utils->new_world(in->effect_ref, 3, 2, 0, &w), PF_Err_NONE);
    ASSERT_NE(w.data, nullptr);
    EXPECT_EQ(w.rowbytes, 12);
    EXPECT_EQ(At(&w, 2, 1).alpha, 0);
    // The copy shares the data pointer; once `w` is disposed, the same world must not be accepted
    // a second time.
    PF_EffectWorld copy = w;
    results.push_back(in->utils->dispose_world(in->effect_ref, &w));
    EXPECT_EQ(w.data, nullptr);
    results.push_back(in->utils->dispose_world(in->effect_ref, &copy));
  });
  EXPECT_EQ(results, (std::vector<PF_Err>{PF_Err_NONE, PF_Err_BAD_CALLBACK_PARAM}));
}

TEST_F(Session, FormattedPrintStopsAtTheMessageBufferSize) {
  char buffer[400];
  std::memset(buffer, 'z', sizeof buffer);
  int32_t n = 0;
  InRender([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
    // The formatted text is 302 characters; it is cut to 255 plus a terminator, so buffer[256]
    // keeps its 'z'.
    n = in->utils->ansi_sprintf(buffer, "%s-%d", std::string(300, 'a').c_str(), 7);
    EXPECT_EQ(in->utils->ansi_strcpy(nullptr, "x"), nullptr);
  });
  EXPECT_EQ(n, 255);
  EXPECT_EQ(std::strlen(buffer), 255u);
  EXPECT_EQ(buffer[256], 'z');
}

TEST_F(Session, CheckoutAndCheckinAreCounted) {
  std::vector<PF_Err> results;
  InRender([&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
    PF_ParamDef p{};
    // The order matters: checking in before any checkout fails; index 1 (only the input layer
    // exists), index -1 and a null definition fail as invalid indexes; only index 0 succeeds.
    results = {in->inter.checkin_param(in->effect_ref, &p),
               in->inter.checkout_param(in->effect_ref, 1, 0, 1, 1, &p),
               in->inter.checkout_param(in->effect_ref, -1, 0, 1, 1, &p),
               in->inter.checkout_param(in->effect_ref, 0, 0, 1, 1, nullptr),
               in->inter.checkout_param(in->effect_ref, 0, 0, 1, 1, &p)};
    EXPECT_EQ(p.u.ld.width, 8);
    EXPECT_EQ(At(&p.u.ld, 3, 2).red, 3);
  });
  EXPECT_EQ(results,
            (std::vector<PF_Err>{PF_Err_BAD_CALLBACK_PARAM, PF_Err_INVALID_INDEX,
                                 PF_Err_INVALID_INDEX, PF_Err_INVALID_INDEX, PF_Err_NONE}));
  // The successful checkout is never checked in, so the session still counts it as open.
  EXPECT_EQ(session.OpenCheckouts(), 1);
}

TEST_F(Session, ParameterDefinitionsAreChecked) {
  struct Case {
    const char* what;
    int32_t type;
    int16_t choices;
    int32_t def;
    const char* names;
    bool ok;
  } cases[] = {
      {"popup", PF_Param_POPUP, 2, 2, "A|B", true},
      {"popup without items", PF_Param_POPUP, 0, 1, "A", false},
      {"popup default beyond", PF_Param_POPUP, 2, 3, "A|B", false},
      {"popup without names", PF_Param_POPUP, 2, 1, nullptr, false},
      {"popup with fewer names", PF_Param_POPUP, 3, 1, "A|B", true},
      {"integer slider", PF_Param_SLIDER, 0, 0, nullptr, false},
      {"unknown type", 99, 0, 0, nullptr, false},
  };
  for (const Case& c : cases) {
    // A fresh session per case, so that each definition is added to a list that holds only the
    // input layer.
    HostSession s(ScriptedMain);
    PF_Err result = -1;
    g_script = [&](PF_Cmd cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
      if (cmd != PF_Cmd_PARAMS_SETUP) return;
      PF_ParamDef d{};
      // The name fills its whole array with no terminator, and the host keeps only its first 31
      // characters.
      std::memset(d.name, 'n', sizeof d.name);  // no terminator
      d.param_type = c.type;
      d.u.pd.num_choices = c.choices;
      d.u.pd.default_value = c.def;
      d.u.pd.names = c.names;
      result = in->inter.add_param(in->effect_ref, -1, &d);
    };
    s.Call(PF_Cmd_PARAMS_SETUP);
    EXPECT_EQ(result == PF_Err_NONE, c.ok) << c.what;
    // A refused definition adds nothing and leaves an error text behind.
    EXPECT_EQ(s.Params().size(), c.ok ? 2u : 1u) << c.what;
    EXPECT_EQ(s.AddParamError().empty(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(s.Params()[1].name, std::string(31, 'n'));
      // A popup with more choices than names still gets one item per choice.
      EXPECT_EQ(s.Params()[1].items.size(), static_cast<size_t>(c.choices));
    }
  }
  // Outside parameter set-up, and at a wrong index.
  std::vector<PF_Err> results;
  g_script = [&](PF_Cmd, PF_InData* in, PF_OutData*, PF_ParamDef**, PF_LayerDef*) {
    PF_ParamDef d{};
    d.param_type = PF_Param_ANGLE;
    results.push_back(in->inter.add_param(in->effect_ref, 5, &d));
  };
  // Index 5 is wrong even during set-up, and during a render add_param is refused whatever the
  // index.
  session.Call(PF_Cmd_PARAMS_SETUP);
  session.Call(PF_Cmd_RENDER);
  EXPECT_EQ(results, (std::vector<PF_Err>{PF_Err_BAD_CALLBACK_PARAM, PF_Err_BAD_CALLBACK_PARAM}));
}

TEST(ParamValues, FixedTextAndScaling) {
  // Fixed values carry 16 fractional bits: -3 * 65536 - 32768 is -3.5, and 1 is 1/65536, which is
  // shown as 0.
  EXPECT_EQ(FixedText(50 * 65536), "50");
  EXPECT_EQ(FixedText(-3 * 65536 - 32768), "-3.5");
  EXPECT_EQ(FixedText(1), "0");
  // 101 * 1 / 2 rounds down to 50, 7 * 2 / 3 rounds down to 4, and a zero denominator gives 0.
  EXPECT_EQ(DownsampledSize(101, 1, 2), 50);
  EXPECT_EQ(DownsampledSize(7, 2, 3), 4);
  EXPECT_EQ(DownsampledSize(7, 1, 0), 0);
}

// Items whose text ends in a blank ("Green " of Brightness-Contrast) are
// chosen by their trimmed text; a separator is no choice, by text or number.
TEST(ParamValues, PopupItemsAreChosenByTheirTrimmedText) {
  ParamRecord popup;
  popup.index = 3;
  popup.kind = ParamKind::kPopup;
  popup.name = "Channel";
  // "(-" is a separator: choosing it, or its number 3, is refused.
  popup.items = {"Red", "Green ", "(-", " Hue "};
  const struct {
    const char* text;
    int32_t item;  // 0: refused
  } cases[] = {{"Red", 1}, {"Green", 2}, {"green", 2}, {"Green ", 2}, {"Hue", 4},
               {"2", 2},   {"(-", 0},    {"3", 0},     {"Blue", 0}};
  for (const auto& c : cases) {
    ParamValue value;
    std::string error;
    // "green" matching item 2 shows that the match ignores letter case as well as trailing blanks.
    const bool ok = ParseParamValue(popup, c.text, 8, 6, &value, &error);
    EXPECT_EQ(ok, c.item != 0) << c.text << ": " << error;
    if (ok) {
      EXPECT_EQ(value.integer, c.item) << c.text;
    } else {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

}  // namespace
}  // namespace korvo::host
