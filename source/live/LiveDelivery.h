// The hand-over of outside messages to the audio task, and their delivery
// into the patch: render drains the incoming ring at the start of each
// block, so every message takes effect at the first frame the patch
// computes in that block; what was delivered goes back, with its frame,
// through the applied ring (for the events log).
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"
#include "source/live/LiveRing.h"

enum {
  kLiveIncomingCapacity = 256,  // records waiting for the audio task
  kLiveAppliedCapacity = 8192,  // delivered records waiting for the events log
  kLiveMaxPerBlock = 32,        // deliveries per block at most; the rest wait for the next
};

typedef struct LiveHandOver {
  LiveRing incoming;     // outside thread -> audio task
  LiveRing applied;      // audio task -> outside thread; used only when keepApplied
  bool keepApplied;      // the delivered records are wanted (an events log is written)
  uint64_t delivered;    // messages delivered to the patch (audio task)
  uint64_t appliedLost;  // delivered records the full applied ring could not take (audio task)
} LiveHandOver;

// The hand-over render drains, or null when no outside input is on. Set on
// the main thread before the audio task starts.
extern LiveHandOver *gLiveHandOver;

// Allocates both rings (the applied one only when keepApplied). False when
// out of memory. Main thread; not real-time safe.
bool live_handOverInit(LiveHandOver *h, bool keepApplied);
// Main thread, once neither side runs.
void live_handOverFree(LiveHandOver *h);

// Builds e as a message stamped `timestamp` (a bang when it has no
// arguments) and delivers it at once to its receiver through `send`.
// Real-time safe; the thread that runs the context.
void live_deliver(const LiveEvent *e, DnBase *context, uint32_t timestamp,
                  void (*send)(DnBase *, int, DnMessage *));
// Delivers up to kLiveMaxPerBlock waiting messages at the context's current
// frame, in arrival order, and passes each on to the applied ring; none
// before the patch's first step (frame 0, its load sequence). Returns how
// many it delivered. Real-time safe; audio task only, before the block's
// process call.
int live_drainIntoPatch(LiveHandOver *h, DnBase *context, void (*send)(DnBase *, int, DnMessage *));
