// The engine's lifecycle on the simulated cape, with a render host of the
// test's own that records how the engine calls it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/GPIOcontrol.h"
#include "core/I2c_Codec.h"
#include "core/PRU.h"
#include "core/RTAudio.h"
#include "platform/RtServices.h"
#include "platform/sim/SimCape.h"

#ifndef TARN_FIRMWARE_PATH
#error "TARN_FIRMWARE_PATH must name the firmware image"
#endif

// ---- The test's render host ---------------------------------------------------

namespace {

// Arguments of one initialise_render call, in the order of its parameters. RenderLog keeps the set
// that came in, and the set-up table uses the same type for the set it expects.
struct RenderArgs {
  int matrixChannels, audioChannels, matrixFrames, audioFrames;
  float matrixRate, audioRate;
  void *userData;
};

// The atomics are the fields render() writes on the audio task while the test's thread may be
// reading them. The plain fields belong to set-up and clean-up; giveUpAt must be set before the
// audio task starts.
struct RenderLog {
  int initCalls = 0;                // initialise_render calls
  bool initResult = true;           // what initialise_render returns
  RenderArgs init{};                // its arguments
  int numAudioAtInit = -1;          // gNumAudioChannels seen by initialise_render
  int numMatrixAtInit = -1;         // gNumMatrixChannels seen by initialise_render
  std::atomic<int> renderCalls{0};  // render calls (audio task)
  std::atomic<int> lastMatrixFrames{-1};
  std::atomic<int> lastAudioFrames{-1};
  std::atomic<bool> matrixPointersNull{false};
  int cleanupCalls = 0;           // cleanup_render calls
  bool cleanupAfterJoin = false;  // no firmware was running at clean-up
  int giveUpAt = 0;  // render call that gives up as after a failed runtime check; 0: none

  // Goes field by field because the atomics make the struct non-assignable, so a new field has to
  // be added here too or it carries over into the next test.
  void reset() {
    initCalls = 0;
    initResult = true;
    init = {};
    numAudioAtInit = numMatrixAtInit = -1;
    renderCalls = 0;
    lastMatrixFrames = lastAudioFrames = -1;
    matrixPointersNull = false;
    cleanupCalls = 0;
    cleanupAfterJoin = false;
    giveUpAt = 0;
  }
};
RenderLog gLog;

}  // namespace

// Defined outside the unnamed namespace, as are render() and cleanup_render(), so that the
// engine's calls link to it.
bool initialise_render(int matrixChannels, int audioChannels, int matrixFramesPerPeriod,
                       int audioFramesPerPeriod, float matrixSampleRate, float audioSampleRate,
                       void *userData) {
  gLog.initCalls++;
  gLog.init = {
      matrixChannels,  audioChannels, matrixFramesPerPeriod, audioFramesPerPeriod, matrixSampleRate,
      audioSampleRate, userData};
  // Copied during the call, so that a test can tell that the engine had set both globals before it
  // called the host, not merely by the time set-up returned.
  gLog.numAudioAtInit = gNumAudioChannels;
  gLog.numMatrixAtInit = gNumMatrixChannels;
  return gLog.initResult;
}

void render(int matrixFrames, int audioFrames, float *, float *audioOut, uint16_t *matrixIn,
            uint16_t *matrixOut) {
  // Counts from 1, so giveUpAt = 5 gives up in the fifth call and 0 matches no call. Giving up
  // does not return, so the fields below keep the values of the call before.
  if (++gLog.renderCalls == gLog.giveUpAt) Tarn_audioTaskGiveUp();
  gLog.lastMatrixFrames = matrixFrames;
  gLog.lastAudioFrames = audioFrames;
  // True only if both pointers are null, and overwritten by each call, so a test sees what the
  // latest render got.
  gLog.matrixPointersNull = matrixIn == nullptr && matrixOut == nullptr;
  // Two channels per frame: 16 audio frames fill 32 floats.
  for (int i = 0; i < 2 * audioFrames; i++) audioOut[i] = 0.25f;
}

void cleanup_render() {
  gLog.cleanupCalls++;
  // Sampled at the moment of the call, as the firmware's state after clean-up would not show which
  // of the two came first.
  gLog.cleanupAfterJoin = !simcape_firmwareRunning();
}

