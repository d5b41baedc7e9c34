/*
 * The command-line front end: RunCommandLine turns the arguments into Options through
 * ParseOptions, then dispatches on the first word to List, Info, Render or Sample. Each returns an
 * optional Failure, whose code becomes the exit code and whose message goes to the error stream.
 * Info and Render drive a plug-in through Instance in a fixed order: Load, give the session its
 * input, SetUp (global set-up, then parameter set-up), run the command, then SetDown. The Instance
 * destructor runs global set-down if an early return skipped it. Render reads every picture and
 * checks the output path before the plug-in is loaded, and its output is renamed into place only
 * as the host ends.
 */
#include "host/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "host/descriptor_stream.h"
#include "host/host_session.h"
#include "host/message_text.h"
#include "host/param_values.h"
#include "host/picture_file.h"
#include "host/plugin_library.h"
#include "host/process_ending.h"
#include "host/simd_road.h"
#include "host/temp_output.h"
#include "host/test_card.h"

namespace korvo::host {

namespace {

// Help writes this to out and exits with kExitOk; with no arguments at all it goes to err with the
// bad-input code.
constexpr const char kUsage[] =
    "usage:\n"
    "  korvo-host list\n"
    "  korvo-host info PLUGIN [--json]\n"
    "  korvo-host render PLUGIN --input IN.png --output OUT.png [--param NAME=VALUE ...]\n"
    "             [--layer INDEX=FILE.png ...] [--time T] [--time-step S] [--time-scale SC]\n"
    "             [--quality draft|best] [--downsample NUM/DEN]\n"
    "  korvo-host sample OUT.png [--width W] [--height H]\n"
    "\n"
    "PLUGIN is a path, a deliverable name (KorvoFXChroma, Chroma) in any case or a\n"
    "display name (\"Page Turn\"), looked up in $KORVO_PLUGIN_DIR, the build's plugins\n"
    "folder, then ./build/plugins; list shows the plug-ins found there.\n"
    "An output may be a symbolic link (its target is replaced), not a folder, FIFO,\n"
    "socket or device.\n"
    "Pictures and outputs whose names end in .bmp are bitmap files, the others PNG.\n"
    "Values: a slider its number, an angle degrees, a checkbox on/off or 1/0, a popup\n"
    "its item text or 1-based number, a point x,y in layer pixels, a colour #RRGGBB.\n"
    "Exit codes: 0 done, 1 the plug-in reported an error, 2 bad input or an output that\n"
    "cannot be written, 3 the host itself failed (out of memory).\n";

// The largest NUM and DEN --downsample takes: the widest picture's width,
// as a step finer than 1/4095 leaves not one column of it.
constexpr long long kMaxDownsampleDen = kMaxHostWidth;

// Filled in one pass by ParseOptions. Any optional left empty means the option was not given, so
// ParseSettings and Sample keep their own defaults for it.
struct Options {
  std::vector<std::string> given;  // the options used, each once
  // Arguments that are neither an option nor an option's value; a lone "-" lands here because the
  // option test needs a size above 1.
  std::vector<std::string> positional;
  bool json = false;
  std::string input, output;
  std::vector<std::string> params;
  std::vector<std::string> layers;
  std::optional<std::string> time, timeStep, timeScale, quality, downsample, width, height;
};

// Starts at `first` (1, to skip the command word) and stops at the first failure. A value-taking
// option swallows the next argument whatever it looks like, so "--output --json" sets the output
// to "--json".
std::optional<Failure> ParseOptions(const std::vector<std::string>& args, size_t first,
                                    Options* o) {
  for (size_t i = first; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances the shared loop index past the value it takes, so the loop never reads that value
    // as an option.
    auto value = [&](std::string* into) -> std::optional<Failure> {
      if (i + 1 >= args.size()) return Failure{kExitBadInput, "missing value after " + a};
      *into = args[++i];
      return std::nullopt;
    };
    // Used for the options whose absence matters: the optional is set only once a value was
    // actually read.
    auto optional = [&](std::optional<std::string>* into) -> std::optional<Failure> {
      std::string v;
      if (auto f = value(&v)) return f;
      *into = v;
      return std::nullopt;
    };
    std::optional<Failure> f;
    // --param and --layer may repeat (for different parameters); any other
    // option given twice is refused rather than one of its values dropped.
    if (a.size() > 2 && a.compare(0, 2, "--") == 0 && a != "--param" && a != "--layer" &&
        std::find(o->given.begin(), o->given.end(), a) != o->given.end())
      return Failure{kExitBadInput, Shown(a) + " is given twice"};
    // Recorded after the duplicate test, so an option's first appearance is not taken for a
    // repeat; --param and --layer get one entry per use.
    if (a.size() > 1 && a[0] == '-') o->given.push_back(a);
    if (a == "--json")
      o->json = true;
    else if (a == "--input")
      f = value(&o->input);
    else if (a == "--output")
      f = value(&o->output);
    else if (a == "--param")
      f = value(&o->params.emplace_back());
    else if (a == "--layer")
      f = value(&o->layers.emplace_back());
    else if (a == "--time")
      f = optional(&o->time);
    else if (a == "--time-step")
      f = optional(&o->timeStep);
    else if (a == "--time-scale")
      f = optional(&o->timeScale);
    else if (a == "--quality")
      f = optional(&o->quality);
    else if (a == "--downsample")
      f = optional(&o->downsample);
    else if (a == "--width")
      f = optional(&o->width);
    else if (a == "--height")
      f = optional(&o->height);
    else if (a.size() > 1 && a[0] == '-')
      f = Failure{kExitBadInput, "unknown option " + Shown(a)};
    else
      o->positional.push_back(a);
    // Arguments after a failing one are never looked at.
    if (f) return f;
  }
  return std::nullopt;
}

// Refuses an option the command does not take.
std::optional<Failure> OnlyOptions(const Options& o, const char* command,
                                   std::initializer_list<const char*> taken) {
  // Reports the first option, in the order given, that is missing from `taken`; with an empty
  // list, as for list, any option at all fails.
  for (const std::string& a : o.given) {
    if (std::find_if(taken.begin(), taken.end(), [&](const char* t) { return a == t; }) ==
        taken.end())
      return Failure{kExitBadInput, std::string(command) + " does not take " + Shown(a)};
  }
  return std::nullopt;
}

// Tells an absent --input from "--input ''"; the second case goes on to NamesAFile and gets its
// own message.
bool Given(const Options& o, const char* option) {
  return std::find(o.given.begin(), o.given.end(), option) != o.given.end();
}

// An empty file name names no file; said as such rather than as whatever
// opening "" fails with.
std::optional<Failure> NamesAFile(const std::string& name, const std::string& where) {
  if (name.empty()) return Failure{kExitBadInput, where + ": the file name is empty"};
  return std::nullopt;
}

// A whole number from `lo` to `hi`, read as a parameter's number is:
// spaces around it are left out, a sign may lead.
bool ParseLong(const std::string& text, long long lo, long long hi, long long* out) {
  // `out` is left untouched on failure. For example, "0" as a --time-step fails because the range
  // starts at 1.
  long long v = 0;
  if (!ReadWholeNumber(text, &v) || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Only options that were given overwrite `s`; each range check below keeps the narrowing casts
// exact.
std::optional<Failure> ParseSettings(const Options& o, RenderSettings* s) {
  long long v = 0;
  if (o.time) {
    if (!ParseLong(*o.time, INT32_MIN, INT32_MAX, &v))
      return Failure{kExitBadInput, "bad --time " + Shown(*o.time)};
    s->time = static_cast<int32_t>(v);
  }
  if (o.timeStep) {
    if (!ParseLong(*o.timeStep, 1, INT32_MAX, &v))
      return Failure{kExitBadInput,
                     "bad --time-step " + Shown(*o.timeStep) + " (a whole number from 1)"};
    s->timeStep = static_cast<int32_t>(v);
  }
  if (o.timeScale) {
    // Read into a long long so that the whole unsigned 32-bit range fits before it is cast to
    // uint32_t.
    if (!ParseLong(*o.timeScale, 1, UINT32_MAX, &v))
      return Failure{kExitBadInput,
                     "bad --time-scale " + Shown(*o.timeScale) + " (a whole number from 1)"};
    s->timeScale = static_cast<uint32_t>(v);
  }
  if (o.quality) {
    if (*o.quality == "draft")
      s->quality = PF_Quality_LO;
    else if (*o.quality == "best")
      s->quality = PF_Quality_HI;
    else
      return Failure{kExitBadInput, "bad --quality " + Shown(*o.quality) + " (draft or best)"};
  }
  if (o.downsample) {
    // Split at the first slash. For example, "1/2" gives num 1 and den 2 and is taken; "3/2" is
    // refused because num > den; "0/4" is refused by the lower bound of 1.
    const size_t slash = o.downsample->find('/');
    long long num = 0, den = 0;
    if (slash == std::string::npos ||
        !ParseLong(o.downsample->substr(0, slash), 1, kMaxDownsampleDen, &num) ||
        !ParseLong(o.downsample->substr(slash + 1), 1, kMaxDownsampleDen, &den) || num > den)
      return Failure{kExitBadInput, "bad --downsample " + Shown(*o.downsample) +
                                        " (NUM/DEN with 1 <= NUM <= DEN <= " +
                                        std::to_string(kMaxDownsampleDen) + ")"};
    // Both parts have passed the 1..kMaxDownsampleDen check, and num <= den.
    s->downsampleNum = static_cast<int32_t>(num);
    s->downsampleDen = static_cast<uint32_t>(den);
  }
  return std::nullopt;
}

// A JSON string of `s`: its UTF-8 characters as they are, but the quote,
// the backslash and the control characters (C0, DEL and C1) escaped; a
// byte that is no part of a UTF-8 character becomes the text "\x9b" and
// the like, as messages write it, so the JSON stays valid.
std::string JsonString(const std::string& s) {
  // ForEachCharacter gives each decoded character to the first callback and each byte it cannot
  // decode to the second, so the output keeps the input's order.
  std::string out = "\"";
  ForEachCharacter(
      s,
      [&](uint32_t codePoint, std::string_view bytes) {
        // The quote, the backslash and the three common controls get their short JSON escapes.
        switch (codePoint) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          default:
            if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f)) {
              char escaped[8];
              std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(codePoint));
              out += escaped;
            } else {
              out += bytes;
            }
        }
      },
      // Its backslash escaped in turn.
      [&](unsigned char byte) {
        out += '\\';
        out += StrayByteText(byte);
      });
  return out + "\"";
}

