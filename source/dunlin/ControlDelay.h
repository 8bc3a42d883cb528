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

// What cDelay_onMessage does not do inline: a symbol or hash on inlet 0
// ("flush", "clear", or any other, which is queued) and the inlets 1 and 2.
// Real-time safe; context thread.
void cDelay_onNamedOrSetting(DnBase *_c, ControlDelay *o, int letIn, DnMessage *m,
                             SendMessageCallback sendMessage);
// A slot for one more copy when all are taken: empties the slots whose copy
// has left the queue by other means, and stops the program when none is
// left. Real-time safe; context thread.
int cDelay_reclaimSlot(const DnBase *_c, ControlDelay *o, SendMessageCallback sendMessage);

// Queues a copy of m stamped `delay` samples after m in the first empty
// slot; m itself keeps its timestamp. Real-time safe; context thread.
static inline void cDelay_queue(DnBase *_c, ControlDelay *o, const DnMessage *m,
                                SendMessageCallback sendMessage) {
  int i = 0;
  while (i < CDELAY_NUM_SLOTS && o->scheduled[i] != nullptr) ++i;
  if (i == CDELAY_NUM_SLOTS) i = cDelay_reclaimSlot(_c, o, sendMessage);
  const uint32_t due = msg_getTimestamp(m) + static_cast<uint32_t>(o->delay);
  o->scheduled[i] = mq_addMessageAt(&_c->mq, m, due, 0, sendMessage);
}

// Inlet 0: "flush" delivers every pending copy now, "clear" drops them, any
// other message is queued `delay` samples later; inlet 1: float delay in ms;
// inlet 2: float delay in samples. sendMessage is the delay's own send
// function, which delivers the queued copies. Inline: a loop's restart comes
// through here on every delivery. Real-time safe; context thread.
static inline void cDelay_onMessage(DnBase *_c, ControlDelay *o, int letIn, DnMessage *m,
                                    SendMessageCallback sendMessage) {
  if (letIn == 0) {
    // Only a symbol (or its hash) can name "flush" or "clear".
    const ElementType type0 = msg_getType(m, 0);
    if (type0 != SYMBOL && type0 != HASH) {
      cDelay_queue(_c, o, m, sendMessage);
      return;
    }
  }
  cDelay_onNamedOrSetting(_c, o, letIn, m, sendMessage);
}

// Forgets the copy now being delivered; the delay's send function calls it
// first. Real-time safe; context thread.
static inline void cDelay_clearExecutingMessage(ControlDelay *o, const DnMessage *m) {
  for (int i = 0; i < CDELAY_NUM_SLOTS; ++i) {
    if (o->scheduled[i] == m) {
      o->scheduled[i] = nullptr;
      return;
    }
  }
}

// What cDelay_restart does not do inline: cDelay_clearExecutingMessage then
// cDelay_onMessage on inlet 0. Real-time safe; context thread.
void cDelay_restartOther(DnBase *_c, ControlDelay *o, DnMessage *m,
                         SendMessageCallback sendMessage);

// A delay wired to its own inlet 0, delivering its copy m: forgets m and
// queues it again `delay` samples later, exactly as
// cDelay_clearExecutingMessage then cDelay_onMessage(_c, o, 0, m, ...) would.
// The usual restart, m in slot 0 and its node under delivery, keeps slot 0
// and queues the node again in place; anything else goes out of line.
// Inline: a loop restarts through here every few milliseconds. Real-time
// safe; context thread.
static inline void cDelay_restart(DnBase *_c, ControlDelay *o, DnMessage *m,
                                  SendMessageCallback sendMessage) {
  MessageNode *node = _c->mq.delivering;
  if (o->scheduled[0] == m && node != nullptr && node->message == m && !node->queued) {
    // Only a symbol (or its hash) can name "flush" or "clear".
    const ElementType type0 = msg_getType(m, 0);
    if (type0 != SYMBOL && type0 != HASH) {
      // Slot 0 is the first empty slot once m is forgotten, and the queue
      // gives back the same copy, so the slot keeps m.
      const uint32_t due = msg_getTimestamp(m) + static_cast<uint32_t>(o->delay);
      mq_requeueDelivered(&_c->mq, node, due, 0, sendMessage);
      return;
    }
  }
  cDelay_restartOther(_c, o, m, sendMessage);
}
