/*
 * Copies or derives colour channels between two images a row at a time. The restore form (Run)
 * works over the area the source and destination share. It either puts back from the source every
 * colour channel the choice does not keep, or replaces each colour channel with its difference
 * from the source. That form allocates nothing and is always OK. The extraction form owns four
 * byte rows, one per output channel in red, green, blue, alpha order, fills them through
 * ExtractChannel and builds pixels from them; it is OK only when all four rows were allocated, and
 * its row methods do nothing otherwise.
 */
#include "filters/channel_pass.h"

#include <algorithm>
#include <cstdlib>

#include "engine/host_services.h"
#include "platform/memory.h"

namespace korvo {
namespace {

// Zero when either image has no pixels, otherwise the smaller width, never below 0; Run loops over
// this many columns so it stays inside both rows.
inline int32_t CommonWidth(const ImageBuffer& a, const ImageBuffer& b) noexcept {
  if (!a.HasPixels() || !b.HasPixels()) return 0;
  return std::max<int32_t>(0, std::min<int32_t>(a.Width(), b.Width()));
}
inline int32_t CommonHeight(const ImageBuffer& a, const ImageBuffer& b) noexcept {
  if (!a.HasPixels() || !b.HasPixels()) return 0;
  return std::max<int32_t>(0, std::min<int32_t>(a.Height(), b.Height()));
}

}  // namespace

// The luma weights 77 + 150 + 29 sum to 256, so the shift by 8 keeps the result within 0..255:
// white gives 256 * 255 >> 8 = 255.
void ExtractChannel(uint8_t* row, const Pixel* src, int32_t code, int32_t count) noexcept {
  auto luma = [](const Pixel& p) {
    return static_cast<uint8_t>((77 * p.red + 150 * p.green + 29 * p.blue) >> 8);
  };
  switch (code) {
    case kChannelRed:
      for (int32_t x = 0; x < count; ++x) row[x] = src[x].red;
      break;
    case kChannelGreen:
      for (int32_t x = 0; x < count; ++x) row[x] = src[x].green;
      break;
    case kChannelBlue:
      for (int32_t x = 0; x < count; ++x) row[x] = src[x].blue;
      break;
    case kChannelAlpha:
      for (int32_t x = 0; x < count; ++x) row[x] = src[x].alpha;
      break;
    case kChannelLuma:
      for (int32_t x = 0; x < count; ++x) row[x] = luma(src[x]);
      break;
    case kChannelFull: std::fill(row, row + count, uint8_t{255}); break;
    case kChannelZero: std::fill(row, row + count, uint8_t{0}); break;
    case kChannelInvertedRed:
      for (int32_t x = 0; x < count; ++x) row[x] = 255 - src[x].red;
      break;
    case kChannelInvertedGreen:
      for (int32_t x = 0; x < count; ++x) row[x] = 255 - src[x].green;
      break;
    case kChannelInvertedBlue:
      for (int32_t x = 0; x < count; ++x) row[x] = 255 - src[x].blue;
      break;
    case kChannelInvertedLuma:
      for (int32_t x = 0; x < count; ++x) row[x] = 255 - luma(src[x]);
      break;
    case kChannelTentRed:
      for (int32_t x = 0; x < count; ++x) row[x] = kTentTable[src[x].red];
      break;
    case kChannelTentGreen:
      for (int32_t x = 0; x < count; ++x) row[x] = kTentTable[src[x].green];
      break;
    case kChannelTentBlue:
      for (int32_t x = 0; x < count; ++x) row[x] = kTentTable[src[x].blue];
      break;
    case kChannelTentAlpha:
      for (int32_t x = 0; x < count; ++x) row[x] = kTentTable[src[x].alpha];
      break;
    default: break;
  }
}

ChannelPass::ChannelPass(const ImageBuffer& source, ImageBuffer& destination,
                         int32_t channels) noexcept
    : ok_(1), source_(source), destination_(destination), channels_(channels) {
  // This form sets ok_ in its initialiser whatever the images are; the width only matters to the
  // extraction form's Limit.
  width_ = destination.HasPixels() ? std::max<int32_t>(0, destination.Width()) : 0;
}

ChannelPass::ChannelPass(const ImageBuffer& source, ImageBuffer& destination,
                         const int32_t codes[4], int32_t kind) noexcept
    : source_(source), destination_(destination), kind_(kind) {
  width_ = destination.HasPixels() ? std::max<int32_t>(0, destination.Width()) : 0;
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t own = kChannelRed + i;  // red, green, blue, alpha in row order
    // A code of 15 or -1, say, becomes the row's own channel, so index 2 then reads blue.
    codes_[i] = (codes[i] >= 0 && codes[i] < kChannelSourceCount) ? codes[i] : own;
  }
  // At least one entry, so a destination without pixels still asks for non-empty rows.
  const size_t entries = static_cast<size_t>(std::max<int32_t>(width_, 1));
  bool all = true;
  for (auto*& row : rows_) {
    row = AllocZeroedArray<uint8_t>(entries);
    all = all && row != nullptr;
  }
  // All four rows or none: a partial set is released so that RecomposeRow's test of rows_[0] alone
  // speaks for the rest, and ok_ stays 0.
  if (!all) {
    for (auto*& row : rows_) {
      FreeBytes(row);
      row = nullptr;
    }
    Host().ReportMemoryError();
    return;
  }
  ok_ = 1;
}

