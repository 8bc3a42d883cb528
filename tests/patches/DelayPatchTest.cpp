// A generated patch with delay lines (deltaps.dnp): taps of each mode with
// constant delays and with delays from input channels, in samples and in
// ms, and an echo whose tap feeds its own line; sample for sample against
// a model of the lines frame by frame, in blocks of 4, 16, 64 and 1024
// frames.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/Dunlin.h"
#include "source/dunlin/SignalDelay.h"
#include "tests/dunlin/signal/DelayModel.h"
#include "tests/patches/ModelOutputs.h"

namespace {

const double kRate = 48000.0;
const int kFrames = 4096;

// The eight outputs of the patch over whole signals, as the model has them:
// input x, delays in samples and in ms.
std::vector<std::vector<float>> model(const std::vector<float> &x, const std::vector<float> &d,
                                      const std::vector<float> &ms) {
  std::vector<std::vector<float>> out(8, std::vector<float>(x.size()));
  std::vector<float> y(x.size());
  const float perMs = static_cast<float>(kRate / 1000.0);
  for (size_t i = 0; i < x.size(); i++) {
    const long n = static_cast<long>(i);
    out[0][i] = delayModel_tap(x, n, SIGNAL_DELAY_INT, 0.0f, 100.0f, 0.0f);
    out[1][i] = delayModel_tap(x, n, SIGNAL_DELAY_INT, 0.0f, 100.0f, d[i]);
    out[2][i] = delayModel_tap(x, n, SIGNAL_DELAY_LINEAR, 0.0f, 100.0f, 2.5f);
    out[3][i] = delayModel_tap(x, n, SIGNAL_DELAY_LINEAR, 0.0f, 100.0f, dn_mulLane(ms[i], perMs));
    out[4][i] = delayModel_tap(x, n, SIGNAL_DELAY_CUBIC, 1.0f, 100.0f, 7.25f);
    out[5][i] = delayModel_tap(x, n, SIGNAL_DELAY_CUBIC, 1.0f, 100.0f, d[i]);
    // The echo reads the line of y, which it feeds: earlier frames only.
    out[7][i] = delayModel_tap(y, n, SIGNAL_DELAY_CUBIC, 5.0f, 50.0f, 6.5f);
    y[i] = dn_addLane(x[i], dn_mulLane(out[7][i], 0.5f));
    out[6][i] = y[i];
  }
  return out;
}

// The patch's outputs for the three input channels, in blocks of `block`.
std::vector<std::vector<float>> render(const std::vector<std::vector<float>> &in, int block) {
  DnBase *c = dn_patch.create(kRate);
  std::vector<std::vector<float>> out(8, std::vector<float>(kFrames));
  std::vector<float> inBlock(3 * block), outBlock(8 * block);
  for (int f = 0; f < kFrames; f += block) {
    for (int ch = 0; ch < 3; ch++) {
      for (int i = 0; i < block; i++) inBlock[ch * block + i] = in[ch][f + i];
    }
    EXPECT_EQ(dn_patch.process(c, inBlock.data(), outBlock.data(), block), block);
    for (int ch = 0; ch < 8; ch++) {
      for (int i = 0; i < block; i++) out[ch][f + i] = outBlock[ch * block + i];
    }
  }
  dn_patch.release(c);
  return out;
}

struct Input {
  const char *what;
  std::vector<float> x;
};

TEST(DelayPatch, EveryTapMatchesTheLinesFrameByFrameAtEveryBlockLength) {
  // Delays that sweep past both ends of the lines: -5 to 115 samples, and
  // 0 to 2.5 ms (120 samples at 48000 Hz).
  std::vector<float> d(kFrames), ms(kFrames);
  for (int n = 0; n < kFrames; n++) {
    d[n] = static_cast<float>(55.0 + 60.0 * std::sin(n * 0.0071));
    ms[n] = static_cast<float>(1.25 - 1.25 * std::cos(n * 0.0043));
  }
  Input impulse = {"impulse", std::vector<float>(kFrames, 0.0f)};
  impulse.x[0] = 1.0f;
  Input ramp = {"ramp", std::vector<float>(kFrames)};
  for (int n = 0; n < kFrames; n++) ramp.x[n] = 0.001f * static_cast<float>(n + 1);
  for (const Input &input : {impulse, ramp}) {
    SCOPED_TRACE(input.what);
    const std::vector<std::vector<float>> want = model(input.x, d, ms);
    for (int block : {4, 16, 64, 1024}) {
      SCOPED_TRACE(block);
      expectOutputsAreTheModel(render({input.x, d, ms}, block), want, 8, kFrames);
    }
  }
}

TEST(DelayPatch, TheImpulseComesBackAtEachDelayWithNoRounding) {
  // The plain definitions, beside the model: the tap declared before its
  // writer gives frame n itself, the whole delay of 2.5 samples' halfway
  // point is the impulse's halves at frames 2 and 3, and the echo's first
  // return at 6.5 samples has the Lagrange weights of the half-way point,
  // -1/16, 9/16, 9/16 and -1/16, at frames 5 to 8.
  std::vector<std::vector<float>> in(3, std::vector<float>(kFrames, 0.0f));
  in[0][0] = 1.0f;
  for (int n = 0; n < kFrames; n++) in[1][n] = 37.0f;
  const std::vector<std::vector<float>> got = render(in, 64);
  for (int n = 0; n < 200; n++) {
    EXPECT_EQ(got[0][n], n == 0 ? 1.0f : 0.0f) << n;
    EXPECT_EQ(got[1][n], n == 37 ? 1.0f : 0.0f) << n;
    EXPECT_EQ(got[2][n], n == 2 || n == 3 ? 0.5f : 0.0f) << n;
  }
  const float weights[] = {0.0f, -0.0625f, 0.5625f, 0.5625f, -0.0625f, 0.0f};
  for (int k = 0; k < 6; k++) EXPECT_NEAR(got[7][4 + k], weights[k], 1e-7) << 4 + k;
}

}  // namespace
