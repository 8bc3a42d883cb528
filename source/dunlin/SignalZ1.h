// One-sample delay: output frame n is input frame n - 1. Inside a feedback
// loop (the delay's input computed from its own output in the same step)
// the generated step computes the loop frame by frame: four passes over the
// loop's objects, pass k with the delay's output (frame k's input to the
// loop) in every lane, of which lane k is kept (sZ1_lanes). Outside a loop
// it is one shift of the lanes.
#pragma once

#include <cstdint>

#include "source/dunlin/DnVector.h"

typedef struct SignalZ1 {
  float last;  // input frame 3 of the step before
} SignalZ1;

// Clears the delay. Returns 0. Context thread.
uint32_t sZ1_init(SignalZ1 *o);

// The delay during a run of steps: the record itself, read and written at
// every step.
typedef struct SignalZ1Run {
  SignalZ1 *state;  // the record
} SignalZ1Run;
static inline void sZ1_begin(SignalZ1 *o, SignalZ1Run *r, int /*steps*/) {
  r->state = o;
}
static inline void sZ1_end(SignalZ1 *, const SignalZ1Run *) {}

// Lane masks for putting one lane of each of four vectors together.
struct SignalZ1Lanes {
  alignas(16) int32_t first[4];   // lane 0
  alignas(16) int32_t second[4];  // lane 1
  alignas(16) int32_t third[4];   // lane 2
};
inline constexpr SignalZ1Lanes kZ1Lanes = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}};

// Lane k of vector k, for k = 0 to 3: bit selections only. Real-time safe;
// any thread.
static inline dn_vf4 sZ1_lanes(dn_vf4 v0, dn_vf4 v1, dn_vf4 v2, dn_vf4 v3) {
  return dn_vf_select(dn_vi_loadConstant(kZ1Lanes.first), v0,
                      dn_vf_select(dn_vi_loadConstant(kZ1Lanes.second), v1,
                                   dn_vf_select(dn_vi_loadConstant(kZ1Lanes.third), v2, v3)));
}

// The step's first output frame (the previous step's last input) in every
// lane. Real-time safe; context thread.
static inline dn_vf4 sZ1_previous(const SignalZ1 *, const SignalZ1Run *r) {
  return dn_vf_loadDup(&r->state->last);
}
// Keeps input frame 3 for the next step. Real-time safe; context thread.
static inline void sZ1_keep(const SignalZ1 *, const SignalZ1Run *r, dn_vf4 in) {
  r->state->last = dn_vf_lane(in, 3);
}

// Outside a loop: (last, x0, x1, x2), keeping x3. Real-time safe; context
// thread.
static inline dn_vf4 sZ1_run(const SignalZ1 *o, const SignalZ1Run *r, dn_vf4 x) {
  const dn_vf4 y =
      sZ1_lanes(sZ1_previous(o, r), dn_vf_splat<0>(x), dn_vf_splat<1>(x), dn_vf_splat<2>(x));
  sZ1_keep(o, r, x);
  return y;
}
