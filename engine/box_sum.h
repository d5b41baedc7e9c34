// Fast channel sums of the area samplers' common box: one that neither wraps
// nor reads outside its source. Not for wrapped boxes (the general sum in
// area_sampler.cpp keeps those).
//
// A box is given per axis as a run of whole pixels (weight 256) and at most
// two edge pixels of smaller weight. The sum is the pixel-by-pixel box sum's
// to the bit: each row is weighted by its columns, an edge row's sum times
// its weight is shifted down by 8 on its own, whole rows add as they are.
// Small boxes are summed from their pixels, several channels per register;
// large ones from a summed-area table of the source when the calling thread
// has a SummedAreaScope open for it, so that their cost does not grow with
// their size.
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/area_sampler.h"
#include "engine/image_buffer.h"

namespace korvo {

// One axis of a box: pixels fullFirst..fullLast weigh 256 (none when
// fullLast < fullFirst); edge[0..edges-1] weigh edgeWeight (1..255).
// Every index lies inside the source.
struct BoxSpan {
  int32_t fullFirst = 0;
  int32_t fullLast = -1;
  int32_t edges = 0;
  int32_t edge[2] = {0, 0};
  int32_t edgeWeight[2] = {0, 0};

  int32_t FullCount() const noexcept {
    return fullLast >= fullFirst ? fullLast - fullFirst + 1 : 0;
  }
  void AddEdge(int32_t index, int32_t weight) noexcept {
    edge[edges] = index;
    edgeWeight[edges] = weight;
    ++edges;
  }
};

// Whether this build has the fast sum (SSE2, which every x86-64 has);
// without it the callers keep the general one.
#if defined(__SSE2__)
inline constexpr bool kHasFastBoxSum = true;
#else
inline constexpr bool kHasFastBoxSum = false;
#endif

// The weighted sums of a box of `source` (which has pixels). Only when
// kHasFastBoxSum.
WidePixelSum SumBoxSpans(const ImageBuffer& source, const BoxSpan& rows,
                         const BoxSpan& columns) noexcept;

class SummedAreaTable;

// Whether SumBoxSpans takes a box of fullRows x fullColumns whole pixels
// from the table when there is one (a box narrower or lower than that is
// cheaper from its pixels).
bool IsLargeBox(int64_t fullRows, int64_t fullColumns) noexcept;

// What the large boxes of a render will read, as the renderer foresees it
// from its grid before it samples: how many boxes, and the rows and pixels
// they would read from the source.
struct LargeBoxReads {
  int64_t boxes = 0;
  int64_t rows = 0;
  int64_t pixels = 0;

  // A footprint whose box spans `rows` x `columns` pixels of the source
  // (extents, the box clipped to the source), counted `times` times (a
  // renderer that looks at one footprint of each block of them).
  void AddFootprint(double rows, double columns, int64_t times) noexcept;
  // The footprints of cells from, from + step, ... below `to` of a row of a
  // grid of positions (v, h) in source pixels: cell j has the corners j
  // and j + 1 of `upper` and of `lower`, its box is clipped to a source of
  // height x width, and it stands for `times` cells.
  template <class Position>
  void AddCells(const Position* upper, const Position* lower, int32_t from, int32_t to,
                int32_t step, int32_t height, int32_t width, int64_t times) noexcept {
    for (int32_t j = from; j < to; j += step) {
      const float v[4] = {upper[j].v, upper[j + 1].v, lower[j].v, lower[j + 1].v};
      const float h[4] = {upper[j].h, upper[j + 1].h, lower[j].h, lower[j + 1].h};
      AddCorners(v, h, height, width, times, false);
    }
  }
  // The footprint of four corners (v[k], h[k]), its box clipped to a
  // source of height x width; with `seamed`, one wider than half the
  // source straddles a seam of wrapped columns and reads no table.
  void AddCorners(const float* v, const float* h, int32_t height, int32_t width, int64_t times,
                  bool seamed) noexcept;
};

// While open, the area samplers on this thread sum large boxes of `source`
// from a summed-area table, freed with the scope, when the table pays: it
// is eight times the source's size, and building it costs many times what
// summing the source's pixels once does; each box from it is a few
// scattered reads of it. A renderer that knows its grid before it samples
// tells the scope what its large boxes will read (Foresee), and the table
// is built only when what the boxes still to come would save on it pays
// for building it. Without a forecast, the table is built once the large
// boxes summed from their pixels have read what building it costs (64
// times the source's pixels), so that a render with few of them never
// pays for it and one with many pays at most about twice.
// A scope opened for a source that an enclosing scope on this thread is
// open for joins it: one table serves both (the faces of one render, say),
// built at most once, and their forecasts add up. The source's pixels must
// not change while the scope is open. Scopes of different sources nest;
// the innermost one is used. Without memory for the table the boxes are
// summed from their pixels as before.
class SummedAreaScope {
 public:
  explicit SummedAreaScope(const ImageBuffer& source) noexcept;
  ~SummedAreaScope();
  SummedAreaScope(const SummedAreaScope&) = delete;
  SummedAreaScope& operator=(const SummedAreaScope&) = delete;

  // The large boxes about to be read (after those already read, and with
  // those of earlier forecasts not read yet): from now on the table is
  // built, at the next large box, only if the boxes still to come would
  // save more on it than building it costs.
  void Foresee(const LargeBoxReads& reads) noexcept;

  // The table for `source` on this thread, for a box that would otherwise
  // read `pixels` pixels; null when no scope is open for the source, while
  // the boxes so far have not earned the table, when the forecast says it
  // does not pay, or when it could not be had.
  static const SummedAreaTable* TableFor(const ImageBuffer& source, int64_t pixels) noexcept;
  // The table for `source` on this thread once it is built, without
  // counting toward earning it: for a run sampler that looks it up once for
  // its run. Null as TableFor would be, and while it is not yet built.
  static const SummedAreaTable* Built(const ImageBuffer& source) noexcept;

 private:
  const ImageBuffer* source_;
  SummedAreaScope* outer_;
  SummedAreaScope* owner_;  // this, or the enclosing scope of the same source
  SummedAreaTable* table_ = nullptr;
  int64_t pixelsRead_ = 0;
  bool tried_ = false;
  bool foreseen_ = false;  // the forecasts decide, not the pixels read
  double toCome_ = 0.0;    // what the forecast boxes not yet read would save
};

// Benchmark and test hook: while one lives (on any thread), no scope builds
// a table, so that a render can be timed and compared without it (the
// bytes are the same).
class RefuseSummedAreaTables {
 public:
  explicit RefuseSummedAreaTables(bool refuse = true) noexcept : saved_(refused.load()) {
    if (refuse) refused = true;
  }
  ~RefuseSummedAreaTables() { refused = saved_; }
  RefuseSummedAreaTables(const RefuseSummedAreaTables&) = delete;
  RefuseSummedAreaTables& operator=(const RefuseSummedAreaTables&) = delete;

  static inline std::atomic<bool> refused{false};

 private:
  bool saved_;
};

}  // namespace korvo
