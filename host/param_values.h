// Parameter values as the user writes them on the command line, checked
// against the parameter's own range, and the parameters as korvo-host shows
// them.
#pragma once

#include <string>

#include "host/host_session.h"

namespace korvo::host {

// A slider takes its host value, an angle degrees, a checkbox on/off or 1/0,
// a popup its item text or 1-based number, a point "x,y" in layer pixels, a
// colour "#RRGGBB". False with a one-line reason (naming the parameter) when
// the text does not parse or lies outside the parameter's valid range (a
// slider's declared default is taken even outside it). Numbers are plain
// decimals ("-1.5", "2e3"), never hexadecimal, "inf" or "nan".
// layerWidth and layerHeight bound points that must stay inside the layer.
bool ParseParamValue(const ParamRecord& param, const std::string& text, int32_t layerWidth,
                     int32_t layerHeight, ParamValue* value, std::string* error);

// The name a parameter answers to on the command line: its own, or for a
// checkbox declared without one (Brightness-Contrast's "Reverse Range") the
// text beside its box. Empty for the input layer and a parameter with
// neither, which only "#INDEX" reaches.
std::string ParamCallName(const ParamRecord& param);
// How messages name a parameter: its call name in quotes, else "#INDEX".
std::string ParamTitle(const ParamRecord& param);

// The parameter that NAME names: its own name exactly, else an unnamed
// checkbox's text exactly, else either ignoring case when only one parameter
// matches, else "#INDEX" from 1 (0 is the input layer, which --input gives).
// Null with a one-line reason when none.
ParamRecord* FindParam(std::vector<ParamRecord>& params, const std::string& name,
                       std::string* error);

// A whole number in decimal, the whole text but for spaces around it, a
// sign allowed ("12", " +3 ", "-7"): how every whole number of the command
// line is read. False when it is none or beyond a long long.
bool ReadWholeNumber(const std::string& text, long long* out);

// A 16.16 value as decimal text without trailing zeros ("12.5", "-3").
std::string FixedText(int32_t fixed);
std::string ColourText(const PF_Pixel& p);

// Whether a slider declares a default outside its own valid range (Ripple's
// and Wave's Chaos do).
bool DefaultOutsideRange(const PF_FixedSliderDef& slider);

}  // namespace korvo::host
