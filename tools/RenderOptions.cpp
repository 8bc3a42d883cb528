/*
 * Turns the command line into a RenderOptions and supplies the version and usage texts. ro_parse
 * first sets every default, then reads the arguments from left to right, checking each value on
 * its own, and checks how the options fit together only once all of them are known. The two number
 * helpers accept a text only if the whole of it is a number. Bad input ends parsing at the first
 * problem, with a message for the caller to print and status 2.
 */
#include "tools/RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/DecimalText.h"

namespace {

// Longest render accepted: far beyond any use, well inside int64 and exact
// in a double.
const double kMaxFrames = 9.0e15;
// Largest WAV data chunk, leaving room for the header below 4 GiB.
const double kMaxWavDataBytes = 4294967295.0 - 4096.0;

// strtoll skips leading spaces, and on an empty text it stops at the terminator and returns 0,
// which would pass the end-of-text test in parseInteger. Looking at the first character refuses
// both " 5" and "".
bool startsLikeNumber(const char *text) {
  return text[0] != '\0' &&
         (text[0] == '-' || text[0] == '+' || text[0] == '.' || (text[0] >= '0' && text[0] <= '9'));
}

// A finite decimal number filling the whole text.
bool parseReal(const char *text, double *value) {
  // strtod alone would also read forms such as hexadecimal, "inf" and "nan", so the text's form is
  // checked before its value. *value is written only on success.
  if (!Tarn_isDecimal(text)) {
    return false;
  }
  char *end = nullptr;
  // strtod sets errno on a range error but never clears it, so an old ERANGE would otherwise be
  // taken for this call's.
  errno = 0;
  const double v = std::strtod(text, &end);
  // An underflow (1e-400) reads as the tiny number it is; an overflow does not.
  if (*end != '\0' || !std::isfinite(v) || (errno == ERANGE && std::fabs(v) > 1.0)) {
    return false;
  }
  *value = v;
  return true;
}

// A decimal integer filling the whole text.
bool parseInteger(const char *text, int64_t *value) {
  if (!startsLikeNumber(text) || text[0] == '.') {
    return false;
  }
  char *end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  // "1e3" stops at the 'e' and is refused. A number beyond 64 bits comes back clamped with ERANGE,
  // so callers report it as not a number too.
  if (*end != '\0' || errno == ERANGE) {
    return false;
  }
  *value = v;
  return true;
}

std::string notANumber(const char *option, const char *text) {
  return std::string("wex-render: ") + option + ": '" + text + "' is not a number";
}

}  // namespace

