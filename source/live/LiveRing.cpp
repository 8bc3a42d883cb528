/*
 * Passes records through an array of slots using two counters that only count up, modulo 2^32:
 * their difference is the number waiting, and their low bits pick the slot. Each side stores its
 * own counter with release order and reads the other's with acquire, so a record is complete
 * before the consumer sees it and finished with before its slot is reused.
 */
#include "source/live/LiveRing.h"

#include <cstdlib>

bool live_ringInit(LiveRing *ring, uint32_t capacity) {
  uint32_t c = 2;
  while (c < capacity && c < (1u << 30)) c <<= 1;
  ring->slots = static_cast<LiveEvent *>(std::calloc(c, sizeof(LiveEvent)));
  ring->capacity = ring->slots != nullptr ? c : 0;
  ring->written.store(0, std::memory_order_relaxed);
  ring->consumed.store(0, std::memory_order_relaxed);
  ring->dropped = 0;
  return ring->slots != nullptr;
}

void live_ringFree(LiveRing *ring) {
  std::free(ring->slots);
  ring->slots = nullptr;
  ring->capacity = 0;
}

bool live_ringPush(LiveRing *ring, const LiveEvent *e) {
  const uint32_t w = ring->written.load(std::memory_order_relaxed);
  const uint32_t r = ring->consumed.load(std::memory_order_acquire);
  // Unsigned subtraction survives the wrap: w = 2 and r = 4294967295 give 3 waiting. A capacity of
  // 0 refuses every push before a slot is touched.
  if (w - r >= ring->capacity) {
    ring->dropped++;
    return false;
  }
  ring->slots[w & (ring->capacity - 1)] = *e;
  ring->written.store(w + 1, std::memory_order_release);
  return true;
}

const LiveEvent *live_ringPeek(LiveRing *ring) {
  const uint32_t r = ring->consumed.load(std::memory_order_relaxed);
  const uint32_t w = ring->written.load(std::memory_order_acquire);
  if (w == r) return nullptr;
  return &ring->slots[r & (ring->capacity - 1)];
}

void live_ringRelease(LiveRing *ring) {
  const uint32_t r = ring->consumed.load(std::memory_order_relaxed);
  ring->consumed.store(r + 1, std::memory_order_release);
}

uint32_t live_ringCount(const LiveRing *ring) {
  return ring->written.load(std::memory_order_acquire) -
         ring->consumed.load(std::memory_order_acquire);
}
