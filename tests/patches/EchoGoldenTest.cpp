// The echo patch: its first seconds hash the same in every build, and its
// first burst comes back 300 ms later through the delay-line loop, and again
// 300 ms after that through its feedback.

#include "tests/patches/PatchRender.h"

namespace {

const struct {
  int rate;       // Hz
  uint64_t hash;  // FNV-1a 64 of channel 0, 3 s
} kGolden[] = {
    {44100, 0xa5474be7d4f8099eull},
    {48000, 0x1cd68de4062aa896ull},
};

TEST(EchoGolden, FirstSecondsHashTheSameInEveryBuild) {
  ASSERT_STREQ(dn_patch.name, "echo");
  for (const auto &g : kGolden) {
    SCOPED_TRACE(testing::Message() << g.rate << " Hz");
    const std::vector<float> x = renderPatch(g.rate, 3 * g.rate);
    expectGoldenHash(x, g.rate, g.hash);

    // Windows in ms: the burst at load (0-40), the quiet gap, its first echo
    // at 300 ms, the next gap, and the second echo at 600 ms.
    auto power = [&](int fromMs, int toMs) {
      return meanSquare(x, static_cast<size_t>(g.rate) * fromMs / 1000,
                        static_cast<size_t>(g.rate) * toMs / 1000);
    };
    const double burst = power(0, 40), gap = power(150, 280), echo1 = power(300, 340);
    const double gap2 = power(450, 580), echo2 = power(600, 640);
    EXPECT_GT(burst, 1e-3) << "the burst is nearly silent";
    EXPECT_LT(gap, burst * 1e-4) << "sound between the burst and its first echo";
    // The line gives back what was written 300 ms before: the burst itself,
    // then the burst through the feedback 0.6 once (0.36 in power).
    EXPECT_NEAR(echo1 / burst, 1.0, 0.05);
    EXPECT_LT(gap2, burst * 1e-4) << "sound between the first and second echo";
    EXPECT_NEAR(echo2 / burst, 0.36, 0.02);
  }
}

}  // namespace
