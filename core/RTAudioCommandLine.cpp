#include "core/RTAudioCommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/DecimalText.h"
#include "platform/PruProtocol.h"

// A colon marks a letter that takes an argument. The header fixes this array at 16 bytes,
// terminator included, so another letter needs a new size there.
const char gDefaultShortOptions[] = "p:vm:M:C:D:A:H:";

// The engine's options. Every value is checked where Tarn_getopt_long
// applies it below, so that a refused one stops the program before anything
// is set up. The application's options are declared the same way in its own
// table (see main's) and checked with Tarn_optionInteger / Tarn_optionNumber
// / Tarn_optionText.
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

constexpr int kMaxAppShortChars = 240;  // app short-option characters kept
constexpr int kLongOptionSlots = 256;   // merged long table, terminator included
constexpr size_t kErrorChars = 256;     // longest refusal message kept

// Levels the codec can apply, dB (it rounds to its own steps within them).
constexpr double kMinOutputLevel = -63.5;  // DAC and headphone
constexpr double kMinInputLevel = -12.0;   // ADC

int firstRun = 1;                                  // cleared by the merge
char totalShortOptions[256];                       // merged short-option string
struct option totalLongOptions[kLongOptionSlots];  // merged long table, zero-terminated
char gError[kErrorChars];                          // last refusal message, "" when none
char gPeriodText[32];  // -p's text as given, for the period's message; "" when not given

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

void refuse(const char *format, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(gError, sizeof gError, format, args);
  va_end(args);
}

// A decimal integer filling the whole text, within 64 bits on every target.
bool parseInteger(const char *text, long long *value) {
  const char *p = text;
  if (*p == '+' || *p == '-') ++p;
  if (!Tarn_isDigit(*p)) return false;
  while (Tarn_isDigit(*p)) ++p;
  if (*p != '\0') return false;
  errno = 0;
  const long long v = std::strtoll(text, nullptr, 10);
  if (errno == ERANGE) return false;
  *value = v;
  return true;
}

// A finite decimal number filling the whole text.
bool parseReal(const char *text, double *value) {
  if (!Tarn_isDecimal(text)) return false;
  errno = 0;
  const double v = std::strtod(text, nullptr);
  // An underflow (1e-400) reads as the tiny number it is; an overflow does not.
  if (!std::isfinite(v) || (errno == ERANGE && std::fabs(v) > 1.0)) return false;
  *value = v;
  return true;
}

// A value that must be one of `choices` (count n), e.g. 0 or 1.
bool optionChoice(const char *name, const char *text, const long *choices, int n, const char *noun,
                  long long *value) {
  long long v = 0;
  if (!parseInteger(text, &v)) {
    refuse("%s: '%s' is not a number", name, text);
    return false;
  }
  for (int i = 0; i < n; i++) {
    if (v == choices[i]) {
      *value = choices[i];
      return true;
    }
  }
  char list[64] = "";
  for (int i = 0; i < n; i++) {
    const size_t used = std::strlen(list);
    std::snprintf(list + used, sizeof list - used, "%s%ld",
                  i == 0 ? "" : (i == n - 1 ? " or " : ", "), choices[i]);
  }
  refuse("%s: the %s must be %s, not %s", name, noun, list, text);
  return false;
}

