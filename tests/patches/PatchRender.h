// Runs this test's patch (dn_patch) as the render host does and hashes its
// output, for the golden tests of the example patches.
#pragma once

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"
#include "tests/tools/SampleHash.h"

// Channel 0 of the next 16-frame blocks of a running context, as many as
// cover `frames` frames; expects the other channels to carry the same
// samples.
inline std::vector<float> playPatch(DnBase *context, int frames) {
  const int channels = dn_patch.numOutputChannels;
  std::vector<float> out, block(16 * channels);
  for (int f = 0; f < frames; f += 16) {
    EXPECT_EQ(dn_patch.process(context, nullptr, block.data(), 16), 16);
    for (int c = 1; c < channels; c++) {
      EXPECT_EQ(std::memcmp(block.data(), block.data() + 16 * c, 16 * sizeof(float)), 0)
          << "channel " << c << " differs from channel 0 at frame " << f;
    }
    out.insert(out.end(), block.begin(), block.begin() + 16);
  }
  return out;
}

// Channel 0 of `frames` frames at `rate`, in 16-frame blocks; expects the
// other channels to carry the same samples.
inline std::vector<float> renderPatch(int rate, int frames) {
  DnBase *context = dn_patch.create(rate);
  EXPECT_EQ(dn_getNumOutputChannels(context), dn_patch.numOutputChannels);
  std::vector<float> out = playPatch(context, frames);
  dn_patch.release(context);
  out.resize(frames);
  return out;
}

// Fails with the hash found, and writes the samples to golden-NAME-RATE.f32,
// when they do not hash to `golden`.
inline void expectGoldenHash(const std::vector<float> &samples, int rate, uint64_t golden) {
  const uint64_t hash = sampleHash_add(sampleHash_begin(), samples.data(), samples.size());
  if (hash == golden) return;
  const std::string path =
      std::string("golden-") + dn_patch.name + "-" + std::to_string(rate) + ".f32";
  writeRaw(path, samples);
  char text[64];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, hash);
  ADD_FAILURE() << dn_patch.name << " at " << rate << " Hz: hash " << text
                << " differs from the golden value; channel 0 written to " << path;
}

// Mean square of samples [from, to).
inline double meanSquare(const std::vector<float> &x, size_t from, size_t to) {
  double s = 0.0;
  for (size_t i = from; i < to; i++) s += static_cast<double>(x[i]) * x[i];
  return to > from ? s / static_cast<double>(to - from) : 0.0;
}
