// A sub-list of a message: up to `count` elements from `start`.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

typedef struct ControlSlice {
  int32_t start;  // index of the first element taken; negative counts as 0
  int32_t count;  // maximum elements taken; 0 or negative: up to the last
} ControlSlice;

// Main thread or context thread. Returns 0 (no bytes allocated).
uint32_t cSlice_init(ControlSlice *o, int start, int count);
// Inlet 0: emit the slice; inlet 1: float start (and optional float count);
// inlet 2: float count. Real-time safe; context thread.
void cSlice_onMessage(DnBase *_c, ControlSlice *o, int letIn, DnMessage *m,
                      SendMessageCallback sendMessage);
