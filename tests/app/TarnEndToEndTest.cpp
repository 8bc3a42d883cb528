// The tarn program as a user runs it, on the simulated cape in lockstep:
// options, set-up failures, stopping, and the sound itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/app/TarnFixture.h"

namespace {

// Lockstep runs that end on their own after `seconds` of audio.
TarnOptions lockstep(std::vector<std::string> args, double seconds = 0.05) {
  TarnOptions o;
  o.args = std::move(args);
  o.env["TARN_SIM_CLOCK"] = "lockstep";
  o.env["TARN_SIM_STOP_AFTER"] = std::to_string(seconds);
  o.timeLimit = 20 + 4 * seconds;
  return o;
}

std::string describe(const TarnRun &run) {
  return "status " + std::to_string(run.process.status) + "\nstdout:\n" + run.process.out +
         "stderr:\n" + run.process.err;
}

// ---- Command line -----------------------------------------------------------------

TEST(TarnCommandLine, HelpPrintsTheTextAndTouchesNoHardware) {
  SKIP_UNLESS_TARN_RUNS();
  for (const char *flag : {"-h", "--help"}) {
    SCOPED_TRACE(flag);
    TarnRun run = runTarn(lockstep({"-p", "16", flag}));
    ASSERT_TRUE(run.process.exited) << describe(run);
    EXPECT_EQ(run.process.status, 0);
    EXPECT_EQ(run.process.err, kTarnHelp);
    EXPECT_EQ(run.process.out, "");
    EXPECT_FALSE(run.touchedHardware()) << run.traceText;
  }
}

TEST(TarnCommandLine, OptionErrorsPrintTheDiagnosticThenHelpAndExit1) {
  SKIP_UNLESS_TARN_RUNS();
  struct Case {
    std::vector<std::string> args;
    const char *diagnostic;
  };
  const Case cases[] = {
      {{"-x"}, "invalid option -- 'x'\n"},
      {{"--bogus"}, "unrecognized option '--bogus'\n"},
      {{"-v", "-p"}, "option requires an argument -- 'p'\n"},
      {{"--frequency"}, "option '--frequency' requires an argument\n"},
      {{"-f"}, "option requires an argument -- 'f'\n"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.args.back());
    TarnRun run = runTarn(lockstep(k.args));
    ASSERT_TRUE(run.process.exited) << describe(run);
    EXPECT_EQ(run.process.status, 1);
    // The parser names the program as it was started (here by its full path).
    EXPECT_EQ(run.process.err, tarnPath() + ": " + k.diagnostic + kTarnHelp);
    EXPECT_EQ(run.process.out, "");
    EXPECT_FALSE(run.touchedHardware()) << run.traceText;
  }
}

// What the firmware and the codec see for a command line.
struct OptionCase {
  std::vector<std::string> args;
  std::vector<long> words;         // control words 0-7, 9, 10 (word 8 is not the program's)
  long framesPerHalf;              // audio frames per half the firmware used
  int reg43, reg47, reg17, reg18;  // DAC, headphone and ADC registers at start
  bool matrixPins;                 // sync pins 5 and 48 were exported
};

TEST(TarnOptions, ReachTheFirmwareAndTheCodec) {
  SKIP_UNLESS_TARN_RUNS();
  const long led = 0x4804C000, mask = 0x01000000;
  const OptionCase cases[] = {
      {{}, {0, 0, 8, 0, 0, 0, led, mask, 1, 8}, 16, 0x00, 0x8C, 0x4F, 0xF4, true},
      {{"-p", "16"}, {0, 0, 16, 0, 0, 0, led, mask, 1, 8}, 32, 0x00, 0x8C, 0x4F, 0xF4, true},
      {{"--period=32"}, {0, 0, 32, 0, 0, 0, led, mask, 1, 8}, 64, 0x00, 0x8C, 0x4F, 0xF4, true},
      {{"-C", "4"}, {0, 0, 8, 0, 0, 0, led, mask, 1, 4}, 8, 0x00, 0x8C, 0x4F, 0xF4, true},
      {{"-C", "2", "-p", "4"},
       {0, 0, 4, 0, 0, 0, led, mask, 1, 2},
       2,
       0x00,
       0x8C,
       0x4F,
       0xF4,
       true},
      {{"--matrix-channels", "7", "-p", "128"},
       {0, 0, 128, 0, 0, 0, led, mask, 1, 4},
       128,
       0x00,
       0x8C,
       0x4F,
       0xF4,
       true},
      {{"-m", "0"}, {0, 0, 8, 0, 0, 0, led, mask, 0, 0}, 16, 0x00, 0x8C, 0x4F, 0xF4, false},
      {{"-D", "-10", "-A", "-3", "-H", "-20"},
       {0, 0, 8, 0, 0, 0, led, mask, 1, 8},
       16,
       0x14,
       0xA8,
       0x2F,
       0xF2,
       true},
      {{"--dac-level", "-63.5", "--adc-level", "-12", "--hp-level", "3"},
       {0, 0, 8, 0, 0, 0, led, mask, 1, 8},
       16,
       0x7F,
       0x80,
       0x8F,
       0xF8,
       true},
  };
  for (const OptionCase &k : cases) {
    std::string label;
    for (const auto &a : k.args) label += a + " ";
    SCOPED_TRACE(label);
    TarnRun run = runTarn(lockstep(k.args));
    ASSERT_TRUE(run.process.exited) << describe(run);
    ASSERT_EQ(run.process.status, 0) << describe(run);
    std::vector<long> words = run.controlWords();
    ASSERT_EQ(words.size(), 11u) << run.traceText;
    words.erase(words.begin() + 8);
    EXPECT_EQ(words, k.words);
    const TraceLine *summary = run.last("sim", "summary");
    ASSERT_NE(summary, nullptr);
    EXPECT_EQ(summary->field("frames_per_half"), std::to_string(k.framesPerHalf));
    EXPECT_GT(std::stol(summary->field("halves")), 0);
    EXPECT_EQ(run.firstCodecWrite(43), k.reg43);
    EXPECT_EQ(run.firstCodecWrite(44), k.reg43);
    EXPECT_EQ(run.firstCodecWrite(47), k.reg47);
    EXPECT_EQ(run.firstCodecWrite(64), k.reg47);
    EXPECT_EQ(run.firstCodecWrite(17), k.reg17);
    EXPECT_EQ(run.firstCodecWrite(18), k.reg18);
    bool synced =
        run.traceText.find("\"path\":\"/sys/class/gpio/gpio48/direction\"") != std::string::npos;
    EXPECT_EQ(synced, k.matrixPins);
    expectHardwareReleased(run);
  }
}

TEST(TarnOptions, SpeakerStaysMutedUnlessMuteIsZero) {
  SKIP_UNLESS_TARN_RUNS();
  struct Case {
    std::vector<std::string> args;
    bool amplifierOn;
  };
  const Case cases[] = {{{}, false},
                        {{"-M", "1"}, false},
                        {{"-M", "0"}, true},
                        {{"--mute-speaker", "0"}, true},
                        {{"-M", "2"}, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.args.empty() ? "defaults" : k.args[0] + " " + k.args[1]);
    TarnRun run = runTarn(lockstep(k.args));
    ASSERT_EQ(run.process.status, 0) << describe(run);
    bool on = false;
    for (const TraceLine &l : run.trace)
      if (l.is("sim", "amplifier") && l.field("on") == "true") on = true;
    EXPECT_EQ(on, k.amplifierOn) << run.traceText;
    // Muted again at the end, before its pin is unexported.
    expectHardwareReleased(run);
    const TraceLine *muted = nullptr, *unexport = nullptr;
    for (const TraceLine &l : run.trace) {
      if (l.is("sim", "amplifier") && l.field("on") == "false") muted = &l;
      if (l.is("sysfs", "write") && l.field("path") == "/sys/class/gpio/unexport" &&
          l.field("data") == "61")
        unexport = &l;
    }
    ASSERT_NE(unexport, nullptr) << run.traceText;
    if (k.amplifierOn) {
      ASSERT_NE(muted, nullptr) << run.traceText;
      EXPECT_LT(muted, unexport);
    }
  }
}

TEST(TarnOptions, VerboseReportsSetUpAndTheAudioTask) {
  SKIP_UNLESS_TARN_RUNS();
  TarnRun run = runTarn(lockstep({"-v", "-D", "-1.5", "-f", "20000"}));
  ASSERT_EQ(run.process.status, 0) << describe(run);
  const std::string &out = run.process.out;
  const char *expected[] = {
      "Running with Xenomai\n",
      "Starting with period size 8; matrix enabled\n"
      "DAC level -1.5dB; ADC level -6dB; headphone level -6dB\n"
      "Beginning with speaker muted\n",
      "Starting Dunlin context with 0 input channels and 2 output channels\n",
      "_________________Audio Thread!\n",
      "Stopping audio...\n",
      "audio thread ended\n",
  };
  for (const char *text : expected) EXPECT_NE(out.find(text), std::string::npos) << text << out;
  EXPECT_LT(out.find("Starting with period size"), out.find("Starting Dunlin context"));
  EXPECT_LT(out.find("Starting Dunlin context"), out.find("_________________Audio Thread!"));

  TarnRun quiet = runTarn(lockstep({}));
  EXPECT_EQ(quiet.process.out,
            "Starting Dunlin context with 0 input channels and 2 output channels\n");
}

// ---- Set-up failures -----------------------------------------------------------------

struct FailureCase {
  const char *fault;              // TARN_SIM_FAULT, or null
  std::vector<std::string> args;  // command line
  const char *out;                // complete standard output
};

TEST(TarnSetUp, EveryFailureIsReportedAndExits255) {
  SKIP_UNLESS_TARN_RUNS();
  const FailureCase cases[] = {
      {"sysfs-write:/sys/class/gpio/gpio61/direction", {}, "Error: unable to initialise audio\n"},
      {"sysfs-write:/sys/class/gpio/gpio61/direction",
       {"-v"},
       "Couldn't set direction on amplifier mute pin\nError: unable to initialise audio\n"},
      {"sysfs-write:/sys/class/gpio/gpio61/value",
       {"-v"},
       "Couldn't set value on amplifier mute pin\nError: unable to initialise audio\n"},
      {"sysfs-write:/sys/class/gpio/gpio60/direction",
       {},
       "Error: unable to prepare GPIO for PRU audio\nError: unable to initialise audio\n"},
      {"sysfs-write:/sys/class/gpio/gpio5/value",
       {},
       "Error: unable to prepare GPIO for PRU audio\nError: unable to initialise audio\n"},
      {"pru-open",
       {},
       "Failed to open PRU driver\nError: unable to initialise PRU\n"
       "Error: unable to initialise audio\n"},
      {"i2c-open",
       {},
       "Failed to open /dev/i2c-2 I2C Bus\nUnable to open codec I2C\n"
       "Error: unable to initialise audio\n"},
      {"i2c-address",
       {},
       "I2C_SLAVE address 24 failed...\nUnable to open codec I2C\n"
       "Error: unable to initialise audio\n"},
      {"i2c-write:1",
       {},
       "Failed to write register 1 on codec\nFailed to reset codec\n"
       "Error: unable to initialise audio codec\nError: unable to initialise audio\n"},
      {nullptr,
       {"-C", "2", "-p", "3"},
       "Error: 2 channels and period size of 3 not supported.\n"
       "Error: unable to initialise audio\n"},
      {nullptr,
       {"-C", "4", "-p", "1"},
       "Error: 4 channels and period size of 1 not supported.\n"
       "Error: unable to initialise audio\n"},
      {nullptr,
       {"-p", "129"},
       "Error: period size of 129 too large for 8 channels (at most 1024 samples per "
       "half-buffer).\nError: unable to initialise audio\n"},
      {nullptr,
       {"-C", "2", "-p", "1000"},
       "Error: period size of 1000 too large for 2 channels (at most 1024 samples per "
       "half-buffer).\nError: unable to initialise audio\n"},
  };
  for (const FailureCase &k : cases) {
    std::string label = k.fault ? k.fault : "";
    for (const auto &a : k.args) label += " " + a;
    SCOPED_TRACE(label);
    TarnOptions o = lockstep(k.args);
    if (k.fault) o.env["TARN_SIM_FAULT"] = k.fault;
    TarnRun run = runTarn(o);
    ASSERT_TRUE(run.process.exited) << describe(run);
    EXPECT_EQ(run.process.status, 255);
    std::string out = run.process.out;
    if (std::find(k.args.begin(), k.args.end(), "-v") != k.args.end()) {
      // Drop the verbose set-up lines that come before the failure.
      size_t at = out.find("Beginning with speaker muted\n");
      if (at != std::string::npos) out = out.substr(at + 29);
    }
    EXPECT_EQ(out, k.out);
    EXPECT_EQ(run.first("pru", "prussdrv_exec_program"), nullptr) << "no audio was started";
  }
}

TEST(TarnSetUp, RefusedPeriodTouchesNoPruMemory) {
  SKIP_UNLESS_TARN_RUNS();
  TarnRun run = runTarn(lockstep({"-p", "4096"}));
  EXPECT_EQ(run.process.status, 255) << describe(run);
  EXPECT_EQ(run.first("pru", "prussdrv_open"), nullptr) << run.traceText;
  EXPECT_EQ(run.first("i2c", "open"), nullptr) << run.traceText;
}

// ---- Failures in the audio task, and stopping ------------------------------------------

// A working folder whose firmware image is `image` (none when null).
std::string firmwareDir(const char *stem, const std::string *image) {
  std::string dir = makeTempDir(stem);
  if (image != nullptr) {
    FILE *f = std::fopen((dir + "/pru_rtaudio.bin").c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(image->data(), 1, image->size(), f);
      std::fclose(f);
    }
  }
  return dir;
}

// The codec (writes 2 to 35; write 1 is its reset during set-up) or the
// firmware image failing in the audio task: the message stays as it was,
// the status is 255 and everything is released, the driver included.
TEST(TarnAudioTask, StartFailuresExit255AndReleaseEverything) {
  SKIP_UNLESS_TARN_RUNS();
  const std::string real = readFile(std::string(TARN_BIN_DIR) + "/pru_rtaudio.bin");
  ASSERT_FALSE(real.empty());
  const std::string garbage = "this is not a firmware image\n";
  const std::string oversized = real + std::string(8192, '\0');
  const std::string codecError = "Error: unable to start I2C audio codec\n";
  const std::string firmwareError =
      "Failed to execute PRU code from pru_rtaudio.bin\n"
      "Error: unable to start PRU from file pru_rtaudio.bin\n";
  struct Case {
    const char *label;
    const char *fault;         // TARN_SIM_FAULT, or null
    const std::string *image;  // firmware image in the working folder, null = none
    std::string message;       // what follows the render host's line
    bool firmwareTried;        // the image was offered to the driver
  };
  const Case cases[] = {
      {"codec write 2", "i2c-write:2", &real, "Failed to write register 2 on codec\n" + codecError,
       false},
      {"codec write 20", "i2c-write:20", &real,
       "Failed to write register 82 on codec\n" + codecError, false},
      {"codec write 35", "i2c-write:35", &real,
       "Failed to write register 18 on codec\n" + codecError, false},
      {"missing image", nullptr, nullptr, firmwareError, true},
      {"garbage image", nullptr, &garbage, firmwareError, true},
      {"oversized image", nullptr, &oversized, firmwareError, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.label);
    TarnOptions o = lockstep({}, 5);
    if (k.fault) o.env["TARN_SIM_FAULT"] = k.fault;
    o.workDir = firmwareDir("firmware", k.image);
    TarnRun run = runTarn(o);
    ASSERT_TRUE(run.process.exited) << describe(run);
    EXPECT_EQ(run.process.status, 255) << describe(run);
    EXPECT_EQ(run.process.out,
              std::string("Starting Dunlin context with 0 input channels and 2 output channels\n") +
                  k.message);
    EXPECT_EQ(run.process.err, "");
    const TraceLine *exec = run.first("pru", "prussdrv_exec_program");
    EXPECT_EQ(exec != nullptr, k.firmwareTried) << run.traceText;
    if (exec != nullptr) {
      EXPECT_EQ(exec->field("ret"), "-1");
    }
    EXPECT_LT(run.process.seconds, 5.0);
    expectHardwareReleased(run);
  }
}

// The codec's message and the engine's come from the audio task through the
// real-time printer, after what that task printed before them.
TEST(TarnAudioTask, CodecFailureLinesKeepTheAudioTasksOrder) {
  SKIP_UNLESS_TARN_RUNS();
  TarnOptions o = lockstep({"-v"}, 5);
  o.env["TARN_SIM_FAULT"] = "i2c-write:2";  // the codec's reset is write 1
  TarnRun run = runTarn(o);
  ASSERT_TRUE(run.process.exited) << describe(run);
  EXPECT_EQ(run.process.status, 255);
  EXPECT_NE(run.process.out.find("_________________Audio Thread!\n"
                                 "Failed to write register 2 on codec\n"
                                 "Error: unable to start I2C audio codec\n"),
            std::string::npos)
      << run.process.out;
}

TEST(TarnStop, EveryStopSignalInLockstepStopsCleanlyWithStatus0) {
  SKIP_UNLESS_TARN_RUNS();
  struct Case {
    int signal;
    bool sigintIgnored;  // inherited as ignored, as in a script's background job
  };
  const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGINT, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(strsignal(k.signal)) + (k.sigintIgnored ? ", SIGINT ignored" : ""));
    TarnOptions o;
    o.env["TARN_SIM_CLOCK"] = "lockstep";
    o.args = {"-M", "0"};  // the amplifier is on until the stop
    o.sigintAfter = 0.3;
    o.stopSignal = k.signal;
    o.sigintIgnored = k.sigintIgnored;
    o.timeLimit = 20;
    TarnRun run = runTarn(o);
    ASSERT_TRUE(run.process.exited) << describe(run);
    EXPECT_EQ(run.process.status, 0) << describe(run);
    ASSERT_GE(run.process.afterSigint, 0) << "the signal was never sent";
    RecordProperty("stop_after_signal_ms", static_cast<int>(run.process.afterSigint * 1000));
    // This run shares the machine with the rest of the suite; the tight bound
    // is held by the real-time test, which runs alone.
    EXPECT_LT(run.process.afterSigint, stopBound(0.6)) << "the main thread polls every 100 ms";
    EXPECT_NE(run.first("pru", "stop"), nullptr) << run.traceText;
    expectHardwareReleased(run);
  }
}

