// A model of the gate-driven envelope (source/dunlin/SignalAdsr.h) in double
// precision, for the kernel's tests and the library's: each gate applied in
// turn at its frame, segments from level a to b as a + (b - a) j / n.
#pragma once

#include <algorithm>
#include <cmath>

#include "source/dunlin/SignalAdsr.h"

// The documented envelope in double precision, gates in order at their frame.
struct AdsrModel {
  double a, d, s, r;  // frames, frames, level, frames
  int stage = kAdsrIdle;
  double level = 0.0, from = 0.0, to = 0.0;
  int j = 0, n = 1;

  // Frames of a time at 1000 Hz, where a millisecond is a frame.
  static double frames(double ms) { return std::min(std::max(std::floor(ms), 1.0), 16777216.0); }
  AdsrModel(double attack, double decay, double sustain, double release)
      : a(frames(attack)), d(frames(decay)), s(sustain), r(frames(release)) {}
  void start(int st, double target, double length) {
    stage = st, from = level, to = target, j = 0, n = static_cast<int>(length);
  }
  void gate(float v) {
    if (v > 0.0f) {
      start(kAdsrAttack, 1.0, a);
    } else if (stage == kAdsrAttack || stage == kAdsrDecay || stage == kAdsrSustain) {
      start(kAdsrRelease, 0.0, r);
    }
  }
  // The next frame's level, and whether it is exact: a held level or the
  // end of a segment.
  double frame(bool *exact) {
    *exact = true;
    if (stage == kAdsrSustain) return level = s;
    if (stage == kAdsrIdle) return level = 0.0;
    if (++j < n) {
      *exact = false;
      return level = from + (to - from) * j / n;
    }
    level = to;
    if (stage == kAdsrAttack) {
      start(kAdsrDecay, s, d);
    } else {
      stage = stage == kAdsrDecay ? kAdsrSustain : kAdsrIdle;
    }
    return level;
  }
};
