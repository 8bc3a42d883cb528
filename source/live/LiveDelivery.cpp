/*
 * Sets up the two rings between the outside thread and the audio task, and turns waiting records
 * into patch messages. Draining peeks at a record, delivers it, copies it to the applied ring if
 * wanted, and only then releases it, so the producer cannot reuse the slot while it is being read.
 */
#include "source/live/LiveDelivery.h"

#include "source/dunlin/DnMessage.h"

LiveHandOver *gLiveHandOver = nullptr;

bool live_handOverInit(LiveHandOver *h, bool keepApplied) {
  h->keepApplied = keepApplied;
  h->delivered = 0;
  h->appliedLost = 0;
  // Cleared even when the ring is not wanted, because live_handOverFree frees both rings
  // regardless.
  h->applied.slots = nullptr;
  h->applied.capacity = 0;
  if (!live_ringInit(&h->incoming, kLiveIncomingCapacity)) return false;
  if (keepApplied && !live_ringInit(&h->applied, kLiveAppliedCapacity)) {
    live_ringFree(&h->incoming);
    return false;
  }
  return true;
}

void live_handOverFree(LiveHandOver *h) {
  live_ringFree(&h->incoming);
  live_ringFree(&h->applied);
}

void live_deliver(const LiveEvent *e, DnBase *context, uint32_t timestamp,
                  void (*send)(DnBase *, int, DnMessage *)) {
  // Room for the largest message: the header and kLiveMaxArgs elements.
  alignas(
      DnMessage) unsigned char storage[sizeof(DnMessage) + (kLiveMaxArgs - 1) * sizeof(Element)];
  DnMessage *m = reinterpret_cast<DnMessage *>(storage);
  if (e->numArgs == 0) {
    msg_initWithBang(m, timestamp);
  } else {
    msg_init(m, e->numArgs, timestamp);
    for (int i = 0; i < e->numArgs; i++) {
      if (e->types[i] == kLiveSymbol) {
        msg_setSymbol(m, i, live_symbol(e, i));
      } else {
        msg_setFloat(m, i, e->values[i]);
      }
    }
  }
  send(context, e->receiver, m);
}

int live_drainIntoPatch(LiveHandOver *h, DnBase *context,
                        void (*send)(DnBase *, int, DnMessage *)) {
  int n = 0;
  const uint32_t frame = context->blockStartTimestamp;
  // Frame 0 belongs to the load sequence, which the first step delivers:
  // outside messages wait for the next block, so the load does not undo them.
  if (frame == 0) return 0;
  while (n < kLiveMaxPerBlock) {
    const LiveEvent *e = live_ringPeek(&h->incoming);
    if (e == nullptr) break;
    live_deliver(e, context, frame, send);
    if (h->keepApplied) {
      // The peeked record is const, so the frame is stamped on a copy.
      LiveEvent done = *e;
      done.frame = frame;
      // A full applied ring costs only the log its record; the message has already reached the
      // patch, and the audio task does not wait.
      if (!live_ringPush(&h->applied, &done)) h->appliedLost++;
    }
    live_ringRelease(&h->incoming);
    n++;
  }
  h->delivered += static_cast<uint64_t>(n);
  return n;
}
