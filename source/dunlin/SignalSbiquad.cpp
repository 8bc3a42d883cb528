/*
 * Zeroes the input and output history, so filtering starts from silence.
 */
#include "source/dunlin/SignalSbiquad.h"

#include <cstring>

uint32_t sSbiquad_init(SignalSbiquad *o) {
  std::memset(o, 0, sizeof *o);
  return 0;
}
