// The Karplus-Strong pluck (patches/karplus.dnp): once a second a burst of
// noise one period long goes into a loop of one period that averages and
// damps it. Its first seconds hash the same in every build; it rings at
// the pitch the receiver "freq" sets, within half a cent, whole periods or
// not (the loop's delay is fractional); each pluck dies away, and the next
// comes a second after the one before.

#include <cmath>
#include <vector>

#include "source/dunlin/DnMessage.h"
#include "tests/patches/PatchRender.h"
#include "tests/patches/SoundMeasures.h"

namespace {

const struct {
  int rate;       // Hz
  uint64_t hash;  // FNV-1a 64 of channel 0, 3 s
} kGolden[] = {
    {44100, 0x327e86ef61bc72e2ull},
    {48000, 0x85ece3ae541a8e78ull},
};

// `seconds` of the pluck at `rate`, its pitch set to hz (0: the patch's own)
// before the first block.
std::vector<float> pluck(int rate, double hz, double seconds) {
  DnBase *c = dn_patch.create(rate);
  if (hz > 0.0) {
    DnMessage *m = DN_MSG_ON_STACK(1);
    msg_initWithFloat(m, 0, static_cast<float>(hz));
    dn_scheduleMessageForReceiver(c, "freq", m, 0.0);
  }
  std::vector<float> x = playPatch(c, static_cast<int>(seconds * rate));
  dn_patch.release(c);
  return x;
}

TEST(Karplus, FirstSecondsHashTheSameInEveryBuild) {
  ASSERT_STREQ(dn_patch.name, "karplus");
  for (const auto &g : kGolden) {
    SCOPED_TRACE(testing::Message() << g.rate << " Hz");
    std::vector<float> x = renderPatch(g.rate, 3 * g.rate);
    expectGoldenHash(x, g.rate, g.hash);
  }
}

TEST(Karplus, RingsAtThePitchItIsGiven) {
  struct Case {
    int rate;  // Hz
    double hz;
  } cases[] = {
      {44100, 0.0 /* its own: 220 Hz */}, {44100, 110.0}, {44100, 261.63}, {44100, 440.0},
      {44100, 880.0},                     {48000, 220.0}, {48000, 329.63}, {44100, 1234.5},
  };
  for (const Case &k : cases) {
    const double hz = k.hz > 0.0 ? k.hz : 220.0;
    SCOPED_TRACE(testing::Message() << hz << " Hz at " << k.rate << " Hz");
    const std::vector<float> x = pluck(k.rate, k.hz, 0.6);
    // Half a second from 50 ms on: the fundamental of the string.
    const double found = strongestFrequency(x, k.rate / 20, k.rate / 2, k.rate, hz * 0.9,
                                            hz * 1.1, 1.0);
    EXPECT_NEAR(centsBetween(found, hz), 0.0, 0.5) << "found " << found << " Hz";
  }
}

TEST(Karplus, EachPluckDiesAwayAndTheNextComesASecondLater) {
  const int rate = 44100;
  const std::vector<float> x = pluck(rate, 0.0, 2.2);
  auto rms = [&](double from, double to) {
    return std::sqrt(meanSquare(x, static_cast<size_t>(from * rate), static_cast<size_t>(to * rate)));
  };
  for (double at : {0.0, 1.0, 2.0}) {
    SCOPED_TRACE(at);
    const double start = rms(at + 0.01, at + 0.1);
    EXPECT_GT(start, 0.05);
    if (at > 0.0) {
      EXPECT_GT(start, 4.0 * rms(at - 0.1, at)) << "no new pluck";
    }
    if (at < 2.0) {
      EXPECT_LT(rms(at + 0.8, at + 0.9), 0.5 * start) << "no decay";
    }
  }
}

}  // namespace
