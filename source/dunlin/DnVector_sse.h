// SSE2 back end of the 4-lane vector layer (x86-64). The unit runs with the
// default MXCSR (IEEE, no flushing), so each float operation flushes its
// inputs and its result explicitly; min/max, conversions and the reciprocal
// estimate are corrected to the board's rules. Included by DnVector.h only.
#pragma once

#include <emmintrin.h>

typedef __m128 dn_vf4;   // lane k = frame k of the step
typedef __m128i dn_vi4;  // lane k = frame k of the step

static inline dn_vf4 dn_vf_load(const float *p) {
  return _mm_loadu_ps(p);
}
static inline void dn_vf_store(float *p, dn_vf4 a) {
  _mm_storeu_ps(p, a);
}
static inline dn_vf4 dn_vf_dup(float x) {
  return _mm_set1_ps(x);
}
static inline dn_vf4 dn_vf_set(float a, float b, float c, float d) {
  return _mm_setr_ps(a, b, c, d);
}
static inline dn_vf4 dn_vf_zero() {
  return _mm_setzero_ps();
}
static inline float dn_vf_lane(dn_vf4 a, int k) {
  float v[4];
  _mm_storeu_ps(v, a);
  return v[k];
}

static inline dn_vi4 dn_vi_load(const int32_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
static inline void dn_vi_store(int32_t *p, dn_vi4 a) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a);
}
static inline dn_vi4 dn_vu_load(const uint32_t *p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
static inline void dn_vu_store(uint32_t *p, dn_vi4 a) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(p), a);
}
static inline dn_vi4 dn_vi_dup(int32_t x) {
  return _mm_set1_epi32(x);
}
static inline dn_vi4 dn_vi_set(int32_t a, int32_t b, int32_t c, int32_t d) {
  return _mm_setr_epi32(a, b, c, d);
}
static inline dn_vi4 dn_vi_zero() {
  return _mm_setzero_si128();
}
static inline int32_t dn_vi_lane(dn_vi4 a, int k) {
  int32_t v[4];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(v), a);
  return v[k];
}

static inline dn_vi4 dn_vf_asInt(dn_vf4 a) {
  return _mm_castps_si128(a);
}
static inline dn_vf4 dn_vi_asFloat(dn_vi4 a) {
  return _mm_castsi128_ps(a);
}

// Subnormal lanes (exponent field 0) keep only their sign bit.
static inline dn_vf4 dn_vf_flush(dn_vf4 a) {
  __m128i bits = _mm_castps_si128(a);
  __m128i tiny =
      _mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7F800000)), _mm_setzero_si128());
  return _mm_castsi128_ps(_mm_andnot_si128(_mm_and_si128(tiny, _mm_set1_epi32(0x7FFFFFFF)), bits));
}

static inline dn_vf4 dn_vf_add(dn_vf4 a, dn_vf4 b) {
  return dn_vf_flush(_mm_add_ps(dn_vf_flush(a), dn_vf_flush(b)));
}
static inline dn_vf4 dn_vf_sub(dn_vf4 a, dn_vf4 b) {
  return dn_vf_flush(_mm_sub_ps(dn_vf_flush(a), dn_vf_flush(b)));
}
// A lane whose rounded product is exactly the smallest normal may come from
// a tiny exact product; those rare vectors take the exact lane model.
static inline dn_vf4 dn_vf_mul(dn_vf4 a, dn_vf4 b) {
  a = dn_vf_flush(a);
  b = dn_vf_flush(b);
  __m128i r = _mm_castps_si128(_mm_mul_ps(a, b));
  __m128i mag = _mm_and_si128(r, _mm_set1_epi32(0x7FFFFFFF));
  __m128i edge = _mm_cmpeq_epi32(mag, _mm_set1_epi32(0x00800000));
  if (__builtin_expect(_mm_movemask_epi8(edge) != 0, 0)) {
    float x[4], y[4];
    _mm_storeu_ps(x, a);
    _mm_storeu_ps(y, b);
    return _mm_setr_ps(dn_mulLane(x[0], y[0]), dn_mulLane(x[1], y[1]), dn_mulLane(x[2], y[2]),
                       dn_mulLane(x[3], y[3]));
  }
  __m128i tiny = _mm_cmplt_epi32(mag, _mm_set1_epi32(0x00800000));
  return _mm_castsi128_ps(_mm_andnot_si128(_mm_and_si128(tiny, _mm_set1_epi32(0x7FFFFFFF)), r));
}
// maxps/minps return the second operand for equal inputs; combining both
// orders gives +0 above -0 (equal non-zero floats have equal bits).
static inline dn_vf4 dn_vf_max(dn_vf4 a, dn_vf4 b) {
  a = dn_vf_flush(a);
  b = dn_vf_flush(b);
  return _mm_and_ps(_mm_max_ps(a, b), _mm_max_ps(b, a));
}
static inline dn_vf4 dn_vf_min(dn_vf4 a, dn_vf4 b) {
  a = dn_vf_flush(a);
  b = dn_vf_flush(b);
  return _mm_or_ps(_mm_min_ps(a, b), _mm_min_ps(b, a));
}
static inline dn_vf4 dn_vf_abs(dn_vf4 a) {
  return _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
}
static inline dn_vf4 dn_vf_neg(dn_vf4 a) {
  return _mm_xor_ps(a, _mm_castsi128_ps(_mm_set1_epi32(static_cast<int32_t>(0x80000000u))));
}

