// Seeded pseudo-random floats in [0, 1).
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

typedef struct ControlRandom {
  uint32_t state;  // generator state
} ControlRandom;

// Seed 0 counts as 1. Main thread or context thread. Returns 0 (no bytes allocated).
uint32_t cRandom_init(ControlRandom *o, int32_t seed);
// Inlet 0: any message advances the state and emits a float; inlet 1: float
// sets the state. Real-time safe; context thread.
void cRandom_onMessage(DnBase *_c, ControlRandom *o, int letIn, DnMessage *m,
                       SendMessageCallback sendMessage);
