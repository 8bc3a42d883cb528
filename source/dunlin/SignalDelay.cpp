#include "source/dunlin/SignalDelay.h"

#include <cstdlib>

#include "source/dunlin/DnCheck.h"

namespace {

const char kUnit[] = "SignalDelay";

// As the step converts, clamps and splits a signal delay, lane by lane
// with the vector unit's rules.
void setDelay(SignalDelayTap *o, float delay) {
  float d = o->inMs ? dn_mulLane(delay, o->msToSamples) : delay;
  d = dn_minLane(dn_maxLane(d, o->shortest), o->longest);
  int32_t whole = dn_toIntLane(d);
  float fraction = dn_subLane(d, static_cast<float>(whole));
  if (o->mode == SIGNAL_DELAY_INT) {
    if (fraction >= 0.5f) whole += 1;
    fraction = 0.0f;
  }
  o->whole = whole;
  o->fraction = fraction;
}

}  // namespace

uint32_t sDelay_init(SignalDelay *o, uint32_t maxDelay) {
  DN_CHECK(maxDelay >= 1 && maxDelay <= kDelayMaxSamples, kUnit,
           "maxDelay >= 1 && maxDelay <= kDelayMaxSamples");
  // A tap after the writer reads back to frame n - longest - 2 while the
  // ring holds the last `size` frames written, this step's four among them.
  o->size = static_cast<int32_t>((maxDelay + 6u + 3u) & ~3u);
  o->at = 0;
  o->longest = maxDelay;
  const size_t samples = static_cast<size_t>(o->size) + kDelayGuard;
  o->line = static_cast<float *>(std::calloc(samples, sizeof(float)));
  if (o->line == nullptr) dn_fatal(kUnit, __func__, "out of memory for a delay line");
  return static_cast<uint32_t>(samples * sizeof(float));
}

void sDelay_free(SignalDelay *o) {
  std::free(o->line);
  o->line = nullptr;
}

uint32_t sDelay_tapInit(SignalDelayTap *o, int mode, float shortest, float longest, float delay,
                        bool inMs, double sampleRate) {
  o->shortest = shortest;
  o->longest = longest;
  o->msToSamples = static_cast<float>(sampleRate / 1000.0);
  o->mode = mode;
  o->inMs = inMs;
  setDelay(o, delay);
  return 0;
}

void sDelay_tapOnMessage(DnBase *, SignalDelayTap *o, int letIn, const DnMessage *m) {
  if (letIn != 0 || !msg_isFloat(m, 0)) return;
  setDelay(o, msg_getFloat(m, 0));
}