ChannelPass::~ChannelPass() {
  for (auto* row : rows_) FreeBytes(row);
}

// Counts above the byte rows' length are cut to it, so no extraction writes past the allocation;
// negative counts become 0.
int32_t ChannelPass::Limit(int32_t count) const noexcept { return std::clamp(count, 0, width_); }

void ChannelPass::Run() noexcept {
  const int32_t rows = CommonHeight(source_, destination_);
  const int32_t columns = CommonWidth(source_, destination_);
  // Alpha is never touched: the pass only takes colour back.
  bool keepRed = false, keepGreen = false, keepBlue = false;
  // A named channel is kept as the table pass left it and the rest are copied back from the
  // source; RGB (all kept), Alpha and unknown choices return with the destination as it is.
  switch (channels_) {
    case kChannelsRed: keepRed = true; break;
    case kChannelsGreen: keepGreen = true; break;
    case kChannelsBlue: keepBlue = true; break;
    case kChannelsRedGreen: keepRed = keepGreen = true; break;
    case kChannelsRedBlue: keepRed = keepBlue = true; break;
    case kChannelsGreenBlue: keepGreen = keepBlue = true; break;
    case kChannelsDifference: {
      for (int32_t y = 0; y < rows; ++y) {
        const Pixel* s = source_.RowPixels(y);
        Pixel* d = destination_.RowPixels(y);
        for (int32_t x = 0; x < columns; ++x) {
          // Both bytes are promoted to int before the subtraction, so 30 - 200 gives -170 and abs
          // gives 170 instead of a wrapped value.
          d[x].red = static_cast<uint8_t>(std::abs(s[x].red - d[x].red));
          d[x].green = static_cast<uint8_t>(std::abs(s[x].green - d[x].green));
          d[x].blue = static_cast<uint8_t>(std::abs(s[x].blue - d[x].blue));
        }
      }
      return;
    }
    default: return;
  }
  for (int32_t y = 0; y < rows; ++y) {
    const Pixel* s = source_.RowPixels(y);
    Pixel* d = destination_.RowPixels(y);
    for (int32_t x = 0; x < columns; ++x) {
      if (!keepRed) d[x].red = s[x].red;
      if (!keepGreen) d[x].green = s[x].green;
      if (!keepBlue) d[x].blue = s[x].blue;
    }
  }
}

void ChannelPass::RecomposeRow(const Pixel* src, Pixel* dst, int32_t count) noexcept {
  if (!ok_ || !rows_[0]) return;
  const int32_t n = Limit(count);
  for (int32_t i = 0; i < 4; ++i) ExtractChannel(rows_[i], src, codes_[i], n);
  for (int32_t x = 0; x < n; ++x) {
    // Pixel takes alpha first, so the fourth row (codes_[3]) becomes alpha and rows 0 to 2 red,
    // green and blue.
    dst[x] = Pixel(rows_[3][x], rows_[0][x], rows_[1][x], rows_[2][x]);
  }
}

void ChannelPass::ExtractAlphaRow(const Pixel* src, Pixel* dst, int32_t count) noexcept {
  if (!ok_ || !rows_[3]) return;
  const int32_t n = Limit(count);
  ExtractChannel(rows_[3], src, codes_[3], n);
  // Only the fourth row is filled; the colour channels pass through from the source pixel
  // unchanged.
  for (int32_t x = 0; x < n; ++x)
    dst[x] = Pixel(rows_[3][x], src[x].red, src[x].green, src[x].blue);
}

}  // namespace korvo
