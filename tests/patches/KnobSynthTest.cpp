// The knob synth example (patches/knobsynth.dnp), played as on the cape:
// matrix input 0 sets the pitch (110 to 880 Hz), input 1 the brightness, and
// the receiver "gate" opens and closes the envelope; matrix output 0 follows
// the envelope and output 1 the pitch input.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "source/dunlin/DnMatrix.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"
#include "tests/patches/PatchRender.h"

namespace {

constexpr int kBlock = 16;
constexpr double kRate = 44100.0;

// The patch on a matrix of two channels each way whose inputs hold the
// given knob positions.
class Synth {
 public:
  Synth(float pitchKnob, float cutoffKnob) : c(dn_patch.create(kRate)) {
    for (int i = 0; i < kBlock; i++) in[i] = pitchKnob;
    latest[0] = pitchKnob;
    latest[1] = cutoffKnob;
    dn_setMatrix(c, &matrix);
  }
  ~Synth() { dn_patch.release(c); }
  void gate(float value) {
    DnMessage *m = DN_MSG_ON_STACK(1);
    msg_initWithFloat(m, 0, value);
    dn_scheduleMessageForReceiver(c, "gate", m, 0.0);
  }
  // `seconds` of channel 0; both channels must agree. The matrix outputs of
  // the last block are left in `out`.
  std::vector<float> play(double seconds) {
    return playPatch(c, static_cast<int>(std::ceil(seconds * kRate)));
  }
  float in[2 * kBlock] = {};
  float out[2 * kBlock] = {};
  float latest[2] = {};
  DnMatrix matrix{in, out, latest, 2, 2, kBlock};

 private:
  DnBase *c;
};

double rms(const std::vector<float> &x, size_t from, size_t to) {
  double s = 0.0;
  for (size_t i = from; i < to; i++) s += static_cast<double>(x[i]) * x[i];
  return std::sqrt(s / static_cast<double>(to - from));
}

// Rising zero crossings per second over [from, to).
double frequency(const std::vector<float> &x, size_t from, size_t to) {
  int rises = 0;
  for (size_t i = from + 1; i < to; i++) rises += x[i - 1] < 0.0f && x[i] >= 0.0f;
  return rises * kRate / static_cast<double>(to - from);
}

TEST(KnobSynth, SilentUntilTheGateOpensThenAtThePitchOfKnobZero) {
  ASSERT_STREQ(dn_patch.name, "knobsynth");
  EXPECT_EQ(dn_patch.numMatrixInputs, 2);
  EXPECT_EQ(dn_patch.numMatrixOutputs, 2);
  struct Case {
    float knob;
    double hz;
  } cases[] = {{0.0f, 110.0}, {0.25f, 302.5}, {0.5f, 495.0}, {1.0f, 880.0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.knob);
    Synth s(k.knob, 0.8f);
    const std::vector<float> before = s.play(0.1);
    for (size_t i = 0; i < before.size(); i++) ASSERT_EQ(before[i], 0.0f) << i;
    for (int i = 0; i < kBlock; i++) EXPECT_EQ(s.out[i], 0.0f) << "envelope output, closed";
    s.gate(1.0f);
    const std::vector<float> note = s.play(1.0);
    EXPECT_NEAR(frequency(note, 4410, note.size()), k.hz, k.hz * 0.01);
    EXPECT_GT(rms(note, 4410, note.size()), 0.05);
    for (int i = 0; i < kBlock; i++) {
      EXPECT_GT(s.out[i], 0.99f) << "envelope output, open";
      EXPECT_EQ(s.out[kBlock + i], k.knob) << "the pitch input, passed on";
    }
  }
}

// The envelope rises over about 10 ms when the gate opens and falls as fast
// when it closes.
TEST(KnobSynth, TheGateOpensAndClosesTheEnvelope) {
  Synth s(0.5f, 0.8f);
  s.gate(1.0f);
  const std::vector<float> attack = s.play(0.5);
  const double full = rms(attack, 11025, attack.size());
  EXPECT_LT(rms(attack, 0, 64), full * 0.1) << "it starts from silence";
  EXPECT_GT(rms(attack, 2205, 4410), full * 0.9) << "open after 50 ms";
  s.gate(0.0f);
  const std::vector<float> release = s.play(0.5);
  EXPECT_GT(rms(release, 0, 64), full * 0.5) << "it falls from where it was";
  EXPECT_LT(rms(release, 4410, release.size()), full * 1e-3) << "closed after 100 ms";
  for (int i = 0; i < kBlock; i++) EXPECT_LT(s.out[i], 1e-3f) << "envelope output, closed";
}

// Knob 1 opens the low-pass: the same note has far more energy in its
// upper partials with the knob up than down (the first difference weighs
// each partial by its frequency).
TEST(KnobSynth, KnobOneSetsTheBrightness) {
  auto brightness = [](float cutoff) {
    Synth s(0.25f, cutoff);
    s.gate(1.0f);
    const std::vector<float> note = s.play(0.5);
    std::vector<float> diff(note.size(), 0.0f);
    for (size_t i = 1; i < note.size(); i++) diff[i] = note[i] - note[i - 1];
    return rms(diff, 4410, note.size()) / rms(note, 4410, note.size());
  };
  const double dark = brightness(0.0f), mid = brightness(0.5f), bright = brightness(1.0f);
  EXPECT_GT(mid, dark * 1.5);
  EXPECT_GT(bright, mid * 1.5);
}

// A turn of knob 1 while the note plays reaches the filter at the next
// block: the note brightens without a new gate.
TEST(KnobSynth, TurningKnobOneWhilePlayingChangesTheNote) {
  Synth s(0.25f, 0.0f);
  s.gate(1.0f);
  const std::vector<float> dark = s.play(0.5);
  s.latest[1] = 1.0f;
  const std::vector<float> bright = s.play(0.5);
  auto edge = [](const std::vector<float> &x) {
    double d = 0.0;
    for (size_t i = 4411; i < x.size(); i++) d += std::fabs(x[i] - x[i - 1]);
    return d;
  };
  EXPECT_GT(edge(bright), edge(dark) * 2.0);
}

}  // namespace
