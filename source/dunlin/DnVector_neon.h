// NEON back end of the 4-lane vector layer (ARMv7-A). The Advanced SIMD unit
// flushes subnormals, saturates its conversions and orders -0 below +0 by
// itself, so every operation is one instruction or close to it. Included by
// DnVector.h only.
//
// On the in-order core every move between NEON and core registers, and
// every scalar VFP compare read back through the status flags, stalls the
// pipeline, so no operation used by a signal step makes one: constants are
// vector literals (loads or immediates, never a core register duplicated),
// lane broadcasts and float compares are written as the NEON instructions
// themselves (the compiler would route some of them through core or scalar
// VFP registers), and the floor is vector code.
#pragma once

#include <arm_neon.h>

typedef float32x4_t dn_vf4;  // lane k = frame k of the step
typedef int32x4_t dn_vi4;    // lane k = frame k of the step

static inline dn_vf4 dn_vf_load(const float *p) {
  return vld1q_f32(p);
}
static inline void dn_vf_store(float *p, dn_vf4 a) {
  vst1q_f32(p, a);
}
static inline dn_vf4 dn_vf_dup(float x) {
  if (__builtin_constant_p(x)) return dn_vf4{x, x, x, x};  // a literal, not a core register
  return vdupq_n_f32(x);
}
static inline dn_vf4 dn_vf_set(float a, float b, float c, float d) {
  return dn_vf4{a, b, c, d};
}
static inline dn_vf4 dn_vf_zero() {
  return vdupq_n_f32(0.0f);
}
static inline float dn_vf_lane(dn_vf4 a, int k) {
  float v[4];
  vst1q_f32(v, a);
  return v[k];
}

static inline dn_vi4 dn_vi_load(const int32_t *p) {
  return vld1q_s32(p);
}
static inline void dn_vi_store(int32_t *p, dn_vi4 a) {
  vst1q_s32(p, a);
}
static inline dn_vi4 dn_vu_load(const uint32_t *p) {
  return vreinterpretq_s32_u32(vld1q_u32(p));
}
static inline void dn_vu_store(uint32_t *p, dn_vi4 a) {
  vst1q_u32(p, vreinterpretq_u32_s32(a));
}
static inline dn_vi4 dn_vi_dup(int32_t x) {
  if (__builtin_constant_p(x)) return dn_vi4{x, x, x, x};  // a literal, not a core register
  return vdupq_n_s32(x);
}
static inline dn_vi4 dn_vi_set(int32_t a, int32_t b, int32_t c, int32_t d) {
  return dn_vi4{a, b, c, d};
}
static inline dn_vi4 dn_vi_zero() {
  return vdupq_n_s32(0);
}
static inline int32_t dn_vi_lane(dn_vi4 a, int k) {
  int32_t v[4];
  vst1q_s32(v, a);
  return v[k];
}

static inline dn_vi4 dn_vf_asInt(dn_vf4 a) {
  return vreinterpretq_s32_f32(a);
}
static inline dn_vf4 dn_vi_asFloat(dn_vi4 a) {
  return vreinterpretq_f32_s32(a);
}

