// SSE2 back end of the 4-lane vector layer (x86-64). Float arithmetic runs
// in step mode (MXCSR FTZ and DAZ, see DnVector.h), which flushes like the
// board except for products that round up to the smallest normal; those,
// min/max of signed zeros and the saturating conversions are corrected to
// the board's rules. The reciprocal estimate and floor are computed with
// vector integer and exact float operations. Included by DnVector.h only.
#pragma once

#include <emmintrin.h>

typedef __m128 dn_vf4;   // lane k = frame k of the step
typedef __m128i dn_vi4;  // lane k = frame k of the step

// A uniform constant for an instruction that needs it in a register, by one
// aligned 16-byte load: the compiler would build it from a 4-byte constant
// and a shuffle, two instructions. Instructions name the pool entry itself
// (an "i" operand, rip-relative), so its address never takes a register of
// its own; the entry is hidden, so that holds in position-independent code.
template <uint32_t kBits>
struct __attribute__((visibility("hidden"))) DnSseConstant {
  alignas(16) static constexpr uint32_t lanes[4] = {kBits, kBits, kBits, kBits};
};
template <uint32_t kBits>
static inline __m128 dn_sseConstant() {
  __m128 r;
  asm("movaps %c1(%%rip), %0" : "=x"(r) : "i"(DnSseConstant<kBits>::lanes));
  return r;
}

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

// Subnormal lanes (exponent field 0) keep only their sign bit. Bit
// operations only: exact in either mode.
static inline dn_vf4 dn_vf_flush(dn_vf4 a) {
  __m128i bits = _mm_castps_si128(a);
  __m128i tiny =
      _mm_cmpeq_epi32(_mm_and_si128(bits, _mm_set1_epi32(0x7F800000)), _mm_setzero_si128());
  return _mm_castsi128_ps(_mm_andnot_si128(_mm_and_si128(tiny, _mm_set1_epi32(0x7FFFFFFF)), bits));
}

// In step mode the unit treats subnormal operands as zero (DAZ) and flushes
// tiny results (FTZ), so a sum or difference is the board's: a tiny sum of
// two floats is exact, and judging tininess before or after rounding is the
// same. The three arithmetic instructions are written as asm, which the
// compiler cannot evaluate: it would fold constant operands, x * 1 or
// x - 0 in IEEE arithmetic at compile time, outside any mode. A constant
// second operand may be the instruction's memory operand (vector constants
// are 16-byte aligned); no other memory is, as it may be unaligned.
static inline dn_vf4 dn_sseAdd(dn_vf4 a, dn_vf4 b) {
  if (__builtin_constant_p(b)) {
    asm("addps %1, %0" : "+x"(a) : "xm"(b));  // a constant: from the aligned pool
  } else {
    asm("addps %1, %0" : "+x"(a) : "x"(b));
  }
  return a;
}
static inline dn_vf4 dn_sseSub(dn_vf4 a, dn_vf4 b) {
  if (__builtin_constant_p(b)) {
    asm("subps %1, %0" : "+x"(a) : "xm"(b));  // a constant: from the aligned pool
  } else {
    asm("subps %1, %0" : "+x"(a) : "x"(b));
  }
  return a;
}
static inline dn_vf4 dn_sseMul(dn_vf4 a, dn_vf4 b) {
  if (__builtin_constant_p(b)) {
    asm("mulps %1, %0" : "+x"(a) : "xm"(b));  // a constant: from the aligned pool
  } else {
    asm("mulps %1, %0" : "+x"(a) : "x"(b));
  }
  return a;
}
static inline dn_vf4 dn_vf_add(dn_vf4 a, dn_vf4 b) {
  return dn_sseAdd(a, b);
}
static inline dn_vf4 dn_vf_sub(dn_vf4 a, dn_vf4 b) {
  return dn_sseSub(a, b);
}

