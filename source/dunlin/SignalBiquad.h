// Biquad filters on 4-frame steps: sBiquad_k with message-set coefficients,
// computed as a fixed weighted sum per lane, and sBiquad with coefficients
// given as signals, whose recursion runs frame by frame.
#pragma once

#include <cstdint>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnVector.h"

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2], four frames
// at a time. Coefficient vector lane k weighs its term in output frame n+k.
typedef struct SignalBiquad_k {
  float coeffXp3[4];  // weight of x[n+3]
  float coeffXp2[4];  // weight of x[n+2]
  float coeffXp1[4];  // weight of x[n+1]
  float coeffX0[4];   // weight of x[n]
  float coeffXm1[4];  // weight of x[n-1]
  float coeffXm2[4];  // weight of x[n-2]
  float coeffYm1[4];  // weight of y[n-1]
  float coeffYm2[4];  // weight of y[n-2]
  float xm1[4];       // input one frame before the step, all lanes
  float xm2[4];       // input two frames before the step, all lanes
  float ym1[4];       // output one frame before the step, all lanes
  float ym2[4];       // output two frames before the step, all lanes
  float b0;           // feed-forward weight of x[n]
  float b1;           // feed-forward weight of x[n-1]
  float b2;           // feed-forward weight of x[n-2]
  float a1;           // feedback weight of y[n-1] (subtracted)
  float a2;           // feedback weight of y[n-2] (subtracted)
} SignalBiquad_k;

// Stores the coefficients, builds the weights, clears the state. Returns 0
// (no allocation). Context thread.
uint32_t sBiquad_k_init(SignalBiquad_k *o, float b0, float b1, float b2, float a1, float a2);
// Rebuilds the eight weight vectors from b0..a2 (double-precision 4 x 8
// matrix). Real-time safe; context thread.
void sBiquad_k_updateCoefficients(SignalBiquad_k *o);
// Inlets 1..5 set b0, b1, b2, a1, a2 from a float message; the state is
// kept. Anything else is ignored. Real-time safe; context thread.
void sBiquad_k_onMessage(SignalBiquad_k *o, int letIn, const DnMessage *m);

// One step: the eight-term weighted sum per lane in a fixed grouping, so the
// four outputs do not depend on one another; then the state moves on.
// Real-time safe; context thread.
static inline dn_vf4 sBiquad_k_process(SignalBiquad_k *o, dn_vf4 x) {
  dn_vf4 forward = dn_vf_add(dn_vf_add(dn_vf_mul(dn_vf_load(o->coeffXp3), dn_vf_splat<3>(x)),
                                       dn_vf_mul(dn_vf_load(o->coeffXp2), dn_vf_splat<2>(x))),
                             dn_vf_add(dn_vf_mul(dn_vf_load(o->coeffXp1), dn_vf_splat<1>(x)),
                                       dn_vf_mul(dn_vf_load(o->coeffX0), dn_vf_splat<0>(x))));
  dn_vf4 past = dn_vf_add(dn_vf_add(dn_vf_mul(dn_vf_load(o->coeffXm1), dn_vf_load(o->xm1)),
                                    dn_vf_mul(dn_vf_load(o->coeffXm2), dn_vf_load(o->xm2))),
                          dn_vf_add(dn_vf_mul(dn_vf_load(o->coeffYm1), dn_vf_load(o->ym1)),
                                    dn_vf_mul(dn_vf_load(o->coeffYm2), dn_vf_load(o->ym2))));
  dn_vf4 y = dn_vf_add(forward, past);
  dn_vf_store(o->xm1, dn_vf_splat<3>(x));
  dn_vf_store(o->xm2, dn_vf_splat<2>(x));
  dn_vf_store(o->ym1, dn_vf_splat<3>(y));
  dn_vf_store(o->ym2, dn_vf_splat<2>(y));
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

// One step. The feed-forward sum t = b2 x2 + (b0 x + b1 x1) is a vector sum,
// so lane k's earlier inputs are lane k of the two previous steps; the
// feedback recursion is scalar, frame by frame, in ordinary IEEE arithmetic.
// Real-time safe; context thread.
static inline void __dn_biquad_f(SignalBiquad *o, dn_vf4 x, dn_vf4 b0, dn_vf4 b1, dn_vf4 b2,
                                 dn_vf4 a1, dn_vf4 a2, dn_vf4 *out) {
  dn_vf4 t = dn_vf_add(dn_vf_mul(b2, dn_vf_load(o->x2)),
                       dn_vf_add(dn_vf_mul(b0, x), dn_vf_mul(b1, dn_vf_load(o->x1))));
  float tl[4], a1l[4], a2l[4];
  dn_vf_store(tl, t);
  dn_vf_store(a1l, a1);
  dn_vf_store(a2l, a2);
  float Y0 = (tl[0] - o->y1 * a1l[0]) - a2l[0] * o->y2;
  float Y1 = (tl[1] - a1l[1] * Y0) - o->y1 * a2l[1];
  float Y2 = (tl[2] - a1l[2] * Y1) - a2l[2] * Y0;
  float Y3 = (tl[3] - a1l[3] * Y2) - a2l[3] * Y1;
  o->y2 = Y2;
  o->y1 = Y3;
  for (int k = 0; k < 4; ++k) o->x2[k] = o->x1[k];
  dn_vf_store(o->x1, x);
  *out = dn_vf_set(Y0, Y1, Y2, Y3);
}
