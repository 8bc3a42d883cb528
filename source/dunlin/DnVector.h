// The 4-lane signal vector: lane k is frame k of a 4-frame step. One set of
// operations with three back ends chosen at compile time -- NEON on ARMv7,
// SSE2 on x86-64, portable scalar code when DN_VECTOR_SCALAR is defined --
// that give identical bits.
//
// Float arithmetic follows the board's vector unit: subnormal inputs and
// results count as zero of the same sign (flush-to-zero, tininess detected
// before rounding), min/max order -0 below +0, float-to-int conversions
// truncate and saturate with NaN giving 0. The NEON back end gets this from
// the hardware; the others flush explicitly inside each operation, so the
// scalar control code around them keeps ordinary IEEE arithmetic.
// NaN payloads are not normalised: the patch's arithmetic stays finite.
//
// Every function here is real-time safe and may be called from any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(DN_VECTOR_SCALAR)
#define DN_VECTOR_BACKEND_NAME "scalar"
#elif defined(__ARM_NEON) || defined(__ARM_NEON__)
#define DN_VECTOR_NEON 1
#define DN_VECTOR_BACKEND_NAME "neon"
#elif defined(__SSE2__)
#define DN_VECTOR_SSE 1
#define DN_VECTOR_BACKEND_NAME "sse2"
#else
#error "no vector back end for this target: define DN_VECTOR_SCALAR"
#endif

// Bounds of a signal step. Every vector operation applies the board's
// flush-to-zero rules by itself, so no processor mode is switched and the
// pair keeps no state: code around a step may call them or not. (Switching
// the x86 unit's MXCSR flush bits around a step instead would not be exact:
// the compiler may move float arithmetic across the switch.) Real-time
// safe; any thread.
typedef uint32_t DnVectorMode;
static inline DnVectorMode dn_vBeginStep() {
  return 0;
}
static inline void dn_vEndStep(DnVectorMode) {}

// Bit casts between a float and its 32 bits.
static inline uint32_t dn_floatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}
static inline float dn_bitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Single-lane models of the vector unit's rules. The scalar back end is built
// from these; the SSE2 back end uses them where it has no direct equivalent;
// tests use them as the reference.

// A subnormal becomes a zero of the same sign; everything else is unchanged.
static inline float dn_flushLane(float x) {
  uint32_t u = dn_floatBits(x);
  return (u & 0x7F800000u) == 0 ? dn_bitsFloat(u & 0x80000000u) : x;
}

// Product with flush-to-zero. Tininess is judged on the exact product, so a
// product just below the smallest normal that rounds up to it is flushed too.
// The exact product of two floats fits in a double.
static inline float dn_mulLane(float a, float b) {
  a = dn_flushLane(a);
  b = dn_flushLane(b);
  float r = a * b;
  uint32_t mag = dn_floatBits(r) & 0x7FFFFFFFu;
  if (mag < 0x00800000u) return dn_bitsFloat(dn_floatBits(r) & 0x80000000u);
  if (mag == 0x00800000u && std::fabs(static_cast<double>(a) * static_cast<double>(b)) < 0x1p-126) {
    return dn_bitsFloat(dn_floatBits(r) & 0x80000000u);
  }
  return r;
}

// Sum with flush-to-zero. A tiny sum of two floats is exact, so flushing the
// rounded result is the same as judging the exact one.
static inline float dn_addLane(float a, float b) {
  return dn_flushLane(dn_flushLane(a) + dn_flushLane(b));
}
static inline float dn_subLane(float a, float b) {
  return dn_flushLane(dn_flushLane(a) - dn_flushLane(b));
}

// Maximum and minimum of flushed inputs; +0 counts above -0.
static inline float dn_maxLane(float a, float b) {
  a = dn_flushLane(a);
  b = dn_flushLane(b);
  if (a == 0.0f && b == 0.0f) return dn_bitsFloat(dn_floatBits(a) & dn_floatBits(b));
  return a > b ? a : b;
}
static inline float dn_minLane(float a, float b) {
  a = dn_flushLane(a);
  b = dn_flushLane(b);
  if (a == 0.0f && b == 0.0f) return dn_bitsFloat(dn_floatBits(a) | dn_floatBits(b));
  return a < b ? a : b;
}

