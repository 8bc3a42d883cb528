// The tarn program as a user runs it, on the simulated cape in lockstep:
// options, set-up failures, stopping, and the sound itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

TEST(TarnCommandLine, HelpAndVersionPrintOnStdoutAndSetNothingUp) {
  SKIP_UNLESS_TARN_RUNS();
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"-p", "16", "-h"}, kTarnHelp},
      {{"--help", "-x"}, kTarnHelp},  // what follows is not looked at
      {{"--version"}, "tarn " TARN_PROJECT_VERSION "\n"},
      {{"-M", "0", "--vers"}, "tarn " TARN_PROJECT_VERSION "\n"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.args.back());
    TarnRun run = runTarn(lockstep(k.args));
    ASSERT_TRUE(run.process.exited) << describe(run);
    EXPECT_EQ(run.process.status, 0);
    EXPECT_EQ(run.process.out, k.out);
    EXPECT_EQ(run.process.err, "");
    EXPECT_EQ(run.traceText, "") << "the simulated cape was started";
  }
}

// Every command line tarn refuses: one line on stderr naming the problem,
// a pointer to the help, status 1, and nothing set up: the simulated cape
// never starts (no trace, not even its settings line), no sink is opened
// (the WAV file is not created) and nothing is printed on stdout.
TEST(TarnCommandLine, RefusedCommandLinesGiveOneLineAndStatus1AndTouchNothing) {
  SKIP_UNLESS_TARN_RUNS();
  const std::string period = "--period: the period must be from ";
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-x"}, "unknown option '-x'"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"-v", "-p"}, "--period needs a value"},
      {{"--frequency"}, "--frequency needs a value"},
      {{"--version=2"}, "--version takes no value"},
      {{"-p", "abc"}, "--period: 'abc' is not a number"},
      {{"-p", "4096"}, period + "1 to 128 with 8 matrix channels, not 4096"},
      {{"-p", "129"}, period + "1 to 128 with 8 matrix channels, not 129"},
      {{"-p", "1000", "-C", "2"}, period + "4 to 512 with 2 matrix channels, not 1000"},
      {{"-C", "2", "-p", "3"}, period + "4 to 512 with 2 matrix channels, not 3"},
      {{"-C", "4", "-p", "1"}, period + "2 to 256 with 4 matrix channels, not 1"},
      {{"-m", "0", "-p", "256"}, period + "1 to 128 without the matrix, not 256"},
      {{"-C", "3"}, "--matrix-channels: the channel count must be 2, 4 or 8, not 3"},
      {{"-m", "yes"}, "--use-matrix: 'yes' is not a number"},
      {{"-M", "2"}, "--mute-speaker: the value must be 0 or 1, not 2"},
      {{"-D", "foo"}, "--dac-level: 'foo' is not a number"},
      {{"-D", "1"}, "--dac-level: the level must be from -63.5 to 0 dB, not 1"},
      {{"-A", "-13"}, "--adc-level: the level must be from -12 to 0 dB, not -13"},
      {{"-H", "5"}, "--hp-level: the level must be from -63.5 to 0 dB, not 5"},
      {{"-f", "20000"}, "--frequency: the frequency must be from 0 to 11025 Hz, not 20000"},
      {{"-f", "abc"}, "--frequency: 'abc' is not a number"},
      {{"play"}, "unexpected argument 'play'"},
      {{"-p", "16", "--", "-v"}, "unexpected argument '-v'"},
      {{"--patch"}, "--patch needs a value"},
      {{"--patch", ""}, "--patch needs a patch name"},
      {{"--patch", "nope"}, "--patch: no patch named 'nope' (tarn --list-patches lists them)"},
      {{"--patch", "Wex", "-p", "8"},
       "--patch: no patch named 'Wex' (tarn --list-patches lists them)"},
      {{"--list-patches=all"}, "--list-patches takes no value"},
  };
  for (const auto &k : cases) {
    std::string label;
    for (const auto &a : k.args) label += a + " ";
    SCOPED_TRACE(label);
    const std::string wav = makeTempDir("refused") + "/out.wav";
    TarnOptions o = lockstep(k.args);
    o.env["TARN_SIM_AUDIO_OUT"] = "wav:" + wav;
    TarnRun run = runTarn(o);
    ASSERT_TRUE(run.process.exited) << describe(run);
    EXPECT_EQ(run.process.status, 1);
    EXPECT_EQ(run.process.err, "tarn: " + k.line + "\nTry 'tarn --help'.\n");
    EXPECT_EQ(run.process.out, "");
    EXPECT_EQ(run.traceText, "") << "the simulated cape was started";
    EXPECT_NE(access(wav.c_str(), F_OK), 0) << "the WAV sink was opened";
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
      {{"--matrix-channels", "4", "-p", "256"},
       {0, 0, 256, 0, 0, 0, led, mask, 1, 4},
       256,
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
      {{"--dac-level", "-63.5", "--adc-level", "-12", "--hp-level", "0"},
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
                        {{"--mute-speaker", "0"}, true}};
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
  TarnRun run = runTarn(lockstep({"-v", "-D", "-1.5", "-f", "2.5"}));
  ASSERT_EQ(run.process.status, 0) << describe(run);
  const std::string &out = run.process.out;
  const char *expected[] = {
      "Running with real-time tasks on POSIX threads\n",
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

// ---- Every way tarn ends ------------------------------------------------------------

// A working folder whose firmware image is `image` (none when null).
std::string firmwareDir(const std::string *image) {
  std::string dir = makeTempDir("firmware");
  if (image != nullptr) {
    FILE *f = std::fopen((dir + "/pru_rtaudio.bin").c_str(), "wb");
    if (f != nullptr) {
      std::fwrite(image->data(), 1, image->size(), f);
      std::fclose(f);
    }
  }
  return dir;
}

const char kRenderLine[] = "Starting Dunlin context with 0 input channels and 2 output channels\n";
const char kInitError[] = "Error: unable to initialise audio\n";
const char kCodecError[] = "Error: unable to start I2C audio codec\n";
const char kStopError[] = "Error: unable to stop I2C audio codec\n";
const char kFirmwareError[] =
    "Failed to execute PRU code from pru_rtaudio.bin\n"
    "Error: unable to start PRU from file pru_rtaudio.bin\n";

enum class Image { Real, None, Garbage, Oversized };

// One way for a run to end: a stop signal (early, raised by the cape right
// after a set-up step; or late, sent while the audio runs), a failing step of
// set-up or of the audio task's start, or an unusable firmware image.
struct StopCase {
  const char *label;
  std::vector<std::string> args;  // command line
  const char *fault;              // TARN_SIM_FAULT, or null
  const char *signalAt;           // TARN_SIM_SIGNAL_AT (SIGNAL@STEP), or null
  int lateSignal;                 // sent 0.3 s into the run, 0 = none
  bool sigintIgnored;             // started with SIGINT ignored
  Image image;                    // firmware image in the working folder
  int status;                     // exit status
  std::string out;                // complete standard output (verbose lines dropped)
  const char *codec;              // the codec's final state
  bool firmwareRan;               // the firmware image was loaded and run
};

// Whatever ended the run, the trace's final state shows every line
// unexported, LED 3 given back, the PRU halted, its driver closed and the
// amplifier muted; the codec is reset when it was touched at all.
TEST(TarnEnds, EveryStopCauseGivesItsStatusAndMessagesAndReleasesTheHardware) {
  SKIP_UNLESS_TARN_RUNS();
  const std::string real = readFile(std::string(TARN_BIN_DIR) + "/pru_rtaudio.bin");
  ASSERT_FALSE(real.empty());
  const std::string garbage = "this is not a firmware image\n";
  const std::string oversized = real + std::string(8192, '\0');
  const std::string init = kInitError, prep = "Error: unable to prepare GPIO for PRU audio\n";
  const std::string render = kRenderLine, codecError = kCodecError;
  const StopCase cases[] = {
      // Stop signals during set-up: the start-up ends at the next step.
      {"INT after the mute pin is driven", {"-M", "0"}, nullptr,
       "INT@sysfs-write:/sys/class/gpio/gpio61/value", 0, false, Image::Real, 0, "", "untouched",
       false},
      {"TERM after the driver opens", {}, nullptr, "TERM@pru-open", 0, false, Image::Real, 0, "",
       "untouched", false},
      {"HUP after the codec's reset", {}, nullptr, "HUP@i2c-write:1", 0, false, Image::Real, 0, "",
       "reset", false},
      {"INT, inherited as ignored, after the bus opens", {}, nullptr, "INT@i2c-open", 0, true,
       Image::Real, 0, "", "untouched", false},
      {"TERM in the codec's start", {"-M", "0"}, nullptr, "TERM@i2c-write:2", 0, false,
       Image::Real, 0, render, "reset", false},
      {"HUP as the firmware starts", {"-M", "0"}, nullptr, "HUP@pru-exec", 0, false, Image::Real,
       0, render, "reset", true},
      // Stop signals while the audio runs.
      {"late INT", {"-M", "0"}, nullptr, nullptr, SIGINT, false, Image::Real, 0, render, "reset",
       true},
      {"late TERM", {"-M", "0"}, nullptr, nullptr, SIGTERM, false, Image::Real, 0, render, "reset",
       true},
      {"late HUP", {"-M", "0"}, nullptr, nullptr, SIGHUP, false, Image::Real, 0, render, "reset",
       true},
      {"late INT, inherited as ignored", {}, nullptr, nullptr, SIGINT, true, Image::Real, 0,
       render, "reset", true},
      // Engine set-up failures.
      {"mute pin direction", {}, "sysfs-write:/sys/class/gpio/gpio61/direction", nullptr, 0,
       false, Image::Real, 255, init, "untouched", false},
      {"mute pin direction, verbose", {"-v"}, "sysfs-write:/sys/class/gpio/gpio61/direction",
       nullptr, 0, false, Image::Real, 255, "Couldn't set direction on amplifier mute pin\n" + init,
       "untouched", false},
      {"mute pin value, verbose", {"-v"}, "sysfs-write:/sys/class/gpio/gpio61/value", nullptr, 0,
       false, Image::Real, 255, "Couldn't set value on amplifier mute pin\n" + init, "untouched",
       false},
      // PRU set-up failures: pin preparation stopping part-way, the driver.
      {"DAC sync pin value", {}, "sysfs-write:/sys/class/gpio/gpio5/value", nullptr, 0, false,
       Image::Real, 255, prep + init, "untouched", false},
      {"test pin direction", {}, "sysfs-write:/sys/class/gpio/gpio60/direction", nullptr, 0, false,
       Image::Real, 255, prep + init, "untouched", false},
      {"test pin 2 direction, verbose", {"-v"}, "sysfs-write:/sys/class/gpio/gpio31/direction",
       nullptr, 0, false, Image::Real, 255,
       "Couldn't set direction on GPIO test pin 2\n" + prep + init, "untouched", false},
      {"test pin 3 value", {}, "sysfs-write:/sys/class/gpio/gpio26/value", nullptr, 0, false,
       Image::Real, 255, prep + init, "untouched", false},
      {"driver open", {}, "pru-open", nullptr, 0, false, Image::Real, 255,
       "Failed to open PRU driver\nError: unable to initialise PRU\n" + init, "untouched",
       false},
      // Codec failures: the bus, the reset, the start (writes 2 to 35).
      {"bus open", {}, "i2c-open", nullptr, 0, false, Image::Real, 255,
       "Failed to open /dev/i2c-2 I2C Bus\nUnable to open codec I2C\n" + init, "untouched",
       false},
      {"bus address", {}, "i2c-address", nullptr, 0, false, Image::Real, 255,
       "I2C_SLAVE address 24 failed...\nUnable to open codec I2C\n" + init, "untouched", false},
      {"codec reset", {}, "i2c-write:1", nullptr, 0, false, Image::Real, 255,
       "Failed to write register 1 on codec\nFailed to reset codec\n"
       "Error: unable to initialise audio codec\n" +
           init,
       "untouched", false},
      {"codec start, write 2", {"-M", "0"}, "i2c-write:2", nullptr, 0, false, Image::Real, 255,
       render + "Failed to write register 2 on codec\n" + codecError, "reset", false},
      {"codec start, write 20", {}, "i2c-write:20", nullptr, 0, false, Image::Real, 255,
       render + "Failed to write register 82 on codec\n" + codecError, "reset", false},
      {"codec start, write 35", {}, "i2c-write:35", nullptr, 0, false, Image::Real, 255,
       render + "Failed to write register 18 on codec\n" + codecError, "reset", false},
      // Codec stop failures (writes 36 to 46; a second pass at clean-up when
      // its reset failed): every write is still tried and the run fails.
      {"codec stop, its DAC mute and its reset", {}, "i2c-write:36,i2c-write:46", nullptr,
       SIGINT, false, Image::Real, 255,
       render + "Failed to write register 43 on codec\nFailed to write register 1 on codec\n" +
           kStopError,
       "reset", true},
      {"codec stop, its reset and the second pass's", {}, "i2c-write:46,i2c-write:57", nullptr,
       SIGINT, false, Image::Real, 255,
       render + "Failed to write register 1 on codec\n" + kStopError +
           "Failed to write register 1 on codec\n",
       "configured", true},
      // Firmware images the driver refuses.
      {"missing image", {"-M", "0"}, nullptr, nullptr, 0, false, Image::None, 255,
       render + kFirmwareError, "reset", false},
      {"garbage image", {}, nullptr, nullptr, 0, false, Image::Garbage, 255,
       render + kFirmwareError, "reset", false},
      {"oversized image", {}, nullptr, nullptr, 0, false, Image::Oversized, 255,
       render + kFirmwareError, "reset", false},
  };
  for (const StopCase &k : cases) {
    SCOPED_TRACE(k.label);
    TarnOptions o;
    o.args = k.args;
    o.env["TARN_SIM_CLOCK"] = "lockstep";
    if (k.lateSignal == 0) o.env["TARN_SIM_STOP_AFTER"] = "5";  // ends a run that does not stop
    if (k.fault) o.env["TARN_SIM_FAULT"] = k.fault;
    if (k.signalAt) o.env["TARN_SIM_SIGNAL_AT"] = k.signalAt;
    if (k.lateSignal != 0) {
      o.sigintAfter = 0.3;
      o.stopSignal = k.lateSignal;
      o.signalOnceOut = kRenderLine;  // the audio runs
    }
    o.sigintIgnored = k.sigintIgnored;
    o.timeLimit = 30;
    const std::string *image = k.image == Image::Real      ? &real
                               : k.image == Image::Garbage ? &garbage
                               : k.image == Image::Oversized ? &oversized
                                                             : nullptr;
    o.workDir = firmwareDir(image);
    TarnRun run = runTarn(o);
    // Every case runs, so that one report shows all the ways that fail.
    if (!run.process.exited) {
      ADD_FAILURE() << "ended by signal " << run.process.signal << "\n" << describe(run);
      continue;
    }
    EXPECT_EQ(run.process.status, k.status) << describe(run);
    std::string out = run.process.out;
    if (std::find(k.args.begin(), k.args.end(), "-v") != k.args.end()) {
      // Drop the verbose set-up lines that come before the failure.
      size_t at = out.find("Beginning with speaker muted\n");
      if (at != std::string::npos) out = out.substr(at + 29);
    }
    EXPECT_EQ(out, k.out);
    // Standard error: the start line once the audio starts, the driver's
    // reason for an image it refuses, the end-of-run line once the block
    // loop ran.
    std::string err = k.out.find(render) != std::string::npos
                          ? "tarn: line output to nowhere (null sink)\n"
                          : "";
    // The driver names the image by its whole path.
    char resolved[PATH_MAX];
    const std::string driver =
        "PRU driver: " + std::string(realpath(o.workDir.c_str(), resolved) ? resolved : o.workDir) +
        "/pru_rtaudio.bin: ";
    if (k.image == Image::None) err += driver + "No such file or directory\n";
    if (k.image == Image::Garbage) err += driver + "not whole 32-bit words: Invalid argument\n";
    if (k.image == Image::Oversized)
      err += driver + "larger than the instruction RAM: File too large\n";
    if (k.firmwareRan) {
      EXPECT_EQ(run.process.err.compare(0, err.size(), err), 0) << run.process.err;
      const std::string rest = run.process.err.substr(std::min(err.size(), run.process.err.size()));
      EXPECT_EQ(rest.rfind("tarn: played ", 0), 0u) << run.process.err;
      const std::string tail = ", 0 xruns, 0 frames lost\n";
      EXPECT_TRUE(rest.size() > tail.size() &&
                  rest.compare(rest.size() - tail.size(), tail.size(), tail) == 0)
          << run.process.err;
      EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << run.process.err;
    } else {
      EXPECT_EQ(run.process.err, err);
    }
    if (k.lateSignal != 0) {
      EXPECT_GE(run.process.afterSigint, 0) << "the signal was never sent";
      EXPECT_NE(run.first("pru", "stop"), nullptr) << run.traceText;
    } else {
      EXPECT_EQ(run.first("sim", "sigint"), nullptr) << "ended before the timed stop";
    }
    const TraceLine *exec = run.last("pru", "prussdrv_exec_program");
    EXPECT_EQ(exec != nullptr && exec->field("ret") == "0", k.firmwareRan) << run.traceText;

    const TraceLine *state = run.last("sim", "state");
    if (state == nullptr) {
      ADD_FAILURE() << "no final state\n" << run.traceText;
      continue;
    }
    EXPECT_EQ(state->field("exported"), "[]") << state->text;
    EXPECT_NE(state->field("leds").find("\"usr3\":\"mmc1\""), std::string::npos) << state->text;
    EXPECT_EQ(state->field("codec"), k.codec) << state->text;
    EXPECT_EQ(state->field("pru"), "disabled") << state->text;
    EXPECT_EQ(state->field("driver"), "closed") << state->text;
    EXPECT_EQ(state->field("amplifier"), "muted") << state->text;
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

// The WAV sink's header follows the data once per second of audio: a run
// killed outright still leaves a readable file of at least its first second,
// and a run stopped by a signal leaves the exact length.
TEST(TarnSound, WavHeaderIsValidAfterAKillAndExactAfterAStop) {
  SKIP_UNLESS_TARN_RUNS();
#if !TARN_HAVE_SNDFILE
  GTEST_SKIP() << "no WAV sink in this build";
#endif
  const struct {
    int sig;
    double after;      // seconds of running before the signal
    size_t minFrames;  // frames the header must at least account for
  } cases[] = {
      {SIGKILL, 0.5, 0},      // before the first update: a valid WAV, empty
      {SIGKILL, 1.6, 44100},  // the header was updated after the first second
      {SIGTERM, 1.6, 44100},  // closed: the header holds the whole length
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " after " + std::to_string(c.after) + " s");
    const std::string wav = makeTempDir("killed") + "/out.wav";
    TarnOptions o;
    o.env["TARN_SIM_CLOCK"] = "realtime";  // audio advances with the wall clock
    o.env["TARN_SIM_AUDIO_OUT"] = "wav:" + wav;
    o.sigintAfter = c.after;
    o.stopSignal = c.sig;
    TarnRun run = runTarn(o);
    if (c.sig == SIGKILL) {
      EXPECT_EQ(run.process.signal, SIGKILL) << describe(run);
    } else {
      EXPECT_EQ(run.process.status, 0) << describe(run);
    }
    const std::string bytes = readFile(wav);
    const size_t fileBytes = bytes.size();
    Wav got = readWav(wav);
    ASSERT_TRUE(got.ok) << fileBytes << " bytes";
    EXPECT_EQ(got.channels, 2);
    EXPECT_EQ(got.rate, 44100);
    const size_t frames = got.samples.size() / 2;
    EXPECT_GE(frames, c.minFrames);
    // The RIFF chunk's size agrees with the data chunk's: 36 bytes of
    // header after it, then the samples.
    ASSERT_GE(fileBytes, 44u);
    uint32_t riff = 0;
    for (int i = 3; i >= 0; --i) riff = riff << 8 | static_cast<unsigned char>(bytes[4 + i]);
    EXPECT_EQ(riff, 36u + frames * 4);
    const size_t dataBytes = fileBytes - 44;  // a 16-bit PCM WAV has a 44-byte header
    if (c.sig == SIGKILL) {
      EXPECT_LE(frames * 4, dataBytes);
    } else {
      EXPECT_EQ(frames * 4, dataBytes) << "closed: the header holds the whole length";
    }
  }
}

// ---- The cape's figures ---------------------------------------------------------------

// In lockstep the firmware waits for the program, so a half is late only
// when the cape's hook holds its render for longer than a half: exactly that
// half is reported, with its cause, by the cape and by the block loop's own
// count and verbose lines, at any period and however slow the build.
TEST(TarnFigures, OneHeldRenderInLockstepIsExactlyOneXrun) {
  SKIP_UNLESS_TARN_RUNS();
  const struct {
    std::vector<std::string> args;
    const char *fault;
    std::vector<std::string> halves;  // the late ones, in order
  } cases[] = {
      {{"-p", "64"}, "late-render:40", {"40"}},                  // held for two halves
      {{"-p", "32"}, "late-render:7:20000", {"7"}},              // held for 20 ms
      {{"-p", "64"}, "late-render:40,late-render:90", {"40", "90"}},  // each holds its own
      {{"-p", "1"}, "late-render:50", {"50"}},                   // 2 frames a half
      {{}, "late-render:50:300", {}},  // held for less than a half (362.8 us)
      {{"-p", "64"}, "", {}},          // nothing held
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.fault);
    std::vector<std::string> args = k.args;
    args.push_back("-v");
    TarnOptions o = lockstep(args, 0.5);
    if (*k.fault) o.env["TARN_SIM_FAULT"] = k.fault;
    TarnRun run = runTarn(o);
    ASSERT_EQ(run.process.status, 0) << describe(run);
    const TraceLine *summary = run.last("sim", "summary");
    ASSERT_NE(summary, nullptr) << run.traceText;
    EXPECT_EQ(summary->field("xruns"), std::to_string(k.halves.size())) << summary->text;
    std::vector<const TraceLine *> xruns;
    for (const TraceLine &t : run.trace)
      if (t.field("dev") == "sim" && t.field("op") == "xrun") xruns.push_back(&t);
    ASSERT_EQ(xruns.size(), k.halves.size()) << run.traceText;
    for (size_t i = 0; i < xruns.size(); ++i) {
      EXPECT_EQ(xruns[i]->field("half"), k.halves[i]) << xruns[i]->text;
      EXPECT_EQ(xruns[i]->field("cause"), "long render") << xruns[i]->text;
      EXPECT_GT(std::stod(xruns[i]->field("render_us")), std::stod(summary->field("half_us")))
          << xruns[i]->text;
    }
    // The block loop's own count, on the firmware's clock: the same halves.
    EXPECT_NE(run.process.err.find("), " + std::to_string(k.halves.size()) +
                                   " xruns, 0 frames lost\n"),
              std::string::npos)
        << run.process.err;
    size_t lines = 0;
    for (size_t at = run.process.out.find("xrun at half "); at != std::string::npos;
         at = run.process.out.find("xrun at half ", at + 1))
      ++lines;
    EXPECT_EQ(lines, k.halves.size()) << run.process.out;
    for (const std::string &h : k.halves)
      EXPECT_NE(run.process.out.find("xrun at half " + h + ": late, done "), std::string::npos)
          << run.process.out;
  }
}

// ---- The trace ------------------------------------------------------------------------

// A trace that cannot be written is named at exit and the run fails, whatever
// else it did; a normal run with a working trace still ends with 0.
TEST(TarnTrace, UnwritableTraceEndsTheRunWithStatus1) {
  SKIP_UNLESS_TARN_RUNS();
  if (tarnIsEmulated()) GTEST_SKIP() << "runs the program directly";
  // (-h and option errors end before the cape starts, so they never open it.)
  for (const char *args : {"", "-v"}) {
    SCOPED_TRACE(args);
    ProcessSpec spec;
    spec.program = tarnPath();
    if (*args) spec.args = {args};
    spec.env = {{"TARN_SIM_CLOCK", "lockstep"}, {"TARN_SIM_STOP_AFTER", "0.05"},
                {"TARN_SIM_TRACE", "/dev/full"}};
    spec.workDir = TARN_BIN_DIR;
    spec.timeLimit = 30;
    ProcessResult r = runProcess(spec);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("TARN_SIM_TRACE: cannot write /dev/full: No space left on device\n"),
              std::string::npos)
        << r.err;
  }
  TarnRun ok = runTarn(lockstep({}, 0.05));
  EXPECT_EQ(ok.process.status, 0) << describe(ok);
  EXPECT_FALSE(ok.trace.empty());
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
    o.env["TARN_SIM_REPORT"] = "1";
    TarnRun run = runTarn(o);
    ASSERT_EQ(run.process.status, 0) << describe(run);
    // The firmware waits for the program: no xrun, by the block loop's own
    // timing or by the cape's. The run plays the halves that reach the
    // stop-after length, every one of them rendered.
    const size_t halves = (static_cast<size_t>(44100 * k.seconds) + k.framesPerHalf - 1) /
                          k.framesPerHalf;
    const size_t frames = halves * k.framesPerHalf;
    char endLine[128];
    snprintf(endLine, sizeof endLine, "tarn: played %.2f s (%zu frames), 0 xruns, 0 frames lost\n",
             frames / 44100.0, frames);
    EXPECT_NE(run.process.err.find("tarn: line output to WAV file " + tarnWav + "\n"),
              std::string::npos)
        << run.process.err;
    EXPECT_NE(run.process.err.find(endLine), std::string::npos) << endLine << run.process.err;
    EXPECT_NE(run.process.err.find("simulated cape: " + std::to_string(halves) + " halves of " +
                                   std::to_string(k.framesPerHalf) + " frames"),
              std::string::npos)
        << run.process.err;
    EXPECT_NE(run.process.err.find(" us each), 0 xruns,"), std::string::npos) << run.process.err;

    Wav got = readWav(tarnWav);
    ASSERT_TRUE(got.ok);
    ASSERT_EQ(got.channels, 2);
    EXPECT_EQ(got.rate, 44100);
    EXPECT_EQ(got.samples.size(), (halves + 2) * k.framesPerHalf * 2) << "every half reached the file";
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
