// Whole-row work on colour channels. The restore form runs after a table
// pass and puts back the colour channels that the "Channels" choice did not
// name (or forms the difference with the source); the extraction form pulls
// up to four channels of a source row into byte rows and recomposes pixels
// from them for the channel-mixing kinds.
#pragma once

#include <array>
#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/pixel.h"

namespace korvo {

// The channel that ExtractChannel writes into a byte row.
enum ChannelSource : int32_t {
  kChannelRed = 0,
  kChannelGreen = 1,
  kChannelBlue = 2,
  kChannelAlpha = 3,
  kChannelLuma = 4,
  kChannelFull = 5,  // 255
  kChannelZero = 6,  // 0
  kChannelInvertedRed = 7,
  kChannelInvertedGreen = 8,
  kChannelInvertedBlue = 9,
  kChannelInvertedLuma = 10,
  kChannelTentRed = 11,
  kChannelTentGreen = 12,
  kChannelTentBlue = 13,
  kChannelTentAlpha = 14,
};
inline constexpr int32_t kChannelSourceCount = 15;

// The 0-based "Channels" item.
enum ChannelChoice : int32_t {
  kChannelsRgb = 0,
  kChannelsRed = 1,
  kChannelsGreen = 2,
  kChannelsBlue = 3,
  kChannelsRedGreen = 4,
  kChannelsRedBlue = 5,
  kChannelsGreenBlue = 6,
  kChannelsDifference = 7,
  kChannelsAlpha = 8,
};
inline constexpr int32_t kChannelChoiceCount = 9;

namespace detail {
constexpr std::array<uint8_t, 256> MakeTentTable() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i < 128 ? 2 * i : 2 * (255 - i));
  return t;
}
}  // namespace detail

// 0, 2, ..., 254, 254, ..., 2, 0: a value folded about the middle.
inline constexpr std::array<uint8_t, 256> kTentTable = detail::MakeTentTable();

// One row of one channel source, `count` entries. A code outside the
// sources writes nothing (the extraction form never passes one).
void ExtractChannel(uint8_t* row, const Pixel* sourceRow, int32_t code, int32_t count) noexcept;

class ChannelPass {
 public:
  // Restore form: allocates nothing.
  ChannelPass(const ImageBuffer& source, ImageBuffer& destination, int32_t channels) noexcept;
  // Extraction form for kind 16 (channel mix) or 18 (channel alpha): four
  // byte rows of the destination's width. A code outside the sources takes
  // the row's own channel (red, green, blue, alpha) so that no unset byte
  // reaches a pixel.
  ChannelPass(const ImageBuffer& source, ImageBuffer& destination, const int32_t codes[4],
              int32_t kind) noexcept;
  ~ChannelPass();
  ChannelPass(const ChannelPass&) = delete;
  ChannelPass& operator=(const ChannelPass&) = delete;

  bool IsOk() const noexcept { return ok_ != 0; }
  bool Failed() const noexcept { return ok_ == 0; }

  // The restore pass over the common area of source and destination.
  void Run() noexcept;
  // Kind 16: each pixel from the four extracted rows (R, G, B, A).
  void RecomposeRow(const Pixel* sourceRow, Pixel* destinationRow, int32_t count) noexcept;
  // Kind 18: alpha from the fourth row, red, green and blue from the source.
  void ExtractAlphaRow(const Pixel* sourceRow, Pixel* destinationRow, int32_t count) noexcept;

  int32_t Kind() const noexcept { return kind_; }
  int32_t Code(int32_t index) const noexcept { return codes_[index & 3]; }
  int32_t Width() const noexcept { return width_; }

 private:
  int32_t Limit(int32_t count) const noexcept;

  uint8_t ok_ = 0;
  uint8_t* rows_[4] = {nullptr, nullptr, nullptr, nullptr};
  const ImageBuffer& source_;
  ImageBuffer& destination_;
  int32_t channels_ = 0;
  int32_t codes_[4] = {kChannelRed, kChannelGreen, kChannelBlue, kChannelAlpha};
  int32_t width_ = 0;
  int32_t kind_ = 0;
};

}  // namespace korvo
