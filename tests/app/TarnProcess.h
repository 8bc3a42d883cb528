// Runs the tarn binary (or another program of the build) as a user would:
// its own working directory, a clean TARN_SIM_* environment, stdout and
// stderr captured, an optional SIGINT after a delay, and a time limit.
#pragma once

#include <csignal>
#include <map>
#include <string>
#include <vector>

struct ProcessResult {
  bool started = false;     // the program could be executed
  bool timedOut = false;    // killed at the time limit
  bool exited = false;      // ended by exit (not by a signal)
  int status = -1;          // exit status when exited
  int signal = 0;           // terminating signal otherwise
  std::string out;          // standard output
  std::string err;          // standard error
  double seconds = 0;       // wall time from start to end
  double afterSigint = -1;  // seconds from our stop signal to the end, -1 when none sent
};

struct ProcessSpec {
  std::string program;                     // absolute path
  std::vector<std::string> args;           // argv[1...]
  std::map<std::string, std::string> env;  // set in the environment (TARN_SIM_* cleared first)
  std::string workDir;                     // working directory
  double timeLimit = 60;                   // s
  double sigintAfter = -1;                 // s after start, once `stopSignal` is caught; -1 = never
  int stopSignal = SIGINT;                 // signal sent at sigintAfter
  // When set, the signal waits also until standard output holds this text:
  // under an emulator the host process catches every signal from its start,
  // so the kernel's view cannot tell when the program's own handler is in.
  std::string signalOnceOut;
  bool sigintIgnored = false;  // start with SIGINT ignored (a script's background job)
};

ProcessResult runProcess(const ProcessSpec &spec);

// One line of the cape's JSON-lines trace, with a flat field reader.
struct TraceLine {
  std::string text;  // the whole line
  // The raw value of a top-level field: a string's contents, or the literal
  // text of a number, array or object; empty when absent.
  std::string field(const std::string &name) const;
  bool is(const std::string &dev, const std::string &op) const {
    return field("dev") == dev && field("op") == op;
  }
};
std::vector<TraceLine> readTrace(const std::string &path);

std::string readFile(const std::string &path);
// A fresh directory under the test temp dir.
std::string makeTempDir(const std::string &stem);

// Interleaved 16-bit samples and the channel count of a PCM WAV file.
struct Wav {
  bool ok = false;             // the file parsed as 16-bit PCM WAV
  int channels = 0;            // interleaved channels
  int rate = 0;                // Hz
  std::vector<short> samples;  // interleaved
};
Wav readWav(const std::string &path);