// Lanes of r = a * b that came out as +-2^-126: the exact product decides.
// The unit judges tininess after rounding and keeps a product just below
// 2^-126 that rounds up to it; the board judges it before rounding and
// flushes it. Both operands of such a lane are normal, and their exact
// product fits in a double. Rare, so out of line.
__attribute__((noinline, cold)) inline dn_vf4 dn_vf_mulEdge(dn_vf4 a, dn_vf4 b, dn_vf4 r) {
  float x[4], y[4], z[4];
  _mm_storeu_ps(x, dn_vf_flush(a));
  _mm_storeu_ps(y, dn_vf_flush(b));
  _mm_storeu_ps(z, r);
  for (int k = 0; k < 4; ++k) {
    const uint32_t bits = dn_floatBits(z[k]);
    if ((bits & 0x7FFFFFFFu) != 0x00800000u) continue;
    if (std::fabs(static_cast<double>(x[k]) * static_cast<double>(y[k])) < 0x1p-126) {
      z[k] = dn_bitsFloat(bits & 0x80000000u);
    }
  }
  return _mm_loadu_ps(z);
}
// Whether any lane of a product is +-2^-126 (the only results where the
// unit's flush-to-zero and the board's can differ): the bits doubled as an
// integer drop the sign, so one constant serves both signs.
static inline bool dn_vf_mulIsEdge(dn_vf4 r) {
  const __m128i bits = _mm_castps_si128(r);
  return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_add_epi32(bits, bits), _mm_set1_epi32(0x01000000))) != 0;
}
static inline dn_vf4 dn_vf_mul(dn_vf4 a, dn_vf4 b) {
  const dn_vf4 r = dn_sseMul(a, b);
  if (__builtin_expect(dn_vf_mulIsEdge(r), 0)) return dn_vf_mulEdge(a, b, r);
  return r;
}

static inline dn_vf4 dn_vf_mulNoTiny(dn_vf4 a, dn_vf4 b) {
  return dn_sseMul(a, b);
}

// dn_vf_mulNoTiny of the vector at p, which is 16-byte aligned, and b: the
// load is the instruction's memory operand.
static inline dn_vf4 dn_vf_mulNoTinyAt(const float *p, dn_vf4 b) {
  asm("mulps %1, %0" : "+x"(b) : "m"(*reinterpret_cast<const __m128 *>(p)));
  return b;
}

// Each lane's bits shifted left by one (dropping the sign) have the exponent
// and the top fraction bits in their upper 16 bits; adding 0x7F00 there maps
// normal magnitudes, in order, onto the negative 16-bit numbers and zeros,
// subnormals, large values, infinities and NaN onto positive ones, so one
// signed 16-bit minimum over all lanes and a comparison with the key tell
// whether a small normal lane is present. The lower 16 bits are made odd
// (an even number plus one), so they are never -2^15.
static inline __m128i dn_sseSmallForm(dn_vf4 v) {
  return _mm_add_epi16(_mm_slli_epi32(_mm_castps_si128(v), 1), _mm_set1_epi32(0x7F000001));
}
template <typename... V>
static inline bool dn_sseAnySmall(__m128i key, dn_vf4 v, V... more) {
  __m128i m = dn_sseSmallForm(v);
  ((m = _mm_min_epi16(m, dn_sseSmallForm(more))), ...);
  const __m128i small = _mm_cmpgt_epi16(key, m);
  return (_mm_movemask_epi8(small) & 0xCCCC) != 0;
}
template <typename... V>
static inline bool dn_vf_anySmall(uint32_t key, dn_vf4 v, V... more) {
  return dn_sseAnySmall(_mm_set1_epi32(static_cast<int32_t>(key)), v, more...);
}
// The key in its compare form (see dn_vSetSmallKey) is the memory operand
// of one compare: an upper half above the key less one is not small, and
// every lower half (odd) is above -2^15, so all 16 mask bits are set exactly
// when no lane is small.
template <typename... V>
static inline bool dn_vf_anySmallAt(const DnSmallKey *key, dn_vf4 v, V... more) {
  __m128i m = dn_sseSmallForm(v);
  ((m = _mm_min_epi16(m, dn_sseSmallForm(more))), ...);
  const __m128i above = _mm_cmpgt_epi16(m, _mm_load_si128(reinterpret_cast<const __m128i *>(key->lanes)));
  return _mm_movemask_epi8(above) != 0xFFFF;
}

// maxps/minps return the second operand for equal inputs; combining both
// orders gives +0 above -0 (equal non-zero floats have equal bits). The
// inputs are flushed explicitly, so the result is the flushed operand
// whatever the unit's mode.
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
// The same for operands that are never subnormal (results of step-mode
// arithmetic, which flushes them, or normal constants): no flush needed.
static inline dn_vf4 dn_vf_maxNormal(dn_vf4 a, dn_vf4 b) {
  return _mm_and_ps(_mm_max_ps(a, b), _mm_max_ps(b, a));
}
static inline dn_vf4 dn_vf_minNormal(dn_vf4 a, dn_vf4 b) {
  return _mm_or_ps(_mm_min_ps(a, b), _mm_min_ps(b, a));
}


