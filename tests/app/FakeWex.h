// A stand-in patch for the render host's tests: any channel counts, and an
// output that shows which frame and channel each value came from.
#pragma once

#include <vector>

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
};

extern FakeWex gFake;

// The value the fake writes for output channel c, frame i, on call k (1-based).
inline float fakeOutput(int c, int i, int k) {
  return static_cast<float>(1000 * (c + 1) + 10 * k + i);
}
