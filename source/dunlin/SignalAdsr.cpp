/*
 * Turns gate and parameter messages into envelope levels, one frame at a time. sAdsr_onMessage
 * only marks gates, as bits for the four frames of the next step, while new times and sustain
 * levels go into the record at once. sAdsr_frames then plays the four frames through frameOf,
 * which applies a due gate before computing the level and so continues from the level of the frame
 * before.
 */
#include "source/dunlin/SignalAdsr.h"

#include <cmath>

namespace {

// Frames of a time in ms: truncated, at least 1, at most 2^24 (where float
// frame counts stay exact). NaN gives 1.
int32_t framesOf(double ms, double sampleRate) {
  const double n = ms * sampleRate / 1000.0;
  // The negated test also catches NaN, which must not reach the integer cast. At 44100 Hz, 10 ms
  // gives 441 frames and 0.01 ms gives 0.441, hence 1.
  if (!(n >= 1.0)) return 1;
  if (n >= 16777216.0) return 16777216;
  return static_cast<int32_t>(n);
}

void setAttack(SignalAdsr *o, double ms, double sampleRate) {
  o->attackFrames = framesOf(ms, sampleRate);
  o->attackStep = static_cast<float>(1.0 / o->attackFrames);
}
void setDecay(SignalAdsr *o, double ms, double sampleRate) {
  o->decayFrames = framesOf(ms, sampleRate);
  o->decayStep = static_cast<float>(1.0 / o->decayFrames);
}
void setRelease(SignalAdsr *o, double ms, double sampleRate) {
  o->releaseFrames = framesOf(ms, sampleRate);
  o->releaseStep = static_cast<float>(1.0 / o->releaseFrames);
}
// Clamped to [0, 1], a subnormal as 0, so that the output is never subnormal.
void setSustain(SignalAdsr *o, float level) {
  // NaN would pass through both comparisons, so callers must keep it out.
  o->sustain = dn_flushLane(level < 0.0f ? 0.0f : (level > 1.0f ? 1.0f : level));
  // sAdsr_run holds the sustain level without writing level, so it is kept equal here for the next
  // segment to start from.
  if (o->stage == kAdsrSustain) o->level = o->sustain;
}

// A segment from the current level to `to` over n frames.
void startSegment(SignalAdsr *o, int32_t stage, float from, float to, int32_t n, float step) {
  o->stage = stage;
  o->frame = 0;
  o->length = n;
  o->from = from;
  o->rate = dn_mulLane(dn_subLane(to, from), step);
}

bool isOpen(const SignalAdsr *o) {
  return o->stage == kAdsrAttack || o->stage == kAdsrDecay || o->stage == kAdsrSustain;
}

// One frame: the gate due at it, then the level.
float frameOf(SignalAdsr *o, int k) {
  const uint32_t bit = 1u << k;
  if (o->pending & bit) {
    if (o->opens & bit) {
      startSegment(o, kAdsrAttack, o->level, 1.0f, o->attackFrames, o->attackStep);
    } else if (isOpen(o) || (o->opened & bit)) {
      startSegment(o, kAdsrRelease, o->level, 0.0f, o->releaseFrames, o->releaseStep);
    }
  }
  float y;
  switch (o->stage) {
    case kAdsrAttack:
    case kAdsrDecay:
    case kAdsrRelease:
      // Counting first makes the gate's own frame already frame 1: a one-frame attack outputs 1
      // there.
      o->frame += 1;
      if (o->frame < o->length) {
        y = dn_addLane(o->from, dn_mulLane(static_cast<float>(o->frame), o->rate));
      } else if (o->stage == kAdsrAttack) {
        y = 1.0f;
        startSegment(o, kAdsrDecay, 1.0f, o->sustain, o->decayFrames, o->decayStep);
      } else if (o->stage == kAdsrDecay) {
        y = o->sustain;
        o->stage = kAdsrSustain;
      } else {
        y = 0.0f;
        o->stage = kAdsrIdle;
      }
      break;
    case kAdsrSustain:
      y = o->sustain;
      break;
    default:
      y = 0.0f;
      break;
  }
  o->level = y;
  return y;
}

}  // namespace

uint32_t sAdsr_init(SignalAdsr *o, float attackMs, float decayMs, float sustain, float releaseMs,
                    double sampleRate, uint32_t startTimestamp) {
  o->time = startTimestamp;
  o->stage = kAdsrIdle;
  o->frame = 0;
  o->length = 1;
  o->from = 0.0f;
  o->rate = 0.0f;
  o->level = 0.0f;
  setAttack(o, attackMs, sampleRate);
  setDecay(o, decayMs, sampleRate);
  setRelease(o, releaseMs, sampleRate);
  // setSustain reads stage, so stage must be set before this call.
  setSustain(o, sustain != sustain ? 0.0f : sustain);
  o->pending = 0;
  o->opens = 0;
  o->opened = 0;
  return 0;
}

void sAdsr_onMessage(DnBase *context, SignalAdsr *o, int letIn, const DnMessage *m) {
  if (!msg_isFloat(m, 0)) return;
  const float v = msg_getFloat(m, 0);
  if (v != v) return;
  switch (letIn) {
    case 0: {
      // The signed difference survives the clock's wrap: time 0xFFFFFFFF and stamp 2 give 3.
      const int32_t ahead = static_cast<int32_t>(msg_getTimestamp(m) - o->time);
      const int k = ahead < 0 ? 0 : (ahead > 3 ? 3 : ahead);
      const uint32_t bit = 1u << k;
      // An opening gate earlier at this frame makes a later close count.
      if (o->opens & bit) o->opened |= bit;
      o->opens = v > 0.0f ? o->opens | bit : o->opens & ~bit;
      o->pending |= bit;
      break;
    }
    case 1:
      setAttack(o, v, context->sampleRate);
      break;
    case 2:
      setDecay(o, v, context->sampleRate);
      break;
    case 3:
      setSustain(o, v);
      break;
    case 4:
      setRelease(o, v, context->sampleRate);
      break;
    default:
      break;
  }
}

dn_vf4 sAdsr_frames(SignalAdsr *o) {
  float y[4];
  for (int k = 0; k < 4; ++k) y[k] = frameOf(o, k);
  // Bits left set would fire again and keep sAdsr_run off its vector path.
  o->pending = 0;
  o->opens = 0;
  o->opened = 0;
  return dn_vf_set(y[0], y[1], y[2], y[3]);
}
