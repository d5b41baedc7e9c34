/*
 * Drives a deliverable through the fake host to render the uniform picture, then judges what it
 * drew. RoadPlugin loads a private copy of the library with the road's variable set only while it
 * loads. RenderUniform runs parameter set-up, finds each case parameter by name and writes its
 * value from korvo-host's text, fills the input and same-layer checkouts with the picture, then
 * renders and copies the world out. CheckUniform gives each best pixel fault bits from Faults,
 * drops those a control shows at or beside it, and notes the rest.
 */
#include "tests/support/uniform_picture.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>

#include "platform/numeric.h"
#include "platform/simd_setting.h"

namespace korvo::testing {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for as long as it lives and puts back what
// was there.
class EnvironmentScope {
 public:
  EnvironmentScope(const char* name, const std::string& value) : name_(name) {
    // The old value is kept only when the variable was set, so the destructor can tell an empty
    // value from an unset one.
    if (const char* old = std::getenv(name)) saved_ = std::string(old);
    setenv(name, value.c_str(), 1);
  }
  ~EnvironmentScope() {
    if (saved_)
      setenv(name_, saved_->c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// "x,y" as two numbers.
bool ParsePoint(const std::string& text, double* x, double* y) {
  // Splits at the first comma and needs each half to parse wholly: "3,4" gives 3 and 4, while
  // "1,2,3", ",4" and "3,4x" fail.
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  char* end = nullptr;
  const std::string xs = text.substr(0, comma), ys = text.substr(comma + 1);
  *x = std::strtod(xs.c_str(), &end);
  if (end == xs.c_str() || *end != '\0') return false;
  *y = std::strtod(ys.c_str(), &end);
  return end != ys.c_str() && *end == '\0';
}

bool ParseNumber(const std::string& text, double* value) {
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "" and "2px" fail, and the value must pass IsFinite.
  return end != text.c_str() && *end == '\0' && IsFinite(*value);
}

// The 1-based item of a popup whose items are `names` ("A|B|C"), by its
// text or its number; 0 when neither.
int32_t PopupItem(const std::string& names, const std::string& text) {
  int32_t item = 1;
  size_t start = 0;
  // Running while start is at the end still compares the empty item after a trailing bar; with
  // "A|B|C", "B" gives 2.
  while (start <= names.size()) {
    const size_t bar = names.find('|', start);
    const std::string name =
        names.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (name == text) return item;
    if (bar == std::string::npos) break;
    start = bar + 1;
    ++item;
  }
  // Names are tried first, so an item whose text is "2" wins; a number must be whole and at least
  // 1 ("2.5" gives 0).
  double number = 0;
  if (ParseNumber(text, &number) && number >= 1 && number == static_cast<int32_t>(number))
    return static_cast<int32_t>(number);
  return 0;
}

// Sets parameter `def` from korvo-host's text of a value; false when the
// text means nothing for the parameter's kind.
bool SetValue(PF_ParamDef& def, const std::string& text, double scale) {
  double number = 0;
  switch (def.param_type) {
    case PF_Param_FIX_SLIDER:
    case PF_Param_SLIDER:
      if (!ParseNumber(text, &number)) return false;
      def.u.fd.value = ToFixed16(number);
      return true;
    case PF_Param_ANGLE:
      if (!ParseNumber(text, &number)) return false;
      def.u.ad.value = ToFixed16(number);
      return true;
    case PF_Param_CHECKBOX:
      if (text != "on" && text != "off") return false;
      def.u.bd.value = text == "on" ? 1 : 0;
      return true;
    case PF_Param_COLOR: {
      if (text.size() != 7 || text[0] != '#') return false;
      const unsigned long rgb = std::strtoul(text.c_str() + 1, nullptr, 16);
      // The cast keeps each shift's low byte: "#4080C0" gives red 0x40, green 0x80, blue 0xC0,
      // which is kUniformPicture.
      def.u.cd.value = PF_Pixel{255, static_cast<uint8_t>(rgb >> 16),
                                static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)};
      return true;
    }
    case PF_Param_POINT: {
      double x = 0, y = 0;
      if (!ParsePoint(text, &x, &y)) return false;
      // Full-layer pixels, into the downsampled world's, as korvo-host does.
      def.u.td.x_value = ToFixed16(x * scale);
      // With a downsample of 1/2, "100,40" lands at world point (50, 20) before conversion.
      def.u.td.y_value = ToFixed16(y * scale);
      return true;
    }
    default: return false;
  }
}

std::string PixelText(const PF_Pixel& p) {
  std::ostringstream s;
  s << "(" << int{p.red} << ", " << int{p.green} << ", " << int{p.blue} << ") alpha "
    << int{p.alpha};
  return s.str();
}

// The kinds of fault, one bit each, of one pixel of `r` (checked against
// `draft`, the same case in draft quality).
enum FaultBit : uint8_t {
  // One bit each, so a pixel can carry several kinds at once and a control's kinds can be masked
  // off together.
  kOffColour = 1,
  kBrighter = 2,
  kDarkerThanCoverage = 4,
  kUncovered = 8,
  kHole = 16,
};

bool DraftCovers(const PF_Pixel& p) { return p.alpha >= kDraftCoveredAlpha; }
bool BestCovers(const PF_Pixel& p) { return p.alpha >= kBestCoveredAlpha; }

// Draft covers every pixel within `kCoverageMargin` of (x, y), all of them
// inside the render.
bool DraftCoversAround(const UniformRender& draft, int32_t x, int32_t y) {
  const int32_t m = kCoverageMargin;
  // Pixels nearer the border than the margin never qualify; otherwise all 25 pixels of the 5 by 5
  // window (margin 2) must reach the draft threshold.
  if (x < m || y < m || x + m >= draft.width || y + m >= draft.height) return false;
  for (int32_t dy = -m; dy <= m; ++dy)
    for (int32_t dx = -m; dx <= m; ++dx)
      if (!DraftCovers(draft.At(x + dx, y + dy))) return false;
  return true;
}

// The eight neighbours of (x, y) lie inside the render and are fully drawn.
bool NeighboursDrawn(const UniformRender& r, int32_t x, int32_t y) {
  // Border pixels never count as holes. The neighbours are held to the draft threshold though they
  // are read from r, the render under test.
  if (x < 1 || y < 1 || x + 1 >= r.width || y + 1 >= r.height) return false;
  for (int32_t dy = -1; dy <= 1; ++dy)
    for (int32_t dx = -1; dx <= 1; ++dx)
      if ((dx != 0 || dy != 0) && !DraftCovers(r.At(x + dx, y + dy))) return false;
  return true;
}

uint8_t Faults(const UniformRender& r, const UniformRender& draft, int32_t x, int32_t y) {
  const PF_Pixel& p = r.At(x, y);
  const int picture[3] = {kUniformPicture.red, kUniformPicture.green, kUniformPicture.blue};
  const int got[3] = {p.red, p.green, p.blue};
  uint8_t faults = 0;
  for (int i = 0; i < 3; ++i) {
    // Colour is judged only on opaque pixels: a red of 60 lies 4 from 64, past kColourLevels, so
    // it is off colour; a green of 130 anywhere is brighter.
    if (p.alpha == 255 && std::abs(got[i] - picture[i]) > kColourLevels) faults |= kOffColour;
    if (got[i] > picture[i] + kBrighterLevels) faults |= kBrighter;
    // The picture's share by alpha, truncated.
    if (p.alpha != 255 && got[i] < picture[i] * p.alpha / 255 - kColourLevels)
      faults |= kDarkerThanCoverage;
  }
  // Coverage faults arise only where best stays below kBestCoveredAlpha, and one pixel can be both
  // uncovered and a hole.
  if (!BestCovers(p)) {
    if (DraftCoversAround(draft, x, y)) faults |= kUncovered;
    if (NeighboursDrawn(r, x, y) && DraftCovers(draft.At(x, y))) faults |= kHole;
  }
  return faults;
}

}  // namespace

RoadPlugin::RoadPlugin(const std::string& directory, const std::string& deliverable,
                       const std::string& road) {
  std::error_code ec;
  // mkdtemp rewrites the XXXXXX in place, so the pattern becomes the folder's name.
  std::string pattern = (fs::temp_directory_path(ec) / "korvo-road-XXXXXX").string();
  // On any failure module_ stays null, so Loaded is false and Entry gives null, with error_ saying
  // why.
  if (ec || !mkdtemp(pattern.data())) {
    error_ = "cannot make a folder for the copy of " + deliverable;
    return;
  }
  folder_ = pattern;
  const std::string file = deliverable + ".so";
  fs::copy_file(fs::path(directory) / file, fs::path(folder_) / file, ec);
  if (ec) {
    error_ = "cannot copy " + file + ": " + ec.message();
    return;
  }
  // The scope ends with the constructor, so the variable names the road only while the module
  // loads and is put back after.
  EnvironmentScope roadSetting(kSimdVariable, road);
  module_ = std::make_unique<PluginModule>(folder_, deliverable);
  if (!module_->Loaded()) error_ = module_->Error();
}

RoadPlugin::~RoadPlugin() {
  // The library is unloaded before its folder is removed; errors from the removal are swallowed
  // through ec.
  module_.reset();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
}

int32_t WorldSize(int32_t size, int32_t num, int32_t den) {
  // A 101-pixel layer at 1/2 gives 50.5, truncated to 50.
  return TruncToInt32(static_cast<double>(size) * num / den);
}

std::string HostCommand(const UniformCase& c, bool best, const std::string& input) {
  std::ostringstream s;
  s << "korvo-host render " << c.deliverable << " --input " << input << " --output out.png";
  // Each value is single-quoted for the shell; no downsample flag is written when num equals den,
  // and best quality adds no flag.
  for (const auto& [name, value] : c.params) s << " --param '" << name << "=" << value << "'";
  if (c.num != c.den) s << " --downsample " << c.num << "/" << c.den;
  if (!best) s << " --quality draft";
  return s.str();
}

UniformRender RenderUniform(PF_EntryFunc entry, const UniformCase& c, bool best) {
  UniformRender r;
  r.width = WorldSize(c.width, c.num, c.den);
  r.height = WorldSize(c.height, c.num, c.den);
  // A layer too small for the ratio, such as width 1 at 1/2, truncates to 0 and stops here.
  if (r.width < 1 || r.height < 1) {
    r.error = "the downsampled layer is empty";
    return r;
  }
  FakeHost host(r.width, r.height);
  if (host.Call(entry, PF_Cmd_PARAMS_SETUP) != PF_Err_NONE) {
    r.error = "parameter set-up failed";
    return r;
  }
  std::map<std::string, int32_t> byName;
  std::map<int32_t, std::string> popupNames;
  for (const AddParamRecord& added : host.addParams) {
    // Added parameters are numbered from 1 in the order they were added, the numbers host.Params()
    // is indexed by below.
    const int32_t index = static_cast<int32_t>(&added - host.addParams.data()) + 1;
    // An unnamed parameter is found by its option text; emplace keeps the first of two equal keys.
    byName.emplace(added.name.empty() ? added.optionText : added.name, index);
    popupNames[index] = added.popupNames;
  }
  // Point defaults are fractions of the world the plug-in renders into.
  host.UseAddedParams();
  // Cleared so that the records and flags read after the render are its own.
  host.ClearRecords();
  host.out.out_flags = 0;
  host.in.width = c.width;
  host.in.height = c.height;
  host.in.extent_hint = {0, 0, r.width, r.height};
  host.in.downsample_x = {c.num, static_cast<uint32_t>(c.den)};
  host.in.downsample_y = {c.num, static_cast<uint32_t>(c.den)};
  host.in.quality = best ? PF_Quality_HI : PF_Quality_LO;
  const double scale = static_cast<double>(c.num) / c.den;
  for (const auto& [name, text] : c.params) {
    const auto found = byName.find(name);
    if (found == byName.end()) {
      r.error = "no parameter \"" + name + "\"";
      return r;
    }
    PF_ParamDef& def = host.Params()[static_cast<size_t>(found->second)];
    bool set = false;
    if (def.param_type == PF_Param_POPUP) {
      const int32_t item = PopupItem(popupNames[found->second], text);
      // An item of 0 or past num_choices is still written, but the case returns an error before
      // rendering.
      set = item >= 1 && item <= def.u.pd.num_choices;
      def.u.pd.value = item;
    } else {
      set = SetValue(def, text, scale);
    }
    if (!set) {
      r.error = "\"" + name + "\" takes no value \"" + text + "\"";
      return r;
    }
  }
  host.FillInput(kUniformPicture);
  for (size_t i = 1; i < host.Params().size(); ++i) {
    const PF_ParamDef& def = host.Params()[i];
    // Only layer parameters defaulting to the effect's own layer get a world-sized checkout of the
    // picture.
    if (def.param_type == PF_Param_LAYER && def.u.ld.default_layer == PF_LayerDefault_MYSELF)
      host.SetCheckoutLayer(static_cast<int32_t>(i), r.width, r.height, kUniformPicture);
  }
  // A marker no render of the picture makes: a pixel left unwritten shows.
  host.FillOutput({255, 1, 2, 3});
  // A pixel the render never writes keeps the marker's red of 1, 63 below the picture, and so
  // counts as off colour.
  const PF_Err err = host.Call(entry, PF_Cmd_RENDER);
  // An error code or a display-error flag each fail the render; the message is read no further
  // than its buffer.
  if (err != PF_Err_NONE || (host.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) != 0) {
    r.error = "the render failed (error " + std::to_string(err) +
              "): " + BoundedText(host.out.return_msg, sizeof host.out.return_msg);
    return r;
  }
  r.pixels.reserve(static_cast<size_t>(r.width) * static_cast<size_t>(r.height));
  for (int32_t y = 0; y < r.height; ++y)
    for (int32_t x = 0; x < r.width; ++x) r.pixels.push_back(host.OutputPixel(x, y));
  return r;
}

void UniformFault::Note(int32_t at_x, int32_t at_y, const PF_Pixel& p, const PF_Pixel& d) {
  // Only the first pixel is kept and later ones only add to count; kinds without a draft keep the
  // default pixel.
  if (count++ == 0) {
    x = at_x;
    y = at_y;
    pixel = p;
    draft = d;
  }
}

std::string UniformVerdict::Text() const {
  std::ostringstream s;
  auto line = [&](const UniformFault& f, const char* what, bool withDraft) {
    // Kinds with no count print nothing, so a clean verdict gives an empty text.
    if (f.count == 0) return;
    s << "  " << f.count << " " << what << ", the first (" << f.x << ", " << f.y
      << "): " << PixelText(f.pixel);
    if (withDraft) s << " where draft has " << PixelText(f.draft);
    s << "\n";
  };
  line(offColour, "opaque pixels of another colour", false);
  line(brighter, "pixels brighter than the picture", false);
  line(darkerThanCoverage, "pixels darker than their alpha's share of the picture", false);
  line(uncovered, "pixels draft covers and best does not", true);
  line(hole, "holes inside what best covers", true);
  return s.str();
}

UniformVerdict CheckUniform(const UniformRender& best, const UniformRender& draft,
                            const UniformRender* control) {
  UniformVerdict v;
  // Mismatched sizes give a verdict with nothing counted.
  if (best.width != draft.width || best.height != draft.height ||
      (control && (control->width != best.width || control->height != best.height)))
    return v;
  std::vector<uint8_t> shared;
  if (control) {
    shared.resize(control->pixels.size());
    for (int32_t y = 0; y < best.height; ++y)
      for (int32_t x = 0; x < best.width; ++x)
        shared[static_cast<size_t>(y) * best.width + x] = Faults(*control, draft, x, y);
  }
  // The kinds the control shows at (x, y) or next to it.
  auto sharedAround = [&](int32_t x, int32_t y) {
    uint8_t kinds = 0;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx)
        if (x + dx >= 0 && y + dy >= 0 && x + dx < best.width && y + dy < best.height)
          kinds |= shared[static_cast<size_t>(y + dy) * best.width + x + dx];
    return kinds;
  };
  for (int32_t y = 0; y < best.height; ++y) {
    for (int32_t x = 0; x < best.width; ++x) {
      uint8_t faults = Faults(best, draft, x, y);
      // For example, best with kHole and kBrighter beside a control hole keeps only kBrighter.
      if (faults != 0 && control) faults &= static_cast<uint8_t>(~sharedAround(x, y));
      if (faults == 0) continue;
      const PF_Pixel& p = best.At(x, y);
      if (faults & kOffColour) v.offColour.Note(x, y, p);
      if (faults & kBrighter) v.brighter.Note(x, y, p);
      if (faults & kDarkerThanCoverage) v.darkerThanCoverage.Note(x, y, p);
      if (faults & kUncovered) v.uncovered.Note(x, y, p, draft.At(x, y));
      if (faults & kHole) v.hole.Note(x, y, p, draft.At(x, y));
    }
  }
  return v;
}

std::string FirstDifference(const UniformRender& a, const UniformRender& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
    return "the sizes differ";
  for (int32_t y = 0; y < a.height; ++y) {
    for (int32_t x = 0; x < a.width; ++x) {
      const PF_Pixel &p = a.At(x, y), &q = b.At(x, y);
      // All four channels count; the first mismatch in row order is reported.
      if (p.alpha != q.alpha || p.red != q.red || p.green != q.green || p.blue != q.blue)
        return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + "): " + PixelText(p) +
               " against " + PixelText(q);
    }
  }
  return {};
}

}  // namespace korvo::testing
