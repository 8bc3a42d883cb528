// Codec over I2C: register sequences, levels and failures.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/I2c_Codec.h"
#include "platform/sim/SimCape.h"

namespace {

using RegWrites = std::vector<std::pair<int, int>>;

// Register writes the codec accepted since the last reset of the log.
RegWrites codecWrites(size_t from = 0) {
  // `from` is an index into the whole write log, not a count of codec writes, so callers pass
  // simcape_writes().size() taken beforehand. Failed writes stay in the log but are dropped here
  // because their result is not 2. The casts matter for bytes from 0x80 up: with a signed char,
  // 0x91 would become -111 and match nothing.
  RegWrites r;
  std::vector<SimWrite> w = simcape_writes();
  for (size_t i = from; i < w.size(); ++i)
    if (w[i].path == "/dev/i2c-2" && w[i].ret == 2)
      r.emplace_back(static_cast<unsigned char>(w[i].data[0]),
                     static_cast<unsigned char>(w[i].data[1]));
  return r;
}

// A codec local to a test body is destroyed before TearDown, so whatever its destructor writes
// still reaches the log before the reset.
class Codec : public testing::Test {
 protected:
  void SetUp() override { simcape_reset(); }
  void TearDown() override { simcape_reset(); }
};

// Compared in order, not as a set. The level registers near the end and at 47 and 64 hold the
// levels stored before the start: -12 half-dB steps give 0x80 + 12 = 0x8C for the headphones, and
// 12 / 3 = 4 for the ADC, placed in the high digit of register 17 and the low digit of 18.
const RegWrites kStartDefaults = {
    {2, 0x00},  {3, 0x91},  {4, 0x1C},  {5, 0x52},  {6, 0x40},  {7, 0x8A},  {8, 0xC0},
    {9, 0x40},  {10, 0x00}, {11, 0x01}, {12, 0x00}, {13, 0x00}, {14, 0x00}, {15, 0x20},
    {16, 0x20}, {37, 0xC0}, {38, 0x04}, {40, 0x02}, {82, 0x80}, {92, 0x80}, {47, 0x8C},
    {64, 0x8C}, {102, 0x02}, {51, 0x0D}, {65, 0x0D}, {86, 0x09}, {93, 0x09}, {43, 0x00},
    {44, 0x00}, {101, 0x00}, {19, 0x7C}, {22, 0x7C}, {17, 0x4F}, {18, 0xF4}};

TEST_F(Codec, ResetStartAndStopWriteTheirSequences) {
  I2c_Codec codec;
  ASSERT_EQ(0, codec.openBus(2, 0x18));
  ASSERT_EQ(0, codec.initCodec());
  EXPECT_EQ((RegWrites{{1, 0x80}}), codecWrites());
  // The defaults: DAC 0 dB, ADC and headphone -6 dB.
  EXPECT_EQ(0, codec.setDACVolume(0));
  EXPECT_EQ(0, codec.setADCVolume(-12));
  EXPECT_EQ(0, codec.setHPVolume(-12));
  EXPECT_EQ(1u, codecWrites().size()) << "levels are only stored before start";
  ASSERT_EQ(0, codec.startAudio(0));
  // Index 0 of the log is the reset written by initCodec, so the start sequence begins at 1.
  EXPECT_EQ(kStartDefaults, codecWrites(1));
  EXPECT_TRUE(codec.running());
  EXPECT_TRUE(simcape_codecRunning());

  size_t before = simcape_writes().size();
  ASSERT_EQ(0, codec.stopAudio());
  // The last pair is the same write that initCodec makes, so a stopped codec ends up reset.
  EXPECT_EQ((RegWrites{{43, 0x80}, {44, 0x80}, {19, 0x00}, {22, 0x00}, {51, 0x0C}, {65, 0x0C},
                       {86, 0x08}, {93, 0x08}, {37, 0x00}, {3, 0x11}, {1, 0x80}}),
            codecWrites(before));
  EXPECT_FALSE(codec.running());
  EXPECT_FALSE(simcape_codecRunning());
  EXPECT_TRUE(simcape_codecWasReset());
}

// Register 7 is 0x8A in mode 0 and 0xEA in mode 1: only bits 5 and 6 differ.
TEST_F(Codec, RateModeOneSetsRegisterSeven) {
  I2c_Codec codec;
  ASSERT_EQ(0, codec.openBus(2, 0x18));
  ASSERT_EQ(0, codec.startAudio(1));
  EXPECT_EQ(0xEA, simcape_codecRegister(7));
}

// Levels are in half-dB steps, and the registers hold the attenuation. Positive levels clamp to 0.
// Headphone and DAC clamp at 127, so -200 writes the same bytes as -127. The ADC divides by 3 and
// drops the remainder: -2 gives 0, -3 gives 1, and everything from -24 down gives 8.
TEST_F(Codec, LevelsAreClampedIntoTheirRegisters) {
  struct Case {
    const char *what;
    int level;
    int (I2c_Codec::*set)(int);
    RegWrites expected;
  } cases[] = {
      {"hp -127", -127, &I2c_Codec::setHPVolume, {{47, 0xFF}, {64, 0xFF}}},
      {"hp -200", -200, &I2c_Codec::setHPVolume, {{47, 0xFF}, {64, 0xFF}}},
      {"hp 5", 5, &I2c_Codec::setHPVolume, {{47, 0x80}, {64, 0x80}}},
      {"dac -127", -127, &I2c_Codec::setDACVolume, {{43, 0x7F}, {44, 0x7F}}},
      {"dac -20", -20, &I2c_Codec::setDACVolume, {{43, 0x14}, {44, 0x14}}},
      {"dac 3", 3, &I2c_Codec::setDACVolume, {{43, 0x00}, {44, 0x00}}},
      {"adc -2", -2, &I2c_Codec::setADCVolume, {{19, 0x7C}, {22, 0x7C}, {17, 0x0F}, {18, 0xF0}}},
      {"adc -3", -3, &I2c_Codec::setADCVolume, {{19, 0x7C}, {22, 0x7C}, {17, 0x1F}, {18, 0xF1}}},
      {"adc -24", -24, &I2c_Codec::setADCVolume, {{19, 0x7C}, {22, 0x7C}, {17, 0x8F}, {18, 0xF8}}},
      {"adc -100", -100, &I2c_Codec::setADCVolume,
       {{19, 0x7C}, {22, 0x7C}, {17, 0x8F}, {18, 0xF8}}},
  };
  I2c_Codec codec;
  ASSERT_EQ(0, codec.openBus(2, 0x18));
  // The codec has to be running, because before the start the setters only store their level and
  // write nothing.
  ASSERT_EQ(0, codec.startAudio(0));
  for (const Case &c : cases) {
    size_t before = simcape_writes().size();
    EXPECT_EQ(0, (codec.*c.set)(c.level)) << c.what;
    EXPECT_EQ(c.expected, codecWrites(before)) << c.what;
  }
  codec.setDACVolume(-127);
  size_t before = simcape_writes().size();
  // The argument true sets bit 7 on top of the stored level, so 0x7F goes out as 0xFF.
  EXPECT_EQ(0, codec.writeDACVolumeRegisters(true));
  EXPECT_EQ((RegWrites{{43, 0xFF}, {44, 0xFF}}), codecWrites(before));
}

TEST_F(Codec, FailingWriteAtStepTenStopsTheSequence) {
  // Write 1 is the reset; step 10 of the start sequence is write 11.
  ASSERT_EQ(0, simcape_configure("FAULT", "i2c-write:11"));
  size_t writesAfterDestruction;
  {
    I2c_Codec codec;
    ASSERT_EQ(0, codec.openBus(2, 0x18));
    ASSERT_EQ(0, codec.initCodec());
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, codec.startAudio(0));
    EXPECT_EQ("Failed to write register 11 on codec\n", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(codec.running());
    // Ten start writes were tried and nine accepted, the last to register 10. The refused write to
    // register 11 is in the raw log too, hence 1 + 10 = 11 entries.
    RegWrites w = codecWrites(1);
    ASSERT_EQ(9u, w.size());
    EXPECT_EQ(10, w.back().first);
    EXPECT_EQ(11u, simcape_writes().size()) << "nothing written after the failure";
  }
  writesAfterDestruction = simcape_writes().size();
  EXPECT_EQ(11u, writesAfterDestruction) << "destructor must not stop a codec never started";
}

// Bus writes attempted since `from`, failed ones included: register and
// whether it went through.
std::vector<std::pair<int, bool>> attempts(size_t from = 0) {
  std::vector<std::pair<int, bool>> r;
  std::vector<SimWrite> w = simcape_writes();
  for (size_t i = from; i < w.size(); ++i)
    if (w[i].path == "/dev/i2c-2")
      r.emplace_back(static_cast<unsigned char>(w[i].data[0]), w[i].ret == 2);
  return r;
}

const std::vector<int> kStopRegisters = {43, 44, 19, 22, 51, 65, 86, 93, 37, 3, 1};

// A failed write in the stop pass is reported and the pass goes on: every
// later write, the reset last, is still tried. Only a failed reset leaves
// the codec marked running.
TEST_F(Codec, StopPassTriesEveryWriteWhicheverFails) {
  for (size_t step = 0; step < kStopRegisters.size(); ++step) {
    const int reg = kStopRegisters[step];
    SCOPED_TRACE("stop write " + std::to_string(step + 1) + ", register " + std::to_string(reg));
    simcape_reset();
    // Write 1 is the reset, 2 to 35 the start, 36 onwards the stop.
    ASSERT_EQ(0, simcape_configure("FAULT", ("i2c-write:" + std::to_string(36 + step)).c_str()));
    I2c_Codec codec;
    ASSERT_EQ(0, codec.openBus(2, 0x18));
    ASSERT_EQ(0, codec.initCodec());
    ASSERT_EQ(0, codec.startAudio(0));
    const size_t before = simcape_writes().size();
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, codec.stopAudio());
    EXPECT_EQ("Failed to write register " + std::to_string(reg) + " on codec\n",
              testing::internal::GetCapturedStdout());
    std::vector<std::pair<int, bool>> tried = attempts(before);
    ASSERT_EQ(kStopRegisters.size(), tried.size());
    for (size_t i = 0; i < tried.size(); ++i) {
      EXPECT_EQ(kStopRegisters[i], tried[i].first);
      EXPECT_EQ(i != step, tried[i].second);
    }
    EXPECT_FALSE(simcape_codecRunning());
    EXPECT_EQ(reg != 1, simcape_codecWasReset());
    EXPECT_EQ(reg == 1, codec.running()) << "only a failed reset leaves it to the destructor";
  }
}

