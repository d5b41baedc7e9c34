// The wave's AVX2 row kernels, defined in wave_rows_avx2.cpp: the entries
// of wave_rows.cpp (MapWaveRowFast, SampleWaveCells, SampleWaveNearest)
// call them when simd::gAvx2 holds; each gives the point-by-point bytes.
#pragma once

#if defined(__x86_64__)
#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/point_sampler.h"
#include "filters/wave_rows.h"

namespace korvo::wave_rows_kernels {

// The points of columns first..last of row r (and the row's corners and
// waveform values where asked for), as MapWaveRowFast promises.
__attribute__((target("avx2"))) void MapRowAvx2(const WaveMapping& m, int32_t r, int32_t first,
                                                int32_t last, float rowTerm, SamplePoint* out,
                                                const WaveCornerRow& corners,
                                                WaveRowValues* values) noexcept;

// The area samples of a row's cells from its upper and lower corners.
__attribute__((target("avx2"))) void SampleCellsAvx2(Pixel* out, const ImageBuffer& source,
                                                     const WaveCornerRow& up,
                                                     const WaveCornerRow& lo,
                                                     int32_t width) noexcept;

// The nearest pixels of a row's corners, for a source of at most 32767 a
// side.
__attribute__((target("avx2"))) void NearestAvx2(Pixel* out, const PointSampler& sampler,
                                                 const WaveCornerRow& corners,
                                                 int32_t width) noexcept;

}  // namespace korvo::wave_rows_kernels
#endif
