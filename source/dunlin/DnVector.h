// The 4-lane signal vector: lane k is frame k of a 4-frame step. One set of
// operations with three back ends chosen at compile time -- NEON on ARMv7,
// SSE2 on x86-64, portable scalar code when DN_VECTOR_SCALAR is defined --
// that give identical bits.
//
// Float arithmetic follows the board's vector unit: subnormal inputs and
// results count as zero of the same sign (flush-to-zero, tininess detected
// before rounding), min/max order -0 below +0, float-to-int conversions
// truncate and saturate with NaN giving 0. The NEON back end gets this from
// the hardware, the scalar back end flushes explicitly inside each
// operation, and the SSE2 back end runs its arithmetic in the unit's own
// flush-to-zero mode (see "Step mode" below) and corrects the few cases
// where that mode differs from the board.
// NaN payloads are not normalised: the patch's arithmetic stays finite.
//
// Every operation here is real-time safe and may be called from any thread.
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

// Step mode. The vector operations of the SSE2 back end are exact only while
// the unit flushes subnormals (MXCSR FTZ and DAZ); the scalar code around a
// step (message handlers, the recursion of the signal-coefficient biquad)
// needs ordinary IEEE arithmetic. Code that uses vector operations
// therefore runs in a function marked DN_MODE_BOUNDARY, called between
// dn_vBeginStep and dn_vEndStep (or through dn_vRunStep):
// - DN_MODE_BOUNDARY keeps the function out of line and out of the caller's
//   interprocedural view, so none of its float work can be moved out of the
//   call;
// - the mode switches are volatile asm statements with a memory clobber,
//   which the compiler does not move across a call.
// The caller itself does no float arithmetic between the two switches. On
// NEON and the scalar back end the switches do nothing.
#if defined(__clang__)
#define DN_MODE_BOUNDARY __attribute__((noinline))
#else
#define DN_MODE_BOUNDARY __attribute__((noipa))
#endif

typedef uint32_t DnVectorMode;  // a mode of the vector unit (MXCSR on x86)

// The current mode; the same mode with flushing on (step mode) or off (IEEE
// mode); switching to a mode. Real-time safe; any thread.
#if defined(DN_VECTOR_SSE)
static inline DnVectorMode dn_vSaveMode() {
  DnVectorMode m;
  asm volatile("stmxcsr %0" : "=m"(m) : : "memory");
  return m;
}
static inline DnVectorMode dn_vStepMode(DnVectorMode m) {
  return m | 0x8040u;  // FTZ (bit 15), DAZ (bit 6)
}
static inline DnVectorMode dn_vIeeeMode(DnVectorMode m) {
  return m & ~0x8040u;
}
static inline void dn_vLoadMode(const DnVectorMode &m) {
  asm volatile("ldmxcsr %0" : : "m"(m) : "memory");
}
#else
static inline DnVectorMode dn_vSaveMode() {
  return 0;
}
static inline DnVectorMode dn_vStepMode(DnVectorMode m) {
  return m;
}
static inline DnVectorMode dn_vIeeeMode(DnVectorMode m) {
  return m;
}
static inline void dn_vLoadMode(DnVectorMode) {}
#endif

// Enters step mode, or IEEE mode; returns the mode to restore with
// dn_vEndStep. Real-time safe; any thread.
static inline DnVectorMode dn_vBeginStep() {
  const DnVectorMode saved = dn_vSaveMode();
  dn_vLoadMode(dn_vStepMode(saved));
  return saved;
}
static inline DnVectorMode dn_vBeginIeee() {
  const DnVectorMode saved = dn_vSaveMode();
  dn_vLoadMode(dn_vIeeeMode(saved));
  return saved;
}
static inline void dn_vEndStep(DnVectorMode saved) {
  dn_vLoadMode(saved);
}

// Calls step() once in step mode. The call goes through an out-of-line
// DN_MODE_BOUNDARY function, so a lambda's body runs entirely inside the mode.
// Real-time safe when step is; any thread.
template <typename Step>
DN_MODE_BOUNDARY void dn_vCallStep(Step *step) {
  (*step)();
}
template <typename Step>
static inline void dn_vRunStep(Step &&step) {
  const DnVectorMode saved = dn_vBeginStep();
  dn_vCallStep(&step);
  dn_vEndStep(saved);
}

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

