#include "host/param_values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/message_text.h"
#include "platform/numeric.h"

namespace korvo::host {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A popup item that only separates others ("(-").
bool IsSeparator(const std::string& item) { return item.rfind("(-", 0) == 0; }

// Plain decimal notation only: a sign, digits with at most one point (at
// least one digit), and an exponent. What else strtod takes (hexadecimal,
// "inf", "nan") is not a number a user means to give.
bool IsDecimal(const std::string& t) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    return i - start;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  size_t mantissa = digits();
  if (i < t.size() && t[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == t.size();
}

enum class Number { kOk, kNotANumber, kTooLarge, kTooSmall };

// A finite decimal number, the whole text. strtod flags a number beyond the
// largest double (1e400) and one nearer 0 than the smallest normal double
// (1e-400, which it reads as 0): both are out of range, not "not a number".
Number ParseNumber(const std::string& text, double* out) {
  const std::string t = Trim(text);
  if (!IsDecimal(t)) return Number::kNotANumber;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (*end != '\0') return Number::kNotANumber;
  if (errno == ERANGE) return std::fabs(v) > 1.0 ? Number::kTooLarge : Number::kTooSmall;
  if (!std::isfinite(v)) return Number::kNotANumber;
  *out = v;
  return Number::kOk;
}

// The reason for a number strtod flagged as nearer 0 than it reads.
std::string TooSmall(const std::string& text) {
  return Shown(Trim(text)) +
         " is out of range: a number nearer 0 than 2.2e-308 is not read (give 0)";
}

// A value that fits 16.16.
bool FitsFixed(double v) { return std::fabs(v) < 32768.0; }

}  // namespace

bool ReadWholeNumber(const std::string& text, long long* out) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

std::string FixedText(int32_t fixed) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.4f", FromFixed16(fixed));
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

bool DefaultOutsideRange(const PF_FixedSliderDef& slider) {
  return slider.default_value < slider.valid_min || slider.default_value > slider.valid_max;
}

std::string ColourText(const PF_Pixel& p) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", p.red, p.green, p.blue);
  return buf;
}

std::string ParamCallName(const ParamRecord& param) {
  if (!param.name.empty()) return param.name;
  return param.kind == ParamKind::kCheckbox ? param.optionText : std::string();
}

std::string ParamTitle(const ParamRecord& param) {
  const std::string title = ParamCallName(param);
  if (title.empty()) return std::string("#").append(std::to_string(param.index));
  return Quoted(title);
}

ParamRecord* FindParam(std::vector<ParamRecord>& params, const std::string& name,
                       std::string* error) {
  const std::string unknown = "unknown parameter " + Quoted(name) + " (korvo-host info lists them)";
  // An empty name would find every parameter without one.
  if (name.empty()) {
    *error = unknown;
    return nullptr;
  }
  // A declared name comes before a checkbox's text, so that a text never
  // takes the place of a name it happens to equal.
  for (ParamRecord& p : params)
    if (p.index > 0 && p.name == name) return &p;
  for (ParamRecord& p : params)
    if (p.index > 0 && p.name.empty() && ParamCallName(p) == name) return &p;
  std::vector<ParamRecord*> matches;
  for (ParamRecord& p : params)
    if (p.index > 0 && !ParamCallName(p).empty() && Lower(ParamCallName(p)) == Lower(name))
      matches.push_back(&p);
  if (matches.size() == 1) return matches[0];
  if (matches.size() > 1) {
    *error = "parameter name " + Quoted(name) + " matches " + ParamTitle(*matches[0]) + " and " +
             ParamTitle(*matches[1]) + " but for case: give it exactly or as #INDEX";
    return nullptr;
  }
  long long index = 0;
  if (name.size() > 1 && name[0] == '#' && ReadWholeNumber(name.substr(1), &index)) {
    if (index > 0 && index < static_cast<long long>(params.size()))
      return &params[static_cast<size_t>(index)];
    // Index 0 is the layer the effect is applied to, which the host declares
    // and --input fills; no value of a parameter reaches it.
    if (index == 0)
      *error = "parameter #0 is the input layer: give its picture with --input";
    else if (params.size() <= 1)
      *error = "there is no parameter " + Shown(name) + " (this plug-in has none of its own)";
    else
      *error = "there is no parameter " + Shown(name) + " (this plug-in has #1 .. #" +
               std::to_string(params.size() - 1) + ")";
    return nullptr;
  }
  *error = unknown;
  return nullptr;
}

