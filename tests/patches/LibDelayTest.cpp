// The library's delay lines (patches/lib/delay.dnp) in a generated patch
// (libdelay.dnp): the feedback echo with its time and feedback changed by
// messages, the delay whose time is a signal, and the four taps with their
// mix; sample for sample against a model of the lines frame by frame, in
// blocks of 4, 16, 64 and 1024 frames.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/Dunlin.h"
#include "source/dunlin/SignalDelay.h"
#include "tests/dunlin/signal/DelayModel.h"
#include "tests/patches/ModelOutputs.h"

namespace {

const double kRate = 48000.0;
const int kFrames = 8192;
const float kPerMs = static_cast<float>(kRate / 1000.0);

// Messages to the echo, each at the start of a 1024-frame stretch (a block
// start at every block length here): frame, receiver, value.
struct Change {
  int frame;
  const char *receiver;
  float value;
};
const Change kChanges[] = {
    {1024, "time", 1.0f},  // 48 samples
    {2048, "feedback", -0.8f},
    {3072, "time", 0.05f},   // 2.4 samples: held at the loop's shortest, 5
    {4096, "time", 100.0f},  // 4800 samples: the whole line
    {5120, "time", 150.0f},  // beyond the line: held at 4800
    {6144, "feedback", 0.25f},
    {7168, "time", 0.3125f},  // 15 samples
};

// The patch's six outputs as the model has them, for input x and the
// vdelay's time in ms.
std::vector<std::vector<float>> model(const std::vector<float> &x, const std::vector<float> &ms) {
  std::vector<std::vector<float>> out(6, std::vector<float>(x.size()));
  std::vector<float> y(x.size());
  float time = 2.5f, gain = 0.5f;  // the echo's arguments
  const float taps[4] = {0.1f, 1.23f, 7.5f, 25.0f};
  for (size_t i = 0; i < x.size(); i++) {
    const long n = static_cast<long>(i);
    for (const Change &c : kChanges) {
      if (c.frame == n) (c.receiver[0] == 't' ? time : gain) = c.value;
    }
    const float back =
        delayModel_tap(y, n, SIGNAL_DELAY_CUBIC, 5.0f, 4800.0f, dn_mulLane(time, kPerMs));
    const float echoes = dn_mulLane(back, gain);
    y[i] = dn_addLane(x[i], echoes);
    out[0][i] = y[i];
    out[1][i] = echoes;
    out[2][i] = delayModel_tap(x, n, SIGNAL_DELAY_CUBIC, 1.0f, 480.0f, dn_mulLane(ms[i], kPerMs));
    float t[4];
    for (int k = 0; k < 4; k++) {
      t[k] = delayModel_tap(x, n, SIGNAL_DELAY_CUBIC, 1.0f, 960.0f, dn_mulLane(taps[k], kPerMs));
    }
    out[3][i] = t[0];
    out[4][i] = t[3];
    out[5][i] = dn_addLane(dn_addLane(dn_addLane(t[0], t[1]), t[2]), t[3]);
  }
  return out;
}

std::vector<std::vector<float>> render(const std::vector<float> &x, const std::vector<float> &ms,
                                       int block) {
  DnBase *c = dn_patch.create(kRate);
  std::vector<std::vector<float>> out(6, std::vector<float>(kFrames));
  std::vector<float> inBlock(2 * block), outBlock(6 * block);
  DnMessage *m = DN_MSG_ON_STACK(1);
  for (int f = 0; f < kFrames; f += block) {
    for (const Change &change : kChanges) {
      if (change.frame != f) continue;
      msg_initWithFloat(m, 0, change.value);
      dn_scheduleMessageForReceiver(c, change.receiver, m, 0.0);
    }
    for (int i = 0; i < block; i++) inBlock[i] = x[f + i], inBlock[block + i] = ms[f + i];
    EXPECT_EQ(dn_patch.process(c, inBlock.data(), outBlock.data(), block), block);
    for (int ch = 0; ch < 6; ch++) {
      for (int i = 0; i < block; i++) out[ch][f + i] = outBlock[ch * block + i];
    }
  }
  dn_patch.release(c);
  return out;
}

TEST(LibDelay, EchoVdelayAndTapsMatchTheirLinesFrameByFrame) {
  // Noise bursts, so that the echoes stand out; a time for the vdelay that
  // sweeps from below a sample to beyond its line (0 to 11 ms: 528 samples
  // against 480).
  std::vector<float> x(kFrames, 0.0f), ms(kFrames);
  uint32_t s = 5;
  for (int n = 0; n < kFrames; n++) {
    s = s * 1664525u + 1013904223u;
    if (n % 1500 < 200) x[n] = static_cast<float>(static_cast<int32_t>(s)) * 0x1p-31f;
    ms[n] = static_cast<float>(5.5 - 5.5 * std::cos(n * 0.0021));
  }
  const std::vector<std::vector<float>> want = model(x, ms);
  for (int block : {4, 16, 64, 1024}) {
    SCOPED_TRACE(block);
    expectOutputsAreTheModel(render(x, ms, block), want, 6, kFrames);
  }
}

TEST(LibDelay, AnImpulseEchoesAtTheTimeWithTheFeedbackEachTime) {
  // The plain definition: at 2.5 ms (120 samples) and feedback 0.5 an
  // impulse comes back as 0.5, 0.25, 0.125, ... every 120 frames.
  std::vector<float> x(kFrames, 0.0f), ms(kFrames, 1.0f);
  x[0] = 1.0f;
  DnBase *c = dn_patch.create(kRate);
  std::vector<float> in(2 * 512), out(6 * 512);
  for (int i = 0; i < 512; i++) in[i] = x[i], in[512 + i] = ms[i];
  ASSERT_EQ(dn_patch.process(c, in.data(), out.data(), 512), 512);
  dn_patch.release(c);
  for (int n = 0; n < 512; n++) {
    const float want = n % 120 == 0 ? std::ldexp(1.0f, -n / 120) : 0.0f;
    EXPECT_EQ(out[n], want) << n;
    EXPECT_EQ(out[2 * 512 + n], n == 48 ? 1.0f : 0.0f) << n;  // vdelay at 1 ms
  }
}

}  // namespace
