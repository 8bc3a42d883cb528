// wex-rawdiff: compares two raw little-endian float32 files bit for bit and
// names the first sample where they part, so that a golden mismatch between
// two builds can be traced to the frame where it starts.
//
//   wex-rawdiff A.f32 B.f32 [--rate HZ]
//
// Exit status: 0 identical (or --help), 1 different, 2 bad input or
// unreadable file.

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char kUsage[] =
    "usage: wex-rawdiff A.f32 B.f32 [--rate HZ]\n"
    "Compares two raw little-endian float32 files bit for bit and names the first\n"
    "sample that differs (with --rate, also its time in seconds).\n"
    "Exit status: 0 identical, 1 different, 2 bad input or unreadable file.\n";

// A positive, finite rate in decimal notation filling the whole text.
bool parseRate(const char *text, double *rate) {
  // The first character must be a digit, or a point with a digit after it. That shuts out signs,
  // blanks, "inf", "nan" and the empty text before strtod sees them.
  if (text[0] < '0' || text[0] > '9') {
    if (text[0] != '.' || text[1] < '0' || text[1] > '9') return false;
  }
  // Keeps out the 'x' of hexadecimal. Order is not checked here: "1-2" passes this loop, but
  // strtod stops at the '-' and the end test refuses it.
  for (const char *p = text; *p != '\0'; ++p) {
    if ((*p < '0' || *p > '9') && *p != '.' && *p != 'e' && *p != 'E' && *p != '+' && *p != '-') {
      return false;
    }
  }
  char *end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (*end != '\0' || errno == ERANGE || !(v > 0.0) || v > 1.0e12) return false;
  *rate = v;
  return true;
}

// Appends the file's samples to *bits as raw bit patterns. Building each word from its bytes gives
// the same result on any host: 00 00 80 3F becomes 0x3F800000, which is 1.0.
bool readSamples(const char *path, std::vector<uint32_t> *bits) {
  FILE *f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "wex-rawdiff: cannot read '%s': %s\n", path, std::strerror(errno));
    return false;
  }
  unsigned char b[4];
  size_t got;
  // Reading single bytes makes got the number of bytes left over at the end: a 10-byte file gives
  // two samples and then got == 2.
  while ((got = std::fread(b, 1, 4, f)) == 4) {
    bits->push_back(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                    static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
  }
  // Has to be asked before fclose, after which the stream may no longer be used.
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    std::fprintf(stderr, "wex-rawdiff: cannot read '%s': %s\n", path, std::strerror(errno));
    return false;
  }
  // Leftover bytes only cause a note on standard error; the whole samples before them are still
  // compared.
  if (got != 0) {
    std::fprintf(stderr, "wex-rawdiff: '%s' ends in a partial sample\n", path);
  }
  return true;
}

// Used for printing only. Copying the bytes reinterprets them without breaking the aliasing rules.
float toFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

// Samples are compared as integers, so 0.0 and -0.0 differ, while two NaNs with the same bits are
// equal.
int main(int argc, char **argv) {
  double rate = 0.0;
  const char *paths[2] = {nullptr, nullptr};
  int numPaths = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // A --rate with nothing after it fails this test and falls through to the usage error.
    if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
      ++i;
      if (!parseRate(argv[i], &rate)) {
        std::fprintf(stderr, "wex-rawdiff: --rate: '%s' is not a rate above 0 Hz\n", argv[i]);
        return 2;
      }
    } else if (numPaths < 2 && argv[i][0] != '-') {
      paths[numPaths++] = argv[i];
    } else {
      // Three stands for a bad command line, be it a third path or an unknown option, and trips
      // the count check below.
      numPaths = 3;
      break;
    }
  }
  if (numPaths != 2) {
    std::fprintf(stderr, "usage: wex-rawdiff A.f32 B.f32 [--rate HZ]\n");
    return 2;
  }
  std::vector<uint32_t> a, b;
  if (!readSamples(paths[0], &a) || !readSamples(paths[1], &b)) {
    return 2;
  }
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  size_t first = common;
  size_t differing = 0;
  for (size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) {
      if (differing == 0) {
        first = i;
      }
      ++differing;
    }
  }
  // Equal lengths are required as well: a file that is merely the beginning of the other counts as
  // different.
  if (differing == 0 && a.size() == b.size()) {
    std::printf("identical: %zu samples\n", a.size());
    return 0;
  }
  if (differing != 0) {
    // Sample 10 is reported as step 2, and with --rate 44100 as 0.000227 s. Nine significant
    // digits are enough to tell any two distinct finite floats apart; the hexadecimal bits also
    // separate NaNs.
    std::printf("first difference at sample %zu (4-frame step %zu", first, first / 4);
    if (rate > 0.0) {
      std::printf(", %.6f s", first / rate);
    }
    std::printf("): %.9g (0x%08" PRIx32 ") vs %.9g (0x%08" PRIx32 ")\n", toFloat(a[first]),
                a[first], toFloat(b[first]), b[first]);
    std::printf("%zu of %zu common samples differ\n", differing, common);
  } else {
    std::printf("the %zu common samples are identical\n", common);
  }
  // Printed in addition to the lines above, since files can differ in both content and length.
  if (a.size() != b.size()) {
    std::printf("lengths differ: %zu vs %zu samples\n", a.size(), b.size());
  }
  return 1;
}