// Every pair of failing writes over a whole run, in the engine's order
// (reset at set-up; start and stop on the audio task, the stop also after
// a failed start; the destructor at clean-up): the codec never ends
// running, each failed write is reported once, each stop pass tries all
// its writes, and the codec ends reset whenever its last reset went
// through; where even that failed, it is at least powered down.
TEST_F(Codec, EveryPairOfFailedWritesEndsResetOrPoweredDown) {
  const int kWrites = 47;  // a clean run's 46 writes, and one of a second stop pass
  for (int a = 1; a <= kWrites; ++a) {
    for (int b = a + 1; b <= kWrites; ++b) {
      SCOPED_TRACE("failing writes " + std::to_string(a) + " and " + std::to_string(b));
      simcape_reset();
      const std::string fault =
          "i2c-write:" + std::to_string(a) + ",i2c-write:" + std::to_string(b);
      ASSERT_EQ(0, simcape_configure("FAULT", fault.c_str()));
      // Checked once the output is back: nothing may stop the test mid-capture.
      std::vector<std::pair<int, bool>> tried;  // the audio task's stop pass
      int stopped = -1;                         // its result, -1 when never run
      testing::internal::CaptureStdout();
      {
        I2c_Codec codec;
        if (codec.openBus(2, 0x18) == 0 && codec.initCodec() == 0) {
          codec.startAudio(0);
          const size_t before = simcape_writes().size();
          stopped = codec.stopAudio();
          tried = attempts(before);
        }
      }
      const std::string out = testing::internal::GetCapturedStdout();
      if (stopped >= 0) {
        bool allWent = tried.size() == kStopRegisters.size();
        for (size_t i = 0; i < tried.size() && i < kStopRegisters.size(); ++i) {
          EXPECT_EQ(kStopRegisters[i], tried[i].first);
          allWent = allWent && tried[i].second;
        }
        EXPECT_EQ(kStopRegisters.size(), tried.size()) << "every write of the stop pass is tried";
        EXPECT_EQ(stopped, allWent ? 0 : 1);
      }
      std::vector<std::pair<int, bool>> all = attempts();
      size_t failures = 0, reported = 0;
      for (const auto &w : all) failures += !w.second;
      for (size_t at = out.find("Failed to write register"); at != std::string::npos;
           at = out.find("Failed to write register", at + 1))
        ++reported;
      EXPECT_EQ(failures, reported) << out;
      EXPECT_FALSE(simcape_codecRunning());
      const std::pair<int, bool> *lastReset = nullptr;
      for (const auto &w : all)
        if (w.first == 1) lastReset = &w;
      ASSERT_NE(lastReset, nullptr);
      if (lastReset->second) {
        EXPECT_TRUE(simcape_codecWasReset());
      } else if (all.size() > 1) {
        // Powered down: the DACs' power off, or both line drivers off.
        const bool dacsOff = (simcape_codecRegister(37) & 0xC0) == 0;
        const bool linesOff =
            (simcape_codecRegister(86) & 0x01) == 0 && (simcape_codecRegister(93) & 0x01) == 0;
        EXPECT_TRUE(dacsOff || linesOff);
      }
    }
  }
}