// Float to int32, truncating toward zero, saturating, NaN giving 0.
static inline int32_t dn_toIntLane(float x) {
  if (!(x == x)) return 0;
  if (x >= 2147483648.0f) return INT32_MAX;
  if (x <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(x);
}
// Float to uint32, truncating toward zero, saturating at 0 and 2^32 - 1,
// NaN giving 0.
static inline uint32_t dn_toUintLane(float x) {
  if (!(x > 0.0f)) return 0;  // NaN, zeros, negatives
  if (x >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(x);
}

// The reciprocal estimate of the board's vector unit (VRECPE.F32), about 8
// significant bits: with biased exponent e and fraction f of x,
// a = 256 + (f >> 15), b = 2^19 / (2a + 1), r = (b + 1) / 2, and the result
// has exponent 253 - e and fraction (r & 0xFF) << 15. NaN gives the default
// NaN, infinities give zeros, zeros and subnormals give infinities, and
// |x| >= 2^126 gives a zero (its reciprocal would be subnormal).
static inline uint32_t dn_recipEstimateBits(uint32_t u) {
  uint32_t sign = u & 0x80000000u;
  uint32_t e = (u >> 23) & 0xFFu;
  uint32_t f = u & 0x007FFFFFu;
  if (e == 0xFFu) return f != 0 ? 0x7FC00000u : sign;  // NaN, infinity
  if (e == 0) return sign | 0x7F800000u;               // zero, subnormal
  if (e >= 253) return sign;
  uint32_t a = 256 + (f >> 15);
  uint32_t b = (1u << 19) / (2 * a + 1);
  uint32_t r = (b + 1) / 2;
  return sign | ((253 - e) << 23) | ((r & 0xFFu) << 15);
}
static inline float dn_recipEstimateLane(float x) {
  return dn_bitsFloat(dn_recipEstimateBits(dn_floatBits(x)));
}

#if defined(DN_VECTOR_SCALAR)
#include "source/dunlin/DnVector_scalar.h"
#elif defined(DN_VECTOR_NEON)
#include "source/dunlin/DnVector_neon.h"
#else
#include "source/dunlin/DnVector_sse.h"
#endif

// Every back end provides, on the types dn_vf4 (4 floats) and dn_vi4
// (4 x 32-bit integers; signed unless an operation says unsigned):
//   dn_vf_load / dn_vf_store (float *, any alignment), dn_vf_dup, dn_vf_set,
//   dn_vf_zero, dn_vf_lane(v, k);
//   dn_vi_load / dn_vi_store (int32_t *), dn_vu_load / dn_vu_store
//   (uint32_t *), dn_vi_dup, dn_vi_set, dn_vi_zero, dn_vi_lane(v, k);
//   dn_vf_asInt, dn_vi_asFloat (bit casts, no flushing);
//   dn_vf_add, dn_vf_sub, dn_vf_mul, dn_vf_min, dn_vf_max (flush-to-zero);
//   dn_vf_abs, dn_vf_neg (sign bit only, like the board's VABS and VNEG);
//   dn_vf_flush (subnormal lanes to signed zero);
//   dn_vf_cmpgt, dn_vf_cmpge, dn_vf_cmplt, dn_vf_cmple, dn_vf_cmpeq
//   (all-ones lane masks, flushed inputs), dn_vf_select(mask, a, b);
//   dn_vi_add, dn_vi_sub, dn_vi_mul (low 32 bits), dn_vi_and, dn_vi_or,
//   dn_vi_xor, dn_vi_shr<n> (logical), dn_vi_shl<n>, dn_vi_prefixSum
//   (lane k = lanes 0..k summed modulo 2^32), dn_vi_select(mask, a, b);
//   dn_vf_splat<k> (lane k in all lanes);
//   dn_vf_toInt, dn_vf_toUint (truncating, saturating, NaN 0),
//   dn_vi_toFloat, dn_vu_toFloat (round to nearest);
//   dn_vf_recipEstimate (VRECPE.F32), dn_vf_floor (per lane, IEEE floor).
