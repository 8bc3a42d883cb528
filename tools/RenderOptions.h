// Command line of the offline renderer wex-render.
#pragma once

#include <cstdint>
#include <string>

typedef struct RenderOptions {
  double sampleRate;       // Hz, above kRenderMinSampleRate
  int64_t numFrames;       // frames to render, 0 or more
  int32_t blockSize;       // frames per call of the patch, a positive multiple of 4
  const char *wavPath;     // WAV output of every channel, or null (points into argv)
  const char *rawPath;     // raw little-endian float32 output of channel 0 ("-": stdout), or null
  const char *eventsPath;  // events file whose messages are delivered at their frames, or null
  const char *patchName;   // the patch to render (--patch), or null for the default
  bool pcm16;              // WAV samples as 16-bit integers instead of 32-bit floats
  bool listPatches;        // --list-patches was given: list the patches and do nothing else
  bool help;               // --help was given: print the usage and do nothing else
  bool version;            // --version was given: print the version and do nothing else
} RenderOptions;

enum {
  kRenderDefaultSampleRate = 44100,  // Hz
  kRenderDefaultSeconds = 10,        // s
  kRenderDefaultBlockSize = 16,      // frames
  kRenderMaxBlockSize = 65536,       // frames
  kRenderMinSampleRate = 80,         // Hz; the patch runs only at rates above it
  kRenderMaxSampleRate = 1000000,    // Hz
};

// Parses argv[1 .. argc-1] into *options (defaults for what is not given).
// Returns 0, or 2 with a one-line message in *error for bad input.
// When neither --wav nor --raw is given both paths stay null. Any thread.
int ro_parse(int argc, char **argv, RenderOptions *options, std::string *error);

// The project's version ("0.1.0"), as its build names it. Any thread.
const char *ro_version();

// The usage text printed by --help, naming the patch rendered by default,
// ending in a newline. Any thread.
std::string ro_usage(const char *defaultPatchName);
