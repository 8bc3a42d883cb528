// A model of a delay-line tap (SignalDelay.h) frame by frame, from the
// vector unit's single-lane rules: the delay clamped and split as the step
// does it, then the frames of the line read and interpolated one at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "source/dunlin/DnVector.h"
#include "source/dunlin/SignalDelay.h"

// Frame n of a tap of `mode` reading delay d (samples, before clamping to
// [shortest, longest]) of the line's frames w (frames before 0 are 0).
inline float delayModel_tap(const std::vector<float> &w, long n, int mode, float shortest,
                            float longest, float d) {
  auto at = [&](long m) { return m >= 0 ? w[static_cast<size_t>(m)] : 0.0f; };
  d = dn_minLane(dn_maxLane(d, shortest), longest);
  const long whole = dn_toIntLane(d);
  const float f = dn_subLane(d, static_cast<float>(whole));
  if (mode == SIGNAL_DELAY_INT) return at(n - whole - (f >= 0.5f ? 1 : 0));
  if (mode == SIGNAL_DELAY_LINEAR) {
    const float a = at(n - whole), b = at(n - whole - 1);
    return dn_addLane(a, dn_mulLane(f, dn_subLane(b, a)));
  }
  const float pm = at(n - whole + 1), p0 = at(n - whole), p1 = at(n - whole - 1),
              p2 = at(n - whole - 2);
  const float sixth = dn_bitsFloat(0x3e2aaaabu);
  const float c2 = dn_subLane(dn_mulLane(dn_addLane(pm, p1), 0.5f), p0);
  const float c3 =
      dn_addLane(dn_mulLane(dn_subLane(p2, pm), sixth), dn_mulLane(dn_subLane(p0, p1), 0.5f));
  const float c1 = dn_subLane(dn_subLane(dn_subLane(p1, p0), c2), c3);
  return dn_addLane(
      p0, dn_mulLane(f, dn_addLane(c1, dn_mulLane(f, dn_addLane(c2, dn_mulLane(f, c3))))));
}
