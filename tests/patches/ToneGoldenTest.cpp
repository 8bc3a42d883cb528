// The tone patch: its first seconds hash the same in every build, and it is
// the 440 Hz tone its load-time message asks for, at about half level.

#include <cmath>

#include "tests/patches/PatchRender.h"

namespace {

const struct {
  int rate;       // Hz
  uint64_t hash;  // FNV-1a 64 of channel 0, 3 s
} kGolden[] = {
    {44100, 0x7770fc72801a87edull},
    {48000, 0x7cca787c9af63b90ull},
};

TEST(ToneGolden, FirstSecondsHashTheSameInEveryBuild) {
  ASSERT_STREQ(dn_patch.name, "tone");
  for (const auto &g : kGolden) {
    SCOPED_TRACE(testing::Message() << g.rate << " Hz");
    const std::vector<float> x = renderPatch(g.rate, 3 * g.rate);
    expectGoldenHash(x, g.rate, g.hash);

    // Upward zero crossings of the last two seconds: 880 of them, give or
    // take one for where the window starts (441 Hz would give 882).
    int crossings = 0;
    for (int i = g.rate + 1; i < 3 * g.rate; i++) crossings += x[i - 1] < 0.0f && x[i] >= 0.0f;
    EXPECT_NEAR(crossings, 880, 1);
    // A cosine of amplitude 0.5, a little below after the low-pass: its mean
    // square is just under 0.125.
    const double power = meanSquare(x, g.rate, 3 * g.rate);
    EXPECT_GT(power, 0.09);
    EXPECT_LT(power, 0.125);
  }
}

}  // namespace
