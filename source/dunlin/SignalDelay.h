// Delay line: a writer keeps the last frames of its input in a ring, and any
// number of taps read it back at a delay in samples, frame by frame. A tap
// at delay D gives frame n - D for every frame n, whatever the step and run
// boundaries: each lane of a tap reads its own frame. D may be a signal
// (each frame its own delay) or a constant, and is read as whole samples
// (`int`, rounded to the nearest, halves up), or between samples by linear
// interpolation or by 4-point, third-order Lagrange interpolation (exact
// for cubics, flat at low frequencies with no state, so a moving delay
// glides without transients).
//
// A tap that runs after its writer in the step reads this step's frames:
// delays from 0 (1 for Lagrange, which reads one frame newer than D). A
// tap that runs before it (one that feeds its own writer, closing a loop
// through the line) reads only earlier steps' frames: delays from 4 (5 for
// Lagrange). Delays are clamped to [shortest, longest] frame by frame; a
// NaN delay gives unspecified samples, never a read outside the ring.
//
// Vector operations only, each rounded and flushed on its own, so NEON,
// SSE2 and the scalar back end give the same bits.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnVector.h"

// Samples past the ring's end that repeat its first ones, so that four
// interpolation points of four neighbouring frames read as whole vectors.
static const int32_t kDelayGuard = 8;
// The longest delay a line may hold, samples (95 s at 44100 Hz).
static const uint32_t kDelayMaxSamples = 1u << 22;

// The interpolation of a tap. ORDER DELAY MODES: kinds.py.
enum SignalDelayMode {
  SIGNAL_DELAY_INT = 0,     // whole samples, the delay rounded to the nearest
  SIGNAL_DELAY_LINEAR = 1,  // linear between the two frames around the delay
  SIGNAL_DELAY_CUBIC = 2,   // 4-point, third-order Lagrange
};

typedef struct SignalDelay {
  float *line;       // the ring: `size` samples, then kDelayGuard copies of its
                     // first ones; owned, allocated at construction
  int32_t size;      // samples in the ring: the longest delay + 6, rounded up to
                     // a multiple of 4
  int32_t at;        // samples: where the next step writes, a multiple of 4
  uint32_t longest;  // samples: the longest delay a tap may read
} SignalDelay;

// Allocates and clears the ring for delays up to maxDelay samples (1 to
// kDelayMaxSamples); stops the program when memory runs out. Returns the
// bytes allocated. Context thread, at construction.
uint32_t sDelay_init(SignalDelay *o, uint32_t maxDelay);
// Releases the ring. Context thread, at release.
void sDelay_free(SignalDelay *o);

// The line during a run of steps: the ring, and this step's place in it.
typedef struct SignalDelayRun {
  float *line;    // the ring
  int32_t size;   // samples in the ring
  int32_t at;     // where the next step writes
  int32_t wrote;  // where this step wrote (after the writer has run)
} SignalDelayRun;
static inline void sDelay_begin(SignalDelay *o, SignalDelayRun *r, int /*steps*/) {
  r->line = o->line;
  r->size = o->size;
  r->at = o->at;
  r->wrote = o->at;
}
static inline void sDelay_end(SignalDelay *o, const SignalDelayRun *r) {
  o->at = r->at;
}

// Writes the step's four frames; the first kDelayGuard samples are also
// written past the end. Real-time safe; context thread.
static inline void sDelay_write(const SignalDelay *, SignalDelayRun *r, dn_vf4 x) {
  const int32_t at = r->at;
  dn_vf_store(r->line + at, x);
  if (at < kDelayGuard) dn_vf_store(r->line + r->size + at, x);
  r->wrote = at;
  r->at = at + 4 == r->size ? 0 : at + 4;
}

