/*
 * Sets a variable's four lanes from a start and a step, at init or on a float message. Both routes
 * share one setter per type, so the float record's flushed copy and product flag follow its lanes.
 */
#include "source/dunlin/SignalVar.h"

namespace {

void setLanesF(SignalVarf *o, float k, float s, bool reverse) {
  const float l[4] = {k, k + s, k + (s + s), k + s * 3.0f};
  for (int i = 0; i < 4; ++i) {
    // Reversed, k = 1 and s = 2 give 7, 5, 3, 1.
    o->v[i] = l[reverse ? 3 - i : i];
    o->flushed[i] = dn_flushLane(o->v[i]);
  }
  o->plainProducts = true;
  // One lane that fails the test clears the flag for the whole vector.
  for (float x : l) o->plainProducts = o->plainProducts && dn_productsNeverEdge(x);
}

void setLanesI(SignalVari *o, int32_t k, int32_t s, bool reverse) {
  // Unsigned arithmetic wraps modulo 2^32 where signed overflow would be undefined: k =
  // 2147483647, s = 1 puts -2147483648 in the second lane.
  const uint32_t uk = static_cast<uint32_t>(k), us = static_cast<uint32_t>(s);
  for (uint32_t i = 0; i < 4; ++i) {
    o->v[reverse ? 3 - i : i] = static_cast<int32_t>(uk + i * us);
  }
}

// The start, step and order of a float message; false for other messages.
bool lanesFromMessage(const DnMessage *m, float *k, float *s, bool *reverse) {
  if (!msg_isFloat(m, 0)) return false;
  const int n = msg_getNumElements(m);
  *k = msg_getFloat(m, 0);
  *s = (n >= 2 && msg_isFloat(m, 1)) ? msg_getFloat(m, 1) : 0.0f;
  *reverse = n == 3;
  return true;
}

}  // namespace

uint32_t sVarf_init(SignalVarf *o, float k, float s, bool reverse) {
  DN_CHECK(reinterpret_cast<uintptr_t>(o) % alignof(SignalVarf) == 0, "SignalVar",
           "((uintptr_t)o % alignof(SignalVarf)) == 0");
  setLanesF(o, k, s, reverse);
  return 0;
}

uint32_t sVari_init(SignalVari *o, int32_t k, int32_t s, bool reverse) {
  setLanesI(o, k, s, reverse);
  return 0;
}

void sVarf_onMessage(DnBase *, SignalVarf *o, const DnMessage *m) {
  float k, s;
  bool reverse;
  if (lanesFromMessage(m, &k, &s, &reverse)) setLanesF(o, k, s, reverse);
}

void sVari_onMessage(DnBase *, SignalVari *o, const DnMessage *m) {
  float k, s;
  bool reverse;
  if (lanesFromMessage(m, &k, &s, &reverse)) {
    setLanesI(o, dn_toIntLane(k), dn_toIntLane(s), reverse);
  }
}
