// tarn: plays a patch of its set (wex unless --patch names another) on the
// cape until SIGINT.
#include <arpa/inet.h>
#include <getopt.h>
#include <libgen.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/RTAudio.h"
#include "platform/Platform.h"
#include "platform/RtServices.h"
#include "source/dunlin/DnCheck.h"
#include "source/dunlin/DnPatch.h"
#include "source/live/LiveInput.h"
#include "source/live/MidiDevice.h"
#include "source/render.h"

namespace {

constexpr double kMaxFrequency = 11025.0;  // Hz, upper limit of the LED fade frequency

// Values of tarn's own long-only options, above every letter.
enum {
  kOptionVersion = 256,
  kOptOscPort,
  kOptOscHost,
  kOptMidi,
  kOptEventsLog,
  kOptPatch,
  kOptListPatches
};

// tarn's own options, after the engine's (core/RTAudioCommandLine). To add
// one with a checked value: give it a row here (a letter that is also added
// to kMainShortOptions, or a value of its own in the enum above for a long
// option without a letter), a line in usage(), and a case in main's loop
// that checks the value with Tarn_optionInteger, Tarn_optionNumber or
// Tarn_optionText and calls optionError() when that refuses it. Nothing is
// set up before every option has been read.
const char kMainShortOptions[] = "hf:";
const struct option kMainLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"frequency", required_argument, nullptr, 'f'},
    {"version", no_argument, nullptr, kOptionVersion},
    {"osc-port", required_argument, nullptr, kOptOscPort},
    {"osc-host", required_argument, nullptr, kOptOscHost},
    {"midi", required_argument, nullptr, kOptMidi},
    {"events-log", required_argument, nullptr, kOptEventsLog},
    {"patch", required_argument, nullptr, kOptPatch},
    {"list-patches", no_argument, nullptr, kOptListPatches},
    {nullptr, 0, nullptr, 0},
};

// The signals that ask tarn to stop: Ctrl-C, kill and systemctl stop, and a
// closed terminal or ssh session.
const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void interrupt_handler(int /*signal*/) {
  gShouldStop = 1;
}

// Installs the stop handler for every stop signal, also over an inherited
// "ignore" (a background job of a script starts with SIGINT ignored).
void installStopHandlers() {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = interrupt_handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int sig : kStopSignals) sigaction(sig, &action, nullptr);
}

void usage(const char *processName, const RTAudioSettings *defaults) {
  std::printf("Usage: %s [options]\n", processName);
  Tarn_usage(stdout, defaults);
  std::printf("   --frequency [-f] frequency: Set the frequency of the LED fade (default: 1.0)\n");
  std::printf("   --help [-h]:                Print this menu\n");
  std::printf("   --version:                  Print the program's version\n");
  std::printf(
      "   --osc-port port:            Receive OSC messages for the patch's receivers on this\n"
      "                               UDP port (0: any free port; default: no OSC)\n"
      "   --osc-host address:         Numeric address OSC listens on (default: 127.0.0.1)\n"
      "   --midi device:              Read MIDI from a raw MIDI device (/dev/snd/midiC1D0,\n"
      "                               hw:1,0, a FIFO or a terminal)\n"
      "   --events-log file:          Write each outside message as it is applied\n"
      "                               (docs/events-format.md)\n"
      "   --patch name:               Play this patch of tarn's set (default: %s)\n"
      "   --list-patches:             Print the patches tarn holds, with what each is\n",
      dn_defaultPatchName);
  std::fflush(stdout);
}

// A refused command line: one line naming the problem, a pointer to the
// help, status 1; nothing has been set up yet.
[[noreturn]] void optionError() {
  std::fprintf(stderr, "tarn: %s\nTry 'tarn --help'.\n", Tarn_optionError());
  std::exit(1);
}

// Whether text is a numeric IPv4 or IPv6 address, the only kind OSC binds to.
bool isNumericAddress(const char *text) {
  unsigned char address[sizeof(struct in6_addr)];
  return inet_pton(AF_INET, text, address) == 1 || inet_pton(AF_INET6, text, address) == 1;
}

// Outside input that cannot be set up: its reason, and the exit status 1.
[[noreturn]] void liveError(const std::string &text) {
  std::fprintf(stderr, "tarn: %s\n", text.c_str());
  std::exit(1);
}

