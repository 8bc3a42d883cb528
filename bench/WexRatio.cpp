// The time of this tree's wex block function as a ratio of another build's,
// both in this one process on one thread. Each build is linked in as one
// object whose symbols carry a prefix, made alike (bench/ratio-object.sh):
// this tree's as ratioThis_, the other (the base) as ratioBase_. Each context first runs one
// second; then the two run alternately, in slices of the same frames, and each slice's thread CPU
// time is taken around its blocks. The pairs' ratios (this tree / base) give
// the median and the quartiles; within a pair the order alternates, so
// neither always runs on the caches the other left. Both contexts render
// the same audio, so every slice's output is compared: a difference fails.
//
// Where each copy lies in memory changes its time by some per cent (the
// code's addresses, the contexts' places): bench/ratio.sh links the two
// objects in both orders and runs each with either context made first, and
// takes the geometric mean of the four medians.
//
// Usage: wex-ratio [--block N] [--pairs N] [--slice FRAMES] [--rate HZ] [--base-first]

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The two builds' entry points (bench/ratio-object.sh).
extern "C" {
void *ratioThis_new(double sampleRate);
void ratioThis_free(void *context);
int ratioThis_processInline(void *context, float *inputBuffers, float *outputBuffers, int frames);
void *ratioBase_new(double sampleRate);
void ratioBase_free(void *context);
int ratioBase_processInline(void *context, float *inputBuffers, float *outputBuffers, int frames);
}

