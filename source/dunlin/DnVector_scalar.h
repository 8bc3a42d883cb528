// Portable scalar back end of the 4-lane vector layer: each operation is the
// lane model of DnVector.h applied to the four lanes in turn. Included by
// DnVector.h only.
#pragma once

// Works on plain four-element structs passed and returned by value, with no shared state, so calls
// may come in any order. Float arithmetic, min/max, float-to-integer conversions and the
// reciprocal estimate go through per-lane helpers, while integer add, subtract and multiply go
// through uint32_t so that they wrap. Comparisons yield lanes of -1 or 0, which the select
// functions take as masks. Unsigned values share the signed vector type, and the dn_vu_ functions
// reinterpret them at the edges.
typedef struct dn_vf4 {
  float v[4];  // lane k = frame k of the step
} dn_vf4;
typedef struct dn_vi4 {
  int32_t v[4];  // lane k = frame k of the step
} dn_vi4;

// Expands to the whole function body, return included, so it must be the last statement. expr is
// evaluated once per lane and sees k as the lane index; a parameter named k or r would be hidden
// by the macro's own variables.
#define DN_VF_MAP1(expr)                       \
  dn_vf4 r;                                    \
  for (int k = 0; k < 4; ++k) r.v[k] = (expr); \
  return r
#define DN_VI_MAP1(expr)                       \
  dn_vi4 r;                                    \
  for (int k = 0; k < 4; ++k) r.v[k] = (expr); \
  return r

static inline dn_vf4 dn_vf_load(const float *p) {
  DN_VF_MAP1(p[k]);
}
static inline void dn_vf_store(float *p, dn_vf4 a) {
  for (int k = 0; k < 4; ++k) p[k] = a.v[k];
}
static inline dn_vf4 dn_vf_dup(float x) {
  DN_VF_MAP1(x);
}
static inline dn_vf4 dn_vf_set(float a, float b, float c, float d) {
  return dn_vf4{{a, b, c, d}};
}
static inline dn_vf4 dn_vf_zero() {
  return dn_vf_dup(0.0f);
}
// k is not checked and must be 0 to 3.
static inline float dn_vf_lane(dn_vf4 a, int k) {
  return a.v[k];
}

static inline dn_vi4 dn_vi_load(const int32_t *p) {
  DN_VI_MAP1(p[k]);
}
static inline void dn_vi_store(int32_t *p, dn_vi4 a) {
  for (int k = 0; k < 4; ++k) p[k] = a.v[k];
}
// The cast keeps the bits: 0xFFFFFFFF is held as -1, and dn_vu_store turns it back.
static inline dn_vi4 dn_vu_load(const uint32_t *p) {
  DN_VI_MAP1(static_cast<int32_t>(p[k]));
}
static inline void dn_vu_store(uint32_t *p, dn_vi4 a) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<uint32_t>(a.v[k]);
}
static inline dn_vi4 dn_vi_dup(int32_t x) {
  DN_VI_MAP1(x);
}
static inline dn_vi4 dn_vi_set(int32_t a, int32_t b, int32_t c, int32_t d) {
  return dn_vi4{{a, b, c, d}};
}
static inline dn_vi4 dn_vi_zero() {
  return dn_vi_dup(0);
}
static inline int32_t dn_vi_lane(dn_vi4 a, int k) {
  return a.v[k];
}

// Reinterprets bits, unlike dn_vf_toInt: 1.0f gives 0x3F800000, not 1.
static inline dn_vi4 dn_vf_asInt(dn_vf4 a) {
  DN_VI_MAP1(static_cast<int32_t>(dn_floatBits(a.v[k])));
}
static inline dn_vf4 dn_vi_asFloat(dn_vi4 a) {
  DN_VF_MAP1(dn_bitsFloat(static_cast<uint32_t>(a.v[k])));
}

