// The cape's analog matrix as a patch sees it during one call of its block
// function: every input channel as an audio-rate signal of values 0 to 1
// (each matrix sample held for the audio frames it covers), the newest input
// value of each channel, and output channels the patch writes at audio rate.
// The host owns every buffer, fills the inputs before the call and takes
// the outputs after it; the patch only reads and writes them, so nothing is
// allocated on the way. A context without a matrix (no host attached one,
// or a channel beyond those attached) reads 0 and writes nowhere.
#pragma once

#include <cstdint>

typedef struct DnMatrix {
  const float *in;      // inChannels x frames, channel after channel; host-owned, or null
  float *out;           // outChannels x frames, the same layout; host-owned, or null
  const float *latest;  // inChannels values: each input's newest sample of the block, or null
  int32_t inChannels;   // input channels in `in` and `latest`
  int32_t outChannels;  // output channels in `out`
  int32_t frames;       // frames of the call: the channel stride of `in` and `out`
} DnMatrix;

// Full scale of a matrix sample (16-bit unsigned converters).
constexpr float kDnMatrixFullScale = 65535.0f;

// A matrix sample as the patch sees it: 0 to 1. Real-time safe; any thread.
inline float dMatrix_fromSample(uint16_t sample) {
  return static_cast<float>(sample) / kDnMatrixFullScale;
}
// A patch value as a matrix sample: clamped to 0 to 1 (NaN counts as 0),
// scaled to full scale and rounded to nearest. Real-time safe; any thread.
inline uint16_t dMatrix_toSample(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 1.0f) return 65535;
  return static_cast<uint16_t>(value * kDnMatrixFullScale + 0.5f);
}

// Input channel ch of the call (frames floats), or null when there is none.
// Real-time safe; context thread.
inline const float *dMatrix_input(const DnMatrix *m, int ch) {
  if (m == nullptr || m->in == nullptr || ch >= m->inChannels) return nullptr;
  return m->in + static_cast<long>(ch) * m->frames;
}
// Output channel ch of the call (frames floats), or null when there is none.
// Real-time safe; context thread.
inline float *dMatrix_output(const DnMatrix *m, int ch) {
  if (m == nullptr || m->out == nullptr || ch >= m->outChannels) return nullptr;
  return m->out + static_cast<long>(ch) * m->frames;
}
// True when the matrix has at least `inChannels` inputs and `outChannels`
// outputs for a call of `frames` frames, as a patch that uses them needs.
// Real-time safe; context thread.
inline bool dMatrix_covers(const DnMatrix *m, int inChannels, int outChannels, int frames) {
  if (m == nullptr) return inChannels == 0 && outChannels == 0;
  return (inChannels == 0 || (m->in != nullptr && m->inChannels >= inChannels)) &&
         (outChannels == 0 || (m->out != nullptr && m->outChannels >= outChannels)) &&
         frames <= m->frames;
}
// The newest value of input channel ch in this block, 0 when there is none.
// Real-time safe; context thread.
inline float dMatrix_latest(const DnMatrix *m, int ch) {
  if (m == nullptr || m->latest == nullptr || ch >= m->inChannels) return 0.0f;
  return m->latest[ch];
}