namespace {

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    simcape_reset();
    ASSERT_EQ(simcape_configure("CLOCK", "lockstep"), 0);
    gLog.reset();
    // An earlier test may have left the stop flag at 1, and with it set Tarn_initAudio returns 0
    // without touching a device, so a test would go on with nothing set up.
    gShouldStop = 0;
    // Written again for each test because MissingFirmwareStopsTheAudioTaskItself puts another name
    // there.
    std::snprintf(gPRUFilename, sizeof gPRUFilename, "%s", TARN_FIRMWARE_PATH);
    Tarn_defaultSettings(&settings);
  }
  void TearDown() override {
    // Tests that clean up themselves leave both pointers null. This is for tests that end with the
    // set-up still standing, such as LevelsRoundToHalfDecibelsHalvesUp, or that a failed ASSERT
    // cuts short.
    if (gPRU != nullptr || gAudioCodec != nullptr) {
      gShouldStop = 1;
      Tarn_cleanupAudio();
    }
    // Pushes out engine text that is still held back, so that it can't turn up in the output a
    // later test captures.
    rt_print_flush();
    simcape_reset();
  }
  // Runs the whole lifecycle until the firmware has handed out `halves`.
  void runFor(uint64_t halves) {
    // A failed ASSERT in this helper returns from the helper only; the calling test carries on
    // with its own checks.
    ASSERT_EQ(Tarn_initAudio(&settings, &userData), 0);
    ASSERT_EQ(Tarn_startAudio(), 0);
    // The audio task starts the firmware a moment after the start returns.
    for (int i = 0; i < 5000 && !simcape_firmwareRunning(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // These are EXPECTs, so that the stop and the clean-up below still run when too few halves
    // came.
    EXPECT_TRUE(simcape_waitHalves(halves, 10000));
    EXPECT_GE(simcape_summary().halves, halves);
    Tarn_stopAudio();
    Tarn_cleanupAudio();
  }

  RTAudioSettings settings;
  // Only its address matters: it shows that the engine passes the caller's pointer through to
  // initialise_render.
  int userData = 0;
};

// ---- Set-up --------------------------------------------------------------------

struct RenderArgsCase {
  int useMatrix, channels, period;
  // audioChannels, audioRate and userData in the table are not compared with it; the test checks
  // those against 2, 44100 and its own &userData.
  RenderArgs expected;
  int writtenBack;  // numMatrixChannels after Tarn_initAudio
};

TEST_F(Engine, InitialiseRenderArgumentsFollowMatrixUseChannelsAndPeriod) {
  // Channels times matrix rate is 176400 throughout: 8 x 22050, 4 x 44100, 2 x 88200. Audio frames
  // follow as period x 44100 / matrix rate, so 8 channels at period 8 give 16 and 2 channels at
  // period 4 give 2. With the matrix off the frames are worked out as for eight channels, so
  // period 32 gives 64, while the count written back still comes from the one asked for: 3 becomes
  // 2.
  const RenderArgsCase cases[] = {
      {1, 8, 8, {8, 2, 8, 16, 22050.0f, 44100.0f, nullptr}, 8},
      {0, 8, 8, {0, 2, 0, 16, 22050.0f, 44100.0f, nullptr}, 8},
      {1, 2, 4, {2, 2, 4, 2, 88200.0f, 44100.0f, nullptr}, 2},
      {1, 4, 2, {4, 2, 2, 2, 44100.0f, 44100.0f, nullptr}, 4},
      {1, 8, 1, {8, 2, 1, 2, 22050.0f, 44100.0f, nullptr}, 8},
      {1, 6, 16, {4, 2, 16, 16, 44100.0f, 44100.0f, nullptr}, 4},  // 6 set directly
      {0, 3, 32, {0, 2, 0, 64, 22050.0f, 44100.0f, nullptr}, 2},
      {1, 8, 128, {8, 2, 128, 256, 22050.0f, 44100.0f, nullptr}, 8},
      {1, 2, 512, {2, 2, 512, 256, 88200.0f, 44100.0f, nullptr}, 2},
  };
  for (const RenderArgsCase &k : cases) {
    SCOPED_TRACE("matrix " + std::to_string(k.useMatrix) + " C " + std::to_string(k.channels) +
                 " P " + std::to_string(k.period));
    simcape_reset();
    // The fixture's SetUp runs once per test, not per row, so the call count has to start again
    // here for the check for exactly one call.
    gLog.initCalls = 0;
    Tarn_defaultSettings(&settings);
    settings.useMatrix = k.useMatrix;
    settings.numMatrixChannels = k.channels;
    settings.periodSize = k.period;
    ASSERT_EQ(Tarn_initAudio(&settings, &userData), 0);
    EXPECT_EQ(gLog.initCalls, 1);
    EXPECT_EQ(gLog.init.matrixChannels, k.expected.matrixChannels);
    EXPECT_EQ(gLog.init.audioChannels, 2);
    EXPECT_EQ(gLog.init.matrixFrames, k.expected.matrixFrames);
    EXPECT_EQ(gLog.init.audioFrames, k.expected.audioFrames);
    EXPECT_EQ(gLog.init.matrixRate, k.expected.matrixRate);
    EXPECT_EQ(gLog.init.audioRate, 44100.0f);
    EXPECT_EQ(gLog.init.userData, &userData);
    EXPECT_EQ(gLog.numAudioAtInit, 2);
    // With the matrix off the global is 0, although the settings keep a usable channel count.
    EXPECT_EQ(gLog.numMatrixAtInit, k.useMatrix ? k.writtenBack : 0);
    EXPECT_EQ(settings.numMatrixChannels, k.writtenBack);
    Tarn_cleanupAudio();
    EXPECT_EQ(gPRU, nullptr);
    EXPECT_EQ(gAudioCodec, nullptr);
  }
}

struct RefusalCase {
  int useMatrix, channels, period;
  const char *message;  // exact stdout, empty when accepted
};

TEST_F(Engine, ChannelCountAndPeriodRefusalsComeBeforeAnyPruObject) {
  // Period 3 at 2 channels would be 1.5 audio frames, and period 1 at 4 channels a single one;
  // both are refused. The size limit is channels x period <= 1024, so 8 x 129 = 1032 is too large
  // and 4 x 256 = 1024 fits. With the matrix off the limit counts eight channels, whatever was
  // asked for. The row with 2147483647 guards the product: times 8 it would wrap to -8 in 32 bits
  // and pass.
  const RefusalCase cases[] = {
      {1, 2, 3, "Error: 2 channels and period size of 3 not supported.\n"},
      {0, 2, 3, "Error: 2 channels and period size of 3 not supported.\n"},
      {1, 4, 1, "Error: 4 channels and period size of 1 not supported.\n"},
      {1, 8, 129,
       "Error: period size of 129 too large for 8 channels (at most 1024 samples per "
       "half-buffer).\n"},
      {1, 4, 257,
       "Error: period size of 257 too large for 4 channels (at most 1024 samples per "
       "half-buffer).\n"},
      {1, 2, 513,
       "Error: period size of 513 too large for 2 channels (at most 1024 samples per "
       "half-buffer).\n"},
      {0, 2, 129,
       "Error: period size of 129 too large for 8 channels (at most 1024 samples per "
       "half-buffer).\n"},
      {1, 8, 2147483647,
       "Error: period size of 2147483647 too large for 8 channels (at most 1024 samples per "
       "half-buffer).\n"},
      {1, 2, 4, ""},
      {1, 4, 2, ""},
      {1, 4, 256, ""},
      {0, 8, 128, ""},
  };
  for (const RefusalCase &k : cases) {
    SCOPED_TRACE("matrix " + std::to_string(k.useMatrix) + " C " + std::to_string(k.channels) +
                 " P " + std::to_string(k.period));
    simcape_reset();
    Tarn_defaultSettings(&settings);
    settings.useMatrix = k.useMatrix;
    settings.numMatrixChannels = k.channels;
    settings.periodSize = k.period;
    ::testing::internal::CaptureStdout();
    int result = Tarn_initAudio(&settings, &userData);
    // The engine's text goes through rt_print, so it must be flushed before the capture ends or
    // the comparison would miss it.
    rt_print_flush();
    std::string out = ::testing::internal::GetCapturedStdout();
    // An empty message marks a row that must be accepted. Only those rows have anything to clean
    // up, as a refusal leaves both pointers null.
    if (k.message[0] != '\0') {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(out, k.message);
      EXPECT_EQ(gPRU, nullptr);
      EXPECT_EQ(gAudioCodec, nullptr);
      EXPECT_FALSE(simcape_gpio(PRU::kPruGPIOTestPin).exported) << "no PRU pin touched";
    } else {
      EXPECT_EQ(result, 0) << out;
      Tarn_cleanupAudio();
    }
  }
}

// The command line's period check and the engine's agree: every period
// the option check lets through, the engine sets up, and every one it
// refuses, the engine would refuse too.
TEST_F(Engine, OptionCheckAcceptsExactlyThePeriodsTheEngineSetsUp) {
  // The values sit on both sides of the limits 128, 256 and 512 for 8, 4 and 2 channels, with the
  // small periods added where the audio frame count decides. With both matrix settings this makes
  // 2 x 3 x 14 = 84 combinations.
  const int periods[] = {1, 2, 3, 4, 5, 127, 128, 129, 255, 256, 257, 511, 512, 513};
  for (int useMatrix : {0, 1}) {
    for (int channels : {2, 4, 8}) {
      for (int period : periods) {
        SCOPED_TRACE("matrix " + std::to_string(useMatrix) + " C " + std::to_string(channels) +
                     " P " + std::to_string(period));
        simcape_reset();
        Tarn_defaultSettings(&settings);
        settings.useMatrix = useMatrix;
        settings.numMatrixChannels = channels;
        settings.periodSize = period;
        // Only the program name is given, so the option check judges the settings as filled in
        // above.
        char *argv[] = {const_cast<char *>("tarn"), nullptr};
        // optind is getopt's global scan position; it goes back to 1 so that each parse starts
        // afresh.
        optind = 1;
        // Has to come before Tarn_initAudio, which can write a different channel count back into
        // the same settings.
        const bool optionOk = Tarn_checkOptions(1, argv, &settings) == 0;
        ::testing::internal::CaptureStdout();
        const int result = Tarn_initAudio(&settings, &userData);
        rt_print_flush();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(result == 0, optionOk) << out << Tarn_optionError();
        Tarn_cleanupAudio();
      }
    }
  }
}

TEST_F(Engine, FailedRenderSetUpIsReported) {
  gLog.initResult = false;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Tarn_initAudio(&settings, &userData), 1);
  rt_print_flush();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Couldn't initialise audio rendering\n"), std::string::npos) << out;
}

