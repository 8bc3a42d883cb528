// Table writer on 4-frame steps: writes each step's vector at a moving
// position and publishes the position as the table's head.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnCheck.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnTable.h"
#include "source/dunlin/DnVector.h"

// Position of a writer that has been stopped.
static const uint32_t kTabwriteStopped = 0xFFFFFFFFu;

typedef struct SignalTabwrite {
  DnTable *table;  // bound table, or null; owned by the context
  uint32_t head;   // samples: position of the next write; kTabwriteStopped when stopped
} SignalTabwrite;

// Binds the table (may be null), position 0. Returns 0. Context thread.
uint32_t sTabwrite_init(SignalTabwrite *o, DnTable *table);
// Inlet 1: bang restarts at 0, a float >= 0 sets the position, a negative
// float or the symbol "stop" stops writing. Inlet 2: a symbol or hash binds
// the table of that name (null when none has it). Other inlets are ignored.
// Real-time safe; context thread.
void sTabwrite_onMessage(DnBase *context, SignalTabwrite *o, int letIn, const DnMessage *m);

// Writes the four samples from `head` on, then head += 4 and the table's
// head follows. Stops the program if they would leave the table. A stopped
// writer, or one with no table, writes nothing and keeps its position.
// Real-time safe; context thread.
static inline void __dn_tabwrite_f(SignalTabwrite *o, dn_vf4 x) {
  // Kept in locals: the vector store may alias anything, so the fields
  // would be read again after it.
  DnTable *const table = o->table;
  const uint32_t head = o->head;
  if (table == nullptr || head == kTabwriteStopped) return;
  DN_CHECK_IN(static_cast<uint64_t>(head) + 4 <= dTable_getSize(table), "SignalTabwrite",
              "__dn_tabwrite_f", "(o->head + 4) <= dTable_getSize(o->table)");
  dn_vf_store(dTable_getBuffer(table) + head, x);
  o->head = head + 4;
  table->head = head + 4;
}
