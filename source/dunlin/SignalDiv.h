// Signal division: a / b of every lane, correctly rounded, with the same
// bits on NEON, SSE2 and the scalar back end.
//
// The quotient is that of the flushed operands (subnormals count as zeros of
// their sign), rounded to nearest; a quotient below 2^-126 in magnitude
// becomes a zero of its sign. Tininess before and after rounding are the
// same here: no quotient of two floats rounds up to 2^-126 (|a / b| below
// 2^-126 needs |b| > 1, where 2^-126 b is a float, and |a| below it by at
// least one spacing of floats, so the quotient is at least 2^-24 of itself
// below 2^-126, twice as far as rounding up would allow). A zero divisor gives an infinity of
// the quotient's sign; 0 / 0, an infinity over an infinity and NaN operands
// give NaNs whose bits differ between the back ends.
//
// The SSE2 unit's division in step mode (DAZ and FTZ) is exactly this.
// NEON on ARMv7 has no vector division: there the lanes are divided one by
// one (sDiv_run), and the scalar back end divides them in double precision
// (sDiv_lane, the model of the tests); both give these bits in any mode of
// the unit.
#pragma once

#include <cmath>

#include "source/dunlin/DnVector.h"

// One lane of the division. The operands, flushed, are normal or zero, so
// their double quotient is zero, infinite, NaN or normal in double precision
// (at least 2^-254 in magnitude): no flushing mode of the unit touches it.
// It is the exact quotient rounded to 53 bits, whose rounding to 24 bits is
// that of the exact quotient (53 >= 2 x 24 + 2), and below 2^-126 exactly
// when the exact quotient is. Real-time safe; any thread, any mode.
static inline float sDiv_lane(float a, float b) {
  const double q = static_cast<double>(dn_flushLane(a)) / static_cast<double>(dn_flushLane(b));
  if (std::fabs(q) < 0x1p-126) return std::signbit(q) ? -0.0f : 0.0f;
  return static_cast<float>(q);
}

// a / b of every lane, as above. On NEON the lanes are divided by the VFP
// unit in single precision, which rounds a quotient of 2^-126 or more in
// magnitude as IEEE division does in either of its modes (with or without
// flush-to-zero); the lanes whose exact quotient lies below 2^-126, found
// as |a| 2^126 < |b| (a product that is exact or infinite), then become
// zeros of their sign, whatever the unit made of them. Real-time safe; any
// thread, in step mode.
static inline dn_vf4 sDiv_run(dn_vf4 a, dn_vf4 b) {
#if defined(DN_VECTOR_SSE)
  return _mm_div_ps(a, b);
#elif defined(DN_VECTOR_NEON)
  const dn_vf4 fa = dn_vf_flush(a), fb = dn_vf_flush(b);
  const dn_vf4 q = {vgetq_lane_f32(fa, 0) / vgetq_lane_f32(fb, 0),
                    vgetq_lane_f32(fa, 1) / vgetq_lane_f32(fb, 1),
                    vgetq_lane_f32(fa, 2) / vgetq_lane_f32(fb, 2),
                    vgetq_lane_f32(fa, 3) / vgetq_lane_f32(fb, 3)};
  // Flushed operands: normal or zero, and |a| 2^126 is zero or at least 1.
  const dn_vi4 tiny = dn_vf_cmpgtNormal(
      dn_vf_abs(fb), dn_vf_mulNoTiny(dn_vf_abs(fa), DnVfConstant<0x7E800000u>{}));  // 2^126
  const dn_vi4 bits = dn_vf_asInt(q);
  return dn_vi_asFloat(dn_vi_select(tiny, dn_vi_and(bits, dn_vi_dup(INT32_MIN)), bits));
#else
  alignas(16) float x[4], y[4];
  dn_vf_store(x, a);
  dn_vf_store(y, b);
  for (int k = 0; k < 4; ++k) x[k] = sDiv_lane(x[k], y[k]);
  return dn_vf_load(x);
#endif
}
