// A fixed-capacity, lock-free ring of LiveEvent records with exactly one
// producer thread and one consumer thread. The slots are allocated once at
// set-up; pushing and popping copy records and touch two atomic counters,
// so either side may be the audio task: no allocation, no lock, no system
// call.
#pragma once

#include <atomic>
#include <cstdint>

#include "source/live/LiveEvent.h"

typedef struct LiveRing {
  LiveEvent *slots;                // capacity records; owned
  uint32_t capacity;               // a power of two
  std::atomic<uint32_t> written;   // records pushed so far (producer stores, modulo 2^32)
  std::atomic<uint32_t> consumed;  // records popped so far (consumer stores, modulo 2^32)
  uint64_t dropped;                // pushes refused because the ring was full (producer only)
} LiveRing;

// Allocates a ring of `capacity` records (rounded up to a power of two, at
// least 2). Returns false when out of memory. Main thread; not real-time safe.
bool live_ringInit(LiveRing *ring, uint32_t capacity);
// Releases the slots. Main thread, once neither side runs.
void live_ringFree(LiveRing *ring);
// Copies e in; false (and counted in `dropped`) when the ring is full.
// Real-time safe; the producer thread only.
bool live_ringPush(LiveRing *ring, const LiveEvent *e);
// The oldest record, or null when the ring is empty; it stays valid and in
// the ring until live_ringRelease. Real-time safe; the consumer thread only.
const LiveEvent *live_ringPeek(LiveRing *ring);
// Hands the peeked record's slot back to the producer. Real-time safe;
// the consumer thread only.
void live_ringRelease(LiveRing *ring);
// Records waiting. Real-time safe; either side.
uint32_t live_ringCount(const LiveRing *ring);