typedef struct SignalDelayTap {
  float shortest;     // samples: the shortest delay (0, 1, 4 or 5; see above)
  float longest;      // samples: the line's longest delay
  float msToSamples;  // samples per millisecond: the rate / 1000, as a float
  int32_t whole;      // a constant delay: its whole samples (rounded for int)
  float fraction;     // a constant delay: the rest, in [0, 1) (0 for int)
  int32_t mode;       // its SignalDelayMode
  bool inMs;          // a constant delay is given in milliseconds
} SignalDelayTap;

// A tap of mode `mode` reading delays in [shortest, longest] samples; a
// constant `delay` (samples, or milliseconds when `inMs`) is converted as
// the step converts a signal, then clamped and split. Returns 0. Context
// thread.
uint32_t sDelay_tapInit(SignalDelayTap *o, int mode, float shortest, float longest, float delay,
                        bool inMs, double sampleRate);
// Inlet 0 of a tap with a constant delay, float message: sets the delay
// (samples, or ms when the tap's are), converted, clamped and split as at
// construction (a NaN gives the shortest); the next run reads it. Anything
// else is ignored. Real-time safe; context thread.
void sDelay_tapOnMessage(DnBase *context, SignalDelayTap *o, int letIn, const DnMessage *m);

// A tap during a run of steps: its record's values as vectors, read once.
typedef struct SignalDelayTapRun {
  dn_vf4 shortest;     // the shortest delay, in every lane
  dn_vf4 longest;      // the longest delay
  dn_vf4 msToSamples;  // samples per millisecond
  dn_vf4 fraction;     // a constant delay's fraction
  int32_t whole;       // a constant delay's whole samples
} SignalDelayTapRun;
static inline void sDelay_tapBegin(SignalDelayTap *o, SignalDelayTapRun *r, int /*steps*/) {
  r->shortest = dn_vf_loadDup(&o->shortest);
  r->longest = dn_vf_loadDup(&o->longest);
  r->msToSamples = dn_vf_loadDup(&o->msToSamples);
  r->fraction = dn_vf_loadDup(&o->fraction);
  r->whole = o->whole;
}
static inline void sDelay_tapEnd(SignalDelayTap *, const SignalDelayTapRun *) {}

// Linear interpolation between a (the newer frame, weight 1 - f) and b:
// a + f (b - a), exactly a where f is 0. Real-time safe; any thread.
static inline dn_vf4 sDelay_linear(dn_vf4 a, dn_vf4 b, dn_vf4 f) {
  return dn_vf_add(a, dn_vf_mul(f, dn_vf_sub(b, a)));
}

// Third-order Lagrange interpolation through the frames one newer than the
// delay (pm), at it (p0) and one and two older (p1, p2), at fraction f past
// p0, as p0 + f (c1 + f (c2 + f c3)) with c2 = (pm + p1) / 2 - p0,
// c3 = (p2 - pm) / 6 + (p0 - p1) / 2 and c1 = ((p1 - p0) - c2) - c3, which
// makes the cubic pass through all four points: exactly p0 where f is 0.
// Real-time safe; any thread.
static inline dn_vf4 sDelay_lagrange(dn_vf4 pm, dn_vf4 p0, dn_vf4 p1, dn_vf4 p2, dn_vf4 f) {
  const DnVfConstant<0x3f000000u> half{};   // 0.5: a power of two, no tininess test
  const DnVfConstant<0x3e2aaaabu> sixth{};  // 1/6
  const dn_vf4 c2 = dn_vf_sub(dn_vf_mulNoTiny(dn_vf_add(pm, p1), half), p0);
  const dn_vf4 c3 =
      dn_vf_add(dn_vf_mul(dn_vf_sub(p2, pm), sixth), dn_vf_mulNoTiny(dn_vf_sub(p0, p1), half));
  const dn_vf4 c1 = dn_vf_sub(dn_vf_sub(dn_vf_sub(p1, p0), c2), c3);
  return dn_vf_add(p0, dn_vf_mul(f, dn_vf_add(c1, dn_vf_mul(f, dn_vf_add(c2, dn_vf_mul(f, c3))))));
}

