// Golden regression of the patch's sound: the first seconds of output hash
// to the same value in every build flavour (SSE2, scalar back end,
// sanitizers, NEON under emulation). Equal hashes mean equal bits, which is
// what proves that the vector back ends compute the same samples.
//
// When a hash differs, the samples are written next to the test as
// golden-<rate>.f32; `wex-rawdiff` on that file and the same render from a
// passing build (`wex-render --rate <rate> --frames <n> --raw ...`) names the
// first sample that differs.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "source/dunlin/DnContext_wex.h"
#include "source/dunlin/Dunlin.h"
#include "tests/tools/SampleHash.h"

namespace {

const int kSeconds = 3;

const struct {
  int rate;       // Hz
  uint64_t hash;  // FNV-1a 64 of channel 0, kSeconds long
} kGolden[] = {
    {44100, 0xcbb3edbd8bbb8257ull},
    {48000, 0x1060266d5e40167cull},
};

TEST(WexGolden, FirstSecondsHashTheSameInEveryBuild) {
  for (const auto &g : kGolden) {
    SCOPED_TRACE(testing::Message() << g.rate << " Hz");
    const int frames = g.rate * kSeconds;
    DnBase *context = dn_wex_new(g.rate);
    ASSERT_EQ(dn_getNumOutputChannels(context), 2);
    // Blocks of 16 frames, as the engine calls the patch at its defaults;
    // the last block may run past the frames that are compared.
    const int blocks = (frames + 15) / 16;
    std::vector<float> left(16 * blocks), right(16 * blocks);
    for (int f = 0; f < 16 * blocks; f += 16) {
      float *outputs[2] = {&left[f], &right[f]};
      ASSERT_EQ(dn_wex_process(context, nullptr, outputs, 16), 16);
    }
    dn_wex_free(context);
    left.resize(frames);
    right.resize(frames);

    EXPECT_EQ(std::memcmp(left.data(), right.data(), frames * sizeof(float)), 0)
        << "the two output channels differ";
    float peak = 0.0f;
    for (float x : left) {
      ASSERT_TRUE(std::isfinite(x));
      peak = std::fmax(peak, std::fabs(x));
    }
    EXPECT_LE(peak, 1.0f) << "the output is clipped to [-1, 1]";
    EXPECT_GT(peak, 0.01f) << "the output is nearly silent";

    const uint64_t hash = sampleHash_add(sampleHash_begin(), left.data(), left.size());
    if (hash != g.hash) {
      const std::string path = "golden-" + std::to_string(g.rate) + ".f32";
      writeRaw(path, left);
      char text[64];
      std::snprintf(text, sizeof text, "0x%016" PRIx64, hash);
      ADD_FAILURE() << "hash " << text << " differs from the golden value; channel 0 written to "
                    << path << " (compare with: wex-rawdiff " << path << " OTHER.f32 --rate "
                    << g.rate << ")";
    }
  }
}

}  // namespace
