// A two-way gate: inlet-0 messages go to outlet 1 when the condition holds,
// to outlet 0 otherwise.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

typedef struct ControlIf {
  bool condition;  // route to outlet 1 when true
} ControlIf;

// Main thread or context thread. Returns 0 (no bytes allocated).
uint32_t cIf_init(ControlIf *o, bool k);
// Inlet 0: forward the message; inlet 1: float sets the condition (non-zero,
// NaN included, is true). Real-time safe; context thread.
void cIf_onMessage(DnBase *_c, ControlIf *o, int letIn, DnMessage *m,
                   SendMessageCallback sendMessage);