// Prints on stdout after whatever the real-time printer already holds.
void mainError(const char *text) {
  rt_print_flush();
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

// The -f argument: a number from 0 to 11025 Hz. False, with the message in
// Tarn_optionError(), for anything else.
bool frequencyFromArgument(const char *text, float *frequency) {
  double f = 0.0;
  if (!Tarn_optionNumber("--frequency", text, 0.0, kMaxFrequency, "frequency", "Hz", &f)) {
    return false;
  }
  *frequency = static_cast<float>(f);
  return true;
}

int main(int argc, char **argv) {
  // From here on a stop signal only raises the flag; set-up and the audio
  // task look at it between their steps.
  installStopHandlers();
  // A failed runtime check on the audio task ends that task's part; the main
  // thread then hands the hardware back and ends the program.
  dn_setStopHook(Tarn_audioTaskGiveUp);

  float frequency = 1.0f;
  LiveSettings live = {-1, "127.0.0.1", nullptr, nullptr};
  bool oscHostGiven = false;
  const char *patchName = dn_defaultPatchName;
  RTAudioSettings settings;
  Tarn_defaultSettings(&settings);
  settings.beginMuted = 1;
  const RTAudioSettings defaults = settings;

  for (;;) {
    int c = Tarn_getopt_long(argc, argv, kMainShortOptions, kMainLongOptions, &settings);
    if (c < 0) break;
    switch (c) {
      case 'f':
        if (!frequencyFromArgument(optarg, &frequency)) optionError();
        break;
      case kOptOscPort: {
        long port = 0;
        if (!Tarn_optionInteger("--osc-port", optarg, 0, 65535, "port", "", &port)) optionError();
        live.oscPort = static_cast<int>(port);
        break;
      }
      case kOptOscHost:
        if (!Tarn_optionText("--osc-host", optarg, "address", &live.oscHost)) optionError();
        oscHostGiven = true;
        break;
      case kOptMidi:
        if (!Tarn_optionText("--midi", optarg, "device", &live.midiDevice)) optionError();
        break;
      case kOptEventsLog:
        if (!Tarn_optionText("--events-log", optarg, "file", &live.eventsLog)) optionError();
        break;
      case kOptPatch:
        if (!Tarn_optionText("--patch", optarg, "patch name", &patchName)) optionError();
        if (dn_findPatch(patchName) == nullptr) {
          std::fprintf(stderr,
                       "tarn: --patch: no patch named '%s' (tarn --list-patches lists them)\n"
                       "Try 'tarn --help'.\n",
                       patchName);
          std::exit(1);
        }
        break;
      case kOptListPatches:
        dn_listPatches(stdout);
        std::fflush(stdout);
        std::exit(0);
      case 'h':
        usage(basename(argv[0]), &defaults);
        std::exit(0);
      case kOptionVersion:
        std::printf("tarn %s\n", Tarn_version());
        std::exit(0);
      default:
        optionError();
    }
  }
  if (Tarn_checkOptions(argc, argv, &settings) != 0) optionError();

  gPatch = dn_findPatch(patchName);
  if (oscHostGiven && live.oscPort < 0) {
    std::fprintf(stderr, "tarn: --osc-host: OSC is off without --osc-port\nTry 'tarn --help'.\n");
    std::exit(1);
  }
  // Values that are wrong whatever the machine are refused as a command line.
  if (oscHostGiven && !isNumericAddress(live.oscHost)) {
    std::fprintf(
        stderr,
        "tarn: --osc-host: '%s' is not a numeric IPv4 or IPv6 address\nTry 'tarn --help'.\n",
        live.oscHost);
    std::exit(1);
  }
  if (live.midiDevice != nullptr && midi_devicePath(live.midiDevice).empty()) {
    std::fprintf(stderr,
                 "tarn: --midi: '%s' is not a raw MIDI name of the form hw:CARD,DEVICE\nTry 'tarn "
                 "--help'.\n",
                 live.midiDevice);
    std::exit(1);
  }

  // Outside input is opened before the platform and any hardware: a port in
  // use or a device that cannot be read ends tarn with status 1 before a sink
  // or trace file is created (or an existing one emptied).
  std::string liveProblem;
  if (live_wanted(&live) && live_open(&live, gPatch->receivers, &liveProblem) != 0) {
    liveError(liveProblem);
  }

  // The platform starts before anything touches a device, once the command
  // line is known to be good.
  if (platform_start() != 0) return 1;

  // Every way out releases what set-up created. The status is 0 after a
  // requested stop, -1 (255) when set-up, start or the audio task failed,
  // 1 when the events log could not be written in full.
  int status = 0;
  if (Tarn_initAudio(&settings, &frequency) != 0) {
    mainError("Error: unable to initialise audio");
    status = -1;
  } else if (live_wanted(&live) && live_start(&liveProblem) != 0) {
    mainError(("Error: " + liveProblem).c_str());
    status = -1;
  } else if (!gShouldStop && Tarn_startAudio() != 0) {
    mainError("Error: unable to start real-time audio");
    status = -1;
    Tarn_stopAudio();
  } else {
    while (!gShouldStop) usleep(100000);
    Tarn_stopAudio();
    if (Tarn_audioTaskFailed()) status = -1;
  }
  if (live_wanted(&live) && live_stop() != 0 && status == 0) status = 1;
  Tarn_cleanupAudio();
  return status;
}
