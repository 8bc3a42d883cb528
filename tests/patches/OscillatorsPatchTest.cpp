// A generated patch with the library's oscillators (patches/lib/osc.dnp):
// the sine against the sine of its own phase, beside the wex patch's
// polynomial cos of the same phase; the sine by message through a change of
// frequency and a phase message against a model of the phasor; the
// band-limited sawtooth and square, with their frequency as a signal and by
// message, against the double precision model of the same phases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/Dunlin.h"
#include "tests/dunlin/signal/BlepModel.h"

namespace {

const double kRate = 48000.0;
const int kFrames = 1 << 15;

// The documented bounds (docs/library.md, docs/patch-format.md).
const double kSineBound = 1e-6;
const double kCosBound = 6.2e-4;
const double kBlepBound = 5e-7;

// The input: an exponential sweep from 20 Hz to 20 kHz, every seventh
// frame negative, so the phase runs both ways.
std::vector<float> sweep() {
  std::vector<float> v(kFrames);
  for (int i = 0; i < kFrames; i++) {
    v[i] = static_cast<float>(20.0 * std::pow(1000.0, static_cast<double>(i) / kFrames));
    if (i % 7 == 0) v[i] = -v[i];
  }
  return v;
}

// The eight channels, in 16-frame blocks; the sine's frequency goes to
// 1000 Hz at frame 4800 and its phase to half a cycle at frame 9600.
std::vector<std::vector<float>> play(const std::vector<float> &in) {
  DnBase *c = dn_patch.create(kRate);
  DnMessage *m = DN_MSG_ON_STACK(1);
  msg_initWithFloat(m, 0, 1000.0f);
  dn_scheduleMessageForReceiver(c, "sinefreq", m, 100.0);
  msg_initWithFloat(m, 0, 0.5f);
  dn_scheduleMessageForReceiver(c, "sinephase", m, 200.0);
  std::vector<std::vector<float>> ch(8);
  std::vector<float> in16(16), out(8 * 16);
  for (int f = 0; f < kFrames; f += 16) {
    std::copy(in.begin() + f, in.begin() + f + 16, in16.begin());
    EXPECT_EQ(dn_patch.process(c, in16.data(), out.data(), 16), 16);
    for (int k = 0; k < 8; k++)
      ch[k].insert(ch[k].end(), out.begin() + 16 * k, out.begin() + 16 * (k + 1));
  }
  dn_patch.release(c);
  return ch;
}

// The phasor's phase as a float (the top 23 bits, as the phasor gives it).
float phaseFloat(uint32_t u) {
  return dn_mulLane(static_cast<float>(u >> 9), dn_bitsFloat(0x34000001u));
}

TEST(OscillatorsPatch, SineIsWithinItsBoundOfTheSineOfItsPhase) {
  ASSERT_EQ(dn_patch.numOutputChannels, 8);
  const std::vector<float> in = sweep();
  const std::vector<std::vector<float>> ch = play(in);
  double sine = 0.0, cosine = 0.0;
  for (int i = 0; i < kFrames; i++) {
    const double p = ch[7][i];
    sine = std::max(sine, std::fabs(ch[0][i] - std::sin(2.0 * M_PI * p)));
    cosine = std::max(cosine, std::fabs(ch[6][i] - std::cos(2.0 * M_PI * p)));
  }
  // The sine by message: the phasor's increments of 440 Hz, then 1000 Hz,
  // and the phase set to half a cycle, each from the step of its message.
  const float step = static_cast<float>(4294967295.0 / kRate);
  uint32_t u = 0;
  double byMessage = 0.0, fullPhase = 0.0;
  for (int i = 0; i < kFrames; i++) {
    if (i == 9600) u = static_cast<uint32_t>(0.5 * 4294967295.0);
    u += static_cast<uint32_t>(dn_toIntLane(dn_mulLane(i < 4800 ? 440.0f : 1000.0f, step)));
    byMessage = std::max(byMessage, std::fabs(ch[1][i] - std::sin(2.0 * M_PI * phaseFloat(u))));
    fullPhase = std::max(fullPhase, std::fabs(ch[1][i] - std::sin(2.0 * M_PI * u / 4294967296.0)));
  }
  std::printf("sine %.3g, sine by message %.3g, cos %.3g from the same phase\n", sine, byMessage,
              cosine);
  std::printf("sine by message %.3g from the sine of the accumulator's 32-bit phase\n", fullPhase);
  EXPECT_LE(sine, kSineBound);
  EXPECT_LE(byMessage, kSineBound);
  EXPECT_LE(cosine, kCosBound);
}

TEST(OscillatorsPatch, SawAndSquareFollowTheirModel) {
  const std::vector<float> in = sweep();
  const std::vector<std::vector<float>> ch = play(in);
  const std::vector<float> fixed(kFrames, 5000.0f);
  const struct {
    const char *what;
    int channel;
    Wave wave;
    const std::vector<float> &freq;
  } cases[] = {
      {"ssaw", 2, kSaw, in},
      {"saw 5000", 3, kSaw, fixed},
      {"ssquare", 4, kSquare, in},
      {"square 5000", 5, kSquare, fixed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> want = blepModel(c.wave, c.freq, true, kRate);
    double e = 0.0;
    for (int i = 0; i < kFrames; i++) e = std::max(e, std::fabs(ch[c.channel][i] - want[i]));
    std::printf("%-12s %.3g from the model\n", c.what, e);
    EXPECT_LE(e, kBlepBound);
  }
}

}  // namespace