bool ParseParamValue(const ParamRecord& param, const std::string& text, int32_t layerWidth,
                     int32_t layerHeight, ParamValue* value, std::string* error) {
  const std::string who = "parameter " + ParamTitle(param) + " (" + ParamKindName(param.kind) + ")";
  auto fail = [&](const std::string& why) {
    *error = who + ": " + why;
    return false;
  };
  ParamValue v;
  v.set = true;
  switch (param.kind) {
    case ParamKind::kLayer:
      return fail("a layer takes a picture: use --layer " + std::to_string(param.index) +
                  "=FILE.png");
    case ParamKind::kSlider: {
      double x = 0;
      const Number read = ParseNumber(text, &x);
      if (read == Number::kNotANumber) return fail(Quoted(text) + " is not a number");
      if (read == Number::kTooSmall) return fail(TooSmall(text));
      const PF_FixedSliderDef& fd = param.def.u.fd;
      const std::string outside = Shown(Trim(text)) + " is outside " + FixedText(fd.valid_min) +
                                  " .. " + FixedText(fd.valid_max);
      // Every range and default fits 16.16, so a number that does not is
      // outside the range.
      if (read == Number::kTooLarge || !FitsFixed(x)) return fail(outside);
      v.fixed = ToFixed16(x);
      // The declared default is what the plug-in gets without a value, so
      // it is taken even where it lies outside the range.
      if ((v.fixed < fd.valid_min || v.fixed > fd.valid_max) && v.fixed != fd.default_value)
        return fail(outside);
      break;
    }
    case ParamKind::kAngle: {
      double x = 0;
      const Number read = ParseNumber(text, &x);
      if (read == Number::kNotANumber) return fail(Quoted(text) + " is not a number of degrees");
      if (read == Number::kTooSmall) return fail(TooSmall(text));
      if (read == Number::kTooLarge || !FitsFixed(x))
        return fail(Shown(Trim(text)) + " is outside -32767 .. 32767 degrees");
      v.fixed = ToFixed16(x);
      break;
    }
    case ParamKind::kCheckbox: {
      const std::string t = Lower(Trim(text));
      if (t == "on" || t == "1" || t == "true" || t == "yes")
        v.integer = 1;
      else if (t == "off" || t == "0" || t == "false" || t == "no")
        v.integer = 0;
      else
        return fail(Quoted(text) + " is not on/off or 1/0");
      break;
    }
    case ParamKind::kColor: {
      const std::string t = Trim(text);
      bool ok = t.size() == 7 && t[0] == '#';
      for (size_t i = 1; ok && i < 7; ++i)
        ok = std::isxdigit(static_cast<unsigned char>(t[i])) != 0;
      if (!ok) return fail(Quoted(text) + " is not a colour #RRGGBB");
      const unsigned long rgb = std::strtoul(t.c_str() + 1, nullptr, 16);
      v.colour = PF_Pixel{255, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                          static_cast<uint8_t>(rgb)};
      break;
    }
    case ParamKind::kPoint: {
      const size_t comma = text.find(',');
      if (comma == std::string::npos) return fail(Quoted(text) + " is not a point x,y");
      const std::string xText = text.substr(0, comma), yText = text.substr(comma + 1);
      const Number readX = ParseNumber(xText, &v.x), readY = ParseNumber(yText, &v.y);
      if (readX == Number::kNotANumber || readY == Number::kNotANumber)
        return fail(Quoted(text) + " is not a point x,y");
      if (readX == Number::kTooSmall) return fail(TooSmall(xText));
      if (readY == Number::kTooSmall) return fail(TooSmall(yText));
      if (readX == Number::kTooLarge || readY == Number::kTooLarge || !FitsFixed(v.x) ||
          !FitsFixed(v.y))
        return fail(Shown(Trim(text)) + " is outside -32767 .. 32767");
      if (param.def.u.td.restrict_bounds &&
          (v.x < 0 || v.y < 0 || v.x > layerWidth || v.y > layerHeight))
        return fail(Shown(Trim(text)) + " is outside the layer (0,0 .. " +
                    std::to_string(layerWidth) + "," + std::to_string(layerHeight) + ")");
      break;
    }
    case ParamKind::kPopup: {
      const std::string t = Trim(text);
      const auto n = static_cast<long long>(param.items.size());
      long long number = 0;
      int found = 0;
      // Item texts are compared trimmed ("Green " is chosen as Green); a
      // separator is no choice.
      for (size_t i = 0; i < param.items.size() && !found; ++i)
        if (!IsSeparator(param.items[i]) && Trim(param.items[i]) == t)
          found = static_cast<int>(i) + 1;
      for (size_t i = 0; i < param.items.size() && !found; ++i)
        if (!IsSeparator(param.items[i]) && Lower(Trim(param.items[i])) == Lower(t))
          found = static_cast<int>(i) + 1;
      if (found) {
        v.integer = found;
      } else if (ReadWholeNumber(t, &number)) {
        if (number < 1 || number > n)
          return fail(Shown(t) + " is outside items 1 .. " + std::to_string(n));
        if (IsSeparator(param.items[static_cast<size_t>(number - 1)]))
          return fail("item " + Shown(t) + " is a separator, not a choice");
        v.integer = static_cast<int32_t>(number);
      } else {
        std::string list;
        for (const std::string& item : param.items) {
          if (IsSeparator(item)) continue;
          list += (list.empty() ? "" : ", ") + Quoted(Trim(item));
        }
        return fail(Quoted(text) + " is not one of " + list);
      }
      break;
    }
  }
  *value = v;
  return true;
}

}  // namespace korvo::host