namespace {

struct RatioOptions {
  int block = 64;             // frames per call of the block function
  int pairs = 400;            // timed pairs of slices
  int sliceFrames = 16384;    // frames per slice, rounded down to whole blocks
  double sampleRate = 44100;  // Hz
  bool baseFirst = false;     // make and warm the base's context first
};

struct Slice {
  double cpu;   // thread CPU time of the slice, seconds
  double wall;  // monotonic time of the slice, seconds
};

double clockSeconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

bool parseInt(const char *text, int low, int high, int *value) {
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

int usage(const char *why) {
  std::fprintf(stderr, "wex-ratio: %s\n", why);
  std::fprintf(stderr,
               "usage: wex-ratio [--block N] [--pairs N] [--slice FRAMES] [--rate HZ] "
               "[--base-first]\n");
  return 2;
}

// The q-quantile of sorted values, interpolated between neighbours.
double quantile(const std::vector<double> &sorted, double q) {
  const double at = q * static_cast<double>(sorted.size() - 1);
  const size_t i = static_cast<size_t>(at);
  if (i + 1 >= sorted.size()) return sorted.back();
  return sorted[i] + (at - static_cast<double>(i)) * (sorted[i + 1] - sorted[i]);
}

double loadAverage() {
  double load = -1;
  if (FILE *f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = -1;
    std::fclose(f);
  }
  return load;
}

// Runs `blocks` blocks of one context into out (2 channels × block each).
template <typename Process>
Slice runSlice(Process process, int block, int blocks, float *out) {
  const double wall0 = clockSeconds(CLOCK_MONOTONIC);
  const double cpu0 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
  for (int b = 0; b < blocks; ++b) process(out + 2 * static_cast<size_t>(block) * b);
  const double cpu1 = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
  const double wall1 = clockSeconds(CLOCK_MONOTONIC);
  return {cpu1 - cpu0, wall1 - wall0};
}

}  // namespace

int main(int argc, char **argv) {
  RatioOptions opt;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--base-first") {
      opt.baseFirst = true;
      continue;
    }
    if (i + 1 >= argc) return usage(("missing value after " + arg).c_str());
    const char *value = argv[++i];
    int rate = 0;
    if (arg == "--block") {
      if (!parseInt(value, 4, 4096, &opt.block) || opt.block % 4 != 0)
        return usage("--block takes a multiple of 4 from 4 to 4096");
    } else if (arg == "--pairs") {
      if (!parseInt(value, 1, 1000000, &opt.pairs)) return usage("--pairs takes 1 to 1000000");
    } else if (arg == "--slice") {
      if (!parseInt(value, 4, 1 << 22, &opt.sliceFrames))
        return usage("--slice takes 4 to 4194304");
    } else if (arg == "--rate") {
      if (!parseInt(value, 8000, 384000, &rate)) return usage("--rate takes 8000 to 384000");
      opt.sampleRate = rate;
    } else {
      return usage(("unknown option " + arg).c_str());
    }
  }
  const int blocks = std::max(1, opt.sliceFrames / opt.block);
  const int frames = blocks * opt.block;
  const size_t samples = 2 * static_cast<size_t>(frames);

  void *base = opt.baseFirst ? ratioBase_new(opt.sampleRate) : nullptr;
  void *current = ratioThis_new(opt.sampleRate);
  if (!opt.baseFirst) base = ratioBase_new(opt.sampleRate);
  if (current == nullptr || base == nullptr) {
    std::fprintf(stderr, "wex-ratio: a context could not be made\n");
    return 1;
  }
  std::vector<float> outCurrent(samples), outBase(samples);
  auto runCurrent = [&](float *out) { ratioThis_processInline(current, nullptr, out, opt.block); };
  auto runBase = [&](float *out) { ratioBase_processInline(base, nullptr, out, opt.block); };

  // One second of both, and one untimed pair: the load sequence, the first
  // restarts and the first touch of every page are behind the timed pairs.
  const int warmBlocks = static_cast<int>(opt.sampleRate) / opt.block + blocks;
  std::vector<float> warm(2 * static_cast<size_t>(opt.block));
  for (int b = 0; b < warmBlocks; ++b) {
    if (opt.baseFirst) runBase(warm.data());
    runCurrent(warm.data());
    if (!opt.baseFirst) runBase(warm.data());
  }

  const double loadBefore = loadAverage();
  const int cpuBefore = sched_getcpu();
  cpu_set_t affinity;
  const bool pinned =
      sched_getaffinity(0, sizeof affinity, &affinity) == 0 && CPU_COUNT(&affinity) == 1;
  std::vector<double> ratio, perFrameCurrent, perFrameBase;
  long differing = 0, firstDifference = -1, disturbed = 0;
  for (int p = 0; p < opt.pairs; ++p) {
    Slice c, b;
    if (p % 2 == 0) {
      b = runSlice(runBase, opt.block, blocks, outBase.data());
      c = runSlice(runCurrent, opt.block, blocks, outCurrent.data());
    } else {
      c = runSlice(runCurrent, opt.block, blocks, outCurrent.data());
      b = runSlice(runBase, opt.block, blocks, outBase.data());
    }
    if (std::memcmp(outCurrent.data(), outBase.data(), samples * sizeof(float)) != 0) {
      if (firstDifference < 0) {
        size_t i = 0;
        while (std::memcmp(&outCurrent[i], &outBase[i], sizeof(float)) == 0) ++i;
        // Channels are back to back per block: the frame of sample i.
        const size_t perBlock = 2 * static_cast<size_t>(opt.block);
        firstDifference = static_cast<long>(static_cast<size_t>(p) * frames +
                                            i / perBlock * opt.block + i % perBlock % opt.block);
      }
      ++differing;
    }
    if (c.wall > 1.05 * c.cpu || b.wall > 1.05 * b.cpu) ++disturbed;
    ratio.push_back(c.cpu / b.cpu);
    perFrameCurrent.push_back(1e9 * c.cpu / frames);
    perFrameBase.push_back(1e9 * b.cpu / frames);
  }
  const double loadAfter = loadAverage();
  const int cpuAfter = sched_getcpu();
  std::sort(ratio.begin(), ratio.end());
  std::sort(perFrameCurrent.begin(), perFrameCurrent.end());
  std::sort(perFrameBase.begin(), perFrameBase.end());

  std::printf("block %d, %.0f Hz: %d pairs of slices of %d frames, on cpu %d to %d (%s)\n",
              opt.block, opt.sampleRate, opt.pairs, frames, cpuBefore, cpuAfter,
              pinned ? "pinned to one cpu" : "NOT pinned: run under taskset -c CPU");
  std::printf(
      "ratio of thread CPU time per frame, this tree / base: median %.3f, quartiles %.3f to %.3f "
      "(IQR %.3f)\n",
      quantile(ratio, 0.5), quantile(ratio, 0.25), quantile(ratio, 0.75),
      quantile(ratio, 0.75) - quantile(ratio, 0.25));
  std::printf(
      "this machine, this day: base %.2f ns per frame, this tree %.2f ns per frame (medians)\n",
      quantile(perFrameBase, 0.5), quantile(perFrameCurrent, 0.5));
  std::printf("pairs with a slice whose wall time exceeds its CPU time by 5 %%: %ld of %d\n",
              disturbed, opt.pairs);
  std::printf("load average (1 min) before / after: %.2f / %.2f\n", loadBefore, loadAfter);
  ratioBase_free(base);
  ratioThis_free(current);
  if (differing != 0) {
    std::printf("outputs: %ld of %d slices differ, first at frame %ld of the timed frames\n",
                differing, opt.pairs, firstDifference);
    return 1;
  }
  std::printf("outputs: identical (%d slices of %d frames, both channels)\n", opt.pairs, frames);
  return 0;
}