// The operations with a uniform constant (DnVfConstant) as second operand,
// which is the instruction's memory operand: the same instructions as with
// the constant in a register.
template <uint32_t kBits>
static inline dn_vf4 dn_vf_add(dn_vf4 a, DnVfConstant<kBits>) {
  asm("addps %c1(%%rip), %0" : "+x"(a) : "i"(DnSseConstant<kBits>::lanes));
  return a;
}
template <uint32_t kBits>
static inline dn_vf4 dn_vf_sub(dn_vf4 a, DnVfConstant<kBits>) {
  asm("subps %c1(%%rip), %0" : "+x"(a) : "i"(DnSseConstant<kBits>::lanes));
  return a;
}
template <uint32_t kBits>
static inline dn_vf4 dn_vf_mulNoTiny(dn_vf4 a, DnVfConstant<kBits>) {
  asm("mulps %c1(%%rip), %0" : "+x"(a) : "i"(DnSseConstant<kBits>::lanes));
  return a;
}
template <uint32_t kBits>
static inline dn_vf4 dn_vf_mul(dn_vf4 a, DnVfConstant<kBits> c) {
  const dn_vf4 r = dn_vf_mulNoTiny(a, c);
  if (__builtin_expect(dn_vf_mulIsEdge(r), 0)) return dn_vf_mulEdge(a, dn_sseConstant<kBits>(), r);
  return r;
}
// minps/maxps with the constant as their second operand return it for equal
// operands and for NaN, as the lane models do; against a normal (or
// infinite) constant equal operands have equal bits, so that one
// instruction is the result. Against a zero, or a subnormal, which step mode
// reads as a signed zero, both orders are combined as in dn_vf_minNormal.
template <uint32_t kBits>
static inline dn_vf4 dn_vf_minNormal(dn_vf4 a, DnVfConstant<kBits> c) {
  if ((kBits & 0x7F800000u) == 0) return dn_vf_minNormal(a, static_cast<dn_vf4>(c));
  asm("minps %c1(%%rip), %0" : "+x"(a) : "i"(DnSseConstant<kBits>::lanes));
  return a;
}
template <uint32_t kBits>
static inline dn_vf4 dn_vf_maxNormal(dn_vf4 a, DnVfConstant<kBits> c) {
  if ((kBits & 0x7F800000u) == 0) return dn_vf_maxNormal(a, static_cast<dn_vf4>(c));
  asm("maxps %c1(%%rip), %0" : "+x"(a) : "i"(DnSseConstant<kBits>::lanes));
  return a;
}

// Sign bit cleared or flipped, the mask a memory operand.
static inline dn_vf4 dn_vf_abs(dn_vf4 a) {
  asm("andps %c1(%%rip), %0" : "+x"(a) : "i"(DnSseConstant<0x7FFFFFFFu>::lanes));
  return a;
}
static inline dn_vf4 dn_vf_neg(dn_vf4 a) {
  asm("xorps %c1(%%rip), %0" : "+x"(a) : "i"(DnSseConstant<0x80000000u>::lanes));
  return a;
}

static inline dn_vi4 dn_vf_cmpgt(dn_vf4 a, dn_vf4 b) {
  return _mm_castps_si128(_mm_cmpgt_ps(dn_vf_flush(a), dn_vf_flush(b)));
}
static inline dn_vi4 dn_vf_cmpge(dn_vf4 a, dn_vf4 b) {
  return _mm_castps_si128(_mm_cmpge_ps(dn_vf_flush(a), dn_vf_flush(b)));
}
static inline dn_vi4 dn_vf_cmpgtNormal(dn_vf4 a, dn_vf4 b) {
  return _mm_castps_si128(_mm_cmpgt_ps(a, b));
}
// a > c is c < a, and c > b is b < c, with the constant the memory operand
// where it can be.
template <uint32_t kBits>
static inline dn_vi4 dn_vf_cmpgtNormal(dn_vf4 a, DnVfConstant<kBits> c) {
  dn_vf4 r = c;
  asm("cmpltps %1, %0" : "+x"(r) : "x"(a));
  return _mm_castps_si128(r);
}
template <uint32_t kBits>
static inline dn_vi4 dn_vf_cmpgtNormal(DnVfConstant<kBits>, dn_vf4 b) {
  asm("cmpltps %c1(%%rip), %0" : "+x"(b) : "i"(DnSseConstant<kBits>::lanes));
  return _mm_castps_si128(b);
}
template <uint32_t kA, uint32_t kB>
static inline dn_vi4 dn_vf_cmpgtNormal(DnVfConstant<kA> a, DnVfConstant<kB> b) {
  return dn_vf_cmpgtNormal(static_cast<dn_vf4>(a), b);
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

static inline dn_vf4 dn_vf_firstLanes(dn_vf4 a, dn_vf4 b, dn_vf4 c, dn_vf4 d) {
  return _mm_movelh_ps(_mm_unpacklo_ps(a, b), _mm_unpacklo_ps(c, d));
}

template <int k>
static inline dn_vf4 dn_vf_splat(dn_vf4 a) {
  static_assert(k >= 0 && k < 4, "lane index");
  // pshufd writes a fresh register, so no copy of a is needed first.
  return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(a), _MM_SHUFFLE(k, k, k, k)));
}

