// Attack-decay-sustain-release envelope driven by gate messages, with
// linear segments and each gate taking effect at its message's own frame.
//
// A float above 0 opens the gate: the attack rises from the level of the
// frame before to 1 in the attack time, whatever level it starts from (so
// a gate during the release, or a second one while open, starts a new
// attack from where the level is, without a jump); the decay then falls to
// the sustain level in the decay time, and the level holds there. Any
// other float (0 closes) starts the release while the gate is open: from
// the level of the frame before to 0 in the release time; a close while
// closed is ignored. Several gates at one frame act in order.
//
// A segment of n frames from level a to level b gives, at its frame j
// (1 to n), a + j * rate with rate = (b - a) * (1 / n), each operation
// rounded on its own (float j is exact), and exactly b at frame n; the
// next segment starts at the frame after. A time of t ms is
// n = trunc(t * rate / 1000) frames, at least 1 and at most 2^24.
// A step with no gate due and no segment end inside it is one vector
// computation of its four frames; other steps go frame by frame through
// the lane models of the vector layer (DnVector.h), which give the same
// bits, so the output is the same on every back end.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnVector.h"

// ORDER ADSR STAGES
enum { kAdsrIdle = 0, kAdsrAttack, kAdsrDecay, kAdsrSustain, kAdsrRelease };

typedef struct SignalAdsr {
  uint32_t time;          // samples: timestamp of the next step's first frame
  int32_t stage;          // kAdsrIdle .. kAdsrRelease
  int32_t frame;          // frames of the current segment done
  int32_t length;         // frames of the current segment (attack, decay, release)
  float from;             // level at the start of the current segment
  float rate;             // level change per frame of the current segment
  float level;            // output of the last frame computed
  float sustain;          // sustain level, in [0, 1]
  int32_t attackFrames;   // frames of an attack, 1 to 2^24
  int32_t decayFrames;    // frames of the decay
  int32_t releaseFrames;  // frames of a release
  float attackStep;       // 1 / attackFrames
  float decayStep;        // 1 / decayFrames
  float releaseStep;      // 1 / releaseFrames
  uint32_t pending;       // bit k: a gate is due at frame k of the next step
  uint32_t opens;         // bit k: the last gate due at frame k opens
  uint32_t opened;        // bit k: an opening gate came before the last one at frame k
} SignalAdsr;

// Sets the times (ms) and the sustain level (clamped to [0, 1]) for the
// sample rate (Hz), the level to 0 and the clock to the context's next
// frame. Returns 0. Context thread.
uint32_t sAdsr_init(SignalAdsr *o, float attackMs, float decayMs, float sustain, float releaseMs,
                    double sampleRate, uint32_t startTimestamp);
// Inlet 0, float: the gate, at the frame of the message's timestamp within
// the next step (a message stamped earlier acts at its first frame).
// Inlets 1, 2 and 4, float: the attack, decay and release times in ms, for
// segments that start after the message; inlet 3, float: the sustain level
// (clamped to [0, 1]; the sustain stage moves to it at once, a decay under
// way keeps its rate and ends there). NaN and other messages are ignored.
// Real-time safe; context thread.
void sAdsr_onMessage(DnBase *context, SignalAdsr *o, int letIn, const DnMessage *m);

// The frames of one step one by one, gates included: the step's output.
// Real-time safe; context thread.
dn_vf4 sAdsr_frames(SignalAdsr *o);

// The envelope during a run of steps: the record itself.
typedef struct SignalAdsrRun {
  SignalAdsr *state;  // the record
} SignalAdsrRun;
static inline void sAdsr_begin(SignalAdsr *o, SignalAdsrRun *r, int /*steps*/) {
  r->state = o;
}
static inline void sAdsr_end(SignalAdsr *, const SignalAdsrRun *) {}

alignas(16) static const int32_t kAdsrFrames[4] = {1, 2, 3, 4};

// One step. Inside a segment with no gate due: frames j + 1 to j + 4 at
// once, a + j * rate (the rate is a flushed product, 0 or normal, and
// j >= 1: no product is tiny); holding at the sustain level or at 0: that
// level. Otherwise frame by frame. Real-time safe; context thread.
static inline dn_vf4 sAdsr_run(const SignalAdsr *, SignalAdsrRun *r) {
  SignalAdsr *o = r->state;
  o->time += 4u;
  if (o->pending == 0) {
    if (o->stage == kAdsrSustain) return dn_vf_dup(o->sustain);
    if (o->stage == kAdsrIdle) return dn_vf_zero();
    if (o->frame + 4 < o->length) {
      const dn_vf4 j =
          dn_vi_toFloat(dn_vi_add(dn_vi_dup(o->frame), dn_vi_loadConstant(kAdsrFrames)));
      const dn_vf4 y = dn_vf_add(dn_vf_dup(o->from), dn_vf_mulNoTiny(j, dn_vf_dup(o->rate)));
      o->frame += 4;
      o->level = dn_vf_lane(y, 3);
      return y;
    }
  }
  return sAdsr_frames(o);
}
