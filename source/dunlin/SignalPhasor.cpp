#include "source/dunlin/SignalPhasor.h"

#include <cmath>

namespace {

// Double to int32 by truncation toward zero, saturating; NaN gives 0.
int32_t truncateSaturating(double x) {
  if (!(x == x)) return 0;
  if (x >= 2147483647.0) return INT32_MAX;
  if (x <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

// The phase of a float message in phase units. The wrap is "add 1 while
// below 0, subtract 1 while above 1" in single precision; below 2^24 every
// step but the last is exact, so one addition of the step count gives the
// same float. From 2^24 on the steps stop changing the value: the limit of
// that wrap for an integer is 0 (negative) or 1 (positive), which is what
// is used, infinities included. NaN is refused.
bool phaseFromMessage(const DnMessage *m, uint32_t *phase) {
  if (!msg_isFloat(m, 0)) return false;
  float v = msg_getFloat(m, 0);
  if (v != v) return false;
  if (v < 0.0f) {
    v = v <= -16777216.0f ? 0.0f : v + std::ceil(-v);
  } else if (v > 1.0f) {
    v = v >= 16777216.0f ? 1.0f : v - (std::ceil(v) - 1.0f);
  }
  *phase = static_cast<uint32_t>(static_cast<double>(v) * 4294967295.0);
  return true;
}

void setStep(SignalPhasor *o, float frequency, double sampleRate) {
  o->stepInt = truncateSaturating(static_cast<double>(frequency) * (4294967295.0 / sampleRate));
  const uint32_t inc = 4u * static_cast<uint32_t>(o->stepInt);
  for (int k = 0; k < 4; ++k) o->inc[k] = inc;
}

void setPhases_k(SignalPhasor *o, uint32_t p) {
  const uint32_t step = static_cast<uint32_t>(o->stepInt);
  for (uint32_t k = 0; k < 4; ++k) o->phase[k] = p + k * step;
}

}  // namespace

uint32_t sPhasor_init(SignalPhasor *o, double sampleRate) {
  o->step = static_cast<float>(4294967295.0 / sampleRate);
  for (int k = 0; k < 4; ++k) {
    o->phase[k] = 0;
    o->inc[k] = 0;
  }
  return 0;
}

void sPhasor_onMessage(DnBase *, SignalPhasor *o, int letIn, const DnMessage *m) {
  uint32_t p;
  if (letIn != 1 || !phaseFromMessage(m, &p)) return;
  for (int k = 0; k < 4; ++k) o->phase[k] = p;
}

uint32_t sPhasor_k_init(SignalPhasor *o, float frequency, double sampleRate) {
  setStep(o, frequency, sampleRate);
  setPhases_k(o, 0);
  return 0;
}

void sPhasor_k_onMessage(DnBase *context, SignalPhasor *o, int letIn, const DnMessage *m) {
  if (letIn == 0) {
    if (msg_isFloat(m, 0)) setStep(o, msg_getFloat(m, 0), context->sampleRate);
  } else if (letIn == 1) {
    uint32_t p;
    if (phaseFromMessage(m, &p)) setPhases_k(o, p);
  }
}
