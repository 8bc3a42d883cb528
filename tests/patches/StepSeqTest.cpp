// The step sequencer (patches/stepseq.dnp): every 125 ms the next of eight
// notes, a sine through an envelope that ends before the next step. Its
// first seconds hash the same in every build; each note starts at its
// step's frame and falls silent 110 ms later (the gate open for 70 ms,
// a release of 40 ms), at the sequence's pitch.

#include <cmath>
#include <vector>

#include "tests/patches/PatchRender.h"
#include "tests/patches/SoundMeasures.h"

namespace {

const struct {
  int rate;       // Hz
  uint64_t hash;  // FNV-1a 64 of channel 0, 3 s
} kGolden[] = {
    {44100, 0x9012a8365ac386c1ull},
    {48000, 0x2b39e9c49a16a06aull},
};

// The sequence, Hz: A3 C4 E4 G4 A4 G4 E4 C4.
const double kNotes[8] = {220.0, 261.62558, 329.62756, 391.99544,
                          440.0, 391.99544, 329.62756, 261.62558};

TEST(StepSeq, FirstSecondsHashTheSameInEveryBuild) {
  ASSERT_STREQ(dn_patch.name, "stepseq");
  for (const auto &g : kGolden) {
    SCOPED_TRACE(testing::Message() << g.rate << " Hz");
    expectGoldenHash(renderPatch(g.rate, 3 * g.rate), g.rate, g.hash);
  }
}

TEST(StepSeq, EachStepPlaysItsNoteAtItsFrame) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    // Times in frames, as the runtime converts ms: truncated. The gate
    // closes `open` frames after the step and the release's last frame is
    // 0, so the note's last sound is at open + release - 2.
    const size_t step = rate / 8, open = rate * 70 / 1000, release = rate * 40 / 1000;
    const size_t silent = open + release - 1;
    const int steps = 20;  // the sequence two and a half times
    const std::vector<float> x = renderPatch(rate, static_cast<int>(steps * step + step / 2));
    for (int k = 0; k < steps; k++) {
      SCOPED_TRACE(testing::Message() << "step " << k);
      const size_t at = k * step;
      // Silence from the last note's end to this step, then sound at once.
      EXPECT_EQ(firstAbove(x, k == 0 ? 0 : at - step + silent, 0.0f), at);
      // Sound to the release's end, silence from there to the next step.
      EXPECT_NE(x[at + silent - 1], 0.0f);
      EXPECT_GE(firstAbove(x, at + silent, 0.0f), at + step);
      const double hz = strongestFrequency(x, at + 300, 2048, rate, 180, 500, 4);
      EXPECT_NEAR(centsBetween(hz, kNotes[k % 8]), 0.0, 3.0) << "found " << hz << " Hz";
    }
  }
}

}  // namespace