// The inner block ends the codec's life before the checks, without any call to stopAudio.
TEST_F(Codec, RunningCodecIsStoppedByItsDestructor) {
  {
    I2c_Codec codec;
    ASSERT_EQ(0, codec.openBus(2, 0x18));
    ASSERT_EQ(0, codec.startAudio(0));
  }
  EXPECT_FALSE(simcape_codecRunning());
  EXPECT_TRUE(simcape_codecWasReset());
}

TEST_F(Codec, BusFailuresPrintTheirMessages) {
  // A null fault means that the plain simulated cape already fails the case: it has no bus 1.
  // Address 24 in the last message is 0x18 in decimal.
  struct Case {
    const char *fault;
    int bus, address;
    const char *message;
  } cases[] = {
      {"i2c-open", 2, 0x18, "Failed to open /dev/i2c-2 I2C Bus\n"},
      {nullptr, 1, 0x18, "Failed to open /dev/i2c-1 I2C Bus\n"},
      {"i2c-address", 2, 0x18, "I2C_SLAVE address 24 failed...\n"},
  };
  for (const Case &c : cases) {
    // Without this reset the i2c-open fault of the first case would still be set and hide the
    // address failure of the last.
    simcape_reset();
    if (c.fault) {
      ASSERT_EQ(0, simcape_configure("FAULT", c.fault));
    }
    I2c_Codec codec;
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, codec.openBus(c.bus, c.address));
    EXPECT_EQ(c.message, testing::internal::GetCapturedStdout());
  }
  // A wrong address opens, but the device does not answer.
  simcape_reset();
  I2c_Codec codec;
  ASSERT_EQ(0, codec.openBus(2, 0x19));
  testing::internal::CaptureStdout();
  // The first register write is what discovers the silent device, so two messages appear: one from
  // the write and one from initCodec.
  EXPECT_EQ(1, codec.initCodec());
  EXPECT_EQ("Failed to write register 1 on codec\nFailed to reset codec\n",
            testing::internal::GetCapturedStdout());
}

}  // namespace
