/*
 * Turns command-line arguments into engine settings while letting the application add options of
 * its own. The first parse joins both sides' option tables in static storage, and every parse runs
 * getopt_long over the result. Engine options go into the settings record and parsing carries on;
 * anything else is returned to the caller, who calls again for the rest. Defaults must be written
 * first, because parsing touches only the fields whose options appear.
 */
#include "core/RTAudioCommandLine.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// A colon marks a letter that takes an argument. The header fixes this array at 16 bytes,
// terminator included, so another letter needs a new size there.
const char gDefaultShortOptions[] = "p:vm:M:C:D:A:H:";

// The null flag field makes getopt_long return the short letter, so both spellings reach the same
// case in the parser.
const struct option gDefaultLongOptions[] = {
    {"period", required_argument, nullptr, 'p'},
    {"verbose", no_argument, nullptr, 'v'},
    {"use-matrix", required_argument, nullptr, 'm'},
    {"matrix-channels", required_argument, nullptr, 'C'},
    {"mute-speaker", required_argument, nullptr, 'M'},
    {"dac-level", required_argument, nullptr, 'D'},
    {"adc-level", required_argument, nullptr, 'A'},
    {"hp-level", required_argument, nullptr, 'H'},
    {nullptr, 0, nullptr, 0},
};

namespace {

// The 15 engine characters, these 240 and the terminator exactly fill the 256 bytes of
// totalShortOptions.
constexpr int kMaxAppShortChars = 240;  // app short-option characters kept
constexpr int kLongOptionSlots = 256;   // merged long table, terminator included

int firstRun = 1;                                  // cleared by the merge
char totalShortOptions[256];                       // merged short-option string
struct option totalLongOptions[kLongOptionSlots];  // merged long table, zero-terminated

void mergeOptionTables(const char *appShortOptions, const struct option *appLongOptions) {
  std::memcpy(totalShortOptions, gDefaultShortOptions, sizeof gDefaultShortOptions);
  if (appShortOptions != nullptr) {
    std::strncat(totalShortOptions, appShortOptions, kMaxAppShortChars);
  }

  int n = 0;
  while (gDefaultLongOptions[n].name != nullptr) {
    totalLongOptions[n] = gDefaultLongOptions[n];
    n++;
  }
  if (appLongOptions != nullptr) {
    // Keep one slot free for the terminating entry.
    for (int i = 0; appLongOptions[i].name != nullptr && n < kLongOptionSlots - 1; i++) {
      // After the 8 engine entries at most 247 fit; later ones are dropped.
      totalLongOptions[n++] = appLongOptions[i];
    }
  }
  std::memset(&totalLongOptions[n], 0, sizeof totalLongOptions[n]);
}

// strtol's result held to the record's 32-bit range, so that a huge value
// cannot wrap round to a small or negative one.
int32_t toInt32(long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Rounds down to 8, 4 or 2, with 2 as the floor: 7 gives 4, 3 gives 2, and text without digits
// reads as 0 and gives 2.
int matrixChannelsFrom(long n) {
  if (n >= 8) return 8;
  if (n <= 3) return 2;
  return 4;
}

}  // namespace

void Tarn_defaultSettings(RTAudioSettings *settings) {
  settings->periodSize = 8;
  settings->beginMuted = 0;
  settings->dacLevel = 0.0f;
  settings->adcLevel = -6.0f;
  settings->headphoneLevel = -6.0f;
  settings->useMatrix = 1;
  settings->numMatrixChannels = 8;
  settings->verbose = 0;
  settings->codecI2CAddress = 0x18;
  settings->ampMutePin = 61;
}

int Tarn_getopt_long(int argc, char **argv, const char *appShortOptions,
                     const struct option *appLongOptions, RTAudioSettings *settings) {
  if (firstRun) {
    firstRun = 0;
    mergeOptionTables(appShortOptions, appLongOptions);
  }

  for (;;) {
    int c = getopt_long(argc, argv, totalShortOptions, totalLongOptions, nullptr);
    // Only the returned value is matched, so an application option that returns one of these
    // letters is handled as the engine's.
    switch (c) {
      case 'p': {
        long period = std::strtol(optarg, nullptr, 10);
        // Zero, negative or non-numeric text gives 1; Tarn_initAudio applies the limits that
        // depend on the channel count.
        settings->periodSize = period <= 0 ? 1 : toInt32(period);
        break;
      }
      case 'v':
        settings->verbose = 1;
        break;
      case 'm':
        settings->useMatrix = toInt32(std::strtol(optarg, nullptr, 10));
        break;
      case 'M':
        settings->beginMuted = toInt32(std::strtol(optarg, nullptr, 10));
        break;
      case 'C':
        settings->numMatrixChannels = matrixChannelsFrom(std::strtol(optarg, nullptr, 10));
        break;
      case 'D':
        settings->dacLevel = static_cast<float>(std::strtod(optarg, nullptr));
        break;
      case 'A':
        settings->adcLevel = static_cast<float>(std::strtod(optarg, nullptr));
        break;
      case 'H':
        settings->headphoneLevel = static_cast<float>(std::strtod(optarg, nullptr));
        break;
      default:
        // optarg and optind stay as getopt_long left them, so the caller can read the argument and
        // the next call continues from there.
        return c;
    }
  }
}

void Tarn_usage() {
  std::fprintf(stderr,
               "   --period [-p] period:       Set the hardware period (buffer) size in matrix "
               "samples\n");
  std::fprintf(stderr,
               "   --dac-level [-D] dBs:       Set the DAC output level (0dB max; -63.5dB min)\n");
  std::fprintf(stderr,
               "   --adc-level [-A] dBs:       Set the ADC input level (0dB max; -12dB min)\n");
  std::fprintf(
      stderr,
      "   --hp-level [-H] dBs:        Set the headphone output level (0dB max; -63.5dB min)\n");
  std::fprintf(
      stderr,
      "   --mute-speaker [-M] val:    Set whether to mute the speaker initially (default: no)\n");
  std::fprintf(stderr, "   --use-matrix [-m] val:      Set whether to use ADC/DAC matrix\n");
  std::fprintf(stderr,
               "   --matrix-channels [-C] val: Set the number of ADC/DAC channels (default: 8)\n");
  std::fprintf(stderr, "   --verbose [-v]:             Enable verbose logging information\n");
}
