// Popup menus that several of the single-effect plug-ins show with the same
// items. Item strings separate the names with '|'; the host counts from 1.
#pragma once

#include <cstdint>

namespace korvo {

inline constexpr const char kAntialiasItems[] = "High|Med|Low";
inline constexpr int16_t kAntialiasItemCount = 3;

inline constexpr const char kIntensityItems[] = "Low|Normal|Super";
inline constexpr int16_t kIntensityItemCount = 3;

// "(-" is the host's separator line; it takes an item number like the rest.
inline constexpr const char kPinModeItems[] =
    "No Pin|Pin Edges|Pin Center|(-|Pin Left|Pin Top|Pin Right|Pin Bottom|(-|"
    "Pin Horiz|Pin Vertical";
inline constexpr int16_t kPinModeItemCount = 11;

inline constexpr const char kRenderFaceItems[] = "Outside|Inside|Both Sides";
inline constexpr int16_t kRenderFaceItemCount = 3;

inline constexpr const char kSpecularModeItems[] = "Normal|Difference";
inline constexpr int16_t kSpecularModeItemCount = 2;

// The waveform kinds the distortions offer, 0-based in this order. The
// waveform builder also knows one-sided ramps past the last spectrum; they
// have no names, so the menu does not offer them.
inline constexpr const char kWaveFormItems[] =
    "Sine|Triangle|Square|Sawtooth|Circle|Semicircle|Uncircle|Half Sine|Spectrum 1|Spectrum 2|"
    "Spectrum 3|Spectrum 4|Spectrum 5|Spectrum 6|Spectrum 7|Spectrum 8|Spectrum 9|Spectrum 10|"
    "Spectrum 11|Spectrum 12|Spectrum 13|Spectrum 14";
inline constexpr int16_t kWaveFormItemCount = 22;

}  // namespace korvo