// Clean-up after a set-up that failed part-way lets go of every pin that
// was touched, the ones of a half-finished preparation included.
TEST_F(Engine, CleanupAfterAFailedSetUpReleasesEveryTouchedPin) {
  struct Case {
    const char *fault;
    int result;       // of Tarn_initAudio
    bool codecReset;  // the codec's reset went through
  };
  // A fault at the mute pin's value gives -1, the later ones give 1. The codec's reset is expected
  // only in the last row, where the devices work and the render host refuses.
  const Case cases[] = {
      {"sysfs-write:/sys/class/gpio/gpio61/value", -1, false},
      {"sysfs-write:/sys/class/gpio/gpio31/direction", 1, false},
      {"pru-open", 1, false},
      {"i2c-write:1", 1, false},
      {nullptr, 1, true},  // render set-up refused
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.fault ? k.fault : "render");
    simcape_reset();
    if (k.fault) {
      ASSERT_EQ(simcape_configure("FAULT", k.fault), 0);
    }
    // Makes one thing fail per row: the host accepts when a fault is set and refuses when there is
    // none.
    gLog.initResult = k.fault != nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(Tarn_initAudio(&settings, &userData), k.result);
    Tarn_cleanupAudio();
    rt_print_flush();
    ::testing::internal::GetCapturedStdout();
    // The same six lines that the full lifecycle test checks, so a set-up that broke off must end
    // in the same state as a normal run.
    for (unsigned line : {5u, 48u, 60u, 31u, 26u, 61u}) {
      EXPECT_FALSE(simcape_gpio(line).exported) << "line " << line;
    }
    EXPECT_EQ(simcape_ledTrigger(3), "mmc1");
    EXPECT_EQ(simcape_codecWasReset(), k.codecReset);
    EXPECT_EQ(gPRU, nullptr);
  }
}

