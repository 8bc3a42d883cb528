// A generated patch whose tables are filled from WAV files at construction:
// at the patch's rate a table holds the file's samples exactly and a reader
// plays them; a file at another rate is converted; a table's own length is
// kept; a missing file fails the construction with its path and reason.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnResample.h"
#include "source/dunlin/DnTable.h"
#include "source/dunlin/Dunlin.h"

#ifndef SAMPLED_DIR
#error "SAMPLED_DIR must name the folder of the sampled patch's description"
#endif

namespace {

std::string inDir(const char *name) {
  return std::string(SAMPLED_DIR) + "/" + name;
}

void writeFloatWav(const char *name, int rate, const std::vector<float> &samples) {
  SF_INFO info = {};
  info.samplerate = rate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE *f = sf_open(inDir(name).c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(sf_write_float(f, samples.data(), static_cast<sf_count_t>(samples.size())),
            static_cast<sf_count_t>(samples.size()));
  sf_close(f);
}

// Samples that use every bit of a float.
std::vector<float> noise(size_t n, uint32_t seed) {
  std::vector<float> v(n);
  for (float &s : v) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<float>((static_cast<int32_t>(seed) >> 7) / 16777216.0);
  }
  return v;
}

void expectTable(DnBase *c, const char *name, const std::vector<float> &samples, uint32_t length) {
  DnTable *t = dn_getTableForName(c, name);
  ASSERT_NE(t, nullptr) << name;
  ASSERT_EQ(dTable_getLength(t), length) << name;
  for (size_t k = 0; k < samples.size(); k++) {
    ASSERT_EQ(dTable_getBuffer(t)[k], samples[k]) << name << " at " << k;
  }
  for (uint32_t k = static_cast<uint32_t>(samples.size()); k < length; k++) {
    ASSERT_EQ(dTable_getBuffer(t)[k], 0.0f) << name << " at " << k;
  }
}

TEST(SampledPatch, TablesFromFilesThenAMissingOne) {
  ASSERT_STREQ(dn_patch.name, "sampled");
  const std::vector<float> same = noise(1003, 1), longer = noise(500, 2), other = noise(960, 3);
  writeFloatWav("same.wav", 48000, same);
  writeFloatWav("longer.wav", 48000, longer);
  writeFloatWav("other.wav", 44100, other);

  DnBase *c = dn_patch.create(48000.0);
  ASSERT_NE(c, nullptr) << dTable_loadError();
  expectTable(c, "same", same, 1003);
  expectTable(c, "longer", longer, 2000);
  std::vector<double> in(other.begin(), other.end());
  std::vector<float> converted(dResample_length(in.size(), 44100, 48000));
  ASSERT_EQ(converted.size(), 1045u);
  ASSERT_EQ(dResample_convert(in.data(), 960, 44100, 48000, converted.data()), 0);
  expectTable(c, "other", converted, 1045);
  expectTable(c, "plain", {}, 12);

  // The readers play the tables from their start: the file's own samples.
  std::vector<float> out(2 * 1000);
  ASSERT_EQ(dn_patch.process(c, nullptr, out.data(), 1000), 1000);
  for (int k = 0; k < 1000; k++) {
    ASSERT_EQ(out[k], same[k]) << k;
    ASSERT_EQ(out[1000 + k], converted[k]) << k;
  }
  dn_patch.release(c);

  ASSERT_EQ(unlink(inDir("longer.wav").c_str()), 0);
  dTable_setLoadError("");
  EXPECT_EQ(dn_patch.create(48000.0), nullptr);
  EXPECT_EQ(std::string(dTable_loadError()),
            "table 'longer': " + inDir("longer.wav") + ": No such file or directory");
}

}  // namespace