// A repeated option replaces its earlier value. After a return of 2, *options holds whatever was
// parsed before the error.
int ro_parse(int argc, char **argv, RenderOptions *options, std::string *error) {
  options->sampleRate = kRenderDefaultSampleRate;
  options->numFrames = 0;
  options->blockSize = kRenderDefaultBlockSize;
  options->wavPath = nullptr;
  options->rawPath = nullptr;
  options->eventsPath = nullptr;
  options->patchName = nullptr;
  options->pcm16 = false;
  options->listPatches = false;
  options->help = false;
  options->version = false;

  double seconds = kRenderDefaultSeconds;
  int64_t frames = -1;  // -1: length given in seconds
  // Remembers which length option came first: repeating that one is allowed, mixing the two is
  // not.
  const char *lengthOption = nullptr;

  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    std::string name = arg;
    const char *value = nullptr;
    // The first '=' splits, so a value may itself contain one: "--wav=a=b.wav" gives the name
    // "--wav" and the value "a=b.wav".
    const size_t eq = name.find('=');
    if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name.resize(eq);
      // Points into argv rather than into name, which is destroyed at the end of each pass while
      // the options keep the pointer.
      value = arg + eq + 1;
    }

    // Returns at once, so arguments after it are not checked, but a bad one before it has already
    // been reported.
    if (name == "--help" || name == "-h") {
      options->help = true;
      return 0;
    }
    if (name == "--version") {
      options->version = true;
      return 0;
    }
    if (name == "--list-patches") {
      if (value != nullptr) {
        *error = "wex-render: --list-patches takes no value";
        return 2;
      }
      options->listPatches = true;
      return 0;
    }
    if (name == "--pcm16") {
      if (value != nullptr) {
        *error = "wex-render: --pcm16 takes no value";
        return 2;
      }
      options->pcm16 = true;
      continue;
    }
    const bool takesValue = name == "--rate" || name == "--seconds" || name == "--frames" ||
                            name == "--block" || name == "--wav" || name == "--raw" ||
                            name == "--events" || name == "--patch";
    if (!takesValue) {
      // A lone "-" counts as a stray argument, not as an option.
      if (arg[0] == '-' && arg[1] != '\0') {
        *error = std::string("wex-render: unknown option '") + arg + "'";
      } else {
        *error = std::string("wex-render: unexpected argument '") + arg + "'";
      }
      return 2;
    }
    // Null means that no '=' was given. "--wav=" has an empty value instead, so it does not take
    // the next argument and is refused further down.
    if (value == nullptr) {
      if (i + 1 >= argc) {
        *error = "wex-render: " + name + " needs a value";
        return 2;
      }
      // The next argument is taken even if it begins with a dash, which lets "--raw -" name
      // standard output and "--seconds -1" reach its own range message.
      value = argv[++i];
    }

    if (name == "--rate") {
      double rate = 0.0;
      if (!parseReal(value, &rate)) {
        *error = notANumber("--rate", value);
        return 2;
      }
      // At or below 80 Hz the 100 ms delay tables hold at most 8 samples, too
      // few for the patch's delay reads: a table check would stop it mid-render.
      // Compared in single precision, as the patch takes the rate.
      if (static_cast<float>(rate) <= static_cast<float>(kRenderMinSampleRate)) {
        *error =
            std::string("wex-render: --rate: the patch runs at rates above 80 Hz, not ") + value;
        return 2;
      }
      // The message spells the limit out, so it has to change along with the constant.
      if (rate > kRenderMaxSampleRate) {
        *error =
            std::string("wex-render: --rate: the rate must be at most 1000000 Hz, not ") + value;
        return 2;
      }
      // A fraction such as 44100.5 is accepted here; whether it may stay depends on the outputs,
      // known only after the loop.
      options->sampleRate = rate;
    } else if (name == "--seconds" || name == "--frames") {
      if (lengthOption != nullptr && name != lengthOption) {
        *error = "wex-render: give either --seconds or --frames, not both";
        return 2;
      }
      // Stores a literal because a pointer into name would dangle on the next pass.
      lengthOption = name == "--seconds" ? "--seconds" : "--frames";
      if (name == "--seconds") {
        double s = 0.0;
        if (!parseReal(value, &s)) {
          *error = notANumber("--seconds", value);
          return 2;
        }
        if (s < 0.0) {
          *error =
              std::string("wex-render: --seconds: the length must not be negative, not ") + value;
          return 2;
        }
        // Not converted to frames yet, since a --rate may still follow.
        seconds = s;
        frames = -1;
      } else {
        int64_t n = 0;
        if (!parseInteger(value, &n)) {
          *error = notANumber("--frames", value);
          return 2;
        }
        if (n < 0) {
          *error =
              std::string("wex-render: --frames: the length must not be negative, not ") + value;
          return 2;
        }
        // kMaxFrames is below 2^53, so rounding a larger n to double cannot bring it under the
        // limit.
        if (static_cast<double>(n) > kMaxFrames) {
          *error = std::string("wex-render: --frames: ") + value + " frames is too long";
          return 2;
        }
        // Never negative here, so it cannot be mistaken for the -1 marker; 0 is a valid length.
        frames = n;
      }
    } else if (name == "--block") {
      int64_t n = 0;
      if (!parseInteger(value, &n)) {
        *error = notANumber("--block", value);
        return 2;
      }
      if (n <= 0 || n % 4 != 0) {
        *error = std::string(
                     "wex-render: --block: the block size must be a positive multiple "
                     "of 4, not ") +
                 value;
        return 2;
      }
      if (n > kRenderMaxBlockSize) {
        *error =
            std::string("wex-render: --block: the block size must be at most 65536, not ") + value;
        return 2;
      }
      // The limit of 65536 just checked keeps this narrowing lossless.
      options->blockSize = static_cast<int32_t>(n);
    } else if (name == "--wav" || name == "--raw") {
      if (value[0] == '\0') {
        *error = "wex-render: " + name + " needs a file name";
        return 2;
      }
      (name == "--wav" ? options->wavPath : options->rawPath) = value;
    } else if (name == "--patch") {
      if (value[0] == '\0') {
        *error = "wex-render: --patch needs a patch name";
        return 2;
      }
      // Only the name is stored; main looks it up among the patches.
      options->patchName = value;
    } else if (name == "--events") {
      if (value[0] == '\0') {
        *error = "wex-render: --events needs a file name";
        return 2;
      }
      options->eventsPath = value;
    }
  }

  if (frames >= 0) {
    options->numFrames = frames;
  } else {
    // Seconds become frames as the runtime turns time into samples: truncated.
    const double n = std::floor(seconds * options->sampleRate);
    // Tested before the cast, because converting a double outside int64's range is undefined. A
    // product that overflows to infinity is caught here as well.
    if (n > kMaxFrames) {
      *error = "wex-render: --seconds: the length is too long";
      return 2;
    }
    // The defaults give 10 * 44100 = 441000 frames; 0.00001 s at 44100 Hz is 0.441, hence 0
    // frames.
    options->numFrames = static_cast<int64_t>(n);
  }
  // With neither path given, --pcm16 is fine, because main then writes a WAV under the patch's
  // name.
  if (options->pcm16 && options->wavPath == nullptr && options->rawPath != nullptr) {
    *error = "wex-render: --pcm16 applies to WAV output only (--raw is always float32)";
    return 2;
  }
  // main hands the WAV writer the rate as an int. With --raw alone no rate is stored in the file,
  // so a fraction may stay.
  if (options->sampleRate != std::floor(options->sampleRate) &&
      (options->wavPath != nullptr || options->rawPath == nullptr)) {
    *error = "wex-render: --rate: a WAV file needs a whole number of Hz";
    return 2;
  }
  // A WAV file counts its data in 32 bits: about 4 GiB of samples at most.
  const bool writesWav = options->wavPath != nullptr || options->rawPath == nullptr;
  const double wavBytes = static_cast<double>(options->numFrames) * 2 * (options->pcm16 ? 2 : 4);
  if (writesWav && wavBytes > kMaxWavDataBytes) {
    *error = "wex-render: the render is too long for a WAV file (4 GiB); use --raw";
    return 2;
  }
  return 0;
}

