/*
 * Starts tarn for the app tests and answers questions about the trace it leaves. runTarn turns a
 * TarnOptions into a ProcessSpec, lets runProcess carry it to the end and only then loads the
 * trace file, so the TarnRun queries work on finished data held in memory. setCommand shapes the
 * command line for runTarn and for the tarnRunsHere probe alike, so the probe tests the same way
 * of starting programs that the real runs use.
 */
#include "tests/app/TarnFixture.h"

#include <unistd.h>

#include <cstdlib>

#include "tests/engine/EngineHelpText.h"

// The macro has to expand to string literals: adjacent literals join into this one array at
// compile time.
const char kTarnHelp[] =
    "Usage: tarn [options]\n" TARN_ENGINE_HELP_LINES("yes")
    "   --frequency [-f] frequency: Set the frequency of the LED fade (default: 1.0)\n"
    "   --help [-h]:                Print this menu\n"
    "   --version:                  Print the program's version\n"
    "   --osc-port port:            Receive OSC messages for the patch's receivers on this\n"
    "                               UDP port (0: any free port; default: no OSC)\n"
    "   --osc-host address:         Numeric address OSC listens on (default: 127.0.0.1)\n"
    "   --midi device:              Read MIDI from a raw MIDI device (/dev/snd/midiC1D0,\n"
    "                               hw:1,0, a FIFO or a terminal)\n"
    "   --events-log file:          Write each outside message as it is applied\n"
    "                               (docs/events-format.md)\n"
    "   --patch name:               Play this patch of tarn's set (default: wex)\n"
    "   --list-patches:             Print the patches tarn holds, with what each is\n";

std::string tarnPath() {
  return std::string(TARN_BIN_DIR) + "/tarn";
}

namespace {

// A search of PATH done before fork, so that the child only calls execve.
std::string findInPath(const std::string &name) {
  // A name with a slash is already a path, so it skips the search, as in a shell.
  if (name.find('/') != std::string::npos) return name;
  const char *path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    // With PATH "/a:/bin", end is 2 and "/a/" plus the name is tried; at then becomes 3 and the
    // last entry runs to the end of the string.
    size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  // No hit: execve does no PATH search of its own, so it will look for the bare name in the
  // child's working directory.
  return name;
}

// In a cross build the target's programs run through the build's emulator
// (the test itself runs under it too; the kernel starts the host's emulator).
// TARN_TARGET_EMULATOR is its command line with '|' between the words.
void setCommand(ProcessSpec &spec, const std::vector<std::string> &args,
                const std::string &program = tarnPath()) {
  std::vector<std::string> command;
#ifdef TARN_TARGET_EMULATOR
  std::string list = TARN_TARGET_EMULATOR;
  for (size_t at = 0; at < list.size();) {
    size_t end = list.find('|', at);
    if (end == std::string::npos) end = list.size();
    // Empty words are dropped: "emu||-x" gives "emu" and "-x".
    if (end > at) command.push_back(list.substr(at, end - at));
    at = end + 1;
  }
#endif
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  // command[0] is the emulator if there is one, else the program itself. It is left out of args
  // because runProcess puts spec.program in as argv[0].
  spec.program = findInPath(command[0]);
  spec.args.assign(command.begin() + 1, command.end());
}

}  // namespace

bool tarnIsEmulated() {
#ifdef TARN_TARGET_EMULATOR
  return true;
#else
  return false;
#endif
}

TarnRun runTarn(const TarnOptions &options) {
  TarnRun run;
  std::string dir = makeTempDir("trace");
  std::string tracePath = dir + "/trace.jsonl";
  ProcessSpec spec;
  setCommand(spec, options.args, std::string(TARN_BIN_DIR) + "/" + options.program);
  spec.env = options.env;
  // Set after options.env is copied, so a test's own value cannot send the trace to a file other
  // than the one read below.
  spec.env["TARN_SIM_TRACE"] = tracePath;
  // Only a default: a test that names an audio output keeps it.
  if (spec.env.count("TARN_SIM_AUDIO_OUT") == 0) spec.env["TARN_SIM_AUDIO_OUT"] = "null";
  spec.workDir = options.workDir;
  spec.timeLimit = options.timeLimit;
  spec.sigintAfter = options.sigintAfter;
  spec.stopSignal = options.stopSignal;
  spec.signalOnceOut = options.signalOnceOut;
  spec.sigintIgnored = options.sigintIgnored;
  run.process = runProcess(spec);
  // The file is read once the process has ended, so no more lines can arrive. A run that wrote no
  // trace gives an empty list and empty text.
  run.trace = readTrace(tracePath);
  run.traceText = readFile(tracePath);
  return run;
}

