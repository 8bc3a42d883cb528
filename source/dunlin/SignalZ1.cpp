/*
 * Zeroes the stored sample, so the first delayed frame is silent.
 */
#include "source/dunlin/SignalZ1.h"

uint32_t sZ1_init(SignalZ1 *o) {
  o->last = 0.0f;
  return 0;
}