static inline dn_vf4 dn_vf_flush(dn_vf4 a) {
  DN_VF_MAP1(dn_flushLane(a.v[k]));
}
static inline dn_vf4 dn_vf_add(dn_vf4 a, dn_vf4 b) {
  DN_VF_MAP1(dn_addLane(a.v[k], b.v[k]));
}
static inline dn_vf4 dn_vf_sub(dn_vf4 a, dn_vf4 b) {
  DN_VF_MAP1(dn_subLane(a.v[k], b.v[k]));
}
static inline dn_vf4 dn_vf_mul(dn_vf4 a, dn_vf4 b) {
  DN_VF_MAP1(dn_mulLane(a.v[k], b.v[k]));
}
static inline dn_vf4 dn_vf_mulNoTiny(dn_vf4 a, dn_vf4 b) {
  return dn_vf_mul(a, b);
}
template <typename... V>
static inline bool dn_vf_anySmall(uint32_t, V...) {
  return false;  // the lane model of the product is exact for any operands
}
static inline dn_vf4 dn_vf_min(dn_vf4 a, dn_vf4 b) {
  DN_VF_MAP1(dn_minLane(a.v[k], b.v[k]));
}
static inline dn_vf4 dn_vf_max(dn_vf4 a, dn_vf4 b) {
  DN_VF_MAP1(dn_maxLane(a.v[k], b.v[k]));
}
// Works on the bits alone, so subnormals are not flushed and -0 becomes +0.
static inline dn_vf4 dn_vf_abs(dn_vf4 a) {
  DN_VF_MAP1(dn_bitsFloat(dn_floatBits(a.v[k]) & 0x7FFFFFFFu));
}
static inline dn_vf4 dn_vf_neg(dn_vf4 a) {
  DN_VF_MAP1(dn_bitsFloat(dn_floatBits(a.v[k]) ^ 0x80000000u));
}

// A true lane is -1, all bits set, so masks can also be combined with dn_vi_and and dn_vi_or. With
// NaN on either side the lane is 0.
static inline dn_vi4 dn_vf_cmpgt(dn_vf4 a, dn_vf4 b) {
  DN_VI_MAP1(dn_flushLane(a.v[k]) > dn_flushLane(b.v[k]) ? -1 : 0);
}
static inline dn_vi4 dn_vf_cmpge(dn_vf4 a, dn_vf4 b) {
  DN_VI_MAP1(dn_flushLane(a.v[k]) >= dn_flushLane(b.v[k]) ? -1 : 0);
}
// Swaps the operands instead of inverting dn_vf_cmpge, which would turn NaN lanes true.
static inline dn_vi4 dn_vf_cmplt(dn_vf4 a, dn_vf4 b) {
  return dn_vf_cmpgt(b, a);
}
static inline dn_vi4 dn_vf_cmple(dn_vf4 a, dn_vf4 b) {
  return dn_vf_cmpge(b, a);
}
static inline dn_vi4 dn_vf_cmpeq(dn_vf4 a, dn_vf4 b) {
  DN_VI_MAP1(dn_flushLane(a.v[k]) == dn_flushLane(b.v[k]) ? -1 : 0);
}
// Any nonzero mask lane picks a whole lane of a. The vector back ends select bit by bit, so only
// masks of -1 or 0 give the same result everywhere.
static inline dn_vf4 dn_vf_select(dn_vi4 mask, dn_vf4 a, dn_vf4 b) {
  DN_VF_MAP1(mask.v[k] ? a.v[k] : b.v[k]);
}