static inline dn_vf4 dn_vf_flush(dn_vf4 a) {
  uint32x4_t bits = vreinterpretq_u32_f32(a);
  uint32x4_t tiny = vceqq_u32(vandq_u32(bits, vdupq_n_u32(0x7F800000u)), vdupq_n_u32(0));
  return vreinterpretq_f32_u32(vbicq_u32(bits, vandq_u32(tiny, vdupq_n_u32(0x7FFFFFFFu))));
}
static inline dn_vf4 dn_vf_add(dn_vf4 a, dn_vf4 b) {
  return vaddq_f32(a, b);
}
static inline dn_vf4 dn_vf_sub(dn_vf4 a, dn_vf4 b) {
  return vsubq_f32(a, b);
}
static inline dn_vf4 dn_vf_mul(dn_vf4 a, dn_vf4 b) {
  return vmulq_f32(a, b);
}
static inline dn_vf4 dn_vf_mulNoTiny(dn_vf4 a, dn_vf4 b) {
  return vmulq_f32(a, b);
}
// The vector at p (16-byte aligned) times lane k of b, then p += 4: one
// VLD1 with write-back and a VMUL by a scalar lane, no broadcast. The load
// is written out so that it keeps its write-back form; the compiler would
// otherwise compute every weight's address on its own.
template <int k>
static inline dn_vf4 dn_vf_mulLaneNoTinyNext(const float *&p, dn_vf4 b) {
  static_assert(k >= 0 && k < 4, "lane index");
  dn_vf4 w;
  asm("vld1.32 {%e0-%f0}, [%1:128]!"
      : "=w"(w), "+r"(p)
      : "m"(*reinterpret_cast<const float(*)[4]>(p)));
  if (k < 2) return vmulq_lane_f32(w, vget_low_f32(b), k & 1);
  return vmulq_lane_f32(w, vget_high_f32(b), k & 1);
}
// acc plus that product: VMLA, which rounds (and flushes) the product
// before the sum, so it gives the bits of VMUL and VADD.
template <int k>
static inline dn_vf4 dn_vf_addMulLaneNoTinyNext(dn_vf4 acc, const float *&p, dn_vf4 b) {
  static_assert(k >= 0 && k < 4, "lane index");
  dn_vf4 w;
  asm("vld1.32 {%e0-%f0}, [%1:128]!"
      : "=w"(w), "+r"(p)
      : "m"(*reinterpret_cast<const float(*)[4]>(p)));
  if (k < 2) return vmlaq_lane_f32(acc, w, vget_low_f32(b), k & 1);
  return vmlaq_lane_f32(acc, w, vget_high_f32(b), k & 1);
}
// Two such products summed: the vectors at p and p + 4 (32 bytes, 16-byte
// aligned) times lanes ka and kb of b, then p += 8. One VLD1 of four D
// registers with write-back loads both weights; VMUL then VMLA, each
// rounded (and flushed) on its own as above.
template <int ka, int kb>
static inline dn_vf4 dn_vf_pairMulLaneNoTinyNext(const float *&p, dn_vf4 b) {
  static_assert(ka >= 0 && ka < 4 && kb >= 0 && kb < 4, "lane index");
  float32x4x2_t w;
  asm("vld1.32 %h0, [%1:128]!"
      : "=w"(w), "+r"(p)
      : "m"(*reinterpret_cast<const float(*)[8]>(p)));
  const dn_vf4 r = ka < 2 ? vmulq_lane_f32(w.val[0], vget_low_f32(b), ka & 1)
                          : vmulq_lane_f32(w.val[0], vget_high_f32(b), ka & 1);
  if (kb < 2) return vmlaq_lane_f32(r, w.val[1], vget_low_f32(b), kb & 1);
  return vmlaq_lane_f32(r, w.val[1], vget_high_f32(b), kb & 1);
}
template <typename... V>
static inline bool dn_vf_anySmall(uint32_t, V...) {
  return false;  // the unit judges tininess as the board does
}
static inline dn_vf4 dn_vf_min(dn_vf4 a, dn_vf4 b) {
  return vminq_f32(a, b);
}
static inline dn_vf4 dn_vf_max(dn_vf4 a, dn_vf4 b) {
  return vmaxq_f32(a, b);
}
static inline dn_vf4 dn_vf_abs(dn_vf4 a) {
  return vabsq_f32(a);
}
static inline dn_vf4 dn_vf_neg(dn_vf4 a) {
  return vnegq_f32(a);
}

