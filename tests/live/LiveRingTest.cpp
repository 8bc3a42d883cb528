// The hand-over ring: order, capacity, the count of what a full ring
// refuses, and one producer and one consumer thread at once.
#include <gtest/gtest.h>

#include <thread>

#include "source/live/LiveRing.h"

namespace {

LiveEvent numbered(int32_t n) {
  LiveEvent e;
  live_initEvent(&e, n);
  live_addFloat(&e, static_cast<float>(n));
  return e;
}

TEST(LiveRing, KeepsOrderAcrossTheWrapAndCountsWhatAFullRingRefuses) {
  LiveRing ring;
  ASSERT_TRUE(live_ringInit(&ring, 5));
  ASSERT_EQ(ring.capacity, 8u);  // rounded up to a power of two
  int32_t next = 0, expected = 0;
  // Several laps, each filling the ring past its capacity.
  for (int lap = 0; lap < 5; lap++) {
    for (int i = 0; i < 8; i++) {
      const LiveEvent e = numbered(next++);
      ASSERT_TRUE(live_ringPush(&ring, &e));
    }
    const LiveEvent extra = numbered(-1);
    EXPECT_FALSE(live_ringPush(&ring, &extra));
    EXPECT_EQ(live_ringCount(&ring), 8u);
    for (int i = 0; i < 8; i++) {
      const LiveEvent *e = live_ringPeek(&ring);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->receiver, expected);
      EXPECT_EQ(e->values[0], static_cast<float>(expected));
      expected++;
      live_ringRelease(&ring);
    }
    EXPECT_EQ(live_ringPeek(&ring), nullptr);
  }
  EXPECT_EQ(ring.dropped, 5u);
  live_ringFree(&ring);
}

TEST(LiveRing, OneProducerAndOneConsumerThreadLoseAndReorderNothing) {
  LiveRing ring;
  ASSERT_TRUE(live_ringInit(&ring, 16));
  constexpr int32_t kCount = 200000;
  std::thread producer([&] {
    for (int32_t n = 0; n < kCount;) {
      const LiveEvent e = numbered(n);
      if (live_ringPush(&ring, &e)) n++;
    }
  });
  int32_t expected = 0;
  bool inOrder = true;
  while (expected < kCount) {
    const LiveEvent *e = live_ringPeek(&ring);
    if (e == nullptr) continue;
    // The whole record is visible once its slot is: both fields agree.
    if (e->receiver != expected || e->values[0] != static_cast<float>(expected)) inOrder = false;
    live_ringRelease(&ring);
    expected++;
  }
  producer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(live_ringCount(&ring), 0u);
  live_ringFree(&ring);
}

}  // namespace
