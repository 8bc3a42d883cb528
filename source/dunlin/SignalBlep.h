// Band-limited sawtooth and square oscillators: the phase accumulator of
// sPhasor (SignalPhasor.h, the same record, run, phase messages and
// increments) with a polynomial band-limited step at each jump of the
// waveform. The step is the integral of a cubic B-spline four samples wide,
// centred on the jump; its difference from the plain step (the residual)
// is added to the two samples on either side. That takes the strongest
// alias of a 5 kHz tone at 44100 Hz from -14 dB (the naive waveform) to
// -34 dB, at the price of the top octave's harmonics (docs/library.md).
//
// Everything is computed from the 32-bit phase p (2^32 units per cycle)
// and the frame's increment d (units per frame):
// - the naive saw is (p - 2^31) / 2^31, rising from -1 to 1; the naive
//   square is 1 for p below 2^31, else -1;
// - for a jump at phase q, s = p - q read as a signed 32-bit number is the
//   distance from the jump in units (positive after it, for a rising
//   phase), so u = |s| / |d| is the distance in samples, and the other side
//   of the same jump, one cycle away, is 2^32 / |d| - u samples away;
// - the residual at distance u is sign(s) * r(u) with
//   r(u) = 1/2 - 2u/3 + u^3/3 - u^4/8 for u < 1, (2 - u)^4 / 24 for
//   1 <= u < 2 and 0 beyond; a jump of size h adds h times it, negated for
//   the side one cycle away. A falling phase (negative frequency) needs no
//   other rule: s and the jump change sign together.
// Both sides of every jump are taken, so tones up to a quarter of the
// sample rate (where they start to overlap) and beyond get their full
// correction; above half the sample rate the tone aliases anyway.
//
// Each product has a factor at least 1, a zero, or is shown above the tiny
// range in its comment, so dn_vf_mulNoTiny gives dn_vf_mul's bits. Every
// function is real-time safe and runs on the context thread, in step mode
// (DnVector.h).
#pragma once

#include <cstdint>

#include "source/dunlin/DnVector.h"
#include "source/dunlin/SignalPhasor.h"

// The phases and increments of one step: lane k holds frame k's phase
// (after its own increment, as sPhasor gives it) and that frame's
// increment, both in 2^32 units per cycle.
typedef struct SignalBlepStep {
  dn_vi4 phase;       // the frame's phase, unsigned
  dn_vf4 reciprocal;  // 1 / max(|increment|, 1), about 24 bits
  dn_vf4 cycle;       // 2^32 * reciprocal: samples per cycle
} SignalBlepStep;

// One step of the accumulator, as sPhasor_run, with the reciprocal of each
// frame's increment: the vector unit's estimate and two Newton steps. The
// divisor is a whole number in [1, 2^31], so the estimate is of a normal
// number, the products d * r are near 1 and r (2 - d r) near r, at least
// 2^-32: none is tiny. 2^32 r is a power of two times r.
static inline SignalBlepStep sBlep_advance(SignalPhasorRun *r, dn_vf4 f) {
  const DnVfConstant<0x3F800000u> one{};
  const DnVfConstant<0x40000000u> two{};
  const DnVfConstant<0x4F800000u> twoTo32{};
  const dn_vi4 inc = dn_vf_toInt(dn_vf_mulNoTiny(f, r->step));
  const dn_vi4 p = dn_vi_add(r->phase, dn_vi_prefixSum(inc));
  r->phase = dn_vi_splat<3>(p);
  const dn_vf4 d = dn_vf_maxNormal(dn_vf_abs(dn_vi_toFloat(inc)), one);
  dn_vf4 inv = dn_vf_recipEstimate(d);
  for (int i = 0; i < 2; ++i) inv = dn_vf_mulNoTiny(inv, dn_vf_sub(two, dn_vf_mulNoTiny(d, inv)));
  SignalBlepStep st;
  st.phase = p;
  st.reciprocal = inv;
  st.cycle = dn_vf_mulNoTiny(inv, twoTo32);
  return st;
}

