// Table readers on 4-frame steps -- a streaming read at a moving position
// and a read at four explicit indices -- and the table head reader.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnCheck.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnTable.h"
#include "source/dunlin/DnVector.h"

typedef struct SignalTabread {
  DnTable *table;     // bound table, or null; owned by the context
  uint32_t head;      // samples: position of the next streaming read
  bool alignedReads;  // positions set by message are rounded down to a multiple of 4
} SignalTabread;

typedef struct SignalTabhead {
  DnTable *table;  // table whose write head is read, or null; owned by the context
} SignalTabhead;

// Binds the table (may be null), position 0. Returns 0. Context thread.
uint32_t sTabread_init(SignalTabread *o, DnTable *table, bool alignedReads);
// Inlet 0: bang restarts at 0, a float sets the position (negative counts
// back from the end); ignored while no table is bound. Inlet 1: a symbol or
// hash binds the table of that name (null when none has it). Other inlets
// are ignored. Real-time safe; context thread.
void sTabread_onMessage(DnBase *context, SignalTabread *o, int letIn, const DnMessage *m);

// Binds the table (may be null). Returns 0. Context thread.
uint32_t sTabhead_init(SignalTabhead *o, DnTable *table);
// A symbol or hash binds the table of that name (null when none has it).
// Real-time safe; context thread.
void sTabhead_onMessage(DnBase *context, SignalTabhead *o, const DnMessage *m);

// Streaming read: the four samples from `head` on (any alignment), then
// head += 4. Stops the program if they would leave the table; reads zeros
// and stays put while no table is bound. Real-time safe; context thread.
static inline dn_vf4 __dn_tabread_f(SignalTabread *o) {
  if (o->table == nullptr) return dn_vf_zero();
  DN_CHECK_IN(static_cast<uint64_t>(o->head) + 4 <= dTable_getSize(o->table), "SignalTabread",
              "__dn_tabread_f", "(o->head + 4) <= dTable_getSize(o->table)");
  dn_vf4 v = dn_vf_load(dTable_getBuffer(o->table) + o->head);
  o->head += 4;
  return v;
}

// Indexed read: lane k is the sample at index bIn[k]. Every lane is checked
// before any sample is read; zeros while no table is bound. Real-time safe;
// context thread.
static inline dn_vf4 __dn_tabread_if(SignalTabread *o, dn_vi4 indices) {
  if (o->table == nullptr) return dn_vf_zero();
  int32_t bIn[4];
  dn_vi_store(bIn, indices);
  const uint32_t size = dTable_getSize(o->table);
  DN_CHECK_IN((bIn[0] >= 0) && (static_cast<uint32_t>(bIn[0]) < size), "SignalTabread",
              "__dn_tabread_if", "(bIn[0] >= 0) && (bIn[0] < dTable_getSize(o->table))");
  DN_CHECK_IN((bIn[1] >= 0) && (static_cast<uint32_t>(bIn[1]) < size), "SignalTabread",
              "__dn_tabread_if", "(bIn[1] >= 0) && (bIn[1] < dTable_getSize(o->table))");
  DN_CHECK_IN((bIn[2] >= 0) && (static_cast<uint32_t>(bIn[2]) < size), "SignalTabread",
              "__dn_tabread_if", "(bIn[2] >= 0) && (bIn[2] < dTable_getSize(o->table))");
  DN_CHECK_IN((bIn[3] >= 0) && (static_cast<uint32_t>(bIn[3]) < size), "SignalTabread",
              "__dn_tabread_if", "(bIn[3] >= 0) && (bIn[3] < dTable_getSize(o->table))");
  const float *b = dTable_getBuffer(o->table);
  return dn_vf_set(b[bIn[0]], b[bIn[1]], b[bIn[2]], b[bIn[3]]);
}

// Head read: the table's write head as a float in all lanes; zeros while no
// table is bound. Real-time safe; context thread.
static inline dn_vf4 __dn_tabhead_f(const SignalTabhead *o) {
  if (o->table == nullptr) return dn_vf_zero();
  return dn_vu_toFloat(dn_vi_dup(static_cast<int32_t>(dTable_getHead(o->table))));
}
