// Phase accumulators on 4-frame steps (2^32 phase units per cycle) and the
// cosine approximation applied to their output.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnVector.h"

// One record for both kinds: sPhasor (frequency as a signal) uses `step`
// and keeps `inc` at zero; sPhasor_k (frequency by message) uses `stepInt`.
typedef struct SignalPhasor {
  union {
    float step;       // sPhasor: phase units per frame per Hz, (2^32 - 1) / sample rate
    int32_t stepInt;  // sPhasor_k: phase units per frame
  };
  uint32_t phase[4];  // sPhasor: phase after the last step, all lanes;
                      // sPhasor_k: the four frames' phases of the next step
  uint32_t inc[4];    // sPhasor_k: 4 * stepInt in every lane; sPhasor: 0
} SignalPhasor;

// Clears the phase, sets `step` for the sample rate (Hz). Returns 0.
// Context thread.
uint32_t sPhasor_init(SignalPhasor *o, double sampleRate);
// Inlet 1, float message: sets the phase (cycles, wrapped into [0, 1]).
// Anything else is ignored. Real-time safe; context thread.
void sPhasor_onMessage(DnBase *context, SignalPhasor *o, int letIn, const DnMessage *m);

// Sets the frequency (Hz) for the sample rate (Hz) and the phases from 0.
// Returns 0. Context thread.
uint32_t sPhasor_k_init(SignalPhasor *o, float frequency, double sampleRate);
// Inlet 0, float message: frequency in Hz at the context's sample rate;
// inlet 1, float message: phase. Anything else is ignored. Real-time safe;
// context thread.
void sPhasor_k_onMessage(DnBase *context, SignalPhasor *o, int letIn, const DnMessage *m);

// Phase in [0, 1) of the top 23 bits of a phase vector (unsigned lanes): a
// whole number times a factor above 2^-126, never tiny. The top 23 bits are
// below 2^23 as signed lanes too, so the signed conversion is exact and the
// same as the unsigned one.
static inline dn_vf4 sPhasor_phaseToFloat(dn_vi4 p) {
  return dn_vf_mulNoTiny(dn_vi_toFloat(dn_vi_shr<9>(p)), DnVfConstant<0x34000001u>());
}

// The phase and the per-Hz step of sPhasor while a run of steps keeps them
// in registers.
typedef struct SignalPhasorRun {
  dn_vi4 phase;  // phase after the last step, all lanes
  dn_vf4 step;   // `step` in all lanes
} SignalPhasorRun;
static inline void sPhasor_begin(const SignalPhasor *o, SignalPhasorRun *r, int /*steps*/) {
  r->phase = dn_vu_load(o->phase);
  r->step = dn_vf_loadDup(&o->step);
}
static inline void sPhasor_end(SignalPhasor *o, const SignalPhasorRun *r) {
  dn_vu_store(o->phase, r->phase);
}

// One step of sPhasor in a run, with frequencies f (Hz, one per frame):
// each frame's increment f * step is truncated (saturating) to an int32,
// the increments are summed modulo 2^32, and each output lane includes its
// own frame's increment. The product needs no tininess check: the step is
// at least 1 below a sample rate of 2^32 Hz, and above it a tiny product,
// flushed to a zero or rounded up to +-2^-126, still truncates to 0.
// Real-time safe; context thread.
static inline dn_vf4 sPhasor_run(const SignalPhasor *, SignalPhasorRun *r, dn_vf4 f) {
  const dn_vi4 inc = dn_vf_toInt(dn_vf_mulNoTiny(f, r->step));
  const dn_vi4 p = dn_vi_add(r->phase, dn_vi_prefixSum(inc));
  r->phase = dn_vi_splat<3>(p);
  return sPhasor_phaseToFloat(p);
}

// One step of sPhasor on its own: a run of one. Real-time safe; context
// thread.
static inline dn_vf4 sPhasor_process(SignalPhasor *o, dn_vf4 f) {
  SignalPhasorRun r;
  sPhasor_begin(o, &r, 1);
  const dn_vf4 y = sPhasor_run(o, &r, f);
  sPhasor_end(o, &r);
  return y;
}

// One step of sPhasor_k: like sPhasor at a constant frequency, each output
// lane includes its own frame's increment; the phases then move on by four
// frames. Real-time safe; context thread.
static inline dn_vf4 sPhasor_k_process(SignalPhasor *o) {
  dn_vi4 phase = dn_vu_load(o->phase);
  dn_vi4 p = dn_vi_add(phase, dn_vi_dup(o->stepInt));
  dn_vu_store(o->phase, dn_vi_add(phase, dn_vu_load(o->inc)));
  return sPhasor_phaseToFloat(p);
}

// Odd polynomial approximation of cos(2 pi p) for phases p in [0, 1):
// x = (|p - 0.5| - 0.25) * 2pi, result = x^5 / 127.5 + (x - x^3 / 6), each
// operation a vector operation. For any p, |p - 0.5| - 0.25 is zero or at
// least 2^-26 in magnitude (an exact difference of floats in [1/8, 1/2],
// or a large one), so nonzero |x| >= 9.3e-8, |x^2| >= 8.7e-15,
// |x^3| >= 8.1e-22, |x^5| >= 7.1e-36 and the two scaled terms >= 5.5e-38:
// no product is tiny. Real-time safe; any thread.
static inline dn_vf4 sPhasor_cosine(dn_vf4 p) {
  const DnVfConstant<0x3F000000u> half{};              // 0.5
  const DnVfConstant<0x3E800000u> quarter{};           // 0.25
  const DnVfConstant<0x40c90fe4u> twoPi{};             // 6.28318977355957
  const DnVfConstant<0x3c008083u> fifthPowerWeight{};  // about 1 / 127.5
  const DnVfConstant<0x3e2aaac1u> thirdPowerWeight{};  // about 1 / 6
  dn_vf4 x = dn_vf_mulNoTiny(dn_vf_sub(dn_vf_abs(dn_vf_sub(p, half)), quarter), twoPi);
  dn_vf4 x2 = dn_vf_mulNoTiny(x, x);
  dn_vf4 x3 = dn_vf_mulNoTiny(x, x2);
  dn_vf4 x5 = dn_vf_mulNoTiny(x3, x2);
  return dn_vf_add(dn_vf_mulNoTiny(x5, fifthPowerWeight),
                   dn_vf_sub(x, dn_vf_mulNoTiny(x3, thirdPowerWeight)));
}
