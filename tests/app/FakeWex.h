// A stand-in patch for the render host's tests: any channel counts, and an
// output that shows which frame and channel each value came from.
#pragma once

#include <vector>

#include "source/dunlin/DnMatrix.h"

struct FakeWex {
  int inputs = 0;                            // input channels the fake reports
  int outputs = 2;                           // output channels the fake reports
  bool failCreate = false;                   // create returns null
  double sampleRate = 0.0;                   // Hz, as given to create
  int created = 0;                           // contexts made
  int freed = 0;                             // contexts released
  int calls = 0;                             // process calls
  int lastFrames = -1;                       // frames of the last process call
  bool lastInputNull = false;                // input buffer pointer of the last call was null
  bool lastOutputNull = false;               // output buffer pointer of the last call was null
  std::vector<float> lastInput;              // inputs x frames values seen by the last call
  std::vector<std::vector<float>> produced;  // per output channel, every value written, in order
  const DnMatrix *matrix = nullptr;          // the matrix the host attached, or null
  long framesDone = 0;                       // frames processed over all calls
  std::vector<std::vector<float>>
      matrixSeen;                 // per matrix input, its value at every frame processed
  std::vector<float> latestSeen;  // the newest input values the last call was given
};

extern FakeWex gFake;

// The value the fake writes to matrix output channel c at the g-th frame it
// processes (from 0): the sample g * 8 + c, as the patch would hold it.
inline float fakeMatrixOutput(int c, long g) {
  return dMatrix_fromSample(static_cast<uint16_t>(g * 8 + c));
}

// The value the fake writes for output channel c, frame i, on call k (1-based).
inline float fakeOutput(int c, int i, int k) {
  return static_cast<float>(1000 * (c + 1) + 10 * k + i);
}