const char *ro_version() {
  return TARN_VERSION;
}

// The defaults and limits are written out in the text, so a change to the constants in the header
// must be repeated here. defaultPatchName must not be null, as a std::string is built from it.
std::string ro_usage(const char *defaultPatchName) {
  const std::string name = defaultPatchName;
  return "usage: wex-render [--patch NAME] [--rate HZ] [--seconds S | --frames N] [--block N]\n"
         "                  [--wav PATH] [--pcm16] [--raw PATH] [--events FILE]\n"
         "       wex-render --list-patches\n"
         "Renders a patch (" +
         name +
         " unless --patch names another) offline, without audio\n"
         "hardware.\n"
         "  --rate HZ      sample rate in Hz, above 80 (default 44100)\n"
         "  --seconds S    length in seconds (default 10)\n"
         "  --frames N     length in frames, instead of --seconds\n"
         "  --block N      frames per block, a positive multiple of 4 (default 16)\n"
         "  --wav PATH     write a WAV file of every output channel (a mono patch on\n"
         "                 two), 32-bit float samples\n"
         "  --pcm16        WAV samples as 16-bit integers, converted as the audio engine does\n"
         "  --raw PATH     write channel 0 as raw little-endian float32 ('-': standard output)\n"
         "  --events FILE  deliver the messages of an events file (a tarn --events-log)\n"
         "                 to the patch's receivers, each at its frame\n"
         "  --patch NAME   render this patch of the set (default " +
         name +
         ")\n"
         "  --list-patches print the patches wex-render holds, with what each is\n"
         "  --help         print this text\n"
         "  --version      print the version\n"
         "With neither --wav nor --raw, writes NAME.wav, NAME the patch's name.\n"
         "Exit status: 0 done, 1 an output file could not be written (an incomplete\n"
         "file is removed), 2 bad input.\n";
}
