// Random settings of the plug-ins that sample areas, drawn towards the
// extremes that make footprints thin: a plane or a cylinder turned nearly
// edge-on, a texture stretched along one axis, waves as wide and high as
// they go, the twirls, strong bulges. Each draw is a UniformCase for the
// uniform-picture checks (tests/support/uniform_picture.h): the settings
// keep the picture's colour (ambient light 100 and no diffuse or specular
// light, no page light or shadow, no border, shadow or edge blend, full
// opacity), so any other colour is the renderer's.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/support/uniform_picture.h"

namespace korvo::testing {

// A layer size and the host's downsample.
struct SweepFrame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t num = 1;
  int32_t den = 1;
};

// The deliverables that sample areas, and the Cube, in the order of the
// sweep.
inline constexpr const char* kAreaSamplingDeliverables[] = {
    "KorvoFXCylinder", "KorvoFXSphere", "KorvoFXPageTurn", "KorvoFXRipple",
    "KorvoFXBulge",    "KorvoFXWave",   "KorvoFXDVE",      "KorvoFXCube"};

// A random layer: landscape, portrait and odd sizes from 48 x 48 up to
// `largest` pixels on the longer side (at most 1920 x 1080), and with a
// chance of one in `downsampleOdds` a downsample from 1/2 to 1/8 that
// leaves a world of at least 8 x 6.
SweepFrame DrawFrame(std::mt19937& rng, int32_t largest, uint32_t downsampleOdds);

// Random settings of `deliverable` (one of kAreaSamplingDeliverables) on
// `frame`, at best quality's "Antialias" High where the plug-in has one.
UniformCase DrawCase(const std::string& deliverable, const SweepFrame& frame, std::mt19937& rng);

}  // namespace korvo::testing
