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
// Inline: a loop restarts its writer with a bang every few milliseconds;
// everything else goes to sTabwrite_onOtherMessage. Real-time safe; context
// thread.
void sTabwrite_onOtherMessage(DnBase *context, SignalTabwrite *o, int letIn, const DnMessage *m);
static inline void sTabwrite_onMessage(DnBase *context, SignalTabwrite *o, int letIn,
                                       const DnMessage *m) {
  if (letIn == 1 && msg_isBang(m, 0)) {
    o->head = 0;
    return;
  }
  sTabwrite_onOtherMessage(context, o, letIn, m);
}

// A writer during a run of steps. A stopped writer, or one with no table,
// writes nothing and keeps its position. Step s of the run writes at p + 4s,
// so nothing of the run record changes from step to step.
typedef struct SignalTabwriteRun {
  float *p;        // where the run's first four samples go
  DnTable *table;  // the bound table while writing
  uint32_t head;   // samples: position of the run's first write
  uint32_t after;  // samples: position after the run's last write
  int fit;         // steps written inside the table (sTabwrite_begin); 0 when not writing
  bool writing;    // a table is bound and the writer is not stopped
} SignalTabwriteRun;

// Whether `steps` 4-frame steps from position head stay inside table t:
// head + 4 * steps <= size, exactly, for any head and any steps >= 0. A
// 64-bit target adds in 64 bits; a 32-bit one, where that takes a carry
// chain, compares the room after the head in whole steps. Real-time safe;
// any thread that owns the table.
static inline bool sTabwrite_fits(const DnTable *t, uint32_t head, int steps) {
  const uint32_t size = dTable_getSize(t);
#if UINTPTR_MAX > 0xFFFFFFFFu
  return static_cast<uint64_t>(head) + 4u * static_cast<uint64_t>(steps) <= size;
#else
  return head <= size && static_cast<uint32_t>(steps) <= (size - head) / 4u;
#endif
}

// Starts a run of `steps` writes (steps >= 1) when a table is bound, the
// writer is not stopped and all of the writes stay inside the table, and
// returns true; otherwise returns false and starts nothing (sTabwrite_begin
// then starts the run, which stops the program at the step that would leave
// the table). t is the writer's table, o->table, which the caller may name
// where the compiler sees more of it (a table the writer is bound to for
// good). Such a run sets only what its steps and sTabwrite_endWrites read
// (p, table, head): the run state stays on the stack, so every field set is
// a store at every run. Always inlined: a compiler may otherwise move all
// but the table test into a function of its own, called at every run.
// Real-time safe; context thread.
__attribute__((always_inline)) static inline bool sTabwrite_beginWrites(const SignalTabwrite *o,
                                                                        DnTable *t,
                                                                        SignalTabwriteRun *r,
                                                                        int steps) {
  if (t == nullptr) return false;
  const uint32_t head = o->head;
  // A stopped writer's position, 2^32 - 1, is past the end of every table or
  // leaves it no room, so the bound test also finds a stopped writer.
  if (__builtin_expect(!sTabwrite_fits(t, head, steps), 0)) return false;
  r->table = t;
  r->head = head;
  r->p = dTable_samplesAt(t, head);
  return true;
}
// Starts a run of `steps` writes. A run that would leave the table writes
// its steps up to the one that would leave it, which stops the program as
// that step on its own would, so the stop comes in step order whatever the
// run's length. Real-time safe; context thread.
static inline void sTabwrite_begin(const SignalTabwrite *o, SignalTabwriteRun *r, int steps) {
  r->table = o->table;
  r->head = o->head;
  r->writing = r->table != nullptr && r->head != kTabwriteStopped;
  r->p = nullptr;
  r->after = r->head;
  r->fit = 0;
  if (!r->writing) return;
  const uint32_t size = dTable_getSize(r->table);
  if (r->head > size) return;
  r->p = dTable_getBuffer(r->table) + r->head;
  r->after = r->head + 4u * static_cast<uint32_t>(steps);
  const uint32_t room = (size - r->head) / 4u;
  r->fit = room < static_cast<uint32_t>(steps) ? static_cast<int>(room) : steps;
}
// Stops the program with the write's check. Out of line: reached only on a
// fault.
[[noreturn]] void sTabwrite_leavesTable();
// Whether the run writes (a table is bound and the writer is not
// stopped). Real-time safe; context thread.
static inline bool sTabwrite_writes(const SignalTabwriteRun *r) {
  return r->writing;
}
// Writes step s's four samples (s counts from 0 in the run). The table's
// head moves only at the end of the run: for a table whose head nothing
// reads during the run. kWrites: the caller has found sTabwrite_writes true
// for the run, so the step need not test it. Real-time safe; context
// thread.
template <bool kWrites = false>
static inline void sTabwrite_run(const SignalTabwrite *, const SignalTabwriteRun *r, int s,
                                 dn_vf4 x) {
  if (!kWrites && s >= r->fit) {
    if (!r->writing) return;
    sTabwrite_leavesTable();
  }
  dn_vf_store(r->p + 4 * s, x);
}
// The same, and the table's head moves on to just after these samples at
// once: for a table whose head a step reads. kHeadReadAfter: every head
// reader of the table runs after this writer in the step and takes the
// head from this run where sTabhead_runAfter does (kWrites, SSE2); there
// the table's head moves only at the end of the run, as nothing else reads
// it during the run. Real-time safe; context thread.
template <bool kWrites = false, bool kHeadReadAfter = false>
static inline void sTabwrite_runPublished(const SignalTabwrite *, const SignalTabwriteRun *r, int s,
                                          dn_vf4 x) {
  if (!kWrites && s >= r->fit) {
    if (!r->writing) return;
    sTabwrite_leavesTable();
  }
  dn_vf_store(r->p + 4 * s, x);
#if defined(DN_VECTOR_SSE)
  if (kWrites && kHeadReadAfter) return;
#endif
  r->table->head = r->head + 4u * static_cast<uint32_t>(s + 1);
}
// Ends the run: the position, and after a run of at least one step the
// table's head, are just after the run's last write. Real-time safe;
// context thread.
static inline void sTabwrite_end(SignalTabwrite *o, const SignalTabwriteRun *r) {
  if (!r->writing) return;
  o->head = r->after;
  if (r->after != r->head) r->table->head = r->after;
}
// Ends a run of `steps` steps that sTabwrite_beginWrites started: the
// position and the table's head are just after the run's last write. The
// position moves on from the record's own, which nothing changes during a
// run. Real-time safe; context thread.
static inline void sTabwrite_endWrites(SignalTabwrite *o, const SignalTabwriteRun *r, int steps) {
  o->head += 4u * static_cast<uint32_t>(steps);
  r->table->head = o->head;
}

// One write on its own: the four samples from `head` on, then head += 4 and
// the table's head follows. Stops the program if they would leave the
// table. Real-time safe; context thread.
static inline void __dn_tabwrite_f(SignalTabwrite *o, dn_vf4 x) {
  SignalTabwriteRun r;
  sTabwrite_begin(o, &r, 1);
  sTabwrite_run(o, &r, 0, x);
  sTabwrite_end(o, &r);
}
