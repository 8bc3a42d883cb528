// Biquad whose five coefficients are signals, taken frame by frame:
// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2], with the
// coefficients of frame n (lane k of each coefficient vector for frame k of
// the step), so a sweep changes the filter at every sample.
#pragma once

#include <cstdint>

#include "source/dunlin/DnVector.h"

typedef struct SignalSbiquad {
  float x[6];  // x[n-2], x[n-1] before the step's first frame, then the
               // step's four inputs (written by the step)
  float y1;    // last output sample
  float y2;    // second-to-last output sample
} SignalSbiquad;

// Clears the state. Returns 0. Context thread.
uint32_t sSbiquad_init(SignalSbiquad *o);

// The filter's state during a run of steps: the record itself, read and
// written at every step.
typedef struct SignalSbiquadRun {
  SignalSbiquad *state;  // the record
} SignalSbiquadRun;
static inline void sSbiquad_begin(SignalSbiquad *o, SignalSbiquadRun *r, int /*steps*/) {
  r->state = o;
}
static inline void sSbiquad_end(SignalSbiquad *, const SignalSbiquadRun *) {}

// Lane masks for putting one lane of each of four vectors together.
struct SignalSbiquadLanes {
  alignas(16) int32_t first[4];   // lane 0
  alignas(16) int32_t second[4];  // lane 1
  alignas(16) int32_t third[4];   // lane 2
};
inline constexpr SignalSbiquadLanes kSbiquadLanes = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}};

// One step. The feed-forward sum t = (b0 x + b1 x[n-1]) + b2 x[n-2] is a
// vector sum over the frames' own earlier inputs (the step's input stored
// after the two before it and read back one and two frames late). The
// recursion goes frame by frame: v_k = (t - a1 Y_(k-1)) - a2 Y_(k-2) with the
// earlier outputs in every lane, of which lane k is output frame k. Vector
// operations only, each rounded and flushed on its own, so every back end
// gives the same bits; the coefficients may be anything, so the products
// keep the tininess test. Real-time safe; context thread.
static inline dn_vf4 sSbiquad_run(const SignalSbiquad *, const SignalSbiquadRun *r, dn_vf4 x,
                                  dn_vf4 b0, dn_vf4 b1, dn_vf4 b2, dn_vf4 a1, dn_vf4 a2) {
  SignalSbiquad *o = r->state;
  dn_vf_store(o->x + 2, x);
  const dn_vf4 x1 = dn_vf_load(o->x + 1);
  const dn_vf4 x2 = dn_vf_load(o->x);
  const dn_vf4 t = dn_vf_add(dn_vf_add(dn_vf_mul(b0, x), dn_vf_mul(b1, x1)), dn_vf_mul(b2, x2));
  const dn_vf4 y1 = dn_vf_loadDup(&o->y1);
  const dn_vf4 y2 = dn_vf_loadDup(&o->y2);
  const dn_vf4 v0 = dn_vf_sub(dn_vf_sub(t, dn_vf_mul(a1, y1)), dn_vf_mul(a2, y2));
  const dn_vf4 y0all = dn_vf_splat<0>(v0);
  const dn_vf4 v1 = dn_vf_sub(dn_vf_sub(t, dn_vf_mul(a1, y0all)), dn_vf_mul(a2, y1));
  const dn_vf4 y1all = dn_vf_splat<1>(v1);
  const dn_vf4 v2 = dn_vf_sub(dn_vf_sub(t, dn_vf_mul(a1, y1all)), dn_vf_mul(a2, y0all));
  const dn_vf4 y2all = dn_vf_splat<2>(v2);
  const dn_vf4 v3 = dn_vf_sub(dn_vf_sub(t, dn_vf_mul(a1, y2all)), dn_vf_mul(a2, y1all));
  o->y1 = dn_vf_lane(v3, 3);
  o->y2 = dn_vf_lane(v2, 2);
  o->x[0] = o->x[4];
  o->x[1] = o->x[5];
  return dn_vf_select(dn_vi_loadConstant(kSbiquadLanes.first), v0,
                      dn_vf_select(dn_vi_loadConstant(kSbiquadLanes.second), v1,
                                   dn_vf_select(dn_vi_loadConstant(kSbiquadLanes.third), v2, v3)));
}