// A stop requested before set-up ends it before any device is touched, and
// is no failure.
TEST_F(Engine, StopBeforeSetUpTouchesNothing) {
  gShouldStop = 1;
  EXPECT_EQ(Tarn_initAudio(&settings, &userData), 0);
  Tarn_stopAudio();
  Tarn_cleanupAudio();
  EXPECT_TRUE(simcape_writes().empty());
  // cleanup_render is called even after a set-up that ended early, so a host's clean-up must cope
  // with that.
  EXPECT_EQ(gLog.cleanupCalls, 1);
  EXPECT_FALSE(Tarn_audioTaskFailed());
}

TEST_F(Engine, VerboseSetUpMessages) {
  settings.verbose = 1;
  settings.beginMuted = 1;
  settings.useMatrix = 0;
  settings.dacLevel = -10.5f;
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(Tarn_initAudio(&settings, &userData), 0);
  rt_print_flush();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Running with real-time tasks on POSIX threads\n"), std::string::npos) << out;
  // Searched for as one string, so the three lines must follow each other directly. The ADC and
  // headphone levels are the defaults, as the test changes only the DAC level.
  EXPECT_NE(out.find("Starting with period size 8; matrix disabled\n"
                     "DAC level -10.5dB; ADC level -6dB; headphone level -6dB\n"
                     "Beginning with speaker muted\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(gRTAudioVerbose, 1);
}

TEST_F(Engine, AlreadyExportedMutePinIsOnlyAWarning) {
  // Takes the pin first, so that the engine's own export of it fails. Set-up must still succeed
  // and leave the pin low, that is muted.
  ASSERT_EQ(gpio_export(61), 0);
  settings.verbose = 1;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(Tarn_initAudio(&settings, &userData), 0);
  rt_print_flush();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning: couldn't export amplifier mute pin\n"), std::string::npos) << out;
  EXPECT_EQ(simcape_gpio(61).value, 0);
}

// ---- Levels and mute -------------------------------------------------------------

TEST_F(Engine, LevelsRoundToHalfDecibelsHalvesUp) {
  EXPECT_EQ(Tarn_setDACLevel(-3.0f), -1) << "no codec object yet";
  EXPECT_EQ(Tarn_setADCLevel(-3.0f), -1);
  EXPECT_EQ(Tarn_setHeadphoneLevel(-3.0f), -1);

  ASSERT_EQ(Tarn_initAudio(&settings, &userData), 0);
  ASSERT_EQ(gAudioCodec->startAudio(0), 0);  // running: levels are written at once
  struct LevelCase {
    int (*set)(float);
    float decibels;
    unsigned reg;
    int value;
  };
  // The DAC registers hold the attenuation in half decibels: -10.25 dB is -20.5 steps, which
  // rounds up to -20 and is stored as 20, while -10.3 dB gives 21. The headphone registers hold
  // the same count with the top bit set, so -6 dB is 12 and reads 0x8C. The ADC has four bits in
  // 1.5 dB steps: -6 dB gives 4, and -1.2 dB rounds to -1 dB and gives 0. Values out of range stop
  // at 0 or 127, and not-a-number ends at the quiet end.
  const LevelCase cases[] = {
      {Tarn_setDACLevel, -10.25f, 43, 20},
      {Tarn_setDACLevel, -10.3f, 43, 21},
      {Tarn_setDACLevel, -0.25f, 44, 0},
      {Tarn_setDACLevel, -0.26f, 44, 1},
      {Tarn_setDACLevel, 0.0f, 43, 0},
      {Tarn_setDACLevel, 6.0f, 43, 0},
      {Tarn_setDACLevel, -63.5f, 43, 127},
      {Tarn_setDACLevel, -80.0f, 43, 127},
      {Tarn_setHeadphoneLevel, -6.0f, 47, 0x8C},
      {Tarn_setHeadphoneLevel, -6.2f, 64, 0x8C},
      {Tarn_setHeadphoneLevel, -6.3f, 64, 0x8D},
      {Tarn_setADCLevel, -6.0f, 17, 0x4F},
      {Tarn_setADCLevel, -1.5f, 17, 0x1F},
      {Tarn_setADCLevel, -1.2f, 18, 0xF0},
      // Far out of range, and not a number: held, never an undefined conversion.
      {Tarn_setDACLevel, 1e30f, 43, 0},
      {Tarn_setDACLevel, -1e30f, 43, 127},
      {Tarn_setDACLevel, std::nanf(""), 43, 127},
      {Tarn_setHeadphoneLevel, -1e30f, 47, 0xFF},
  };
  for (const LevelCase &k : cases) {
    SCOPED_TRACE(std::to_string(k.decibels) + " dB, register " + std::to_string(k.reg));
    EXPECT_EQ(k.set(k.decibels), 0);
    EXPECT_EQ(simcape_codecRegister(k.reg), k.value);
  }
}

TEST_F(Engine, MuteSpeakersDrivesTheActiveLowPin) {
  ASSERT_EQ(Tarn_initAudio(&settings, &userData), 0);
  EXPECT_TRUE(simcape_gpio(61).exported);
  EXPECT_TRUE(simcape_gpio(61).output);
  EXPECT_EQ(simcape_gpio(61).value, 0) << "muted during set-up";
  // Pairs of mute argument and expected pin level. Anything but 0 mutes, 5 and -1 included, and
  // mutes by driving the pin low.
  const int cases[][2] = {{0, 1}, {1, 0}, {0, 1}, {5, 0}, {-1, 0}};
  for (const auto &k : cases) {
    EXPECT_EQ(Tarn_muteSpeakers(k[0]), 0);
    EXPECT_EQ(simcape_gpio(61).value, k[1]) << "mute " << k[0];
  }
  Tarn_cleanupAudio();
  EXPECT_FALSE(simcape_gpio(61).exported);
  // -1 stands for no pin, so a later Tarn_muteSpeakers has nothing to drive.
  EXPECT_EQ(gAmplifierMutePin, -1);
}

TEST_F(Engine, WithoutMutePinNothingIsTouchedAndUnmutingWarns) {
  settings.ampMutePin = -1;
  // Beginning unmuted makes the start try to raise the pin, which is what brings out the warning
  // checked at the end.
  settings.beginMuted = 0;
  settings.verbose = 1;
  ::testing::internal::CaptureStdout();
  runFor(4);
  rt_print_flush();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Tarn_muteSpeakers(0), -1);
  // Two checks are needed: the pin's own files carry its number in the path, but an export writes
  // the number as data to a shared file.
  for (const SimWrite &w : simcape_writes()) {
    EXPECT_EQ(w.path.find("gpio61"), std::string::npos) << w.path;
    if (w.path == "/sys/class/gpio/export") {
      EXPECT_NE(w.data, "61") << "mute pin exported";
    }
  }
  EXPECT_NE(out.find("Warning: couldn't set value (high) on amplifier mute pin\n"),
            std::string::npos)
      << out;
}

// ---- Running -------------------------------------------------------------------

TEST_F(Engine, LifecycleRendersAndLeavesTheHardwareReleased) {
  settings.verbose = 1;
  settings.beginMuted = 0;
  ::testing::internal::CaptureStdout();
  runFor(20);
  rt_print_flush();
  std::string out = ::testing::internal::GetCapturedStdout();
  // One fewer than the 20 halves waited for, since the stop may come before the last half handed
  // out has been rendered.
  EXPECT_GE(gLog.renderCalls.load(), 19);
  EXPECT_EQ(gLog.lastMatrixFrames.load(), 8);
  EXPECT_EQ(gLog.lastAudioFrames.load(), 16);
  EXPECT_FALSE(gLog.matrixPointersNull.load());
  EXPECT_EQ(gLog.cleanupCalls, 1);
  EXPECT_TRUE(gLog.cleanupAfterJoin);
  // The order of the audio task's own messages.
  size_t a = out.find("_________________Audio Thread!\n");
  // Only its presence is checked; no order against the audio task's two messages is required.
  size_t s = out.find("Stopping audio...\n");
  size_t e = out.find("audio thread ended\n");
  EXPECT_NE(a, std::string::npos) << out;
  EXPECT_NE(e, std::string::npos) << out;
  EXPECT_NE(s, std::string::npos) << out;
  EXPECT_LT(a, e);
  // Released as it should be.
  EXPECT_FALSE(simcape_firmwareRunning());
  EXPECT_FALSE(simcape_codecRunning());
  EXPECT_TRUE(simcape_codecWasReset());
  EXPECT_EQ(simcape_ledTrigger(3), "mmc1");
  for (unsigned line : {5u, 48u, 60u, 31u, 26u, 61u}) {
    EXPECT_FALSE(simcape_gpio(line).exported) << "line " << line;
  }
  EXPECT_EQ(gPRU, nullptr);
  EXPECT_EQ(gAudioCodec, nullptr);
}

// Written at the exit of a death test's child: whether the hardware was
// handed back as at the end of a normal run.
void reportHardware() {
  // The same conditions as at the end of the lifecycle test, folded into one flag. The result goes
  // to stderr because that is the stream a death test matches.
  bool released = !simcape_firmwareRunning() && !simcape_codecRunning() &&
                  simcape_codecWasReset() && simcape_ledTrigger(3) == "mmc1";
  for (unsigned line : {5u, 48u, 60u, 31u, 26u, 61u})
    released = released && !simcape_gpio(line).exported;
  std::fprintf(stderr, released ? "hardware released\n" : "hardware kept\n");
}

using EngineDeathTest = Engine;

// A render that gives up after a failed runtime check (as tarn's stop hook
// makes it) never returns: the main thread's stop hands the hardware back
// and ends the program with status 255.
TEST_F(EngineDeathTest, ARenderThatGivesUpEndsTheProgramWithTheHardwareReleased) {
  settings.beginMuted = 0;
  // The block runs in a child process, so the parent's engine state and gLog stay as they were.
  // Exit code 1 means set-up failed and 0 means Tarn_stopAudio returned; neither matches 255. The
  // text comes from an atexit handler, so the program must also end through a normal exit for the
  // match to succeed.
  EXPECT_EXIT(
      {
        alarm(20);  // a stop that never comes fails the test instead of hanging it
        gLog.giveUpAt = 5;
        std::atexit(reportHardware);
        if (Tarn_initAudio(&settings, &userData) != 0 || Tarn_startAudio() != 0) std::exit(1);
        while (!gShouldStop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Tarn_stopAudio();
        std::exit(0);
      },
      testing::ExitedWithCode(255), "(^|\n)hardware released\n");
}

TEST_F(Engine, MatrixOffRendersWithoutMatrixPointers) {
  settings.useMatrix = 0;
  runFor(6);
  // No matrix frames, yet period 8 still gives 16 audio frames, as with eight channels.
  EXPECT_EQ(gLog.lastMatrixFrames.load(), 0);
  EXPECT_EQ(gLog.lastAudioFrames.load(), 16);
  EXPECT_TRUE(gLog.matrixPointersNull.load());
}

TEST_F(Engine, MissingFirmwareStopsTheAudioTaskItself) {
  std::snprintf(gPRUFilename, sizeof gPRUFilename, "%s", "no-such-firmware.bin");
  ::testing::internal::CaptureStdout();
  // Set-up and start both return 0 here: the audio task loads the firmware, so the failure shows
  // only later, when the task raises gShouldStop itself.
  ASSERT_EQ(Tarn_initAudio(&settings, &userData), 0);
  ASSERT_EQ(Tarn_startAudio(), 0);
  // Waits up to about 5 seconds for the task to give up, and leaves early once it has.
  for (int i = 0; i < 500 && !gShouldStop; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(gShouldStop.load(), 1);
  Tarn_stopAudio();
  Tarn_cleanupAudio();
  rt_print_flush();
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error: unable to start PRU from file no-such-firmware.bin\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(gLog.renderCalls.load(), 0);
  // Tells this stop apart from a requested one, since gShouldStop is 1 in both cases.
  EXPECT_TRUE(Tarn_audioTaskFailed());
  EXPECT_FALSE(simcape_codecRunning());
  EXPECT_TRUE(simcape_codecWasReset()) << "the audio task powers the codec down and resets it";
  for (unsigned line : {5u, 48u, 60u, 31u, 26u, 61u}) {
    EXPECT_FALSE(simcape_gpio(line).exported) << "line " << line;
  }
}

TEST_F(Engine, AudioTaskWithoutSetUpIsAProgrammingError) {
  ASSERT_EQ(gPRU, nullptr);
  EXPECT_DEATH(audioLoop(nullptr),
               "RTAudio: audioLoop: check failed: gAudioCodec != 0 && gPRU != 0");
}

// ---- Auxiliary tasks ---------------------------------------------------------------

// A function that can be held inside its run, to schedule it while busy.
std::atomic<int> gRuns{0};
// While true, heldFunction stays inside its run. Set it before scheduling, or the function may be
// over before a test can see it running.
std::atomic<bool> gHold{false};
std::atomic<bool> gInside{false};
// The run is counted before gInside goes up, so a test that sees gInside true can rely on gRuns.
// gInside falls just before the return, so false does not yet mean that the task is waiting for
// its next request.
void heldFunction() {
  gRuns++;
  gInside = true;
  while (gHold) std::this_thread::sleep_for(std::chrono::microseconds(200));
  gInside = false;
}

std::atomic<int> gOtherRuns{0};
void otherFunction() {
  gOtherRuns++;
}

// Checks about once a millisecond and once more after the last sleep, so a condition that comes
// true at the very end still counts. The callable runs again on each check, which lets tests put a
// repeated request inside it.
bool waitUntil(const std::function<bool()> &done, int ms = 5000) {
  for (int i = 0; i < ms; i++) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

class AuxTask : public Engine {
 protected:
  void SetUp() override {
    // The override hides the base version, so it must be called here or the simulated cape and the
    // settings would not be prepared.
    Engine::SetUp();
    gRuns = 0;
    gOtherRuns = 0;
    // These are globals that outlive a test; a gHold left true by a test cut short would block the
    // next held task.
    gHold = false;
    gInside = false;
  }
};

TEST_F(AuxTask, RequestsWhileBusyAreNotQueued) {
  void *task = createAuxiliaryTaskLoop(heldFunction, 50, "held");
  ASSERT_NE(task, nullptr);
  ASSERT_EQ(Tarn_initAudio(&settings, &userData), 0);
  ASSERT_EQ(Tarn_startAudio(), 0);

  gHold = true;
  // Repeating the request can't add a run: once the function has started it is held, and further
  // requests are dropped.
  ASSERT_TRUE(waitUntil([&] {
    scheduleAuxiliaryTask(task);  // retried until the task waits for its first request
    return gInside.load();
  }));
  for (int i = 0; i < 3; i++) scheduleAuxiliaryTask(task);
  gHold = false;
  ASSERT_TRUE(waitUntil([] { return !gInside.load(); }));
  // Gives a request that had been queued after all the time to run and show up as a second count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(gRuns.load(), 1) << "requests made while it ran were dropped";

  // The next request runs it again. A request that comes before the task is
  // back in its wait is lost, so ask again only after a generous pause.
  for (int attempt = 0; attempt < 20 && gRuns.load() < 2; attempt++) {
    scheduleAuxiliaryTask(task);
    // The result is not needed, as the loop's own condition looks at gRuns. Up to 20 attempts of
    // about 200 ms each are made, and none after the second run is counted.
    waitUntil([] { return gRuns.load() >= 2; }, 200);
  }
  Tarn_stopAudio();
  Tarn_cleanupAudio();
  EXPECT_EQ(gRuns.load(), 2);
  EXPECT_TRUE(gAuxTasks.empty());
}

TEST_F(AuxTask, NeverScheduledTasksEndAtStopInCreationOrder) {
  settings.verbose = 1;
  ASSERT_NE(createAuxiliaryTaskLoop(otherFunction, 40, "first"), nullptr);
  ASSERT_NE(createAuxiliaryTaskLoop(otherFunction, 45, "second"), nullptr);
  ASSERT_EQ(gAuxTasks.size(), 2u);
  EXPECT_STREQ(gAuxTasks[0]->taskName, "first");
  EXPECT_EQ(gAuxTasks[1]->taskPriority, 45);
  ::testing::internal::CaptureStdout();
  runFor(4);
  rt_print_flush();
  std::string out = ::testing::internal::GetCapturedStdout();
  // The stop has to wake both waiting tasks to end them, and that wake-up must not count as a
  // request to run the function.
  EXPECT_EQ(gOtherRuns.load(), 0);
  size_t a = out.find("auxiliary task first ended\n");
  size_t b = out.find("auxiliary task second ended\n");
  ASSERT_NE(a, std::string::npos) << out;
  ASSERT_NE(b, std::string::npos) << out;
  // The end messages follow the order of creation, although "second" has the higher priority.
  EXPECT_LT(a, b);
}

TEST_F(AuxTask, StopWhileTheFunctionRunsWaitsForItAndEnds) {
  void *task = createAuxiliaryTaskLoop(heldFunction, 50, "busy");
  ASSERT_EQ(Tarn_initAudio(&settings, &userData), 0);
  ASSERT_EQ(Tarn_startAudio(), 0);
  gHold = true;
  ASSERT_TRUE(waitUntil([&] {
    scheduleAuxiliaryTask(task);
    return gInside.load();
  }));
  // Tarn_stopAudio blocks this thread until the function returns, so another thread has to let it
  // go, 100 ms into the stop.
  std::thread release([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gHold = false;
  });
  Tarn_stopAudio();  // must not sleep through the stop that came during the run
  release.join();
  // Still one run: the wake-up sent by the stop must not start the function again.
  EXPECT_EQ(gRuns.load(), 1);
  Tarn_cleanupAudio();
}

TEST_F(AuxTask, StopRightAfterStartNeverHangs) {
  // The stop's wake-up may come before the task reaches its first wait.
  for (int i = 0; i < 10; i++) {
    SCOPED_TRACE(i);
    simcape_reset();
    ASSERT_EQ(simcape_configure("CLOCK", "lockstep"), 0);
    // The round before leaves the engine stopped; with the flag still at 1, set-up would end early
    // and the round would test nothing.
    gShouldStop = 0;
    // Created anew in each round, as the clean-up empties gAuxTasks.
    ASSERT_NE(createAuxiliaryTaskLoop(otherFunction, 30, "quick"), nullptr);
    ASSERT_EQ(Tarn_initAudio(&settings, &userData), 0);
    ASSERT_EQ(Tarn_startAudio(), 0);
    Tarn_stopAudio();
    Tarn_cleanupAudio();
  }
}

TEST_F(AuxTask, CreationFailureLeavesTheListAlone) {
  ::testing::internal::CaptureStdout();
  // Linux real-time priorities end at 99, so 100 makes the creation fail. The message is read
  // without rt_print_flush, so it has to reach stdout directly.
  EXPECT_EQ(createAuxiliaryTaskLoop(otherFunction, 100, "too-high"), nullptr);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Error: unable to create auxiliary task too-high\n");
  EXPECT_TRUE(gAuxTasks.empty());
}

}  // namespace
