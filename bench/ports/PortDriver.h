// The part both cost drivers share around their instrument: the command line
// FRAMES [--raw PATH], the interleaved float32 frames written to PATH, and
// the closing printout of the last block's sum.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/ports/PortInput.h"

// The driver's command line.
struct PortArgs {
  long frames = 0;      // frames to render, whole blocks rounded up
  FILE *raw = nullptr;  // the --raw file, or none
};

// Reads FRAMES [--raw PATH] into args; false (with a message) on a bad line.
inline bool portArgs_parse(int argc, char **argv, const char *program, PortArgs &args) {
  if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--raw") == 0)) {
    std::fprintf(stderr, "usage: %s FRAMES [--raw PATH]\n", program);
    return false;
  }
  args.frames = std::atol(argv[1]);
  args.raw = argc == 4 ? std::fopen(argv[3], "wb") : nullptr;
  if (argc == 4 && args.raw == nullptr) {
    std::perror(argv[3]);
    return false;
  }
  return true;
}

// Writes one block of out (its channels back to back) to raw as interleaved
// frames, frame being the scratch of one frame.
inline void portOutput_write(FILE *raw, const std::vector<float> &out, std::vector<float> &frame) {
  const size_t outputs = frame.size();
  for (int i = 0; i < kPortBlock; i++) {
    for (size_t c = 0; c < outputs; c++) frame[c] = out[c * kPortBlock + i];
    std::fwrite(frame.data(), sizeof(float), frame.size(), raw);
  }
}

// Prints the sum of the last block's samples under name, closes raw; the
// program's exit status.
inline int portOutput_finish(const char *name, const std::vector<float> &out, FILE *raw) {
  double sum = 0.0;
  for (float x : out) sum += x;
  std::printf("%s: last block's sum %.9g\n", name, sum);
  return raw != nullptr && std::fclose(raw) != 0 ? 1 : 0;
}