// The frames a tap reads from, oldest first: the delay's whole samples, and
// the one or two older points that linear and Lagrange interpolation read.
template <int kMode>
static inline int32_t sDelay_older() {
  return kMode == SIGNAL_DELAY_CUBIC ? 2 : kMode == SIGNAL_DELAY_LINEAR ? 1 : 0;
}

// The four points' vectors from the ring at p (the oldest point of each
// frame), and the tap's output from them. `read(c)` gives the samples c
// frames newer than the oldest, one per frame.
template <int kMode, typename Read>
static inline dn_vf4 sDelay_interpolate(Read read, dn_vf4 f) {
  if (kMode == SIGNAL_DELAY_INT) return read(0);
  if (kMode == SIGNAL_DELAY_LINEAR) return sDelay_linear(read(1), read(0), f);
  return sDelay_lagrange(read(3), read(2), read(1), read(0), f);
}

// Lane offsets 0 to 3: the frames of a step.
struct SignalDelayLanes {
  alignas(16) int32_t offsets[4];  // 0, 1, 2, 3
};
inline constexpr SignalDelayLanes kDelayLanes = {{0, 1, 2, 3}};

// A tap whose delay is a signal (in samples, or in ms with kMs), each frame
// its own; kAfter: the tap runs after its line's writer in the step, so it
// may read the frames just written. Real-time safe; context thread.
template <int kMode, bool kAfter, bool kMs>
static inline dn_vf4 sDelay_tap(const SignalDelayTap *, const SignalDelayTapRun *r,
                                const SignalDelayRun *line, dn_vf4 delay) {
  dn_vf4 d = kMs ? dn_vf_mul(delay, r->msToSamples) : delay;
  // A sum with zero flushes it, so the clamp's operands are never subnormal.
  d = dn_vf_add(d, DnVfConstant<0x00000000u>{});
  d = dn_vf_minNormal(dn_vf_maxNormal(d, r->shortest), r->longest);
  dn_vi4 whole = dn_vf_toInt(d);
  const dn_vf4 f = dn_vf_sub(d, dn_vi_toFloat(whole));  // exact: d is below 2^23
  if (kMode == SIGNAL_DELAY_INT) {
    // One more, less one where the fraction is under a half (f is a result
    // of flushing arithmetic).
    const dn_vi4 under = dn_vf_cmpgtNormal(DnVfConstant<0x3f000000u>{}, f);
    whole = dn_vi_add(dn_vi_add(whole, dn_vi_dup(1)), under);
  }
  // Each frame's oldest point, once round the ring when below its start.
  const int32_t first = (kAfter ? line->wrote : line->at) - sDelay_older<kMode>();
  dn_vi4 j = dn_vi_sub(dn_vi_add(dn_vi_dup(first), dn_vi_loadConstant(kDelayLanes.offsets)), whole);
  j = dn_vi_add(j, dn_vi_and(dn_vi_sub(dn_vi_zero(), dn_vi_shr<31>(j)), dn_vi_dup(line->size)));
  alignas(16) int32_t at[4];
  dn_vi_toCore(at, j);
  return sDelay_interpolate<kMode>([&](int c) { return dn_vf_gather(line->line + c, at); }, f);
}

// A tap whose delay is the constant of its record, already clamped and
// split: its four frames read whole vectors of the ring. The same bits as
// sDelay_tap given that delay. Real-time safe; context thread.
template <int kMode, bool kAfter>
static inline dn_vf4 sDelay_tapConstant(const SignalDelayTap *, const SignalDelayTapRun *r,
                                        const SignalDelayRun *line) {
  int32_t j = (kAfter ? line->wrote : line->at) - sDelay_older<kMode>() - r->whole;
  if (j < 0) j += line->size;
  const float *p = line->line + j;
  return sDelay_interpolate<kMode>([p](int c) { return dn_vf_load(p + c); }, r->fraction);
}
