// Signal variables: one vector of floats or int32s with lanes
// (k, k+s, k+2s, k+3s) or reversed; an integer variable also holds the four
// states of a noise generator.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnVector.h"

// On SSE2 the lanes are 16-byte aligned, so that a step can read them as an
// instruction's memory operand: there the record sits at a 16-byte boundary
// (its alignof), as the generated context's block, allocated at the
// context's alignof, and automatic and static storage place it; sVarf_init
// stops the program for a record placed otherwise.
#if defined(DN_VECTOR_SSE)
#define DN_VARF_ALIGN alignas(16)
#else
#define DN_VARF_ALIGN
#endif
typedef struct SignalVarf {
  DN_VARF_ALIGN float v[4];  // the lanes
  float flushed[4];          // the lanes, subnormals as signed zeros: set with them
  bool plainProducts;        // no product of a lane needs dn_vf_mul's edge test
} SignalVarf;

typedef struct SignalVari {
  int32_t v[4];  // the lanes; for noise, four generator states
} SignalVari;

// Set the lanes from start k, step s, reversed when `reverse`, and whether
// their products are plain (dn_productsNeverEdge of every lane). Return 0.
// Context thread.
uint32_t sVarf_init(SignalVarf *o, float k, float s, bool reverse);
uint32_t sVari_init(SignalVari *o, int32_t k, int32_t s, bool reverse);
// Float message (k [, s [, any]]): step s from a float element 1, else 0;
// reversed with exactly three elements. Anything else is ignored.
// Real-time safe; context thread.
void sVarf_onMessage(DnBase *context, SignalVarf *o, const DnMessage *m);
void sVari_onMessage(DnBase *context, SignalVari *o, const DnMessage *m);

// The lanes as a vector. Real-time safe; context thread.
static inline dn_vf4 sVarf_get(const SignalVarf *o) {
  return dn_vf_load(o->v);
}
static inline dn_vi4 sVari_get(const SignalVari *o) {
  return dn_vi_load(o->v);
}

// A run of steps reads the variable's lanes from the record at each step:
// no message changes them during a run, and a copy made at the start of
// every run would cost more than it saves, since a step has too few
// registers to keep it there. Where a step needs them flushed (an operand
// of a min, max or compare that takes no subnormals), it reads the flushed
// copy the record keeps. Real-time safe; context thread.
typedef struct SignalVarfRun {
  char unused;  // the run keeps nothing of its own
} SignalVarfRun;
static inline void sVarf_begin(const SignalVarf *, SignalVarfRun *, int /*steps*/) {}
static inline dn_vf4 sVarf_run(const SignalVarf *o, const SignalVarfRun *) {
  return sVarf_get(o);
}
static inline dn_vf4 sVarf_runFlushed(const SignalVarf *o, const SignalVarfRun *) {
  return dn_vf_load(o->flushed);
}
// Whether no product of the lanes needs dn_vf_mul's edge test: only the
// SSE2 back end has such a test to skip. Real-time safe; context thread.
static inline bool sVarf_plainProducts(const SignalVarf *o) {
#if defined(DN_VECTOR_SSE)
  return o->plainProducts;
#else
  (void)o;
  return true;
#endif
}
// a * b, one of them the run's lanes (operand kLanesAt: 0 for a, 1 for b):
// tested for the edge only when some float's product with a lane could
// need it (the record says so; no message changes it during a run). With
// kPlain the run has found the lanes plain already. On SSE2 lanes on the
// right are read from the record as the product's memory operand.
// Real-time safe; context thread.
template <bool kPlain, int kLanesAt = 0>
static inline dn_vf4 sVarf_mulRun(const SignalVarf *o, const SignalVarfRun *r, dn_vf4 a,
                                  dn_vf4 b) {
#if defined(DN_VECTOR_SSE)
  if (kLanesAt == 1 && (kPlain || o->plainProducts)) return dn_vf_mulNoTinyAt(o->v, a);
#endif
  (void)r;
  return dn_vf_mulTestedIf(!(kPlain || o->plainProducts), a, b);
}
static inline void sVarf_end(SignalVarf *, const SignalVarfRun *) {}

