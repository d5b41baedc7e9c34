#include "host/param_values.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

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

// A finite decimal number, the whole text.
bool ParseNumber(const std::string& text, double* out) {
  const std::string t = Trim(text);
  if (!IsDecimal(t)) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

bool ParseInteger(const std::string& text, long long* out) {
  const std::string t = Trim(text);
  if (t.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  *out = v;
  return true;
}

// A value that fits 16.16.
bool FitsFixed(double v) { return std::fabs(v) < 32768.0; }

}  // namespace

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

ParamRecord* FindParam(std::vector<ParamRecord>& params, const std::string& name) {
  for (ParamRecord& p : params)
    if (p.index > 0 && p.name == name) return &p;
  ParamRecord* match = nullptr;
  int matches = 0;
  for (ParamRecord& p : params) {
    if (p.index > 0 && Lower(p.name) == Lower(name)) {
      match = &p;
      ++matches;
    }
  }
  if (matches == 1) return match;
  if (name.size() > 1 && name[0] == '#') {
    long long index = 0;
    if (ParseInteger(name.substr(1), &index) && index > 0 && index < static_cast<long long>(params.size()))
      return &params[static_cast<size_t>(index)];
  }
  return nullptr;
}

bool ParseParamValue(const ParamRecord& param, const std::string& text, int32_t layerWidth,
                     int32_t layerHeight, ParamValue* value, std::string* error) {
  const std::string who = "parameter \"" + param.name + "\" (" + ParamKindName(param.kind) + ")";
  auto fail = [&](const std::string& why) {
    *error = who + ": " + why;
    return false;
  };
  ParamValue v;
  v.set = true;
  switch (param.kind) {
    case ParamKind::kLayer:
      return fail("a layer takes a picture: use --layer " + std::to_string(param.index) + "=FILE.png");
    case ParamKind::kSlider: {
      double x = 0;
      if (!ParseNumber(text, &x) || !FitsFixed(x)) return fail("\"" + text + "\" is not a number");
      v.fixed = ToFixed16(x);
      const PF_FixedSliderDef& fd = param.def.u.fd;
      // The declared default is what the plug-in gets without a value, so
      // it is taken even where it lies outside the range.
      if ((v.fixed < fd.valid_min || v.fixed > fd.valid_max) && v.fixed != fd.default_value)
        return fail(Trim(text) + " is outside " + FixedText(fd.valid_min) + " .. " + FixedText(fd.valid_max));
      break;
    }
    case ParamKind::kAngle: {
      double x = 0;
      if (!ParseNumber(text, &x)) return fail("\"" + text + "\" is not a number of degrees");
      if (!FitsFixed(x)) return fail(Trim(text) + " is outside -32767 .. 32767 degrees");
      v.fixed = ToFixed16(x);
      break;
    }
    case ParamKind::kCheckbox: {
      const std::string t = Lower(Trim(text));
      if (t == "on" || t == "1" || t == "true" || t == "yes") v.integer = 1;
      else if (t == "off" || t == "0" || t == "false" || t == "no") v.integer = 0;
      else return fail("\"" + text + "\" is not on/off or 1/0");
      break;
    }
    case ParamKind::kColor: {
      const std::string t = Trim(text);
      bool ok = t.size() == 7 && t[0] == '#';
      for (size_t i = 1; ok && i < 7; ++i) ok = std::isxdigit(static_cast<unsigned char>(t[i])) != 0;
      if (!ok) return fail("\"" + text + "\" is not a colour #RRGGBB");
      const unsigned long rgb = std::strtoul(t.c_str() + 1, nullptr, 16);
      v.colour = PF_Pixel{255, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                          static_cast<uint8_t>(rgb)};
      break;
    }
    case ParamKind::kPoint: {
      const size_t comma = text.find(',');
      if (comma == std::string::npos || !ParseNumber(text.substr(0, comma), &v.x) ||
          !ParseNumber(text.substr(comma + 1), &v.y))
        return fail("\"" + text + "\" is not a point x,y");
      if (!FitsFixed(v.x) || !FitsFixed(v.y)) return fail(Trim(text) + " is outside -32767 .. 32767");
      if (param.def.u.td.restrict_bounds &&
          (v.x < 0 || v.y < 0 || v.x > layerWidth || v.y > layerHeight))
        return fail(Trim(text) + " is outside the layer (0,0 .. " + std::to_string(layerWidth) + "," +
                    std::to_string(layerHeight) + ")");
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
        if (!IsSeparator(param.items[i]) && Trim(param.items[i]) == t) found = static_cast<int>(i) + 1;
      for (size_t i = 0; i < param.items.size() && !found; ++i)
        if (!IsSeparator(param.items[i]) && Lower(Trim(param.items[i])) == Lower(t)) found = static_cast<int>(i) + 1;
      if (found) {
        v.integer = found;
      } else if (ParseInteger(t, &number)) {
        if (number < 1 || number > n)
          return fail(t + " is outside items 1 .. " + std::to_string(n));
        if (IsSeparator(param.items[static_cast<size_t>(number - 1)]))
          return fail("item " + t + " is a separator, not a choice");
        v.integer = static_cast<int32_t>(number);
      } else {
        std::string list;
        for (const std::string& item : param.items)
          if (!IsSeparator(item)) list += (list.empty() ? "" : ", ") + ("\"" + Trim(item) + "\"");
        return fail("\"" + text + "\" is not one of " + list);
      }
      break;
    }
  }
  *value = v;
  return true;
}

}  // namespace korvo::host