// VCGT and VCGE themselves: the compiler treats the intrinsics as generic
// comparisons and, without unsafe-math flags, computes them lane by lane
// with scalar VFP compares.
static inline dn_vi4 dn_neonCmpgt(dn_vf4 a, dn_vf4 b) {
  dn_vi4 r;
  asm("vcgt.f32 %q0, %q1, %q2" : "=w"(r) : "w"(a), "w"(b));
  return r;
}
static inline dn_vi4 dn_neonCmpge(dn_vf4 a, dn_vf4 b) {
  dn_vi4 r;
  asm("vcge.f32 %q0, %q1, %q2" : "=w"(r) : "w"(a), "w"(b));
  return r;
}
// Comparisons flush their inputs explicitly: the vector unit does so itself,
// but not every emulator of it does for VCGT and VCGE.
static inline dn_vi4 dn_vf_cmpgt(dn_vf4 a, dn_vf4 b) {
  return dn_neonCmpgt(dn_vf_flush(a), dn_vf_flush(b));
}
static inline dn_vi4 dn_vf_cmpge(dn_vf4 a, dn_vf4 b) {
  return dn_neonCmpge(dn_vf_flush(a), dn_vf_flush(b));
}
// Operands that are never subnormal (results of arithmetic, which the unit
// flushes, or normal constants) need no flush.
static inline dn_vi4 dn_vf_cmpgtNormal(dn_vf4 a, dn_vf4 b) {
  return dn_neonCmpgt(a, b);
}
static inline dn_vi4 dn_vf_cmplt(dn_vf4 a, dn_vf4 b) {
  return dn_vf_cmpgt(b, a);
}
static inline dn_vi4 dn_vf_cmple(dn_vf4 a, dn_vf4 b) {
  return dn_vf_cmpge(b, a);
}
static inline dn_vi4 dn_vf_cmpeq(dn_vf4 a, dn_vf4 b) {
  return vreinterpretq_s32_u32(vceqq_f32(dn_vf_flush(a), dn_vf_flush(b)));
}
static inline dn_vf4 dn_vf_select(dn_vi4 mask, dn_vf4 a, dn_vf4 b) {
  return vbslq_f32(vreinterpretq_u32_s32(mask), a, b);
}

static inline dn_vi4 dn_vi_add(dn_vi4 a, dn_vi4 b) {
  return vaddq_s32(a, b);
}
static inline dn_vi4 dn_vi_sub(dn_vi4 a, dn_vi4 b) {
  return vsubq_s32(a, b);
}
static inline dn_vi4 dn_vi_mul(dn_vi4 a, dn_vi4 b) {
  return vmulq_s32(a, b);
}
static inline dn_vi4 dn_vi_and(dn_vi4 a, dn_vi4 b) {
  return vandq_s32(a, b);
}
static inline dn_vi4 dn_vi_or(dn_vi4 a, dn_vi4 b) {
  return vorrq_s32(a, b);
}
static inline dn_vi4 dn_vi_xor(dn_vi4 a, dn_vi4 b) {
  return veorq_s32(a, b);
}
template <int n>
static inline dn_vi4 dn_vi_shr(dn_vi4 a) {
  return vreinterpretq_s32_u32(vshrq_n_u32(vreinterpretq_u32_s32(a), n));
}
template <int n>
static inline dn_vi4 dn_vi_shl(dn_vi4 a) {
  return vshlq_n_s32(a, n);
}
static inline dn_vi4 dn_vi_prefixSum(dn_vi4 a) {
  int32x4_t z = vdupq_n_s32(0);
  int32x4_t s = vaddq_s32(a, vextq_s32(z, a, 3));
  return vaddq_s32(s, vextq_s32(z, s, 2));
}
static inline dn_vi4 dn_vi_select(dn_vi4 mask, dn_vi4 a, dn_vi4 b) {
  return vbslq_s32(vreinterpretq_u32_s32(mask), a, b);
}

// VDUP from a lane, written out: the compiler may otherwise move the lane
// through a core register.
template <int k>
static inline dn_vi4 dn_vi_splat(dn_vi4 a) {
  static_assert(k >= 0 && k < 4, "lane index");
  dn_vi4 r;
  if (k == 0) asm("vdup.32 %q0, %e1[0]" : "=w"(r) : "w"(a));
  if (k == 1) asm("vdup.32 %q0, %e1[1]" : "=w"(r) : "w"(a));
  if (k == 2) asm("vdup.32 %q0, %f1[0]" : "=w"(r) : "w"(a));
  if (k == 3) asm("vdup.32 %q0, %f1[1]" : "=w"(r) : "w"(a));
  return r;
}
template <int k>
static inline dn_vf4 dn_vf_splat(dn_vf4 a) {
  return vreinterpretq_f32_s32(dn_vi_splat<k>(vreinterpretq_s32_f32(a)));
}