// Single-lane models of the vector unit's rules, exact in either mode. The
// scalar back end is built from these; tests use them as the reference.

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

// Whether dn_vf_mulNoTiny gives dn_vf_mul's bits for every product of c with
// a float: no product's exact magnitude lies in [2^-126 - 2^-150, 2^-126),
// where a unit that judges tininess after rounding (the SSE2 unit) can keep
// a product that rounds up to 2^-126 and the board flushes it. Operands
// count as zero when subnormal. Exact in either mode: a product of two
// floats is exact in a double, and every double here is normal. Real-time
// safe; any thread.
static inline bool dn_productsNeverEdge(float c) {
  const uint32_t mag = dn_floatBits(c) & 0x7FFFFFFFu;
  // Zero or subnormal: every product is zero. At least 1, infinity or NaN: a
  // normal float gives a product of at least 2^-126, an infinity or a NaN.
  // A power of two: the product is exact, tiny before rounding exactly when
  // it is tiny after.
  if (mag < 0x00800000u || mag >= 0x3F800000u || (mag & 0x007FFFFFu) == 0) return true;
  // With 2^-126 <= |c| < 1, the floats whose product falls in the band are
  // those in [low / |c|, 2^-126 / |c|), which lies above 2^-126 and below 1:
  // there is one when the smallest float at or above low / |c| is below the
  // end. The quotient is within a float or two of it.
  const double a = static_cast<double>(dn_bitsFloat(mag));
  const double low = 0x1p-126 - 0x1p-150;
  uint32_t v = dn_floatBits(static_cast<float>(low / a));
  while (static_cast<double>(dn_bitsFloat(v)) * a >= low) --v;
  while (static_cast<double>(dn_bitsFloat(v)) * a < low) ++v;
  return static_cast<double>(dn_bitsFloat(v)) * a >= 0x1p-126;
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

// Key for dn_vf_anySmall: with it, a lane is reported when it is nonzero
// (and not subnormal) with a magnitude below `bound`, or just above it (by
// at most 1 part in 2^7). A bound at or below 2^-126 reports nothing.
// Real-time safe; any thread.
static inline uint32_t dn_vSmallKey(float bound) {
  uint32_t w = (dn_floatBits(bound) & 0x7FFFFFFFu) >> 15;  // exponent, top 7 fraction bits
  w = w <= 0x100u ? 0x100u : (w >= 0x8100u ? 0x8100u : w + 1);
  const uint32_t k = (w + 0x7F00u) & 0xFFFFu;  // the order-keeping form dn_vf_anySmall compares
  return k | (k << 16);
}

// A key of dn_vSmallKey in all four lanes, 16-byte aligned, so the SSE2 back
// end reads it with one load. The SSE2 back end keeps it in the form its
// compare uses: in each upper 16-bit half the key's half less one (the
// lowest half, -2^15, stays), in each lower half -2^15. Real-time safe; any
// thread.
typedef struct DnSmallKey {
  alignas(16) uint32_t lanes[4];  // the key (or its compare form) in every lane
} DnSmallKey;
static inline void dn_vSetSmallKey(DnSmallKey *key, float bound) {
  uint32_t k = dn_vSmallKey(bound);
#if defined(DN_VECTOR_SSE)
  const uint32_t half = k >> 16;
  k = ((half == 0x8000u ? half : (half - 1u) & 0xFFFFu) << 16) | 0x8000u;
#endif
  for (uint32_t &lane : key->lanes) lane = k;
}

// A uniform float constant, the float with bits kBits in every lane, as an
// operand of the vector operations. It converts to a dn_vf4 wherever one is
// needed. The SSE2 back end also takes it directly in add, sub, mul,
// mulNoTiny, minNormal, maxNormal and cmpgtNormal, where it is the
// instruction's 16-byte memory operand: the compiler would build a uniform
// float vector from a 4-byte constant and a shuffle, two instructions and a
// register. The other back ends use the converted vector.
template <uint32_t kBits>
struct DnVfConstant;

#if defined(DN_VECTOR_SCALAR)
#include "source/dunlin/DnVector_scalar.h"
#elif defined(DN_VECTOR_NEON)
#include "source/dunlin/DnVector_neon.h"
#else
#include "source/dunlin/DnVector_sse.h"
#endif

template <uint32_t kBits>
struct DnVfConstant {
  // The constant in all lanes. Real-time safe; any thread.
  operator dn_vf4() const {
#if defined(DN_VECTOR_SSE)
    if (kBits == 0) return _mm_setzero_ps();  // one xor, and the compiler knows it
    return dn_sseConstant<kBits>();
#else
    return dn_vf_dup(dn_bitsFloat(kBits));
#endif
  }
};

#if defined(DN_VECTOR_SCALAR)
#endif
#if defined(DN_VECTOR_SCALAR)
static inline dn_vi4 dn_vf_cmpgtNormal(dn_vf4 a, dn_vf4 b) {
  return dn_vf_cmpgt(a, b);
}
#endif
#if !defined(DN_VECTOR_SSE)
static inline dn_vf4 dn_vf_loadDupUint(const uint32_t *p) {
  return dn_vu_toFloat(dn_vu_loadDup(p));
}
template <typename... V>
static inline bool dn_vf_anySmallAt(const DnSmallKey *key, V... v) {
  return dn_vf_anySmall(key->lanes[0], v...);
}
// The other back ends flush inside every operation anyway.
static inline dn_vf4 dn_vf_maxNormal(dn_vf4 a, dn_vf4 b) {
  return dn_vf_max(a, b);
}
static inline dn_vf4 dn_vf_minNormal(dn_vf4 a, dn_vf4 b) {
  return dn_vf_min(a, b);
}
static inline dn_vf4 dn_vf_mulNoTinyAt(const float *p, dn_vf4 b) {
  return dn_vf_mulNoTiny(dn_vf_load(p), b);
}
#endif
#if !defined(DN_VECTOR_NEON)
template <int k>
static inline dn_vf4 dn_vf_mulLaneNoTinyNext(const float *&p, dn_vf4 b) {
  const dn_vf4 r = dn_vf_mulNoTinyAt(p, dn_vf_splat<k>(b));
  p += 4;
  return r;
}
template <int k>
static inline dn_vf4 dn_vf_addMulLaneNoTinyNext(dn_vf4 acc, const float *&p, dn_vf4 b) {
  return dn_vf_add(acc, dn_vf_mulLaneNoTinyNext<k>(p, b));
}
template <int ka, int kb>
static inline dn_vf4 dn_vf_pairMulLaneNoTinyNext(const float *&p, dn_vf4 b) {
  const dn_vf4 r = dn_vf_mulLaneNoTinyNext<ka>(p, b);
  return dn_vf_addMulLaneNoTinyNext<kb>(r, p, b);
}
#endif
// dn_vf_mul(a, b) when `test`, else dn_vf_mulNoTiny(a, b): for a factor
// whose products were found free of the edge (dn_productsNeverEdge) outside
// the step. Only the SSE2 back end has anything to skip.
static inline dn_vf4 dn_vf_mulTestedIf(bool test, dn_vf4 a, dn_vf4 b) {
#if defined(DN_VECTOR_SSE)
  if (!test) return dn_vf_mulNoTiny(a, b);
#else
  (void)test;
#endif
  return dn_vf_mul(a, b);
}
#if !defined(DN_VECTOR_SSE)
static inline dn_vf4 dn_vf_firstLanes(dn_vf4 a, dn_vf4 b, dn_vf4 c, dn_vf4 d) {
  return dn_vf_set(dn_vf_lane(a, 0), dn_vf_lane(b, 0), dn_vf_lane(c, 0), dn_vf_lane(d, 0));
}
#endif

// Every back end provides, on the types dn_vf4 (4 floats) and dn_vi4
// (4 x 32-bit integers; signed unless an operation says unsigned):
//   dn_vf_load / dn_vf_store (float *, any alignment), dn_vf_dup, dn_vf_set,
//   dn_vf_zero, dn_vf_lane(v, k);
//   dn_vi_load / dn_vi_store (int32_t *), dn_vu_load / dn_vu_store
//   (uint32_t *), dn_vi_dup, dn_vi_set, dn_vi_zero, dn_vi_lane(v, k);
//   dn_vf_asInt, dn_vi_asFloat (bit casts, no flushing);
//   dn_vf_add, dn_vf_sub, dn_vf_mul, dn_vf_min, dn_vf_max (flush-to-zero);
//   dn_vf_mulNoTiny (dn_vf_mul for operands whose exact product is zero or
//   at least 2^-126 in magnitude, for instance one factor a power of two or
//   of magnitude at least 1, or more generally whose exact product is never
//   in [2^-126 - 2^-150, 2^-126) in magnitude, see dn_productsNeverEdge;
//   elsewhere a tiny product may come out as +-2^-126 instead of a zero,
//   which only a truncation to an integer may follow: every call says why);
//   dn_vf_mulTestedIf(test, a, b) (dn_vf_mul when test, else
//   dn_vf_mulNoTiny);
//   dn_vf_mulNoTinyAt(p, b) (dn_vf_mulNoTiny(dn_vf_load(p), b) for a
//   16-byte aligned p), dn_vf_mulLaneNoTinyNext<k>(p, b) (the same times
//   lane k of b, then p += 4), dn_vf_addMulLaneNoTinyNext<k>(acc, p, b)
//   (acc plus that product, each operation rounded on its own),
//   dn_vf_pairMulLaneNoTinyNext<ka, kb>(p, b) (the product with lane ka
//   plus the next one with lane kb, the same as those two calls);
//   dn_vf_anySmall(key, v...) (whether a lane of the vectors is nonzero and
//   below the bound of the key, see dn_vSmallKey; always false where
//   dn_vf_mul needs no such care), dn_vf_anySmallAt(&key, v...) (the same
//   with a DnSmallKey; on SSE2 a bound at or below 2^-126 also reports
//   lanes just above 2^-126, by at most 1 part in 2^7);
//   dn_vf_abs, dn_vf_neg (sign bit only, like the board's VABS and VNEG);
//   dn_vf_flush (subnormal lanes to signed zero);
//   dn_vf_maxNormal, dn_vf_minNormal, dn_vf_cmpgtNormal (the same for
//   operands that are never subnormal: results of float arithmetic, normal
//   constants or explicitly flushed values; every call says why);
//   dn_vf_cmpgt, dn_vf_cmpge, dn_vf_cmplt, dn_vf_cmple, dn_vf_cmpeq
//   (all-ones lane masks, flushed inputs), dn_vf_select(mask, a, b);
//   dn_vi_add, dn_vi_sub, dn_vi_mul (low 32 bits), dn_vi_and, dn_vi_or,
//   dn_vi_xor, dn_vi_shr<n> (logical), dn_vi_shl<n>, dn_vi_prefixSum
//   (lane k = lanes 0..k summed modulo 2^32), dn_vi_select(mask, a, b);
//   dn_vf_splat<k>, dn_vi_splat<k> (lane k in all lanes),
//   dn_vf_firstLanes(a, b, c, d) (lane k is lane 0 of the k-th vector),
//   dn_vf_upperLanesReversed(a, b) (lanes 3, 2 of a, then 3, 2 of b);
//   dn_vu_loadDup(p), dn_vf_loadDup(p) (the value at p in all lanes),
//   dn_vf_loadDupUint(p) (dn_vu_toFloat(dn_vu_loadDup(p)));
//   dn_vi_loadConstant(p) (dn_vi_load of constant data, kept a load);
//   dn_vi_toCore(out, v) (the four lanes into an int32_t array),
//   dn_vf_gather(base, i) (lane k is base[i[k]]);
//   dn_vf_toInt, dn_vf_toUint (truncating, saturating, NaN 0),
//   dn_vi_toFloat, dn_vu_toFloat (round to nearest);
//   dn_vf_recipEstimate (VRECPE.F32), dn_vf_floor (per lane, IEEE floor).
// Float arithmetic is exact only in step mode (see above).