// For example, 255 becomes "0x000000FF": ten characters and a NUL, well inside the 16-byte buffer.
std::string Hex32(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", v);
  return buf;
}

// Reads packed fields by shift and mask: 13 bits from bit 19, 4 from bit 15, 4 from bit 11, 2 from
// bit 9 and 9 from bit 0. For example, (1<<19)|(2<<15)|(3<<9)|5 = 591365 gives "1.2 release, build
// 5".
std::string VersionText(uint32_t v) {
  static const char* const stages[] = {"develop", "alpha", "beta", "release"};
  std::ostringstream s;
  s << ((v >> 19) & 0x1fff) << "." << ((v >> 15) & 0xf);
  // The third number is written only when it is non-zero.
  if (((v >> 11) & 0xf) != 0) s << "." << ((v >> 11) & 0xf);
  // The stage field has two bits, 0 to 3, so it always indexes inside `stages`.
  s << " " << stages[(v >> 9) & 3] << ", build " << (v & 0x1ff);
  return s.str();
}

// The about text without its trailing carriage returns, lines joined by '\n'.
std::string CleanText(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
  // Runs after the trim, so only inner carriage returns remain. For example, "One\rTwo\r\r"
  // becomes "One\nTwo", and an inner "\r\n" becomes two newlines.
  for (char& c : s)
    if (c == '\r') c = '\n';
  return s;
}

}  // namespace

