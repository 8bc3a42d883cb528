// The write head of a table.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnTable.h"

typedef struct ControlTabhead {
  DnTable *table;  // table read, owned by the context; null when none
} ControlTabhead;

// Main thread or context thread. Returns 0 (no bytes allocated).
uint32_t cTabhead_init(ControlTabhead *o, DnTable *table);
// Inlet 0: bang emits the head (nothing without a table); inlet 1: symbol or
// hash selects the table by name. Real-time safe; context thread.
void cTabhead_onMessage(DnBase *_c, ControlTabhead *o, int letIn, DnMessage *m,
                        SendMessageCallback sendMessage);