// A parsed value held to the record's 32-bit range.
int32_t toInt32(long long v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

const struct option *longOptionByValue(int val) {
  for (const struct option *o = totalLongOptions; o->name != nullptr; o++) {
    if (o->flag == nullptr && o->val == val) return o;
  }
  return nullptr;
}

// Records why getopt refused the element it has just passed: `failed` is
// getopt's optopt (the option's value, 0 for a long name it does not know),
// `text` the element (for a long option, the one that failed).
void refuseOption(int failed, const char *text) {
  if (failed != 0) {
    const struct option *o = longOptionByValue(failed);
    const char *letter = failed < 256 && failed != ':' && failed != ';'
                             ? std::strchr(totalShortOptions, failed)
                             : nullptr;
    // A long-only option's value that reached getopt as a letter is no option.
    if (letter == nullptr && (o == nullptr || std::strncmp(text, "--", 2) != 0)) {
      refuse("unknown option '-%c'", failed);
      return;
    }
    const bool needsValue = o != nullptr ? o->has_arg == required_argument : letter[1] == ':';
    if (o != nullptr) {
      refuse(needsValue ? "--%s needs a value" : "--%s takes no value", o->name);
    } else {
      refuse("-%c needs a value", failed);
    }
    return;
  }
  // A long option that names none, or more than one, of the table's.
  size_t length = std::strcspn(text, "=");
  const char *name = text + 2;
  const size_t nameLength = length > 2 ? length - 2 : 0;
  int matches = 0;
  for (const struct option *o = totalLongOptions; o->name != nullptr; o++) {
    if (std::strncmp(o->name, name, nameLength) == 0) matches++;
  }
  if (matches > 1 && nameLength > 0) {
    refuse("option '%.*s' is ambiguous", static_cast<int>(length), text);
  } else {
    refuse("unknown option '%.*s'", static_cast<int>(length), text);
  }
}

bool optionLevel(const char *name, const char *text, double min, float *level) {
  double v = 0;
  if (!Tarn_optionNumber(name, text, min, 0.0, "level", "dB", &v)) return false;
  *level = static_cast<float>(v);
  return true;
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
  gPeriodText[0] = '\0';
}

bool Tarn_optionInteger(const char *name, const char *text, long min, long max, const char *noun,
                        const char *unit, long *value) {
  long long v = 0;
  if (!parseInteger(text, &v)) {
    refuse("%s: '%s' is not a number", name, text);
    return false;
  }
  if (v < min || v > max) {
    refuse("%s: the %s must be from %ld to %ld%s%s, not %s", name, noun, min, max,
           unit[0] != '\0' ? " " : "", unit, text);
    return false;
  }
  *value = static_cast<long>(v);
  return true;
}

bool Tarn_optionNumber(const char *name, const char *text, double min, double max, const char *noun,
                       const char *unit, double *value) {
  double v = 0;
  if (!parseReal(text, &v)) {
    refuse("%s: '%s' is not a number", name, text);
    return false;
  }
  if (v < min || v > max) {
    refuse("%s: the %s must be from %g to %g%s%s, not %s", name, noun, min, max,
           unit[0] != '\0' ? " " : "", unit, text);
    return false;
  }
  *value = v;
  return true;
}

bool Tarn_optionText(const char *name, const char *text, const char *noun, const char **value) {
  if (text[0] == '\0') {
    refuse("%s needs a %s", name, noun);
    return false;
  }
  *value = text;
  return true;
}

const char *Tarn_optionError() {
  return gError;
}

int Tarn_getopt_long(int argc, char **argv, const char *appShortOptions,
                     const struct option *appLongOptions, RTAudioSettings *settings) {
  if (firstRun) {
    firstRun = 0;
    mergeOptionTables(appShortOptions, appLongOptions);
  }

  static const long kBoolean[] = {0, 1};
  static const long kChannels[] = {2, 4, 8};
  opterr = 0;  // every refusal is worded here, once
  for (;;) {
    const int c = getopt_long(argc, argv, totalShortOptions, totalLongOptions, nullptr);
    long long n = 0;
    bool ok = true;
    switch (c) {
      case 'p':
        // Its range depends on the matrix channels: Tarn_checkOptions.
        ok = parseInteger(optarg, &n);
        if (ok) {
          settings->periodSize = toInt32(n);
          std::snprintf(gPeriodText, sizeof gPeriodText, "%s", optarg);
        } else {
          refuse("--period: '%s' is not a number", optarg);
        }
        break;
      case 'v':
        settings->verbose = 1;
        break;
      case 'm':
        ok = optionChoice("--use-matrix", optarg, kBoolean, 2, "value", &n);
        if (ok) settings->useMatrix = static_cast<int32_t>(n);
        break;
      case 'M':
        ok = optionChoice("--mute-speaker", optarg, kBoolean, 2, "value", &n);
        if (ok) settings->beginMuted = static_cast<int32_t>(n);
        break;
      case 'C':
        ok = optionChoice("--matrix-channels", optarg, kChannels, 3, "channel count", &n);
        if (ok) settings->numMatrixChannels = static_cast<int32_t>(n);
        break;
      case 'D':
        ok = optionLevel("--dac-level", optarg, kMinOutputLevel, &settings->dacLevel);
        break;
      case 'A':
        ok = optionLevel("--adc-level", optarg, kMinInputLevel, &settings->adcLevel);
        break;
      case 'H':
        ok = optionLevel("--hp-level", optarg, kMinOutputLevel, &settings->headphoneLevel);
        break;
      case '?':
        refuseOption(optopt, argv[optind - 1]);
        return '?';
      default:
        return c;
    }
    if (!ok) return '?';
  }
}

int Tarn_checkOptions(int argc, char **argv, const RTAudioSettings *settings) {
  if (optind < argc) {
    refuse("unexpected argument '%s'", argv[optind]);
    return '?';
  }
  // The limits Tarn_initAudio sets: each half of the double buffer holds at
  // most kPruMaxSamplesPerHalf matrix samples (8 channels' worth when the
  // matrix is off), and 4 and 2 channels need 2 and 4 frames a half.
  const int channels = settings->numMatrixChannels;
  const int bufferChannels = settings->useMatrix ? channels : 8;
  const long minPeriod = channels == 2 ? 4 : channels == 4 ? 2 : 1;
  const long maxPeriod = kPruMaxSamplesPerHalf / bufferChannels;
  const long period = settings->periodSize;
  if (period < minPeriod || period > maxPeriod) {
    char given[32];
    if (gPeriodText[0] != '\0') {
      std::snprintf(given, sizeof given, "%s", gPeriodText);
    } else {
      std::snprintf(given, sizeof given, "%ld", period);
    }
    if (settings->useMatrix) {
      refuse("--period: the period must be from %ld to %ld with %d matrix channels, not %s",
             minPeriod, maxPeriod, channels, given);
    } else {
      refuse("--period: the period must be from %ld to %ld without the matrix, not %s", minPeriod,
             maxPeriod, given);
    }
    return '?';
  }
  return 0;
}

const char *Tarn_version() {
  return TARN_VERSION;
}

void Tarn_usage(FILE *stream, const RTAudioSettings *defaults) {
  std::fprintf(stream,
               "   --period [-p] period:       Set the hardware period (buffer) size in matrix "
               "samples\n");
  std::fprintf(stream,
               "   --dac-level [-D] dBs:       Set the DAC output level (0dB max; -63.5dB min)\n");
  std::fprintf(stream,
               "   --adc-level [-A] dBs:       Set the ADC input level (0dB max; -12dB min)\n");
  std::fprintf(
      stream,
      "   --hp-level [-H] dBs:        Set the headphone output level (0dB max; -63.5dB min)\n");
  std::fprintf(
      stream,
      "   --mute-speaker [-M] val:    Set whether to mute the speaker initially (default: %s)\n",
      defaults->beginMuted ? "yes" : "no");
  std::fprintf(stream, "   --use-matrix [-m] val:      Set whether to use ADC/DAC matrix\n");
  std::fprintf(stream,
               "   --matrix-channels [-C] val: Set the number of ADC/DAC channels (default: 8)\n");
  std::fprintf(stream, "   --verbose [-v]:             Enable verbose logging information\n");
}
