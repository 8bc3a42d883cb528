// The FM synth with feedback (patches/fmfeedback.dnp): its first seconds
// hash the same in every build; it is the two-operator recursion
// m[n] = sin(2 pi 440 t + 0.7 m[n-1]), y[n] = 0.5 sin(2 pi 220 t + 2 m[n])
// within float rounding, and so has the spectrum of that recursion: odd
// harmonics of 220 Hz, which the same recursion without its feedback
// would give quite other amplitudes.

#include <cmath>
#include <vector>

#include "tests/patches/PatchRender.h"
#include "tests/patches/SoundMeasures.h"

namespace {

const struct {
  int rate;       // Hz
  uint64_t hash;  // FNV-1a 64 of channel 0, 3 s
} kGolden[] = {
    {44100, 0xc62ce9b1b31ff6e5ull},
    {48000, 0x0a50119c75f69912ull},
};

// The instrument in double precision, with the modulator's feedback
// `feedback` (the patch's is 0.7). The phasors give frame n the phase of
// n + 1 frames.
std::vector<float> model(int rate, int frames, double feedback) {
  const double pi = 3.14159265358979323846;
  std::vector<float> y(frames);
  double m = 0.0;
  for (int n = 0; n < frames; n++) {
    const double t = static_cast<double>(n + 1) / rate;
    m = std::sin(2.0 * pi * std::fmod(440.0 * t, 1.0) + feedback * m);
    y[n] = static_cast<float>(0.5 * std::sin(2.0 * pi * std::fmod(220.0 * t, 1.0) + 2.0 * m));
  }
  return y;
}

TEST(FmFeedback, FirstSecondsHashTheSameInEveryBuild) {
  ASSERT_STREQ(dn_patch.name, "fmfeedback");
  for (const auto &g : kGolden) {
    SCOPED_TRACE(testing::Message() << g.rate << " Hz");
    expectGoldenHash(renderPatch(g.rate, 3 * g.rate), g.rate, g.hash);
  }
}

TEST(FmFeedback, IsTheRecursionWithItsFeedback) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    const std::vector<float> x = renderPatch(rate, rate);
    const std::vector<float> want = model(rate, rate, 0.7);
    double worst = 0.0;
    for (int n = 0; n < rate; n++) worst = std::fmax(worst, std::fabs(x[n] - want[n]));
    EXPECT_LT(worst, 2e-3);

    // Over the last half second: the fundamental is 220 Hz, to a cent; the
    // odd harmonics have the recursion's amplitudes, the even ones none.
    const size_t from = rate / 2, length = rate / 2;
    EXPECT_NEAR(centsBetween(strongestFrequency(x, from, length, rate, 150, 300, 5), 220.0), 0.0,
                1.0);
    const std::vector<float> without = model(rate, rate, 0.0);
    double apart = 0.0;
    for (int k = 1; k <= 12; k++) {
      SCOPED_TRACE(k);
      const double hz = 220.0 * k;
      const double a = amplitudeAt(x, from, length, hz, rate);
      if (k % 2 == 0) {
        EXPECT_LT(a, 1e-3);
        continue;
      }
      EXPECT_NEAR(a, amplitudeAt(want, from, length, hz, rate), 2e-3);
      apart = std::fmax(apart, std::fabs(a - amplitudeAt(without, from, length, hz, rate)));
    }
    EXPECT_GT(apart, 0.05) << "the feedback should change the harmonics' amplitudes";
  }
}

}  // namespace
