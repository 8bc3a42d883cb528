// Biquad filters on 4-frame steps: sBiquad_k with message-set coefficients,
// computed as a fixed weighted sum per lane, and sBiquad with coefficients
// given as signals, whose recursion runs frame by frame.
#pragma once

#include <cstdint>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnVector.h"

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2], four frames
// at a time. Coefficient vector lane k weighs its term in output frame n+k.
// 16-byte aligned, so the weights can be operands of vector products. The
// state and key come first: the record's own address is kept for the
// checked step, and a weight at that address would be read through it.
// The record therefore sits at a 16-byte boundary (its alignof) in every
// back end: the generated context's block is allocated at the context's
// alignof, and automatic and static storage honour it; sBiquad_k_init
// stops the program for a record placed otherwise.
typedef struct SignalBiquad_k {
  alignas(16) float state[4];     // x[n-1], x[n-2], y[n-1], y[n-2] before the step
  DnSmallKey smallInputKey;       // key of the smallest input magnitude whose
                                  // products with every weight are safe from tininess
  float coeffXp3[4];              // weight of x[n+3]
  float coeffXp2[4];              // weight of x[n+2]
  float coeffXp1[4];              // weight of x[n+1]
  float coeffX0[4];               // weight of x[n]
  float coeffXm1[4];              // weight of x[n-1]
  float coeffXm2[4];              // weight of x[n-2]
  float coeffYm1[4];              // weight of y[n-1]
  float coeffYm2[4];              // weight of y[n-2]
  float b0;                       // feed-forward weight of x[n]
  float b1;                       // feed-forward weight of x[n-1]
  float b2;                       // feed-forward weight of x[n-2]
  float a1;                       // feedback weight of y[n-1] (subtracted)
  float a2;                       // feedback weight of y[n-2] (subtracted)
  uint32_t safeInputBits;         // bits of the smallest positive float whose products
                                  // with every weight are safe from tininess; all ones
                                  // with no normal weight
} SignalBiquad_k;

// Stores the coefficients, builds the weights, clears the state. Returns 0
// (no allocation). The record must sit at a 16-byte boundary. Context
// thread.
uint32_t sBiquad_k_init(SignalBiquad_k *o, float b0, float b1, float b2, float a1, float a2);
// Rebuilds the eight weight vectors from b0..a2 (double-precision 4 x 8
// matrix). Real-time safe; context thread.
void sBiquad_k_updateCoefficients(SignalBiquad_k *o);
// Inlets 1..5 set b0, b1, b2, a1, a2 from a float message; the state is
// kept. Anything else is ignored. Real-time safe; context thread.
void sBiquad_k_onMessage(SignalBiquad_k *o, int letIn, const DnMessage *m);

// The filter's state during a run of steps: where it is (the record's own
// state, read and written at every step).
typedef struct SignalBiquad_kRun {
  float *state;  // the record's state
} SignalBiquad_kRun;

// One product of the block step: the weight vector at w (16-byte aligned)
// times lane k of v, with the tininess check when kChecked; w moves on to
// the next weight vector.
template <bool kChecked, int k>
static inline dn_vf4 sBiquad_k_term(const float *&w, dn_vf4 v) {
  if (kChecked) {
    const dn_vf4 r = dn_vf_mul(dn_vf_load(w), dn_vf_splat<k>(v));
    w += 4;
    return r;
  }
  return dn_vf_mulLaneNoTinyNext<k>(w, v);
}

// acc plus the next product, each rounded (and flushed) on its own.
template <bool kChecked, int k>
static inline dn_vf4 sBiquad_k_addTerm(dn_vf4 acc, const float *&w, dn_vf4 v) {
  if (kChecked) return dn_vf_add(acc, sBiquad_k_term<true, k>(w, v));
  return dn_vf_addMulLaneNoTinyNext<k>(acc, w, v);
}

// The product with lane ka of v plus the next one with lane kb: one pair
// of weights.
template <bool kChecked, int ka, int kb>
static inline dn_vf4 sBiquad_k_pair(const float *&w, dn_vf4 v) {
  if (kChecked) {
    const dn_vf4 r = sBiquad_k_term<true, ka>(w, v);
    return sBiquad_k_addTerm<true, kb>(r, w, v);
  }
  return dn_vf_pairMulLaneNoTinyNext<ka, kb>(w, v);
}

// The block step: the eight-term weighted sum per lane in a fixed grouping,
// so the four outputs do not depend on one another; then the state moves
// on to x[n+3], x[n+2], y[n+3], y[n+2]. The weights are read in record
// order. Real-time safe; context thread.
template <bool kChecked>
__attribute__((always_inline)) static inline dn_vf4 sBiquad_k_step(const SignalBiquad_k *o,
                                                                   dn_vf4 *state, dn_vf4 x) {
  const dn_vf4 s = *state;
  const float *w = o->coeffXp3;  // then coeffXp2 ... coeffYm2, 16 bytes apart
  const dn_vf4 xp = sBiquad_k_pair<kChecked, 3, 2>(w, x);
  const dn_vf4 x0 = sBiquad_k_pair<kChecked, 1, 0>(w, x);
  const dn_vf4 forward = dn_vf_add(xp, x0);
  const dn_vf4 xm = sBiquad_k_pair<kChecked, 0, 1>(w, s);
  const dn_vf4 ym = sBiquad_k_pair<kChecked, 2, 3>(w, s);
  const dn_vf4 past = dn_vf_add(xm, ym);
  const dn_vf4 y = dn_vf_add(forward, past);
  *state = dn_vf_upperLanesReversed(x, y);
  return y;
}

