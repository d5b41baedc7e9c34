// The plane-wave distortion: a periodic waveform travelling in one direction
// across the frame pushes every pixel's source position along the direction
// of travel (the wave height) and across it (the angular wave height). The
// Wave plug-in and the DVE's wave filter both render through RenderWave.
#pragma once

#include <cstdint>

#include "engine/image_buffer.h"
#include "engine/point_sampler.h"
#include "filters/wave_rows.h"

namespace korvo {

// Renders the wave of `source` into `destination`.
//   waveHeight         along the direction of travel, fractions of half the source width
//   angularWaveHeight  across it, same unit
//   waveWidth          wavelength, fractions of the source width
//   waveAngle          direction of travel, degrees (0 travels along the columns)
//   phase              degrees added to the waveform's argument
//   waveform           a WaveformKind
//   pinMode            the "Pin Mode" popup read 0-based
//   chaos              1..14 walks the spectra
//   antialias          0 "High", 1 "Med", 2 "Low"
//   chaosBlend         0..1, the weight of the chaos morph
//   field              1 when one field of interlaced video is rendered
//   quality            2 is best quality, anything else draft
//   intensity          0 "Low", 1 "Normal", 2 "Super" (3 is honoured too)
// Images of different sizes are rendered over their common top-left area;
// the rest of the destination becomes transparent. Out of memory: reported,
// the destination untouched. Abort: rendering stops at the poll.
void RenderWave(const ImageBuffer& source, ImageBuffer& destination, float waveHeight,
                float angularWaveHeight, float waveWidth, float waveAngle, float phase,
                uint32_t waveform, int32_t pinMode, float chaos, int32_t antialias,
                float chaosBlend, uint8_t field, int32_t quality, int32_t intensity) noexcept;

}  // namespace korvo
