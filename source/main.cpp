// tarn: plays the wex patch on the cape until SIGINT.
#include <getopt.h>
#include <libgen.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/RTAudio.h"
#include "platform/Platform.h"
#include "platform/RtServices.h"
#include "source/dunlin/DnCheck.h"

namespace {

constexpr float kMaxFrequency = 11025.0f;  // Hz, upper limit of the LED fade frequency

const struct option kMainLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"frequency", required_argument, nullptr, 'f'},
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

void usage(const char *processName) {
  std::fprintf(stderr, "Usage: %s [options]\n", processName);
  std::fflush(stderr);
  Tarn_usage();
  std::fprintf(stderr,
               "   --frequency [-f] frequency: Set the frequency of the LED fade (default: 1.0)\n");
  std::fprintf(stderr, "   --help [-h]:                Print this menu\n");
}

// Prints on stdout after whatever the real-time printer already holds.
void mainError(const char *text) {
  rt_print_flush();
  std::printf("%s\n", text);
  std::fflush(stdout);
}

}  // namespace

// The -f argument: a number held to 0 ... 11025 Hz; text that is no number
// gives 0.
float frequencyFromArgument(const char *text) {
  float f = static_cast<float>(std::strtod(text, nullptr));
  if (f < 0.0f) return 0.0f;
  if (f > kMaxFrequency) return kMaxFrequency;
  return f;
}

int main(int argc, char **argv) {
  // From here on a stop signal only raises the flag; set-up and the audio
  // task look at it between their steps.
  installStopHandlers();
  // A failed runtime check on the audio task ends that task's part; the main
  // thread then hands the hardware back and ends the program.
  dn_setStopHook(Tarn_audioTaskGiveUp);

  // The platform starts before anything touches a device.
  if (platform_start() != 0) return 1;

  float frequency = 1.0f;
  RTAudioSettings settings;
  Tarn_defaultSettings(&settings);
  settings.beginMuted = 1;

  for (;;) {
    int c = Tarn_getopt_long(argc, argv, "hf:", kMainLongOptions, &settings);
    if (c < 0) break;
    switch (c) {
      case 'f':
        frequency = frequencyFromArgument(optarg);
        break;
      case 'h':
        usage(basename(argv[0]));
        std::exit(0);
      default:
        usage(basename(argv[0]));
        std::exit(1);
    }
  }

  // Every way out releases what set-up created. The status is 0 after a
  // requested stop, -1 (255) when set-up, start or the audio task failed.
  int status = 0;
  if (Tarn_initAudio(&settings, &frequency) != 0) {
    mainError("Error: unable to initialise audio");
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
  Tarn_cleanupAudio();
  return status;
}
