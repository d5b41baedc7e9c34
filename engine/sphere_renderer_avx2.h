// The sphere's AVX2 kernels, defined in sphere_renderer_avx2.cpp: the
// intersection table's rows (SphereMeshRasterizer::FillTable), the vertex
// pass's turn, mapping and light (StoreVertexRun), both in
// sphere_renderer_grid.cpp; the bilinear blend of the taps (SampleVertex,
// SampleVertexRun) and the opacity over opaque pixels (OverWithOpacityRun),
// in sphere_renderer_draw.cpp. Those call them when simd::gAvx2 holds. Each
// gives the plain road's bytes, which the fast-against-plain tests hold it
// to.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <cstdint>

#include "engine/pixel.h"
#include "engine/sphere_renderer_kernels.h"

namespace korvo {

struct InverseTrigTable;
struct SphereTextureMap;

namespace sphere_kernels {

// The diffuse and specular terms of n points (n at most 64).
__attribute__((target("avx2"))) void LightRunAvx2(const RunLight& l, const float* x, const float* y,
                                                  const float* z, int32_t n, int32_t* diffuse,
                                                  int32_t* specular) noexcept;

// The bilinear blend of one position's two taps on each of two rows.
__attribute__((target("avx2"))) Pixel BlendTapsOneAvx2(const Pixel* upper, const Pixel* lower,
                                                       double rowFraction,
                                                       double columnFraction) noexcept;

// The blend of m prepared positions into out[index[j]].
__attribute__((target("avx2"))) void BlendTapsRunAvx2(
    const Pixel* const* upper, const Pixel* const* lower, const double* rowFraction,
    const double* columnFraction, const int32_t* index, int32_t m, Pixel* out) noexcept;

// The hits of table row i for j = from..to, into xs, ys and zs, whose last
// group of four is written whole.
__attribute__((target("avx2"))) void TableRowAvx2(double di, double D, double D2, double R2,
                                                  bool inside, int64_t from, int64_t to, float* xs,
                                                  float* ys, float* zs) noexcept;

// OverWithOpacity of four samples onto four opaque pixels, for an opacity
// under 255.
__attribute__((target("avx2"))) void OverOpaqueFourAvx2(Pixel* target, const Pixel* samples,
                                                        int32_t opacity) noexcept;

// The turned points of n view-space points (n at most
// VertexRunOut::kCapacity), their angles and, for Wraparound and Front
// Only, their texture positions and validity.
__attribute__((target("avx2"))) void TurnRunAvx2(const float* m, double divisor,
                                                 const InverseTrigTable& atanTable,
                                                 const InverseTrigTable& acosTable,
                                                 const SphereTextureMap& t, const float* x,
                                                 const float* y, const float* z, int32_t n,
                                                 VertexRunOut& out) noexcept;

}  // namespace sphere_kernels
}  // namespace korvo
#endif