// The noise generator's four states during a run of steps: where they are
// (the record's own, read and written at every step).
typedef struct SignalVariRun {
  int32_t *state;  // the record's four generator states
} SignalVariRun;
static inline void sVari_begin(SignalVari *o, SignalVariRun *r, int /*steps*/) {
  r->state = o->v;
}
static inline void sVari_end(SignalVari *, const SignalVariRun *) {}

// Noise step of a run: each lane's state becomes state * 16807 modulo 2^32,
// and the output is that state, read as a signed int32, times 0x2ffffff6
// (just under 2^-31): a value in [-1, 1). The product of a whole number and
// a factor above 2^-126 is never tiny. Real-time safe; context thread.
alignas(16) static const int32_t kNoiseMultiplier[4] = {16807, 16807, 16807, 16807};
#if defined(DN_VECTOR_NEON)
// The multiplier and the output factor's bits, in every lane: one VLD1 of
// four D registers loads both.
alignas(16) static const int32_t kNoiseConstants[8] = {16807,      16807,      16807,      16807,
                                                       0x2ffffff6, 0x2ffffff6, 0x2ffffff6, 0x2ffffff6};
#endif
#if defined(DN_VECTOR_SSE)
// The multiplier in both 16-bit halves of every lane.
alignas(16) static const int32_t kNoiseMultiplierHalves[4] = {0x41A741A7, 0x41A741A7, 0x41A741A7,
                                                              0x41A741A7};
#endif
// The noise's factor, 0x2ffffff6, is also the smallest magnitude of a
// nonzero noise value: the state read as a float is a whole number, at
// least 1 in magnitude when nonzero, and rounding keeps the product at or
// above the factor. Real-time safe; any thread.
static inline float sVari_noiseSmallest() {
  return dn_bitsFloat(0x2ffffff6u);
}
static inline dn_vf4 sVari_noiseRun(const SignalVari *, SignalVariRun *r) {
#if defined(DN_VECTOR_SSE)
  // With the state's 16-bit halves h and l and a multiplier m below 2^16,
  // state * m = l * m + ((h * m) << 16) modulo 2^32: the low halves of both
  // 16-bit products, plus the high half of l * m moved up. Two multiplies
  // instead of the four-lane 32-bit product's six steps.
  const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i *>(kNoiseMultiplierHalves));
  const __m128i a = dn_vi_load(r->state);
  const dn_vi4 s = _mm_add_epi32(_mm_mullo_epi16(a, m), _mm_slli_epi32(_mm_mulhi_epu16(a, m), 16));
#elif defined(DN_VECTOR_NEON)
  // Both constants from memory, not as literals: the compiler would keep
  // the factor in a scalar register and copy it there by VFP.
  int32x4x2_t k;
  asm("vld1.32 %h0, [%1:128]"
      : "=w"(k)
      : "r"(kNoiseConstants), "m"(*reinterpret_cast<const int32_t(*)[8]>(kNoiseConstants)));
  const dn_vi4 s = dn_vi_mul(dn_vi_load(r->state), k.val[0]);
#else
  const dn_vi4 s = dn_vi_mul(dn_vi_load(r->state), dn_vi_loadConstant(kNoiseMultiplier));
#endif
  dn_vi_store(r->state, s);
#if defined(DN_VECTOR_SSE)
  return dn_vf_mulNoTiny(dn_vi_toFloat(s), DnVfConstant<0x2ffffff6u>());  // sVari_noiseSmallest()
#elif defined(DN_VECTOR_NEON)
  return dn_vf_mulNoTiny(dn_vi_toFloat(s), vreinterpretq_f32_s32(k.val[1]));
#else
  return dn_vf_mulNoTiny(dn_vi_toFloat(s), dn_vf_dup(sVari_noiseSmallest()));
#endif
}

// One noise step on its own: a run of one. Real-time safe; context thread.
static inline dn_vf4 sVari_noiseStep(SignalVari *o) {
  SignalVariRun r;
  sVari_begin(o, &r, 1);
  const dn_vf4 y = sVari_noiseRun(o, &r);
  sVari_end(o, &r);
  return y;
}
