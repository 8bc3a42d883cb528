// Shared set-up of the tests that run the tarn binary on the simulated cape.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/TarnProcess.h"

#ifndef TARN_BIN_DIR
#error "TARN_BIN_DIR must name the build folder holding tarn and pru_rtaudio.bin"
#endif

// One run of tarn with its trace.
struct TarnRun {
  ProcessResult process;         // status and output
  std::vector<TraceLine> trace;  // the cape's trace, in order
  std::string traceText;         // the same as one text, for messages

  const TraceLine *first(const std::string &dev, const std::string &op) const;
  const TraceLine *last(const std::string &dev, const std::string &op) const;
  // True when the program opened, wrote or drove any device.
  bool touchedHardware() const;
  // Control words 0..10 as the firmware found them at start; empty if never started.
  std::vector<long> controlWords() const;
  // First value written to a codec register, -1 when never written.
  int firstCodecWrite(unsigned reg) const;
};

struct TarnOptions {
  std::string program = "tarn";            // the build's program, or a test's build of tarn
  std::vector<std::string> args;           // command line
  std::map<std::string, std::string> env;  // TARN_SIM_* (without the trace)
  std::string workDir = TARN_BIN_DIR;      // where the firmware image is found
  double timeLimit = 60;                   // s
  double sigintAfter = -1;                 // s, -1 = none
  int stopSignal = SIGINT;                 // sent at sigintAfter
  std::string signalOnceOut;               // and once standard output holds this, if set
  bool sigintIgnored = false;              // started with SIGINT ignored
};

std::string tarnPath();
TarnRun runTarn(const TarnOptions &options);

// The complete help text for a program called "tarn".
extern const char kTarnHelp[];

// Bound for a stop time measured up to the process's exit: under the
// sanitizers the exit-time leak check adds its own delay.
inline double stopBound(double seconds) {
#if defined(__SANITIZE_ADDRESS__)
  return seconds > 2.0 ? seconds : 2.0;
#else
  return seconds;
#endif
}

// Skips the test when the tarn binary cannot be executed from here (a cross
// build whose test runner cannot start target programs).
#define SKIP_UNLESS_TARN_RUNS()                                                    \
  do {                                                                             \
    if (!tarnRunsHere()) GTEST_SKIP() << "tarn cannot be executed on this runner"; \
  } while (0)
bool tarnRunsHere();
// True when tarn runs through an emulator (cross build): real-time figures
// then say nothing about the program.
bool tarnIsEmulated();

// The hardware is left as it should be after a run: no exported lines, LED 3
// back to "mmc1", the codec stopped and reset, the PRU disabled, its driver
// closed and the amplifier muted.
void expectHardwareReleased(const TarnRun &run);