static inline dn_vi4 dn_vf_cmpgt(dn_vf4 a, dn_vf4 b) {
  return _mm_castps_si128(_mm_cmpgt_ps(dn_vf_flush(a), dn_vf_flush(b)));
}
static inline dn_vi4 dn_vf_cmpge(dn_vf4 a, dn_vf4 b) {
  return _mm_castps_si128(_mm_cmpge_ps(dn_vf_flush(a), dn_vf_flush(b)));
}
static inline dn_vi4 dn_vf_cmplt(dn_vf4 a, dn_vf4 b) {
  return dn_vf_cmpgt(b, a);
}
static inline dn_vi4 dn_vf_cmple(dn_vf4 a, dn_vf4 b) {
  return dn_vf_cmpge(b, a);
}
static inline dn_vi4 dn_vf_cmpeq(dn_vf4 a, dn_vf4 b) {
  return _mm_castps_si128(_mm_cmpeq_ps(dn_vf_flush(a), dn_vf_flush(b)));
}
static inline dn_vf4 dn_vf_select(dn_vi4 mask, dn_vf4 a, dn_vf4 b) {
  __m128 m = _mm_castsi128_ps(mask);
  return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b));
}

static inline dn_vi4 dn_vi_add(dn_vi4 a, dn_vi4 b) {
  return _mm_add_epi32(a, b);
}
static inline dn_vi4 dn_vi_sub(dn_vi4 a, dn_vi4 b) {
  return _mm_sub_epi32(a, b);
}
static inline dn_vi4 dn_vi_mul(dn_vi4 a, dn_vi4 b) {
  __m128i even = _mm_mul_epu32(a, b);
  __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}
static inline dn_vi4 dn_vi_and(dn_vi4 a, dn_vi4 b) {
  return _mm_and_si128(a, b);
}
static inline dn_vi4 dn_vi_or(dn_vi4 a, dn_vi4 b) {
  return _mm_or_si128(a, b);
}
static inline dn_vi4 dn_vi_xor(dn_vi4 a, dn_vi4 b) {
  return _mm_xor_si128(a, b);
}
template <int n>
static inline dn_vi4 dn_vi_shr(dn_vi4 a) {
  return _mm_srli_epi32(a, n);
}
template <int n>
static inline dn_vi4 dn_vi_shl(dn_vi4 a) {
  return _mm_slli_epi32(a, n);
}
static inline dn_vi4 dn_vi_prefixSum(dn_vi4 a) {
  __m128i s = _mm_add_epi32(a, _mm_slli_si128(a, 4));
  return _mm_add_epi32(s, _mm_slli_si128(s, 8));
}
static inline dn_vi4 dn_vi_select(dn_vi4 mask, dn_vi4 a, dn_vi4 b) {
  return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

template <int k>
static inline dn_vf4 dn_vf_splat(dn_vf4 a) {
  static_assert(k >= 0 && k < 4, "lane index");
  return _mm_shuffle_ps(a, a, _MM_SHUFFLE(k, k, k, k));
}

// cvttps2dq gives 0x80000000 for every out-of-range lane and NaN; positive
// overflow becomes 0x7FFFFFFF and NaN 0.
static inline dn_vi4 dn_vf_toInt(dn_vf4 a) {
  __m128i r = _mm_cvttps_epi32(a);
  __m128i over = _mm_castps_si128(_mm_cmpge_ps(a, _mm_set1_ps(2147483648.0f)));
  __m128i ordered = _mm_castps_si128(_mm_cmpord_ps(a, a));
  return _mm_and_si128(_mm_xor_si128(r, over), ordered);
}
static inline dn_vi4 dn_vf_toUint(dn_vf4 a) {
  __m128 x = _mm_max_ps(a, _mm_setzero_ps());  // NaN and negatives to 0
  __m128 two31 = _mm_set1_ps(2147483648.0f);
  __m128i big = _mm_castps_si128(_mm_cmpge_ps(x, two31));
  __m128i sat = _mm_castps_si128(_mm_cmpge_ps(x, _mm_set1_ps(4294967296.0f)));
  __m128i lo = _mm_cvttps_epi32(x);
  __m128i hi = _mm_add_epi32(_mm_cvttps_epi32(_mm_sub_ps(x, two31)),
                             _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
  return _mm_or_si128(dn_vi_select(big, hi, lo), sat);
}
static inline dn_vf4 dn_vi_toFloat(dn_vi4 a) {
  return _mm_cvtepi32_ps(a);
}
// Both 16-bit halves convert exactly; the one rounding is in the sum.
static inline dn_vf4 dn_vu_toFloat(dn_vi4 a) {
  __m128 hi = _mm_cvtepi32_ps(_mm_srli_epi32(a, 16));
  __m128 lo = _mm_cvtepi32_ps(_mm_and_si128(a, _mm_set1_epi32(0xFFFF)));
  return _mm_add_ps(_mm_mul_ps(hi, _mm_set1_ps(65536.0f)), lo);
}

static inline dn_vf4 dn_vf_recipEstimate(dn_vf4 a) {
  uint32_t u[4];
  _mm_storeu_si128(reinterpret_cast<__m128i *>(u), _mm_castps_si128(a));
  for (int k = 0; k < 4; ++k) u[k] = dn_recipEstimateBits(u[k]);
  return _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(u)));
}
static inline dn_vf4 dn_vf_floor(dn_vf4 a) {
  float v[4];
  _mm_storeu_ps(v, a);
  return _mm_setr_ps(std::floor(v[0]), std::floor(v[1]), std::floor(v[2]), std::floor(v[3]));
}
