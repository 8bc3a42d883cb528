// The stereo echo (patches/stereoecho.dnp): each input channel through its
// own line with feedback, 300 ms on the left and 450 ms on the right, each
// echo half the one before, the dry signal in front. Its first seconds of
// a fixed input hash the same in every build; an impulse into one side
// echoes at that side's time, exactly to the sample, and nothing crosses
// to the other; any input gives y[n] = x[n] + 0.5 y[n - D] on each side.

#include <cmath>
#include <cstdint>
#include <vector>

#include "tests/patches/PatchRender.h"

namespace {

constexpr int kBlock = 16;

struct Stereo {
  std::vector<float> left, right;  // one channel each
};

// The patch's output for the input `in`, block by block.
Stereo play(int rate, const Stereo &in) {
  DnBase *c = dn_patch.create(rate);
  const size_t frames = in.left.size();
  Stereo out;
  std::vector<float> inBlock(2 * kBlock), outBlock(2 * kBlock);
  for (size_t f = 0; f < frames; f += kBlock) {
    for (int i = 0; i < kBlock; i++) {
      inBlock[i] = f + i < frames ? in.left[f + i] : 0.0f;
      inBlock[kBlock + i] = f + i < frames ? in.right[f + i] : 0.0f;
    }
    EXPECT_EQ(dn_patch.process(c, inBlock.data(), outBlock.data(), kBlock), kBlock);
    out.left.insert(out.left.end(), outBlock.begin(), outBlock.begin() + kBlock);
    out.right.insert(out.right.end(), outBlock.begin() + kBlock, outBlock.end());
  }
  dn_patch.release(c);
  out.left.resize(frames);
  out.right.resize(frames);
  return out;
}

// Bursts of noise, 20 ms every 700 ms, the right 350 ms after the left,
// from a fixed generator.
Stereo bursts(int rate, int frames) {
  Stereo in{std::vector<float>(frames), std::vector<float>(frames)};
  uint32_t state = 777u;
  const int every = rate * 7 / 10, length = rate / 50;
  for (int n = 0; n < frames; n++) {
    state = state * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<int32_t>(state)) * (0.5f / 2147483648.0f);
    in.left[n] = n % every < length ? noise : 0.0f;
    in.right[n] = (n + every / 2) % every < length ? -noise : 0.0f;
  }
  return in;
}

// The echo of one side in float arithmetic: y[n] = x[n] + 0.5 y[n - delay].
std::vector<float> echoModel(const std::vector<float> &x, int delay) {
  std::vector<float> y(x.size());
  for (size_t n = 0; n < x.size(); n++)
    y[n] = x[n] + (n >= static_cast<size_t>(delay) ? 0.5f * y[n - delay] : 0.0f);
  return y;
}

const struct {
  int rate;       // Hz
  uint64_t hash;  // FNV-1a 64 of the left channel, then the right, 3 s
} kGolden[] = {
    {44100, 0x8ca1202578075012ull},
    {48000, 0x0f0a405be416864cull},
};

TEST(StereoEcho, FirstSecondsHashTheSameInEveryBuild) {
  ASSERT_STREQ(dn_patch.name, "stereoecho");
  ASSERT_EQ(dn_patch.numInputChannels, 2);
  ASSERT_EQ(dn_patch.numOutputChannels, 2);
  for (const auto &g : kGolden) {
    SCOPED_TRACE(testing::Message() << g.rate << " Hz");
    const Stereo out = play(g.rate, bursts(g.rate, 3 * g.rate));
    std::vector<float> both = out.left;
    both.insert(both.end(), out.right.begin(), out.right.end());
    expectGoldenHash(both, g.rate, g.hash);
  }
}

TEST(StereoEcho, EachSideEchoesAtItsOwnTime) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    const int leftDelay = rate * 3 / 10, rightDelay = rate * 45 / 100;  // samples
    const int frames = 5 * rightDelay;
    struct Case {
      const char *what;
      int leftAt, rightAt;  // frame of each side's impulse, -1: none
    } cases[] = {
        {"the left alone", 100, -1},
        {"the right alone", -1, 33},
        {"both, in frames of different steps", 4001, 4002},
    };
    for (const Case &k : cases) {
      SCOPED_TRACE(k.what);
      Stereo in{std::vector<float>(frames), std::vector<float>(frames)};
      if (k.leftAt >= 0) in.left[k.leftAt] = 1.0f;
      if (k.rightAt >= 0) in.right[k.rightAt] = 0.75f;
      const Stereo out = play(rate, in);
      // Every sample: the impulse, then one echo per delay, each half the
      // one before; silence everywhere else, and on the side left alone.
      const std::vector<float> left = echoModel(in.left, leftDelay);
      const std::vector<float> right = echoModel(in.right, rightDelay);
      int wrong = 0;
      for (int n = 0; n < frames && wrong < 5; n++) {
        if (out.left[n] != left[n] || out.right[n] != right[n]) {
          ADD_FAILURE() << "frame " << n << ": " << out.left[n] << ", " << out.right[n]
                        << " against " << left[n] << ", " << right[n];
          wrong++;
        }
      }
    }
  }
}

TEST(StereoEcho, AnyInputIsTheDrySignalAndItsEchoes) {
  const int rate = 44100;
  const Stereo in = bursts(rate, 2 * rate);
  const Stereo out = play(rate, in);
  const std::vector<float> left = echoModel(in.left, 13230), right = echoModel(in.right, 19845);
  double worst = 0.0;
  for (size_t n = 0; n < in.left.size(); n++) {
    worst = std::fmax(worst, std::fabs(out.left[n] - left[n]));
    worst = std::fmax(worst, std::fabs(out.right[n] - right[n]));
  }
  EXPECT_LT(worst, 1e-6);
}

}  // namespace
