// Delivers messages later through the context's queue, with at most
// CDELAY_NUM_SLOTS of them pending at once.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

enum { CDELAY_NUM_SLOTS = 8 };

typedef struct ControlDelay {
  int32_t delay;                           // samples added to a message's timestamp; >= 0
  DnMessage *scheduled[CDELAY_NUM_SLOTS];  // queued copies not yet delivered, or null
} ControlDelay;

// Main thread or context thread. Returns 0 (no bytes allocated).
uint32_t cDelay_init(DnBase *_c, ControlDelay *o, float delayMs);
// Inlet 0: "flush" delivers every pending copy now, "clear" drops them, any
// other message is queued `delay` samples later; inlet 1: float delay in ms;
// inlet 2: float delay in samples. sendMessage is the delay's own send
// function, which delivers the queued copies. Real-time safe; context thread.
void cDelay_onMessage(DnBase *_c, ControlDelay *o, int letIn, DnMessage *m,
                      SendMessageCallback sendMessage);
// Forgets the copy now being delivered; the delay's send function calls it
// first. Real-time safe; context thread.
void cDelay_clearExecutingMessage(ControlDelay *o, const DnMessage *m);