TEST(TarnStop, StopAfterInLockstepEndsNormally) {
  SKIP_UNLESS_TARN_RUNS();
  TarnRun run = runTarn(lockstep({}, 0.5));
  ASSERT_TRUE(run.process.exited) << describe(run);
  EXPECT_EQ(run.process.status, 0);
  const TraceLine *sigint = run.first("sim", "sigint");
  const TraceLine *stop = run.first("pru", "stop");
  ASSERT_NE(sigint, nullptr) << run.traceText;
  ASSERT_NE(stop, nullptr) << run.traceText;
  EXPECT_GE(std::stol(stop->field("halves")), std::stol(sigint->field("halves")));
  expectHardwareReleased(run);
}

// ---- The sound ------------------------------------------------------------------------

// One period arrangement and the audio frames per half it gives.
struct SoundCase {
  std::vector<std::string> args;
  size_t framesPerHalf;
  double seconds;  // of audio
};

// At every accepted period, including those whose halves end inside one of
// the patch's 4-frame steps, the line output is the offline render exactly.
TEST(TarnSound, LockstepLineOutputEqualsTheOfflineRenderer) {
  SKIP_UNLESS_TARN_RUNS();
#if !TARN_HAVE_SNDFILE
  GTEST_SKIP() << "no WAV sink in this build";
#endif
  const std::string renderer = std::string(TARN_BIN_DIR) + "/wex-render";
  if (access(renderer.c_str(), X_OK) != 0) GTEST_SKIP() << "wex-render not built";
  const std::string dir = makeTempDir("sound");
  const std::string refWav = dir + "/ref.wav";

  ProcessSpec ref;
  ref.program = renderer;
  ref.args = {"--pcm16", "--rate", "44100", "--seconds", "4", "--wav", refWav};
  ProcessResult r = runProcess(ref);
  ASSERT_TRUE(r.exited && r.status == 0) << r.out << r.err;
  Wav want = readWav(refWav);
  ASSERT_TRUE(want.ok);
  ASSERT_EQ(want.channels, 2);

  const SoundCase cases[] = {
      {{}, 16, 3},          // the defaults
      {{"-p", "1"}, 2, 1},  // half a step per half
      {{"-C", "2", "-p", "4"}, 2, 1},
      {{"-C", "4", "-p", "2"}, 2, 1},
      {{"-p", "3"}, 6, 1},  // one and a half steps
      {{"-C", "4", "-p", "6"}, 6, 1},
      {{"-C", "2", "-p", "12"}, 6, 1},
      {{"-p", "5"}, 10, 1},
  };
  for (const SoundCase &k : cases) {
    std::string name = "tarn";
    for (const std::string &arg : k.args) name += " " + arg;
    SCOPED_TRACE(name);
    const std::string tarnWav = dir + "/tarn.wav";
    TarnOptions o = lockstep(k.args, k.seconds);
    o.env["TARN_SIM_AUDIO_OUT"] = "wav:" + tarnWav;
    TarnRun run = runTarn(o);
    ASSERT_EQ(run.process.status, 0) << describe(run);

    Wav got = readWav(tarnWav);
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(got.channels, 2);
    EXPECT_EQ(got.rate, 44100);
    // The firmware plays half 0 and half 1 before the program's first half.
    const size_t silence = 2 * k.framesPerHalf * 2;
    const size_t least = static_cast<size_t>(2 * 44100 * (k.seconds - 0.1));
    ASSERT_GT(got.samples.size(), silence + least);
    for (size_t i = 0; i < silence; i++) ASSERT_EQ(got.samples[i], 0) << "sample " << i;
    const size_t n = std::min(got.samples.size() - silence, want.samples.size());
    ASSERT_GE(n, least);
    size_t firstDiff = n, differing = 0, nonZero = 0;
    for (size_t i = 0; i < n; i++) {
      if (got.samples[silence + i] != want.samples[i]) {
        if (firstDiff == n) firstDiff = i;
        differing++;
      }
      if (want.samples[i] != 0) nonZero++;
    }
    EXPECT_EQ(firstDiff, n) << differing << " of " << n << " samples differ, the first at frame "
                            << firstDiff / 2 << " channel " << firstDiff % 2 << ": tarn "
                            << got.samples[silence + firstDiff] << ", wex-render "
                            << want.samples[firstDiff];
    EXPECT_GT(nonZero, n / 2) << "the patch should be sounding";
  }
}

}  // namespace
