// The block protocol's layout, and the emulated firmware's side of it on a
// pair of memories of the real sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/PruProtocol.h"
#include "platform/sim/SimFirmware.h"

namespace {

TEST(PruProtocol, LayoutOfTheAreas) {
  struct Case {
    bool matrix;
    uint32_t channels, period;
    uint32_t frames, audioIn, matrixIn;
  } cases[] = {
      {true, 8, 8, 16, 0x2080, 0x100},  // the defaults
      {true, 2, 5, 2, 0x2010, 0x28},
      {true, 4, 16, 16, 0x2080, 0x100},
      {false, 8, 8, 16, 0x2080, 0x100},  // matrix off: 2 x P audio frames
  };
  for (const Case &c : cases) {
    uint32_t f = pru_audioFramesPerHalf(c.matrix, c.channels, c.period);
    EXPECT_EQ(c.frames, f) << c.channels << "x" << c.period;
    EXPECT_EQ(c.audioIn, pru_audioInOffset(f));
    EXPECT_EQ(c.matrixIn, pru_matrixAreaBytes(c.channels, c.period));
  }
}

// At the bound the areas fill the memories exactly; one more frame would not fit.
TEST(PruProtocol, TheBoundFillsTheMemories) {
  for (uint32_t c : {2u, 4u, 8u}) {
    uint32_t p = static_cast<uint32_t>(kPruMaxSamplesPerHalf) / c;
    uint32_t f = pru_audioFramesPerHalf(true, c, p);
    EXPECT_EQ(kPruDataRamBytes, 2 * pru_matrixAreaBytes(c, p)) << c;
    EXPECT_EQ(kPruSharedRamBytes, pru_audioInOffset(f) + pru_audioAreaBytes(f)) << c;
  }
  // Without the matrix the audio areas are those of 8 channels.
  uint32_t f = pru_audioFramesPerHalf(false, 0, static_cast<uint32_t>(kPruMaxSamplesPerHalf) / 8);
  EXPECT_EQ(kPruSharedRamBytes, pru_audioInOffset(f) + pru_audioAreaBytes(f));
}

// Records what the firmware takes and fills the input with a count.
class CountingConverters : public simcape::FirmwareConverters {
 public:
  std::vector<int16_t> taken;  // output halves as taken, in order
  int16_t next = 1;            // next input sample
  void takeOutput(const volatile int16_t *half, uint32_t frames) override {
    for (uint32_t i = 0; i < 2 * frames; ++i) taken.push_back(static_cast<int16_t>(half[i]));
  }
  void fillInput(volatile int16_t *half, uint32_t frames) override {
    for (uint32_t i = 0; i < 2 * frames; ++i) half[i] = next++;
  }
  void fillMatrixInput(volatile uint16_t *half, uint32_t channels, uint32_t frames) override {
    for (uint32_t i = 0; i < channels * frames; ++i) half[i] = matrixNext++;
  }
  void takeMatrixOutput(const volatile uint16_t *half, uint32_t channels,
                        uint32_t frames) override {
    for (uint32_t i = 0; i < channels * frames; ++i)
      matrixTaken.push_back(static_cast<uint16_t>(half[i]));
  }
  uint16_t matrixNext = 1;            // next matrix input sample
  std::vector<uint16_t> matrixTaken;  // matrix output samples taken, in order
};

TEST(FirmwareCore, HandsHalvesOverThroughWordOne) {
  alignas(8) uint8_t shared[kPruSharedRamBytes] = {};
  alignas(8) uint8_t dram[kPruDataRamBytes] = {};
  uint32_t *words = reinterpret_cast<uint32_t *>(shared);
  words[kPruWordFrames] = 2;  // P = 2, C = 4: F = 2
  words[kPruWordMatrixEnable] = 1;
  words[kPruWordMatrixChannels] = 4;
  simcape::FirmwareCore core;
  ASSERT_EQ(nullptr, core.begin(shared, dram));
  ASSERT_EQ(2u, core.framesPerHalf());
  int16_t *out = reinterpret_cast<int16_t *>(shared + kPruAudioOffset);
  int16_t *in = reinterpret_cast<int16_t *>(shared + pru_audioInOffset(2));
  uint16_t *matrixIn = reinterpret_cast<uint16_t *>(dram + pru_matrixAreaBytes(4, 2));
  uint16_t *matrixOut = reinterpret_cast<uint16_t *>(dram);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<int16_t>(100 + i);  // both output halves
  for (int i = 0; i < 16; ++i) matrixOut[i] = static_cast<uint16_t>(500 + i);

  CountingConverters conv;
  core.start(conv);  // half 0's output first
  core.handOver(0, conv);
  EXPECT_EQ(1u, words[kPruWordHalf]);  // works on half 1: half 0 free
  EXPECT_EQ((std::vector<int16_t>{1, 2, 3, 4}), std::vector<int16_t>(in, in + 4));
  EXPECT_EQ((std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}),
            std::vector<uint16_t>(matrixIn, matrixIn + 8));  // 2 frames of 4 channels
  core.handOver(1, conv);
  EXPECT_EQ(0u, words[kPruWordHalf]);
  EXPECT_EQ((std::vector<int16_t>{5, 6, 7, 8}), std::vector<int16_t>(in + 4, in + 8));
  EXPECT_EQ((std::vector<uint16_t>{9, 10, 11, 12, 13, 14, 15, 16}),
            std::vector<uint16_t>(matrixIn + 8, matrixIn + 16));
  core.takeLast(2, conv);
  EXPECT_EQ((std::vector<int16_t>{100, 101, 102, 103, 104, 105, 106, 107, 100, 101, 102, 103,
                                  104, 105, 106, 107}),
            conv.taken);
  // The matrix outputs go with the audio: half 0, 1, 0, 1.
  std::vector<uint16_t> halves[2] = {{500, 501, 502, 503, 504, 505, 506, 507},
                                     {508, 509, 510, 511, 512, 513, 514, 515}};
  std::vector<uint16_t> want;
  for (int h : {0, 1, 0, 1}) want.insert(want.end(), halves[h].begin(), halves[h].end());
  EXPECT_EQ(want, conv.matrixTaken);

  EXPECT_FALSE(core.stopRequested());
  pru_storeStopWord(reinterpret_cast<volatile uint32_t *>(words));
  EXPECT_TRUE(core.stopRequested());
}

TEST(FirmwareCore, RefusesLayoutsThatDoNotFit) {
  struct Case {
    uint32_t period, matrix, channels;
    const char *reason;
  } cases[] = {
      {0, 1, 8, "period is 0"},
      {8, 1, 3, "matrix channel count not 2, 4 or 8"},
      {257, 0, 0, "audio halves do not fit the shared RAM"},
      {512, 1, 4, "audio halves do not fit the shared RAM"},
      {129, 1, 8, "audio halves do not fit the shared RAM"},
  };
  for (const Case &c : cases) {
    alignas(8) uint8_t shared[kPruSharedRamBytes] = {};
    alignas(8) uint8_t dram[kPruDataRamBytes] = {};
    uint32_t *words = reinterpret_cast<uint32_t *>(shared);
    words[kPruWordFrames] = c.period;
    words[kPruWordMatrixEnable] = c.matrix;
    words[kPruWordMatrixChannels] = c.channels;
    simcape::FirmwareCore core;
    const char *why = core.begin(shared, dram);
    EXPECT_STREQ(c.reason, why ? why : "(runs)") << c.period << " " << c.channels;
  }
}

}  // namespace