template <int k>
static inline dn_vi4 dn_vi_splat(dn_vi4 a) {
  static_assert(k >= 0 && k < 4, "lane index");
  return _mm_shuffle_epi32(a, _MM_SHUFFLE(k, k, k, k));
}
static inline dn_vf4 dn_vf_upperLanesReversed(dn_vf4 a, dn_vf4 b) {
  return _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 3, 2, 3));
}
static inline dn_vf4 dn_vf_loadDup(const float *p) {
  return _mm_set1_ps(*p);
}
static inline dn_vi4 dn_vi_loadConstant(const int32_t *p) {
  return dn_vi_load(p);
}
static inline dn_vi4 dn_vu_loadDup(const uint32_t *p) {
  return _mm_shuffle_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(*p)), 0);
}

static inline void dn_vi_toCore(int32_t out[4], dn_vi4 a) {
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), a);
}
static inline dn_vf4 dn_vf_gather(const float *base, const int32_t i[4]) {
  return _mm_setr_ps(base[i[0]], base[i[1]], base[i[2]], base[i[3]]);
}

// cvttps2dq gives 0x80000000 for every out-of-range lane and NaN; positive
// overflow becomes 0x7FFFFFFF and NaN 0. "Not below 2^31" is true for NaN
// too, whose lane the ordered mask clears; 2^31 is the compare's memory
// operand.
static inline dn_vi4 dn_vf_toInt(dn_vf4 a) {
  __m128i r = _mm_cvttps_epi32(a);
  __m128 notBelow = a;
  asm("cmpnltps %c1(%%rip), %0" : "+x"(notBelow) : "i"(DnSseConstant<0x4F000000u>::lanes));  // 2^31
  __m128i over = _mm_castps_si128(notBelow);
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

// One conversion of the value, then a broadcast: as a 64-bit integer the
// unsigned value converts exactly to the nearest float (the unit's rounding,
// to nearest in either mode; a whole number is never subnormal).
static inline dn_vf4 dn_vf_loadDupUint(const uint32_t *p) {
  const __m128 f = _mm_cvtsi64_ss(_mm_setzero_ps(), static_cast<long long>(*p));
  return _mm_shuffle_ps(f, f, 0);
}

// The estimate of DnVector.h lane by lane, for exponents 1..252. b = 2^19 /
// (2a + 1) is the truncated float quotient: for a divisor d in 513..1023 a
// non-integer quotient lies at least 1/d below the next integer, far more
// than the quotient's rounding error (2^-15), so truncation gives the
// integer quotient. The rest is the formula's integer steps, rearranged:
// 2a + 1, with a = 256 + the top 8 fraction bits, is 513 + ((u >> 14) &
// 0x1FE); b is in 512..1022, so ((b + 1) >> 1) & 0xFF at bit 15 is
// ((b + 1) << 14) & 0x7F8000; and sign | (253 - e) << 23 is (253 << 23) -
// (u & 0xFF800000) modulo 2^32, as (253 - e) << 23 is positive and below
// 2^31 and taking away the sign bit sets it.
static inline __m128i dn_sseRecipEstimateNormal(__m128i u) {
  const __m128i twiceTop = _mm_and_si128(_mm_srli_epi32(u, 14), _mm_set1_epi32(0x1FE));
  const __m128 d = _mm_cvtepi32_ps(_mm_add_epi32(twiceTop, _mm_set1_epi32(513)));
  const __m128i b = _mm_cvttps_epi32(_mm_div_ps(dn_sseConstant<0x49000000u>(), d));  // 2^19
  const __m128i fraction = _mm_and_si128(_mm_slli_epi32(_mm_add_epi32(b, _mm_set1_epi32(1)), 14),
                                         _mm_set1_epi32(0x007F8000));
  const __m128i signExponent =
      _mm_sub_epi32(_mm_set1_epi32(253 << 23),
                    _mm_and_si128(u, _mm_set1_epi32(static_cast<int32_t>(0xFF800000u))));
  return _mm_or_si128(signExponent, fraction);
}
// Every lane, the other exponents included: |x| >= 2^126 and infinities
// give a zero, zeros and subnormals an infinity, NaN the default NaN. Rare,
// so out of line.
__attribute__((noinline, cold)) inline dn_vf4 dn_sseRecipEstimateAll(dn_vf4 x) {
  const __m128i u = _mm_castps_si128(x);
  const __m128i sign = _mm_and_si128(u, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
  const __m128i e = _mm_and_si128(_mm_srli_epi32(u, 23), _mm_set1_epi32(0xFF));
  const __m128i f = _mm_and_si128(u, _mm_set1_epi32(0x007FFFFF));
  __m128i out = dn_sseRecipEstimateNormal(u);
  const __m128i big = _mm_cmpgt_epi32(e, _mm_set1_epi32(252));
  const __m128i tiny = _mm_cmpeq_epi32(e, _mm_setzero_si128());
  const __m128i nan = _mm_andnot_si128(_mm_cmpeq_epi32(f, _mm_setzero_si128()),
                                       _mm_cmpeq_epi32(e, _mm_set1_epi32(0xFF)));
  out = dn_vi_select(big, sign, out);
  out = dn_vi_select(tiny, _mm_or_si128(sign, _mm_set1_epi32(0x7F800000)), out);
  out = dn_vi_select(nan, _mm_set1_epi32(0x7FC00000), out);
  return _mm_castsi128_ps(out);
}
// The magnitude's bits plus 0x7F800000 take exponents 1..252 onto the
// signed numbers below -2^25 and every other exponent to -2^25 or above:
// one compare tells whether some lane is not an ordinary one; then all
// lanes are computed again out of line.
static inline dn_vf4 dn_vf_recipEstimate(dn_vf4 x) {
  const __m128i u = _mm_castps_si128(x);
  const __m128i shifted = _mm_add_epi32(_mm_and_si128(u, _mm_set1_epi32(0x7FFFFFFF)),
                                        _mm_set1_epi32(0x7F800000));
  const __m128i other = _mm_cmpgt_epi32(shifted, _mm_set1_epi32(-0x2000001));
  if (__builtin_expect(_mm_movemask_epi8(other) != 0, 0)) return dn_sseRecipEstimateAll(x);
  return _mm_castsi128_ps(dn_sseRecipEstimateNormal(u));
}

// IEEE floor lane by lane, whatever the unit's mode. The truncation r is
// exact below 2^31 in magnitude; cvttps2dq gives 0x80000000 from 2^31 on,
// for infinities and NaN (and for -2^31 itself), all of them their own
// floor. t = float(r) with x's sign is then exact, and one too high exactly
// when x is negative and not t itself (a negative subnormal included).
static inline dn_vf4 dn_vf_floor(dn_vf4 x) {
  const __m128i u = _mm_castps_si128(x);
  const __m128i r = _mm_cvttps_epi32(x);
  const __m128i own = _mm_cmpeq_epi32(r, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
  const __m128i sign = _mm_and_si128(u, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
  const __m128i t = _mm_or_si128(_mm_castps_si128(_mm_cvtepi32_ps(r)), sign);
  const __m128i high = _mm_andnot_si128(_mm_cmpeq_epi32(t, u), _mm_srai_epi32(u, 31));
  // t - 1 where one too high, else t - 0, which keeps a -0: whole numbers,
  // exact and never subnormal in either mode. The 1 is a memory operand.
  __m128 one = _mm_castsi128_ps(high);
  asm("andps %c1(%%rip), %0" : "+x"(one) : "i"(DnSseConstant<0x3F800000u>::lanes));
  __m128 down = _mm_castsi128_ps(t);
  asm("subps %1, %0" : "+x"(down) : "x"(one));
  return _mm_castsi128_ps(dn_vi_select(own, u, _mm_castps_si128(down)));
}
