// lib-cost-NAME: runs the cost patch it is linked with (dn_patch: one
// library part on noise, bench/library/library.cmake) for a number of frames
// in blocks of 64 at 48000 Hz, with noise on input channel 0 and a cut-off
// swept by an exponential LFO (250 to 4000 Hz, 0.25 Hz) on channel 1, as
// the signal forms take it; prints the sum of the output. bench/library/
// cost.sh counts its instructions for two lengths.
//
// Usage: lib-cost-NAME FRAMES   (FRAMES a multiple of 64)

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

const int kBlock = 64;
const int kLoop = 48000;  // frames of input, cycled (a whole number of blocks)
const double kRate = 48000.0;

}  // namespace

int main(int argc, char **argv) {
  const long frames = argc == 2 ? std::atol(argv[1]) : 0;
  if (frames <= 0 || frames % kBlock != 0) {
    std::fprintf(stderr, "usage: lib-cost-NAME FRAMES (a positive multiple of %d)\n", kBlock);
    return 2;
  }
  const int inputs = dn_patch.numInputChannels, outputs = dn_patch.numOutputChannels;
  // The input loop, one block after another, each block's channels back to
  // back as process takes them.
  std::vector<float> input(static_cast<size_t>(kLoop) * inputs);
  uint32_t seed = 1;
  for (int n = 0; n < kLoop; n++) {
    float *block = &input[static_cast<size_t>(n / kBlock) * kBlock * inputs];
    seed = seed * 1664525u + 1013904223u;
    const float values[2] = {
        static_cast<float>(static_cast<int32_t>(seed)) * 0x1p-32f,
        static_cast<float>(1000.0 * std::pow(2.0, 2.0 * std::sin(2 * M_PI * 0.25 * n / kRate)))};
    for (int ch = 0; ch < inputs && ch < 2; ch++) block[ch * kBlock + n % kBlock] = values[ch];
  }
  std::vector<float> out(static_cast<size_t>(outputs) * kBlock);
  DnBase *context = dn_patch.create(kRate);
  double sum = 0;
  for (long b = 0; b * kBlock < frames; b++) {
    float *in = &input[static_cast<size_t>(b % (kLoop / kBlock)) * kBlock * inputs];
    dn_patch.process(context, inputs > 0 ? in : nullptr, out.data(), kBlock);
    for (float s : out) sum += s;
  }
  dn_patch.release(context);
  std::printf("%s %ld frames: %g\n", dn_patch.name, frames, sum);
  return 0;
}
