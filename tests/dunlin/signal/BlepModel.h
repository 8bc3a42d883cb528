// A model of the band-limited sawtooth and square (source/dunlin/SignalBlep.h)
// in double precision, for the kernel's tests and the library's: the phase
// accumulated exactly as the kernel does it, the waveform and the residual
// of the band-limited step computed in double.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "source/dunlin/DnVector.h"

enum Wave { kSaw, kSquare };

// The residual of the band-limited step at u samples from a jump.
inline double blepResidual(double u) {
  if (u < 1.0) return 0.5 - 2.0 * u / 3.0 + u * u * u / 3.0 - u * u * u * u / 8.0;
  if (u < 2.0) return std::pow(2.0 - u, 4) / 24.0;
  return 0.0;
}
// Both sides of a jump for a lane at signed distance s (units) from it.
inline double blepJumpAt(int32_t s, double d) {
  const double u = std::fabs(static_cast<double>(s)) / d;
  const double both = blepResidual(u) - blepResidual(4294967296.0 / d - u);
  return s >= 0 ? both : -both;
}

// The model: the phase accumulated exactly as the kernel does (the
// increment f * step truncated, sums modulo 2^32), the waveform in double.
// With `bandLimited` false, the naive waveform of the same phases.
inline std::vector<double> blepModel(Wave w, const std::vector<float> &freq,
                                     bool bandLimited = true, double rate = 44100.0) {
  const float step = static_cast<float>(4294967295.0 / rate);
  std::vector<double> out(freq.size());
  uint32_t p = 0;
  for (size_t n = 0; n < freq.size(); n++) {
    const int32_t inc = dn_toIntLane(dn_mulLane(freq[n], step));
    p += static_cast<uint32_t>(inc);
    const double d = std::max(std::fabs(static_cast<double>(inc)), 1.0);
    const int32_t s0 = static_cast<int32_t>(p), s1 = static_cast<int32_t>(p ^ 0x80000000u);
    if (w == kSaw) {
      out[n] = s1 / 2147483648.0 + (bandLimited ? 2.0 * blepJumpAt(s0, d) : 0.0);
    } else {
      out[n] = (s0 >= 0 ? 1.0 : -1.0) +
               (bandLimited ? 2.0 * (blepJumpAt(s1, d) - blepJumpAt(s0, d)) : 0.0);
    }
  }
  return out;
}
