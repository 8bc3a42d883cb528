#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "source/dunlin/DnResample.h"
#include "source/dunlin/DnTableFile.h"

namespace {

// A folder of its own for each test's files, removed afterwards.
class TableFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dn-tablefile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    dTable_init(&table_, 256);
    dTable_setLoadError("");
  }
  void TearDown() override {
    dTable_free(&table_);
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  std::string path(const char *name) const { return dir_ + "/" + name; }

  // Writes frames x channels samples (frame after frame) as a WAV file.
  std::string writeWav(const char *name, int rate, int channels, int format,
                       const std::vector<double> &samples) {
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    const std::string p = path(name);
    SNDFILE *f = sf_open(p.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f == nullptr) return p;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    EXPECT_EQ(sf_writef_double(f, samples.data(), frames), frames);
    sf_close(f);
    return p;
  }

  // The same of 16-bit samples, written as they are.
  std::string writeWav16(const char *name, int rate, int channels,
                         const std::vector<short> &samples) {
    SF_INFO info = {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::string p = path(name);
    SNDFILE *f = sf_open(p.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f == nullptr) return p;
    const sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
    EXPECT_EQ(sf_writef_short(f, samples.data(), frames), frames);
    sf_close(f);
    return p;
  }

  void writeText(const char *name, const std::string &text) {
    FILE *f = std::fopen(path(name).c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  int load(const std::string &p, double rate, uint32_t minLength) {
    return dTableFile_load(&table_, "smp", p.c_str(), rate, minLength, &bytes_);
  }

  std::string dir_;     // the test's folder
  DnTable table_;       // the table the files fill
  uint32_t bytes_ = 0;  // the bytes the loads report
};

// Samples that use every bit of a float: at equal rates they come back exactly.
std::vector<double> pattern(size_t n) {
  std::vector<double> v(n);
  uint32_t x = 99;
  for (double &s : v) {
    x = x * 1664525u + 1013904223u;
    s = static_cast<float>((static_cast<int32_t>(x) >> 7) / 16777216.0);
  }
  return v;
}

TEST_F(TableFile, EqualRatesHoldTheFileExactly) {
  const std::vector<double> mono = pattern(1001);
  ASSERT_EQ(load(writeWav("mono.wav", 44100, 1, SF_FORMAT_FLOAT, mono), 44100.0, 4), 0);
  ASSERT_EQ(dTable_getLength(&table_), 1001u);
  EXPECT_EQ(dTable_getSize(&table_), 1004u);
  EXPECT_EQ(bytes_, 1004u * 4u - 256u * 4u);
  for (size_t k = 0; k < mono.size(); k++) {
    ASSERT_EQ(table_.buffer[k], static_cast<float>(mono[k])) << k;
  }
  for (uint32_t k = 1001; k < 1004; k++) EXPECT_EQ(table_.buffer[k], 0.0f);
  EXPECT_STREQ(dTable_loadError(), "");
}

// Two channels of 16-bit samples: the mean of the two, frame by frame.
TEST_F(TableFile, ChannelsMixDownToTheirMean) {
  std::vector<short> stereo;
  for (int k = 0; k < 300; k++) {
    stereo.push_back(static_cast<short>(k * 219 % 65536 - 32768));
    stereo.push_back(static_cast<short>(k * 31 % 4096 - 2048));
  }
  ASSERT_EQ(load(writeWav16("stereo.wav", 48000, 2, stereo), 48000.0, 4), 0);
  ASSERT_EQ(dTable_getLength(&table_), 300u);
  for (int k = 0; k < 300; k++) {
    const double mean = (stereo[2 * k] / 32768.0 + stereo[2 * k + 1] / 32768.0) / 2.0;
    ASSERT_EQ(table_.buffer[k], static_cast<float>(mean)) << k;
  }
}

// A length given with the file: the larger of the two, zeros after the file.
TEST_F(TableFile, GivenLengthWhenLarger) {
  const std::vector<double> mono = pattern(100);
  const std::string p = writeWav("short.wav", 44100, 1, SF_FORMAT_FLOAT, mono);
  ASSERT_EQ(load(p, 44100.0, 1000), 0);
  ASSERT_EQ(dTable_getLength(&table_), 1000u);
  for (uint32_t k = 0; k < 100; k++) ASSERT_EQ(table_.buffer[k], static_cast<float>(mono[k]));
  for (uint32_t k = 100; k < 1000; k++) ASSERT_EQ(table_.buffer[k], 0.0f) << k;
  ASSERT_EQ(load(p, 44100.0, 50), 0);
  EXPECT_EQ(dTable_getLength(&table_), 100u);
}

// Another rate: the converter's output, at its length.
TEST_F(TableFile, OtherRatesAreConverted) {
  const std::vector<double> mono = pattern(4800);
  ASSERT_EQ(load(writeWav("48k.wav", 48000, 1, SF_FORMAT_FLOAT, mono), 44100.0, 4), 0);
  std::vector<float> expected(dResample_length(4800, 48000, 44100));
  ASSERT_EQ(expected.size(), 4410u);
  ASSERT_EQ(dResample_convert(mono.data(), 4800, 48000, 44100, expected.data()), 0);
  ASSERT_EQ(dTable_getLength(&table_), 4410u);
  for (size_t k = 0; k < expected.size(); k++) ASSERT_EQ(table_.buffer[k], expected[k]) << k;
}

// Every refusal names the table, the path and the reason, and leaves the
// table as it was.
TEST_F(TableFile, RefusalsNameThePathAndTheReason) {
  writeText("notes.wav", "these are words, not samples\n");
  writeText("zero.wav", "");
  ASSERT_EQ(mkdir(path("folder.wav").c_str(), 0755), 0);
  writeWav16("empty.wav", 44100, 1, {});
  // Upsampled 44.1 times, 400000 frames would be more than 2^24 samples.
  writeWav16("long.wav", 1000, 1, std::vector<short>(400000, 8192));
  writeWav16("ok.wav", 44100, 1, {16384, 8192});
  struct Case {
    const char *file;
    double rate;
    const char *reason;  // after "table 'smp': PATH: "; empty: libsndfile's own
  };
  const Case cases[] = {
      {"missing.wav", 44100.0, "No such file or directory"},
      {"folder.wav", 44100.0, "Is a directory"},
      {"notes.wav", 44100.0, ""},
      {"zero.wav", 44100.0, ""},
      {"empty.wav", 44100.0, "the file holds no samples"},
      {"long.wav", 44100.0,
       "400000 frames at 1000 Hz are 17640000 samples at 44100 Hz, longer than a table's limit "
       "of 16777216 samples"},
      {"ok.wav", 44100.5, "the patch's rate, 44100.5 Hz, is not a whole number of Hz"},
  };
  float *const buffer = table_.buffer;
  for (const Case &c : cases) {
    const std::string p = path(c.file);
    dTable_setLoadError("");
    bytes_ = 7;
    EXPECT_EQ(load(p, c.rate, 4), -1) << c.file;
    const std::string prefix = "table 'smp': " + p + ": ";
    const std::string error = dTable_loadError();
    ASSERT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
    if (*c.reason != '\0') {
      EXPECT_EQ(error.substr(prefix.size()), c.reason) << c.file;
    } else {
      // libsndfile's reason for a file it cannot read as sound.
      EXPECT_GT(error.size(), prefix.size() + 8) << error;
    }
    EXPECT_EQ(table_.buffer, buffer) << c.file;
    EXPECT_EQ(dTable_getLength(&table_), 256u) << c.file;
    EXPECT_EQ(bytes_, 7u) << c.file;
  }
}

}  // namespace