// Signed overflow would be undefined; in uint32_t, 0x7FFFFFFF + 1 wraps to 0x80000000.
static inline dn_vi4 dn_vi_add(dn_vi4 a, dn_vi4 b) {
  DN_VI_MAP1(static_cast<int32_t>(static_cast<uint32_t>(a.v[k]) + static_cast<uint32_t>(b.v[k])));
}
static inline dn_vi4 dn_vi_sub(dn_vi4 a, dn_vi4 b) {
  DN_VI_MAP1(static_cast<int32_t>(static_cast<uint32_t>(a.v[k]) - static_cast<uint32_t>(b.v[k])));
}
static inline dn_vi4 dn_vi_mul(dn_vi4 a, dn_vi4 b) {
  DN_VI_MAP1(static_cast<int32_t>(static_cast<uint32_t>(a.v[k]) * static_cast<uint32_t>(b.v[k])));
}
static inline dn_vi4 dn_vi_and(dn_vi4 a, dn_vi4 b) {
  DN_VI_MAP1(a.v[k] & b.v[k]);
}
static inline dn_vi4 dn_vi_or(dn_vi4 a, dn_vi4 b) {
  DN_VI_MAP1(a.v[k] | b.v[k]);
}
static inline dn_vi4 dn_vi_xor(dn_vi4 a, dn_vi4 b) {
  DN_VI_MAP1(a.v[k] ^ b.v[k]);
}
// A logical shift, filling with zeros: -1 shifted by 28 gives 15. n must be 0 to 31.
template <int n>
static inline dn_vi4 dn_vi_shr(dn_vi4 a) {
  DN_VI_MAP1(static_cast<int32_t>(static_cast<uint32_t>(a.v[k]) >> n));
}
template <int n>
static inline dn_vi4 dn_vi_shl(dn_vi4 a) {
  DN_VI_MAP1(static_cast<int32_t>(static_cast<uint32_t>(a.v[k]) << n));
}
// Lane k becomes the sum of lanes 0 to k, modulo 2^32: {1, 2, 3, 4} gives {1, 3, 6, 10}.
static inline dn_vi4 dn_vi_prefixSum(dn_vi4 a) {
  dn_vi4 r;
  uint32_t s = 0;
  for (int k = 0; k < 4; ++k) {
    s += static_cast<uint32_t>(a.v[k]);
    r.v[k] = static_cast<int32_t>(s);
  }
  return r;
}
static inline dn_vi4 dn_vi_select(dn_vi4 mask, dn_vi4 a, dn_vi4 b) {
  DN_VI_MAP1(mask.v[k] ? a.v[k] : b.v[k]);
}

template <int k>
static inline dn_vf4 dn_vf_splat(dn_vf4 a) {
  static_assert(k >= 0 && k < 4, "lane index");
  return dn_vf_dup(a.v[k]);
}

template <int k>
static inline dn_vi4 dn_vi_splat(dn_vi4 a) {
  static_assert(k >= 0 && k < 4, "lane index");
  return dn_vi_dup(a.v[k]);
}
// With a = {0, 1, 2, 3} and b = {4, 5, 6, 7} the result is {3, 2, 7, 6}.
static inline dn_vf4 dn_vf_upperLanesReversed(dn_vf4 a, dn_vf4 b) {
  return dn_vf_set(a.v[3], a.v[2], b.v[3], b.v[2]);
}
static inline dn_vf4 dn_vf_loadDup(const float *p) {
  return dn_vf_dup(*p);
}
static inline dn_vi4 dn_vi_loadConstant(const int32_t *p) {
  return dn_vi_load(p);
}
static inline dn_vi4 dn_vu_loadDup(const uint32_t *p) {
  return dn_vi_dup(static_cast<int32_t>(*p));
}

static inline void dn_vi_toCore(int32_t out[4], dn_vi4 a) {
  for (int k = 0; k < 4; ++k) out[k] = a.v[k];
}
// All four indices are read, so each must be valid even if its lane is later discarded; duplicates
// are fine.
static inline dn_vf4 dn_vf_gather(const float *base, const int32_t i[4]) {
  return dn_vf_set(base[i[0]], base[i[1]], base[i[2]], base[i[3]]);
}

static inline dn_vi4 dn_vf_toInt(dn_vf4 a) {
  DN_VI_MAP1(dn_toIntLane(a.v[k]));
}
// Results from 2^31 up look negative in the signed lane: 3000000000 is held as -1294967296. Read
// them with dn_vu_store or dn_vu_toFloat.
static inline dn_vi4 dn_vf_toUint(dn_vf4 a) {
  DN_VI_MAP1(static_cast<int32_t>(dn_toUintLane(a.v[k])));
}
static inline dn_vf4 dn_vi_toFloat(dn_vi4 a) {
  DN_VF_MAP1(static_cast<float>(a.v[k]));
}
// The inner cast comes first so that 0x80000000 converts to 2147483648 and not to -2147483648.
static inline dn_vf4 dn_vu_toFloat(dn_vi4 a) {
  DN_VF_MAP1(static_cast<float>(static_cast<uint32_t>(a.v[k])));
}

static inline dn_vf4 dn_vf_recipEstimate(dn_vf4 a) {
  DN_VF_MAP1(dn_recipEstimateLane(a.v[k]));
}
// Takes the lane unflushed, since flushing a negative subnormal first would give -0 where its
// floor is -1.
static inline dn_vf4 dn_vf_floor(dn_vf4 a) {
  DN_VF_MAP1(std::floor(a.v[k]));
}

#undef DN_VF_MAP1
#undef DN_VI_MAP1
