#include "engine/pin_weights.h"

#include "engine/host_services.h"
#include "platform/memory.h"

namespace korvo {
namespace {

PinWeightPair* g_rowTable = nullptr;
int32_t g_rowCount = 0;
PinWeightPair* g_columnTable = nullptr;
int32_t g_columnCount = 0;

struct FalloffPair {
  int32_t column;
  int32_t row;
};

// Column and row profiles per "Pin Mode". The popup's two separators (3 and
// 8) and unknown modes pin nothing, so the tables are still fully written.
FalloffPair FalloffsFor(int32_t pinMode) noexcept {
  switch (pinMode) {
    case 1: return {kPinFalloffBothEnds, kPinFalloffBothEnds};  // Pin Edges
    case 2: return {kPinFalloffCentre, kPinFalloffCentre};      // Pin Center
    case 4: return {kPinFalloffStart, kPinFalloffNone};         // Pin Left
    case 5: return {kPinFalloffNone, kPinFalloffStart};         // Pin Top
    case 6: return {kPinFalloffEnd, kPinFalloffNone};           // Pin Right
    case 7: return {kPinFalloffNone, kPinFalloffEnd};           // Pin Bottom
    case 9: return {kPinFalloffBothEnds, kPinFalloffNone};      // Pin Horiz
    case 10: return {kPinFalloffNone, kPinFalloffBothEnds};     // Pin Vertical
    default: return {kPinFalloffNone, kPinFalloffNone};
  }
}

// w1 = 1 - w0 is formed from the unrounded w0; each is then stored as a float.
PinWeightPair Pair(int32_t numerator, int32_t denominator) noexcept {
  const double w0 = static_cast<double>(numerator) / denominator;
  return {static_cast<float>(w0), static_cast<float>(1.0 - w0)};
}

constexpr PinWeightPair kUnpinned{0.0f, 1.0f};

}  // namespace

const PinWeightPair* PinRowWeights() noexcept { return g_rowTable; }
int32_t PinRowCount() noexcept { return g_rowCount; }
const PinWeightPair* PinColumnWeights() noexcept { return g_columnTable; }
int32_t PinColumnCount() noexcept { return g_columnCount; }

void FillPinFalloff(int32_t falloff, int32_t n, PinWeightPair* table) noexcept {
  if (!table || n <= 0 || falloff < 0 || falloff > kPinFalloffEnd) return;
  const int32_t q = n / 4;
  const int32_t h = n / 2;
  const int32_t m = n - q;
  for (int32_t j = 0; j < n; ++j) table[j] = kUnpinned;
  // Fewer than four entries leave no room for a ramp: such a table pins
  // nothing, whatever the profile (the centre's ramps would divide by 0).
  if (q == 0) return;
  switch (falloff) {
    case kPinFalloffBothEnds:
      for (int32_t j = 0; j < q; ++j) table[j] = Pair(q - j, q);
      for (int32_t j = m; j < n; ++j) table[j] = Pair(j - m, q);
      break;
    case kPinFalloffCentre:
      for (int32_t j = q; j < h; ++j) table[j] = Pair(j - q, q);
      for (int32_t j = h; j < m; ++j) table[j] = Pair(m - j, q);
      break;
    case kPinFalloffStart:
      for (int32_t j = 0; j < q; ++j) table[j] = Pair(q - j, q);
      break;
    case kPinFalloffEnd:
      for (int32_t j = m; j < n; ++j) table[j] = Pair(j - m, q);
      break;
    default: break;
  }
}

void FreePinWeights() noexcept {
  FreeBytes(g_rowTable);
  FreeBytes(g_columnTable);
  g_rowTable = nullptr;
  g_columnTable = nullptr;
  g_rowCount = 0;
  g_columnCount = 0;
}

bool BuildPinWeights(int32_t pinMode, int32_t rows, int32_t columns) noexcept {
  FreePinWeights();  // a previous warp that did not free its tables
  // A count below 1 cannot be allocated and fails like a lack of memory.
  PinWeightPair* rowTable =
      rows > 0 ? AllocArray<PinWeightPair>(static_cast<size_t>(rows)) : nullptr;
  PinWeightPair* columnTable =
      columns > 0 ? AllocArray<PinWeightPair>(static_cast<size_t>(columns)) : nullptr;
  if (!rowTable || !columnTable) {
    FreeBytes(rowTable);
    FreeBytes(columnTable);
    Host().ReportMemoryError();
    return false;
  }
  g_rowTable = rowTable;
  g_rowCount = rows;
  g_columnTable = columnTable;
  g_columnCount = columns;
  const FalloffPair f = FalloffsFor(pinMode);
  FillPinFalloff(f.column, columns, g_columnTable);
  FillPinFalloff(f.row, rows, g_rowTable);
  return true;
}

}  // namespace korvo
