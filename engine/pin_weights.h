// The two pin-weight tables that hold parts of a distorted frame still: one
// weight pair per pixel row and per pixel column of the current image. One
// warp runs at a time; the render that builds the tables frees them.
#pragma once

#include <cstdint>

namespace korvo {

// A position p of pixel (row i, column j) is pinned as own + (p - own) * w1.
struct PinWeightPair {
  float w0;  // identity weight
  float w1;  // mapped weight, 1 - w0
};

// Profiles of one table.
enum PinFalloff : int32_t {
  kPinFalloffNone = 0,
  kPinFalloffBothEnds = 1,
  kPinFalloffCentre = 2,
  kPinFalloffStart = 3,
  kPinFalloffEnd = 4,
};

// The current tables (null when not built) and their entry counts.
const PinWeightPair* PinRowWeights() noexcept;
int32_t PinRowCount() noexcept;
const PinWeightPair* PinColumnWeights() noexcept;
int32_t PinColumnCount() noexcept;

// Allocates and fills both tables for a "Pin Mode" (0-based popup value);
// rows = height + 1, columns = width + 1. False after reporting the memory
// error when an allocation fails.
bool BuildPinWeights(int32_t pinMode, int32_t rows, int32_t columns) noexcept;
// Fills n pairs with a profile; a falloff above 4 writes nothing.
void FillPinFalloff(int32_t falloff, int32_t n, PinWeightPair* table) noexcept;
void FreePinWeights() noexcept;

}  // namespace korvo
