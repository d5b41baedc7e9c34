/*
 * Provides recording versions of the filter operations: each one notes its name, its source and
 * destination buffers and its arguments in one process-wide list, and draws nothing. Every
 * operation goes through Record, which flattens the arguments through the Push overloads into a
 * RecordedCall. kRecording gathers the operations into a FilterOperations table, which
 * RecordingOperations hands out for installation. RecordedCalls is both where Record appends and
 * where tests read afterwards, so a test clears it before the calls it wants to check.
 */
#include "tests/dve_periphery/recording_operations.h"

#include <cstring>

namespace korvo::testing {

namespace {

// Compares only Width() * 4 bytes of each row, one row at a time, so any bytes after a row's
// pixels don't count. A buffer with no pixels never matches, not even another empty one.
bool SamePixels(const ImageBuffer& a, const ImageBuffer& b) {
  if (!a.HasPixels() || !b.HasPixels()) return false;
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int32_t y = 0; y < a.Height(); ++y) {
    if (std::memcmp(a.RowPixels(y), b.RowPixels(y), static_cast<size_t>(a.Width()) * 4) != 0) {
      return false;
    }
  }
  return true;
}

// The matte is kept whole rather than flattened, and a second SelectionArgs in one call would
// replace the first.
void Push(RecordedCall& c, const SelectionArgs& m) {
  c.hasMatte = true;
  c.matte = m;
}
void Push(RecordedCall& c, const Pixel& p) { c.colours.push_back(p); }
// Adds four numbers in the order top, left, bottom, right, so a bevel's depth lands at numbers[4].
void Push(RecordedCall& c, const ShortRect& r) {
  c.numbers.push_back(r.top);
  c.numbers.push_back(r.left);
  c.numbers.push_back(r.bottom);
  c.numbers.push_back(r.right);
}
// Catches bools, bytes, integers and floats as doubles, e.g. true becomes 1.0 and a uint8_t 15
// becomes 15.0. The requires clause keeps Pixel, ShortRect and SelectionArgs on their own
// overloads.
template <class T>
requires std::is_arithmetic_v<T>
void Push(RecordedCall& c, T v) { c.numbers.push_back(static_cast<double>(v)); }

// The comma fold pushes the arguments left to right, so numbers keeps the parameter order. For
// example, Bevel's rect, d, a and g give seven numbers.
template <class... A>
void Record(const char* op, const ImageBuffer* source, const ImageBuffer* destination, A... args) {
  RecordedCall c;
  c.op = op;
  c.source = source;
  c.destination = destination;
  // True only for two distinct buffers with equal pixels. In-place operations pass a null source,
  // so for them it stays false.
  c.sourceIsCopy =
      source && destination && source != destination && SamePixels(*source, *destination);
  (Push(c, args), ...);
  RecordedCalls().push_back(c);
}

// The rest of the in-place operations take one buffer and record it as the destination with a null
// source.
void Bevel(ImageBuffer& i, ShortRect r, float d, float a, float g) noexcept {
  Record("bevel", nullptr, &i, r, d, a, g);
}
void PlainBlur(ImageBuffer& i, int16_t r) noexcept { Record("plainBlur", nullptr, &i, r); }
void MaskedBlur(const ImageBuffer& s, ImageBuffer& d, int32_t amount, const SelectionArgs& m,
                float mix, int32_t channels, bool field, int32_t w) noexcept {
  Record("maskedBlur", &s, &d, amount, m, mix, channels, field, w);
}
// Records all eighteen trailing arguments as numbers in order, with a15 widened from uint8_t like
// the rest.
void Ripple(const ImageBuffer& s, ImageBuffer& d, float a1, float a2, float a3, float a4, float a5,
            float a6, float a7, uint32_t a8, int32_t a9, int32_t a10, float a11, float a12,
            float a13, int32_t a14, uint8_t a15, float a16, int32_t a17, int32_t a18) noexcept {
  Record("ripple", &s, &d, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16,
         a17, a18);
}
void Wave(const ImageBuffer& s, ImageBuffer& d, float a1, float a2, float a3, float a4, float a5,
          uint32_t a6, int32_t a7, float a8, int32_t a9, float a10, uint8_t a11, int32_t a12,
          int32_t a13) noexcept {
  Record("wave", &s, &d, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13);
}
void Bulge(const ImageBuffer& s, ImageBuffer& d, float a1, float a2, float a3, float a4, float a5,
           float a6, int32_t a7, float a8, float a9, int32_t a10, uint8_t a11,
           int32_t a12) noexcept {
  Record("bulge", &s, &d, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12);
}
void Hsl(const ImageBuffer& s, ImageBuffer& d, const SelectionArgs& m, float mix, float h, float sa,
         float l, bool f) noexcept {
  Record("hsl", &s, &d, m, mix, h, sa, l, f);
}
void Profile(const ImageBuffer& s, ImageBuffer& d, const SelectionArgs& m, float mix, float b,
             float c, float lo, float hi, bool f) noexcept {
  Record("profile", &s, &d, m, mix, b, c, lo, hi, f);
}
void Invert(const ImageBuffer& s, ImageBuffer& d, const SelectionArgs& m, float mix, int32_t mode,
            bool f) noexcept {
  Record("invert", &s, &d, m, mix, mode, f);
}
void BrightnessContrast(const ImageBuffer& s, ImageBuffer& d, const SelectionArgs& m, float mix,
                        float b, float c, int32_t ch, bool f) noexcept {
  Record("brightnessContrast", &s, &d, m, mix, b, c, ch, f);
}
void Gamma(const ImageBuffer& s, ImageBuffer& d, const SelectionArgs& m, float mix, float r,
           float g, float b, int32_t mode, bool f) noexcept {
  Record("gamma", &s, &d, m, mix, r, g, b, mode, f);
}
void TwoColourMap(const ImageBuffer& s, ImageBuffer& d, const SelectionArgs& m, float mix, Pixel a,
                  Pixel b, float factor, int32_t repeat, int32_t ch, bool f) noexcept {
  Record("twoColourMap", &s, &d, m, mix, a, b, factor, repeat, ch, f);
}
void ThreeColourMap(const ImageBuffer& s, ImageBuffer& d, const SelectionArgs& m, float mix,
                    Pixel a, Pixel b, Pixel c, float mid, float factor, int32_t repeat, int32_t ch,
                    bool f) noexcept {
  Record("threeColourMap", &s, &d, m, mix, a, b, c, mid, factor, repeat, ch, f);
}
void Levels(const ImageBuffer& s, ImageBuffer& d, const SelectionArgs& m, float mix, float a,
            float b, float g, float lo, float hi, int32_t ch, bool f) noexcept {
  Record("levels", &s, &d, m, mix, a, b, g, lo, hi, ch, f);
}
void ChannelMix(const ImageBuffer& s, ImageBuffer& d, const SelectionArgs& m, float mix, int32_t r,
                int32_t g, int32_t b, int32_t a, bool f) noexcept {
  Record("channelMix", &s, &d, m, mix, r, g, b, a, f);
}
void ChannelAlpha(const ImageBuffer& s, ImageBuffer& d, const SelectionArgs& m, float mix, float a,
                  float b, float g, float lo, float hi, int32_t code, bool f) noexcept {
  Record("channelAlpha", &s, &d, m, mix, a, b, g, lo, hi, code, f);
}
// Stores the key colour in colours; inv and the six floats become seven numbers.
void SpillKey(ImageBuffer& i, Pixel k, bool inv, float a, float b, float c, float d, float e,
              float f) noexcept {
  Record("spillKey", nullptr, &i, k, inv, a, b, c, d, e, f);
}
void ColourDistanceKey(ImageBuffer& i, Pixel k, float t, bool inv) noexcept {
  Record("colourDistanceKey", nullptr, &i, k, t, inv);
}
void MagnitudeDistanceKey(ImageBuffer& i, Pixel k, float t, bool inv) noexcept {
  Record("magnitudeDistanceKey", nullptr, &i, k, t, inv);
}
void MagnitudeKey(ImageBuffer& i, Pixel k, bool inv) noexcept {
  Record("magnitudeKey", nullptr, &i, k, inv);
}
void RemoveMatte(ImageBuffer& i, Pixel k) noexcept { Record("removeMatteColour", nullptr, &i, k); }

// Braced initialisation is positional, so each function takes the slot at its position in the
// list. Reordering the list would wire operations to the wrong entries.
const FilterOperations kRecording = {
    Bevel,
    PlainBlur,
    MaskedBlur,
    Ripple,
    Wave,
    Bulge,
    Hsl,
    Profile,
    Invert,
    BrightnessContrast,
    Gamma,
    TwoColourMap,
    ThreeColourMap,
    Levels,
    ChannelMix,
    ChannelAlpha,
    SpillKey,
    ColourDistanceKey,
    MagnitudeDistanceKey,
    MagnitudeKey,
    RemoveMatte,
};

}  // namespace

// A function-local static, built on first use and shared by every test in the process. Nothing
// here clears it; ScopedRecordingOperations does that on entry.
std::vector<RecordedCall>& RecordedCalls() {
  static std::vector<RecordedCall> calls;
  return calls;
}

// Returns the file's single constant table, so installing it several times hands out the same
// address each time.
const FilterOperations& RecordingOperations() { return kRecording; }

}  // namespace korvo::testing
