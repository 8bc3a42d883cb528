// A stored value: a float, or a symbol kept as its hash.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

typedef struct ControlVar {
  Element element;  // stored value: FLOAT or HASH only
} ControlVar;

// Main thread or context thread. Return 0 (no bytes allocated).
uint32_t cVar_init_f(ControlVar *o, float k);
uint32_t cVar_init_s(ControlVar *o, const char *s);  // stores the hash of s
void cVar_free(ControlVar *o);                       // owns nothing
// Inlet 0: bang emits the value, float/symbol/hash store and forward the
// message; inlet 1: store without output. Real-time safe; context thread.
void cVar_onMessage(DnBase *_c, ControlVar *o, int letIn, DnMessage *m,
                    SendMessageCallback sendMessage);
