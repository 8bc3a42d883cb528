// A generated patch with the signal-coefficient biquad: its output is the
// frame-by-frame recursion with each frame's own coefficients, bit for bit
// (a model made of the vector unit's single-lane rules), across steps,
// runs and blocks.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/Dunlin.h"

namespace {

// The filter over whole signals: y[n] = ((b0 x[n] + b1 x[n-1]) + b2 x[n-2])
// - a1 y[n-1] - a2 y[n-2], each operation with the board's flushing.
std::vector<float> model(const std::vector<std::vector<float>> &in) {
  const std::vector<float> &x = in[0];
  std::vector<float> y(x.size());
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;
  for (size_t n = 0; n < x.size(); n++) {
    const float t = dn_addLane(dn_addLane(dn_mulLane(in[1][n], x[n]), dn_mulLane(in[2][n], x1)),
                               dn_mulLane(in[3][n], x2));
    y[n] = dn_subLane(dn_subLane(t, dn_mulLane(in[4][n], y1)), dn_mulLane(in[5][n], y2));
    x2 = x1;
    x1 = x[n];
    y2 = y1;
    y1 = y[n];
  }
  return y;
}

// Runs the patch over the channels in blocks of `block` frames.
std::vector<float> render(const std::vector<std::vector<float>> &in, int block) {
  DnBase *c = dn_patch.create(48000.0);
  const int frames = static_cast<int>(in[0].size());
  std::vector<float> out(frames), inBlock(6 * block);
  for (int f = 0; f < frames; f += block) {
    for (int ch = 0; ch < 6; ch++) {
      for (int i = 0; i < block; i++) inBlock[ch * block + i] = in[ch][f + i];
    }
    EXPECT_EQ(dn_patch.process(c, inBlock.data(), out.data() + f, block), block);
  }
  dn_patch.release(c);
  return out;
}

TEST(SweepPatch, AnImpulseThroughOnePoleHalvesEachFrame) {
  const int frames = 16;
  std::vector<std::vector<float>> in(6, std::vector<float>(frames, 0.0f));
  in[0][0] = 1.0f;
  for (int n = 0; n < frames; n++) in[1][n] = 1.0f, in[4][n] = -0.5f;
  const std::vector<float> y = render(in, 16);
  for (int n = 0; n < frames; n++) EXPECT_EQ(y[n], std::ldexp(1.0f, -n)) << n;
}

TEST(SweepPatch, EachFrameTakesItsOwnCoefficients) {
  // A resonant low-pass whose cut-off sweeps at every sample, on noise, and
  // a stretch of subnormal input and coefficients.
  const int frames = 4096;
  std::vector<std::vector<float>> in(6, std::vector<float>(frames));
  uint32_t s = 1;
  for (int n = 0; n < frames; n++) {
    s = s * 1664525u + 1013904223u;
    in[0][n] = static_cast<float>(static_cast<int32_t>(s)) * 0x1p-31f;
    const double w = 0.01 + 0.5 * (0.5 + 0.5 * std::sin(n * 0.01)), q = 4.0;
    const double alpha = std::sin(w) / (2 * q), a0 = 1 + alpha, cw = std::cos(w);
    in[1][n] = static_cast<float>((1 - cw) / 2 / a0);
    in[2][n] = static_cast<float>((1 - cw) / a0);
    in[3][n] = in[1][n];
    in[4][n] = static_cast<float>(-2 * cw / a0);
    in[5][n] = static_cast<float>((1 - alpha) / a0);
  }
  for (int n = 1000; n < 1010; n++) in[0][n] = 1e-39f, in[2][n] = -2e-39f;
  const std::vector<float> want = model(in);
  for (int block : {16, 64, 4}) {
    SCOPED_TRACE(block);
    const std::vector<float> got = render(in, block);
    int wrong = 0;
    for (int n = 0; n < frames && wrong < 5; n++) {
      // The output is the filter's added into silence.
      if (dn_floatBits(got[n]) != dn_floatBits(dn_addLane(want[n], 0.0f))) {
        ADD_FAILURE() << "frame " << n << ": " << got[n] << " against " << want[n];
        wrong++;
      }
    }
  }
}

}  // namespace