// r(u) - r(cycle - u) for u = |s| / |d|, with the sign of s (s = 0 counts
// as positive: a sample exactly at the jump is its midpoint), for the
// signed distances s of the lanes from a jump. u is 0 or at least 2^-31
// (|s| >= 1 times a reciprocal >= 2^-31), so u's powers are 0 or above
// 2^-124; 2 - min(u, 2) is 0 or at least 2^-22, its fourth power above
// 2^-88. Lanes of u below 1 take the first polynomial.
static inline dn_vf4 sBlep_residualOne(dn_vf4 u) {
  const DnVfConstant<0x3F800000u> one{};
  const DnVfConstant<0x40000000u> two{};
  const DnVfConstant<0xbe000000u> c4{};     // -1/8
  const DnVfConstant<0x3eaaaaabu> c3{};     // 1/3
  const DnVfConstant<0xbf2aaaabu> c1{};     // -2/3
  const DnVfConstant<0x3F000000u> c0{};     // 1/2
  const DnVfConstant<0x3d2aaaabu> outer{};  // 1/24
  const dn_vf4 uc = dn_vf_minNormal(u, two);
  dn_vf4 inner = dn_vf_add(dn_vf_mulNoTiny(uc, c4), c3);
  inner = dn_vf_add(dn_vf_mulNoTiny(dn_vf_mulNoTiny(inner, uc), uc), c1);
  inner = dn_vf_add(dn_vf_mulNoTiny(inner, uc), c0);
  const dn_vf4 v = dn_vf_sub(two, uc);
  const dn_vf4 v2 = dn_vf_mulNoTiny(v, v);
  const dn_vf4 tail = dn_vf_mulNoTiny(dn_vf_mulNoTiny(v2, v2), outer);
  return dn_vf_select(dn_vf_cmpgtNormal(one, uc), inner, tail);
}
static inline dn_vf4 sBlep_residual(dn_vi4 s, const SignalBlepStep &st) {
  const dn_vf4 sf = dn_vi_toFloat(s);
  const dn_vf4 u = dn_vf_mulNoTiny(dn_vf_abs(sf), st.reciprocal);
  // The same jump one cycle away, on the other side.
  const dn_vf4 far = dn_vf_sub(st.cycle, u);
  const dn_vf4 both = dn_vf_sub(sBlep_residualOne(u), sBlep_residualOne(far));
  const dn_vi4 sign = dn_vi_and(dn_vf_asInt(sf), dn_vi_dup(INT32_MIN));
  return dn_vi_asFloat(dn_vi_xor(dn_vf_asInt(both), sign));
}

// One step of the sawtooth at frequencies f (Hz, one per frame), rising
// from -1 to 1 over each cycle; the jump of -2 at phase 0. The naive value
// is a whole number times 2^-31. Real-time safe; context thread.
static inline dn_vf4 sBlep_saw(const SignalPhasor *, SignalPhasorRun *r, dn_vf4 f) {
  const DnVfConstant<0x30000000u> twoToMinus31{};
  const DnVfConstant<0x40000000u> two{};
  const SignalBlepStep st = sBlep_advance(r, f);
  const dn_vi4 centred = dn_vi_xor(st.phase, dn_vi_dup(INT32_MIN));  // p - 2^31
  const dn_vf4 naive = dn_vf_mulNoTiny(dn_vi_toFloat(centred), twoToMinus31);
  const dn_vf4 jump = dn_vf_mulNoTiny(sBlep_residual(st.phase, st), two);
  return dn_vf_add(naive, jump);
}

// One step of the square at frequencies f (Hz, one per frame): 1 over the
// first half of each cycle, -1 over the second; a jump of 2 at phase 0 and
// of -2 at phase 1/2. Real-time safe; context thread.
static inline dn_vf4 sBlep_square(const SignalPhasor *, SignalPhasorRun *r, dn_vf4 f) {
  const DnVfConstant<0x3F800000u> one{};
  const DnVfConstant<0x40000000u> two{};
  const SignalBlepStep st = sBlep_advance(r, f);
  const dn_vi4 half = dn_vi_xor(st.phase, dn_vi_dup(INT32_MIN));  // p - 2^31
  const dn_vi4 sign = dn_vi_and(st.phase, dn_vi_dup(INT32_MIN));
  const dn_vf4 naive = dn_vi_asFloat(dn_vi_or(dn_vf_asInt(one), sign));
  const dn_vf4 jumps = dn_vf_sub(sBlep_residual(half, st), sBlep_residual(st.phase, st));
  return dn_vf_add(naive, dn_vf_mulNoTiny(jumps, two));
}