bool tarnRunsHere() {
  // -1 means not probed yet, 0 no, 1 yes; the static keeps the answer, so the probe process runs
  // at most once per test program.
  static int runs = -1;
  if (runs < 0) {
    if (access(tarnPath().c_str(), X_OK) != 0) {
      runs = 0;
    } else {
      ProcessSpec spec;
      // An executable file may still be for another processor, so only a real run through
      // setCommand that exits with 0 counts.
      setCommand(spec, {"--help"});
      spec.timeLimit = 60;
      ProcessResult r = runProcess(spec);
      runs = r.started && r.exited && r.status == 0;
    }
  }
  return runs == 1;
}

const TraceLine *TarnRun::first(const std::string &dev, const std::string &op) const {
  // The pointer returned leads into trace, so it is valid only while this TarnRun lives and its
  // trace is unchanged.
  for (const TraceLine &l : trace)
    if (l.is(dev, op)) return &l;
  return nullptr;
}

const TraceLine *TarnRun::last(const std::string &dev, const std::string &op) const {
  const TraceLine *found = nullptr;
  for (const TraceLine &l : trace)
    if (l.is(dev, op)) found = &l;
  return found;
}

bool TarnRun::touchedHardware() const {
  for (const TraceLine &l : trace) {
    std::string dev = l.field("dev");
    if (dev == "sysfs" || dev == "i2c" || dev == "pru") return true;
    // Other "sim" lines, such as the final state, are the simulation's own reports and don't count
    // as access.
    if (dev == "sim" && (l.field("op") == "open" || l.field("op") == "mmap")) return true;
  }
  return false;
}

std::vector<long> TarnRun::controlWords() const {
  std::vector<long> words;
  const TraceLine *l = first("pru", "control");
  if (l == nullptr) return words;
  std::string list = l->field("words");
  // Starts past the '['. For "[5,7]", strtol reads 5 and stops at index 2, at becomes 3, 7 is read
  // up to the ']' at index 4, and at = 5 ends the loop.
  size_t at = 1;
  while (at < list.size()) {
    char *end = nullptr;
    words.push_back(std::strtol(list.c_str() + at, &end, 10));
    at = static_cast<size_t>(end - list.c_str()) + 1;
  }
  return words;
}

int TarnRun::firstCodecWrite(unsigned reg) const {
  for (const TraceLine &l : trace) {
    // Writes that returned -1 are passed over, so a failed attempt followed by a good retry yields
    // the retry's value. The register is compared as decimal text.
    if (l.is("i2c", "write") && l.field("ret") != "-1" && l.field("reg") == std::to_string(reg)) {
      return std::atoi(l.field("value").c_str());
    }
  }
  return -1;
}

void expectHardwareReleased(const TarnRun &run) {
  const TraceLine *state = run.last("sim", "state");
  // A fatal assertion leaves only this function, which protects the reads below from a null
  // pointer; the calling test carries on.
  ASSERT_NE(state, nullptr) << run.traceText;
  EXPECT_EQ(state->field("exported"), "[]") << state->text;
  EXPECT_NE(state->field("leds").find("\"usr3\":\"mmc1\""), std::string::npos) << state->text;
  EXPECT_EQ(state->field("codec"), "reset") << state->text;
  EXPECT_EQ(state->field("pru"), "disabled") << state->text;
  EXPECT_EQ(state->field("driver"), "closed") << state->text;
  EXPECT_EQ(state->field("amplifier"), "muted") << state->text;
}