// The step with every product checked for tininess (rare: see below), on
// the state at `state` (read, then moved on). Real-time safe; context thread.
dn_vf4 sBiquad_k_stepChecked(const SignalBiquad_k *o, float state[4], dn_vf4 x);

// A run of steps: the state stays in the record. Real-time safe; context
// thread.
static inline void sBiquad_k_begin(SignalBiquad_k *o, SignalBiquad_kRun *r, int /*steps*/) {
  r->state = o->state;
}
static inline void sBiquad_k_end(SignalBiquad_k *, const SignalBiquad_kRun *) {}

// Whether the product of every weight with every value of magnitude at
// least m (positive) is at least 2^-126 in magnitude. The bits of positive
// floats are in the order of their values, so the test is an integer
// compare (no float work in the step). With no normal weight, no. Real-time
// safe; context thread.
static inline bool sBiquad_k_safeInputsFrom(const SignalBiquad_k *o, float m) {
  return dn_floatBits(m) >= o->safeInputBits;
}

// One step of a run. Every product is a weight times an input or state
// value; when no such value is nonzero and smaller than the bound of
// smallInputKey, no exact product lies below 2^-126 and the products need
// no tininess check. kSafeInput: the caller has found every nonzero lane of
// every input of the run safe (sBiquad_k_safeInputsFrom a bound that they
// never fall below), so only the state is tested. Real-time safe; context
// thread.
template <bool kSafeInput = false>
__attribute__((always_inline)) static inline dn_vf4 sBiquad_k_run(const SignalBiquad_k *o,
                                                                  SignalBiquad_kRun *r, dn_vf4 x) {
  dn_vf4 state = dn_vf_load(r->state);
  // The checked step reads the state from the record again, so the loaded
  // vector need not be kept for it.
  const bool small = kSafeInput ? dn_vf_anySmallAt(&o->smallInputKey, state)
                                : dn_vf_anySmallAt(&o->smallInputKey, x, state);
  if (__builtin_expect(small, 0)) {
    return sBiquad_k_stepChecked(o, r->state, x);
  }
  const dn_vf4 y = sBiquad_k_step<false>(o, &state, x);
  dn_vf_store(r->state, state);
  return y;
}

// One step on its own: a run of one. Real-time safe; context thread.
static inline dn_vf4 sBiquad_k_process(SignalBiquad_k *o, dn_vf4 x) {
  SignalBiquad_kRun r;
  sBiquad_k_begin(o, &r, 1);
  const dn_vf4 y = sBiquad_k_run(o, &r, x);
  sBiquad_k_end(o, &r);
  return y;
}

// Biquad whose five coefficients arrive as signals.
typedef struct SignalBiquad {
  float x1[4];  // input vector of the previous step
  float x2[4];  // input vector of the step before that
  float y1;     // last output sample
  float y2;     // second-to-last output sample
} SignalBiquad;

// Clears the state. Returns 0. Context thread.
uint32_t sBiquad_init(SignalBiquad *o);

// The feedback recursion of one step in IEEE mode, whatever the mode of
// the caller: from the feed-forward sums t and the coefficients a1, a2
// (four frames each) into out; moves y1 and y2 on. Real-time safe; context
// thread.
void sBiquad_recurse(SignalBiquad *o, const float t[4], const float a1[4], const float a2[4],
                     float out[4]);

// One step. The feed-forward sum t = b2 x2 + (b0 x + b1 x1) is a vector sum,
// so lane k's earlier inputs are lane k of the two previous steps; the
// feedback recursion is scalar, frame by frame, in ordinary IEEE arithmetic.
// Real-time safe; context thread.
static inline void __dn_biquad_f(SignalBiquad *o, dn_vf4 x, dn_vf4 b0, dn_vf4 b1, dn_vf4 b2,
                                 dn_vf4 a1, dn_vf4 a2, dn_vf4 *out) {
  dn_vf4 t = dn_vf_add(dn_vf_mul(b2, dn_vf_load(o->x2)),
                       dn_vf_add(dn_vf_mul(b0, x), dn_vf_mul(b1, dn_vf_load(o->x1))));
  float tl[4], a1l[4], a2l[4], y[4];
  dn_vf_store(tl, t);
  dn_vf_store(a1l, a1);
  dn_vf_store(a2l, a2);
  sBiquad_recurse(o, tl, a1l, a2l, y);
  for (int k = 0; k < 4; ++k) o->x2[k] = o->x1[k];
  dn_vf_store(o->x1, x);
  *out = dn_vf_load(y);
}