// Two VREV64 straight into the halves of the result (the compiler would
// add register moves between the halves).
static inline dn_vf4 dn_vf_upperLanesReversed(dn_vf4 a, dn_vf4 b) {
  dn_vf4 r;
  asm("vrev64.32 %e0, %f1\n\tvrev64.32 %f0, %f2" : "=&w"(r) : "w"(a), "w"(b));
  return r;
}
// Straight from memory into every lane (VLD1 to all lanes): no trip through
// a core register.
// The vector at p, loaded from memory even where its value is known when
// compiling: the compiler would build some constants in a core register and
// duplicate it into the lanes.
static inline dn_vi4 dn_vi_loadConstant(const int32_t *p) {
  asm("" : "+r"(p));
  return vld1q_s32(p);
}
static inline dn_vi4 dn_vu_loadDup(const uint32_t *p) {
  return vreinterpretq_s32_u32(vld1q_dup_u32(p));
}
static inline dn_vf4 dn_vf_loadDup(const float *p) {
  return vld1q_dup_f32(p);
}

// The four lanes into core registers as two pairs (one VMOV per D
// register), not through memory.
static inline void dn_vi_toCore(int32_t out[4], dn_vi4 a) {
  int32_t l0, l1, l2, l3;
  asm("vmov %0, %1, %e4\n\tvmov %2, %3, %f4" : "=r"(l0), "=r"(l1), "=r"(l2), "=r"(l3) : "w"(a));
  out[0] = l0;
  out[1] = l1;
  out[2] = l2;
  out[3] = l3;
}
// Each sample loaded straight into its lane (VLD1 to one lane).
static inline dn_vf4 dn_vf_gather(const float *base, const int32_t i[4]) {
  dn_vf4 r = vld1q_dup_f32(base + i[0]);
  r = vld1q_lane_f32(base + i[1], r, 1);
  r = vld1q_lane_f32(base + i[2], r, 2);
  return vld1q_lane_f32(base + i[3], r, 3);
}

static inline dn_vi4 dn_vf_toInt(dn_vf4 a) {
  return vcvtq_s32_f32(a);
}
static inline dn_vi4 dn_vf_toUint(dn_vf4 a) {
  return vreinterpretq_s32_u32(vcvtq_u32_f32(a));
}
static inline dn_vf4 dn_vi_toFloat(dn_vi4 a) {
  return vcvtq_f32_s32(a);
}
static inline dn_vf4 dn_vu_toFloat(dn_vi4 a) {
  return vcvtq_f32_u32(vreinterpretq_u32_s32(a));
}

static inline dn_vf4 dn_vf_recipEstimate(dn_vf4 a) {
  return vrecpeq_f32(a);
}
// IEEE floor lane by lane in vector code. Below 2^23 in magnitude,
// t = trunc(x) with x's sign is exact; it is one too high exactly when x is
// negative and not t itself (a negative subnormal included). Larger
// values, infinities and NaN are already whole. Bit compares only, so the
// unit's flushing cannot change which case a lane is in.
static inline dn_vf4 dn_vf_floor(dn_vf4 x) {
  const uint32x4_t u = vreinterpretq_u32_f32(x);
  const uint32x4_t sign = vandq_u32(u, vdupq_n_u32(0x80000000u));
  const uint32x4_t whole = vcgtq_u32(vandq_u32(u, vdupq_n_u32(0x7FFFFFFFu)),
                                     vdupq_n_u32(0x4AFFFFFFu));  // |x| >= 2^23 or NaN
  const uint32x4_t t = vorrq_u32(vreinterpretq_u32_f32(vcvtq_f32_s32(vcvtq_s32_f32(x))), sign);
  const uint32x4_t negative = vreinterpretq_u32_s32(vshrq_n_s32(vreinterpretq_s32_u32(u), 31));
  const uint32x4_t high = vbicq_u32(negative, vceqq_u32(t, u));
  // t - 1 with t in (-2^23, 0]: exact and normal.
  const float32x4_t down = vsubq_f32(vreinterpretq_f32_u32(t), dn_vf_dup(1.0f));
  return vbslq_f32(whole, x, vbslq_f32(high, down, vreinterpretq_f32_u32(t)));
}