// After cleaning, a message made only of spaces, tabs and newlines counts as no message at all.
std::string PluginErrorText(const std::string& what, const std::string& message) {
  const std::string text = CleanText(message);
  if (text.find_first_not_of(" \t\n") == std::string::npos)
    return "the plug-in reported an error at " + what + " without a message text";
  return "the plug-in reported an error at " + what + ": " + Shown(text);
}

namespace {

// Parameter 0 is the input layer, so it always defaults to the input. A popup's default is read as
// a 1-based item number: a default of 2 shows as "2 (" plus the second item's text. That relies on
// the default lying between 1 and the item count.
std::string DefaultText(const ParamRecord& p) {
  const PF_ParamDef& d = p.def;
  switch (p.kind) {
    case ParamKind::kLayer:
      return p.index == 0                                     ? "the input"
             : d.u.ld.default_layer == PF_LayerDefault_MYSELF ? "the input"
                                                              : "none";
    case ParamKind::kSlider: return FixedText(d.u.fd.default_value);
    case ParamKind::kAngle: return FixedText(d.u.ad.default_value) + " degrees";
    case ParamKind::kCheckbox: return d.u.bd.default_value ? "on" : "off";
    case ParamKind::kColor: return ColourText(d.u.cd.default_value);
    case ParamKind::kPoint:
      return FixedText(d.u.td.x_default) + "%," + FixedText(d.u.td.y_default) + "% of the layer";
    case ParamKind::kPopup: {
      const int32_t item = d.u.pd.default_value;
      return std::to_string(item) + " (" + ShownOnOneLine(p.items[static_cast<size_t>(item - 1)]) +
             ")";
    }
  }
  // Reached only for a kind outside the cases above.
  return {};
}

// Never cuts: a string at least `width` long passes unchanged, and the columns after it shift
// right.
std::string Padded(std::string s, size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Parameter 0 gets a fixed label, since the host declares it and it has no name of the plug-in's.
std::string ShownName(const ParamRecord& p) {
  if (p.index == 0) return "(input layer)";
  return '"' + ShownOnOneLine(ParamCallName(p)) + '"';
}

// One line per parameter, in columns: index, name, kind, then the details.
void PrintParamText(const ParamRecord& p, size_t nameWidth, std::ostream& out) {
  // Right-aligns the index in three columns: "7" becomes "  7", while "123" and longer indices are
  // left as they are.
  const std::string index = std::to_string(p.index);
  out << std::string(index.size() < 3 ? 3 - index.size() : 0, ' ') << index << "  "
      << Padded(ShownName(p), nameWidth) << "  " << Padded(ParamKindName(p.kind), 8) << "  default "
      << DefaultText(p);
  const PF_ParamDef& d = p.def;
  if (p.kind == ParamKind::kSlider) {
    out << "  range " << FixedText(d.u.fd.valid_min) << " .. " << FixedText(d.u.fd.valid_max);
    // The slider's own range is shown only where it differs from the valid range.
    if (d.u.fd.slider_min != d.u.fd.valid_min || d.u.fd.slider_max != d.u.fd.valid_max)
      out << " (slider " << FixedText(d.u.fd.slider_min) << " .. " << FixedText(d.u.fd.slider_max)
          << ")";
    if (DefaultOutsideRange(d.u.fd)) out << " (the default lies outside the range)";
  } else if (p.kind == ParamKind::kPoint && d.u.td.restrict_bounds) {
    out << "  inside the layer";
  } else if (p.kind == ParamKind::kPopup) {
    out << "  items";
    // Numbered from 1, the same numbers a popup value given to --param may use.
    for (size_t i = 0; i < p.items.size(); ++i)
      out << (i ? ", " : " ") << (i + 1) << " \"" << ShownOnOneLine(p.items[i]) << "\"";
  } else if (p.kind == ParamKind::kCheckbox && !p.optionText.empty()) {
    // A checkbox without a name goes by its text, shown as its name.
    if (p.name.empty())
      out << "  (no name: called by its checkbox text)";
    else
      out << "  \"" << ShownOnOneLine(p.optionText) << "\"";
  }
  out << "\n";
}

// Writes one object with no separator after it; Info adds the comma or newline between objects.
void PrintParamJson(const ParamRecord& p, std::ostream& out) {
  const PF_ParamDef& d = p.def;
  out << "    {\"index\": " << p.index << ", \"name\": " << JsonString(p.name) << ", \"kind\": \""
      << ParamKindName(p.kind) << "\"";
  switch (p.kind) {
    case ParamKind::kLayer:
      // Follows the same layer rule as DefaultText.
      out << ", \"default\": \""
          << (p.index == 0 || d.u.ld.default_layer == PF_LayerDefault_MYSELF ? "input" : "none")
          << "\"";
      break;
    case ParamKind::kSlider:
      out << ", \"default\": " << FixedText(d.u.fd.default_value)
          << ", \"min\": " << FixedText(d.u.fd.valid_min)
          << ", \"max\": " << FixedText(d.u.fd.valid_max)
          << ", \"slider_min\": " << FixedText(d.u.fd.slider_min)
          << ", \"slider_max\": " << FixedText(d.u.fd.slider_max)
          << ", \"precision\": " << d.u.fd.precision
          << ", \"default_outside_range\": " << (DefaultOutsideRange(d.u.fd) ? "true" : "false");
      break;
    case ParamKind::kAngle: out << ", \"default\": " << FixedText(d.u.ad.default_value); break;
    case ParamKind::kCheckbox:
      out << ", \"default\": " << (d.u.bd.default_value ? "true" : "false")
          << ", \"option_text\": " << JsonString(p.optionText);
      break;
    case ParamKind::kColor:
      out << ", \"default\": \"" << ColourText(d.u.cd.default_value) << "\"";
      break;
    case ParamKind::kPoint:
      out << ", \"default_percent\": [" << FixedText(d.u.td.x_default) << ", "
          << FixedText(d.u.td.y_default)
          << "], \"restrict_to_layer\": " << (d.u.td.restrict_bounds ? "true" : "false");
      break;
    case ParamKind::kPopup:
      out << ", \"default\": " << d.u.pd.default_value << ", \"items\": [";
      for (size_t i = 0; i < p.items.size(); ++i) out << (i ? ", " : "") << JsonString(p.items[i]);
      out << "]";
      break;
  }
  // The name --param takes for it (an unnamed checkbox's text); null for
  // the input layer and a parameter that only its index reaches.
  const std::string callName = ParamCallName(p);
  // The flags are written as a decimal number, while the text form of info prints its flags
  // through Hex32.
  out << ", \"flags\": " << d.flags
      << ", \"answers_to\": " << (callName.empty() ? "null" : JsonString(callName)) << "}";
}

// A loaded plug-in and the session that drives it, through global set-up
// and parameter set-up. Global set-down runs when it goes away.
class Instance {
 public:
  // Runs in order: find the file, read its resources, open the library at the PiPL's entry point,
  // then build the session from that entry. Session() is usable only after this has succeeded,
  // because the session is created last.
  std::optional<Failure> Load(const std::string& argument) {
    std::string error;
    if (!ResolvePluginPath(argument, &path_, &error)) return Failure{kExitBadInput, error};
    if (!ReadPluginResources(path_, &resources_, &error)) return Failure{kExitBadInput, error};
    // Loading runs the library's own initialisers.
    if (!CallThePlugin("loading",
                       [&] { return library_.Open(path_, resources_.pipl.entryPoint, &error); }))
      return Failure{kExitBadInput, error};
    session_ = std::make_unique<HostSession>(library_.Entry());
    return std::nullopt;
  }

  // `what` is a literal: it names the call should the plug-in end the
  // process during it.
  std::optional<Failure> Run(PF_Cmd command, const char* what, CallResult* result = nullptr) {
    // setUp_ changes before any error is checked. A global set-up that fails still counts as set
    // up, so set-down follows; a failing set-down is not repeated by the destructor.
    const CallResult r = Call(command, what);
    if (result) *result = r;
    if (command == PF_Cmd_GLOBAL_SETUP) setUp_ = true;
    if (command == PF_Cmd_GLOBAL_SETDOWN) setUp_ = false;
    // A plug-in that shows an error message is reported by its text, ahead of any numeric error
    // code.
    if (r.showsError) return Failure{kExitPluginError, PluginErrorText(what, r.message)};
    if (r.err != PF_Err_NONE)
      return Failure{kExitPluginError, std::string("the plug-in answered error ") +
                                           std::to_string(r.err) + " at " + what};
    // For example, a plug-in that declares three parameters of its own has four in Params(), so it
    // must report numParams 4.
    if (command == PF_Cmd_PARAMS_SETUP) {
      if (!session_->AddParamError().empty())
        return Failure{kExitPluginError, "the plug-in declared a bad " + session_->AddParamError()};
      const auto added = static_cast<int32_t>(session_->Params().size());
      // The count includes the input layer, which the host declares itself.
      if (r.numParams != added)
        return Failure{kExitPluginError, "the plug-in reports " + std::to_string(r.numParams) +
                                             " parameters but declared " + std::to_string(added) +
                                             " (the input layer the host adds and " +
                                             std::to_string(added - 1) + " of its own)"};
    }
    // Checked after every command, so a checkout left open at any call fails that call.
    if (session_->OpenCheckouts() != 0)
      return Failure{kExitPluginError, std::string("the plug-in left ") +
                                           std::to_string(session_->OpenCheckouts()) +
                                           " parameters checked out at " + what};
    return std::nullopt;
  }

  // Global set-up, then parameter set-up.
  std::optional<Failure> SetUp(std::ostream& err) {
    CallResult r;
    if (auto f = Run(PF_Cmd_GLOBAL_SETUP, "global set-up", &r)) return f;
    globalOutFlags_ = r.outFlags;
    myVersion_ = r.myVersion;
    if (r.myVersion != resources_.pipl.effectVersion)
      err << ErrorLine("warning: global set-up reports version " + Hex32(r.myVersion) +
                       ", the PiPL " + Hex32(resources_.pipl.effectVersion));
    if (r.outFlags != resources_.pipl.globalOutFlags)
      err << ErrorLine("warning: global set-up reports out flags " + Hex32(r.outFlags) +
                       ", the PiPL " + Hex32(resources_.pipl.globalOutFlags));
    return Run(PF_Cmd_PARAMS_SETUP, "parameter set-up");
  }

  std::optional<Failure> SetDown() {
    // Does nothing before global set-up or after a set-down, so calling it once more and then
    // destroying the Instance never runs set-down twice.
    if (!setUp_) return std::nullopt;
    return Run(PF_Cmd_GLOBAL_SETDOWN, "global set-down");
  }

  // Covers early returns between SetUp and SetDown, such as a failed render; the result of the
  // call is ignored here.
  ~Instance() {
    // Not once the plug-in has ended the host's thread: this is its
    // unwinding.
    if (setUp_ && session_ && !PluginEndedTheHostsThread())
      Call(PF_Cmd_GLOBAL_SETDOWN, "global set-down");
  }

  HostSession& Session() { return *session_; }
  const PluginResources& Resources() const { return resources_; }
  const std::string& Path() const { return path_; }
  uint32_t GlobalOutFlags() const { return globalOutFlags_; }
  uint32_t MyVersion() const { return myVersion_; }

 private:
  // Every plug-in command goes through CallThePlugin with its literal name, so a plug-in ending
  // the process mid-call can be named.
  CallResult Call(PF_Cmd command, const char* what) {
    return CallThePlugin(what, [&] { return session_->Call(command); });
  }

  std::string path_;
  PluginResources resources_;
  PluginLibrary library_;  // declared before the session, so it is unloaded after it
  std::unique_ptr<HostSession> session_;
  // Kept up to date by Run and read by SetDown and the destructor.
  bool setUp_ = false;
  uint32_t globalOutFlags_ = 0, myVersion_ = 0;
};

// The size of the layer `info` sets up the plug-in with.
constexpr int32_t kInfoLayerWidth = 640;
constexpr int32_t kInfoLayerHeight = 480;

// Loads the plug-in and gives it a blank 640 by 480 input with default settings. It then asks for
// the about text before global set-up, runs set-up and set-down, and only then prints, so any
// plug-in failure leaves the output stream untouched.
std::optional<Failure> Info(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.positional.size() != 1) return Failure{kExitBadInput, "info takes one PLUGIN"};
  if (auto f = OnlyOptions(o, "info", {"--json"})) return f;
  const SimdRoadReport simd = CurrentSimdRoad();
  WarnOfUnknownSimdSetting(simd, err);
  Instance plugin;
  if (auto f = plugin.Load(o.positional[0])) return f;
  HostImage blank;
  if (!blank.Allocate(kInfoLayerWidth, kInfoLayerHeight))
    return Failure{kExitHostFailure, "out of memory"};
  if (auto f = plugin.Session().SetInput(std::move(blank), {})) return f;
  CallResult about;
  if (auto f = plugin.Run(PF_Cmd_ABOUT, "about", &about)) return f;
  if (auto f = plugin.SetUp(err)) return f;
  if (auto f = plugin.SetDown()) return f;

  const PluginResources& res = plugin.Resources();
  const PiPLInfo& p = res.pipl;
  const auto& params = plugin.Session().Params();
  std::string version;
  if (res.hasVersion) {
    const auto& v = res.version.fileVersion;
    version = std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
              std::to_string(v[3]);
  }
  // In JSON the version and flags are plain decimal numbers; the text form below adds VersionText
  // and hex.
  if (o.json) {
    out << "{\n"
        << "  \"file\": " << JsonString(plugin.Path()) << ",\n"
        << "  \"display_name\": " << JsonString(p.name) << ",\n"
        << "  \"category\": " << JsonString(p.category) << ",\n"
        << "  \"match_name\": " << JsonString(p.matchName) << ",\n"
        << "  \"entry_point\": " << JsonString(p.entryPoint) << ",\n"
        << "  \"effect_version\": " << p.effectVersion << ",\n"
        << "  \"effect_version_text\": " << JsonString(VersionText(p.effectVersion)) << ",\n"
        << "  \"global_out_flags\": " << p.globalOutFlags << ",\n"
        << "  \"interface_version\": [" << p.interfaceVersion << ", " << p.interfaceSubversion
        << "],\n"
        << "  \"pipl_size\": " << res.piplSize << ",\n"
        << "  \"string_table\": " << (res.hasStringTable ? "true" : "false") << ",\n"
        << "  \"messages\": " << res.messageCount << ",\n"
        << "  \"version_resource\": " << (res.hasVersion ? JsonString(version) : "null") << ",\n"
        << "  \"about\": " << JsonString(CleanText(about.message)) << ",\n"
        << "  \"reported_version\": " << plugin.MyVersion() << ",\n"
        << "  \"reported_out_flags\": " << plugin.GlobalOutFlags() << ",\n"
        << "  \"simd\": \"" << SimdRoadName(simd.setting.road) << "\",\n"
        << "  \"parameters\": [\n";
    // A comma follows every object but the last, keeping the JSON valid.
    for (size_t i = 0; i < params.size(); ++i) {
      PrintParamJson(params[i], out);
      out << (i + 1 < params.size() ? ",\n" : "\n");
    }
    out << "  ]\n}\n";
  } else {
    out << "File:              " << ShownOnOneLine(plugin.Path()) << "\n"
        << "Display name:      " << ShownOnOneLine(p.name) << "\n"
        << "Category:          " << ShownOnOneLine(p.category) << "\n"
        << "Match name:        " << ShownOnOneLine(p.matchName) << "\n"
        << "Effect version:    " << VersionText(p.effectVersion) << " (" << Hex32(p.effectVersion)
        << ")\n"
        << "Global out flags:  " << Hex32(p.globalOutFlags) << "\n"
        << "Entry point:       " << ShownOnOneLine(p.entryPoint) << "\n"
        << "Resources:         PiPL (" << res.piplSize << " bytes)"
        << (res.hasStringTable
                ? ", string table (" + std::to_string(res.messageCount) + " messages)"
                : "")
        << (res.hasVersion ? ", version " + version : "") << "\n"
        << "About:             " << ShownOnOneLine(CleanText(about.message)) << "\n"
        << "Kernels:           " << SimdRoadName(simd.setting.road) << " (" << SimdRoadReason(simd)
        << ")\n"
        << "Parameters (" << params.size() << "):\n";
    // The widest shown name sets the name column, so every row lines up.
    size_t nameWidth = 0;
    for (const ParamRecord& param : params)
      nameWidth = std::max(nameWidth, ShownName(param).size());
    for (const ParamRecord& param : params) PrintParamText(param, nameWidth, out);
  }
  return std::nullopt;
}

// The file an output goes to, looked at before any work is done for it and
// again when it is written: a folder, FIFO, socket or device is refused, a
// symbolic link followed.
std::optional<Failure> OutputFile(const std::string& path) {
  // Only the check matters here; the resolved file name is thrown away and worked out again when
  // the picture is written.
  std::string file;
  return ResolveOutputPath(path, &file);
}

// The picture is renamed into place as the process ends, once the plug-in
// can no longer change how it ends.
std::optional<Failure> WriteOutput(const std::string& path, const HostImage& image) {
  // A failed write returns before the commit, so nothing is renamed into place.
  PendingOutput output;
  if (auto f = WriteOutputPicture(path, image, &output)) return f;
  return output.CommitWhenTheHostEnds();
}

// All checks on the options, the settings and the output come first, and every picture is read
// next. A bad file therefore fails before the plug-in is loaded or run.
std::optional<Failure> Render(const Options& o, std::ostream& err) {
  if (o.positional.size() != 1) return Failure{kExitBadInput, "render takes one PLUGIN"};
  if (auto f = OnlyOptions(o, "render",
                           {"--input", "--output", "--param", "--layer", "--time", "--time-step",
                            "--time-scale", "--quality", "--downsample"}))
    return f;
  if (!Given(o, "--input")) return Failure{kExitBadInput, "render needs --input IN.png"};
  if (!Given(o, "--output")) return Failure{kExitBadInput, "render needs --output OUT.png"};
  if (auto f = NamesAFile(o.input, "--input")) return f;
  if (auto f = NamesAFile(o.output, "--output")) return f;
  WarnOfUnknownSimdSetting(CurrentSimdRoad(), err);
  RenderSettings settings;
  if (auto f = ParseSettings(o, &settings)) return f;
  if (auto f = OutputFile(o.output)) return f;

  // Every file is read before the plug-in runs.
  std::string error;
  HostImage input;
  if (auto f = ReadImageFile(o.input, &input)) return f;
  std::vector<std::pair<long long, HostImage>> layers;
  for (const std::string& spec : o.layers) {
    const size_t eq = spec.find('=');
    long long index = 0;
    // Layer indices run from 1 to 255, so the input layer (index 0) can never be replaced through
    // --layer.
    if (eq == std::string::npos || !ParseLong(spec.substr(0, eq), 1, 255, &index))
      return Failure{kExitBadInput,
                     "bad --layer " + Shown(spec) + " (INDEX=FILE.png with INDEX from 1)"};
    // Compared against every earlier --layer, so "2=a.png" followed by "2=b.png" is refused.
    for (const auto& earlier : layers)
      if (earlier.first == index)
        return Failure{kExitBadInput, "layer " + std::to_string(index) + " is given twice"};
    if (auto f = NamesAFile(spec.substr(eq + 1), "--layer " + Shown(spec))) return f;
    HostImage image;
    if (auto f = ReadImageFile(spec.substr(eq + 1), &image)) return f;
    layers.emplace_back(index, std::move(image));
  }

  Instance plugin;
  if (auto f = plugin.Load(o.positional[0])) return f;
  HostSession& session = plugin.Session();
  if (auto f = session.SetInput(std::move(input), settings)) return f;
  if (auto f = plugin.SetUp(err)) return f;

  auto& params = session.Params();
  // Values are applied after SetUp because the parameters exist only once parameter set-up has
  // declared them.
  for (const std::string& spec : o.params) {
    const size_t eq = spec.find('=');
    // "=5" is refused because its name part is empty.
    if (eq == std::string::npos || eq == 0)
      return Failure{kExitBadInput, "bad --param " + Shown(spec) + " (NAME=VALUE)"};
    const std::string name = spec.substr(0, eq);
    ParamRecord* param = FindParam(params, name, &error);
    if (!param) return Failure{kExitBadInput, error};
    // A second --param that reaches a parameter already given a value is refused rather than
    // allowed to overwrite it.
    if (param->value.set)
      return Failure{kExitBadInput, "parameter " + ParamTitle(*param) + " is given twice"};
    // Point values are measured against the full-size layer, whatever downsampling is set.
    if (!ParseParamValue(*param, spec.substr(eq + 1), session.FullWidth(), session.FullHeight(),
                         &param->value, &error))
      return Failure{kExitBadInput, error};
  }
  // Checked only after set-up, when each index's kind is known; an index past the last parameter
  // is refused too.
  for (auto& [index, image] : layers) {
    if (index >= static_cast<long long>(params.size()) ||
        params[static_cast<size_t>(index)].kind != ParamKind::kLayer)
      return Failure{kExitBadInput,
                     "parameter " + std::to_string(index) + " is not a layer parameter"};
    if (auto f = session.SetLayer(static_cast<int32_t>(index), std::move(image))) return f;
  }

  // The output is written only after render and set-down have both succeeded.
  if (auto f = plugin.Run(PF_Cmd_RENDER, "render")) return f;
  if (auto f = plugin.SetDown()) return f;
  return WriteOutput(o.output, session.Output());
}

// Folders that could not be listed are named on err, and an empty result still exits with kExitOk.
std::optional<Failure> List(const Options& o, std::ostream& out, std::ostream& err) {
  if (!o.positional.empty()) return Failure{kExitBadInput, "list takes no PLUGIN"};
  if (auto f = OnlyOptions(o, "list", {})) return f;
  const PluginListing listing = ListPlugins();
  for (const std::string& skipped : listing.skipped) err << ErrorLine("not listed: " + skipped);
  const std::vector<FoundPlugin>& plugins = listing.plugins;
  if (plugins.empty()) {
    out << "no plug-ins found (looked in " << OneLine(ShownFolders(PluginSearchPath())) << ")\n";
    return std::nullopt;
  }
  // Each row as messages write its texts.
  struct Row {
    std::string name, category, file;
  };
  std::vector<Row> rows;
  // Each column starts at its heading's width and grows to its widest entry.
  size_t nameWidth = std::string("Display name").size(),
         categoryWidth = std::string("Category").size();
  for (const FoundPlugin& p : plugins) {
    const Row& row =
        rows.emplace_back(Row{ShownOnOneLine(p.resources.pipl.name),
                              ShownOnOneLine(p.resources.pipl.category), ShownOnOneLine(p.path)});
    nameWidth = std::max(nameWidth, row.name.size());
    categoryWidth = std::max(categoryWidth, row.category.size());
  }
  out << Padded("Display name", nameWidth) << "  " << Padded("Category", categoryWidth)
      << "  File\n";
  for (const Row& row : rows)
    out << Padded(row.name, nameWidth) << "  " << Padded(row.category, categoryWidth) << "  "
        << row.file << "\n";
  return std::nullopt;
}

// Writes a test card of 640 by 480 unless --width or --height is given, each bounded by the host's
// largest picture.
std::optional<Failure> Sample(const Options& o) {
  if (o.positional.size() != 1) return Failure{kExitBadInput, "sample takes one OUT.png"};
  if (auto f = OnlyOptions(o, "sample", {"--width", "--height"})) return f;
  long long w = 640, h = 480;
  if (o.width && !ParseLong(*o.width, 1, kMaxHostWidth, &w))
    return Failure{kExitBadInput, "bad --width " + Shown(*o.width) + " (1 to " +
                                      std::to_string(kMaxHostWidth) + ")"};
  if (o.height && !ParseLong(*o.height, 1, kMaxHostHeight, &h))
    return Failure{kExitBadInput, "bad --height " + Shown(*o.height) + " (1 to " +
                                      std::to_string(kMaxHostHeight) + ")"};
  if (auto f = NamesAFile(o.positional[0], "sample")) return f;
  if (auto f = OutputFile(o.positional[0])) return f;
  const HostImage card = MakeTestCard(static_cast<int32_t>(w), static_cast<int32_t>(h));
  // A card whose width differs from the one asked for is taken as a failed allocation.
  if (card.width != w) return Failure{kExitHostFailure, "out of memory"};
  return WriteOutput(o.positional[0], card);
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Installed first, before any descriptor is touched or any plug-in can run.
  InstallHostEnding();
  try {
    if (auto f = OccupyClosedStandardDescriptors()) {
      err << ErrorLine(f->message);
      return f->code;
    }
    // The help words are looked for only as the first argument; elsewhere "-h" is an unknown
    // option.
    if (args.empty() || args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
      (args.empty() ? err : out) << kUsage;
      return args.empty() ? kExitBadInput : kExitOk;
    }
    Options o;
    // The command word at index 0 is skipped; an unknown command is reported only when parsing has
    // succeeded.
    std::optional<Failure> f = ParseOptions(args, 1, &o);
    if (!f) {
      if (args[0] == "list")
        f = List(o, out, err);
      else if (args[0] == "info")
        f = Info(o, out, err);
      else if (args[0] == "render")
        f = Render(o, err);
      else if (args[0] == "sample")
        f = Sample(o);
      else
        f = Failure{kExitBadInput,
                    "unknown command " + Shown(args[0]) + " (list, info, render or sample)"};
    }
    if (f) {
      err << ErrorLine(f->message);
      return f->code;
    }
    return kExitOk;
  } catch (const abi::__forced_unwind&) {
    // A plug-in is ending this thread: the process ends with it
    // (process_ending.h).
    throw;
  } catch (const std::bad_alloc&) {
    // An allocation failure anywhere in a command ends up here and leaves with the host-failure
    // code.
    err << ErrorLine("out of memory");
  } catch (const std::exception& e) {
    err << ErrorLine(e.what());
  } catch (...) {
    err << ErrorLine("unexpected failure");
  }
  // Every exception caught above, besides the forced unwind, ends with kExitHostFailure.
  return kExitHostFailure;
}

// Writes the whole text to descriptor 1. If that fails, a non-zero code is kept as it is, while
// kExitOk turns into kExitBadInput. For example, code 0 becomes 2 and code 1 stays 1.
int WriteStandardOutput(const std::string& text, int code, std::ostream& err) {
  if (const int error = WriteWhole(STDOUT_FILENO, text.data(), text.size()); error != 0) {
    err << ErrorLine(CannotWrite("standard output", error).message);
    return code != kExitOk ? code : kExitBadInput;
  }
  return code;
}

}  // namespace korvo::host
