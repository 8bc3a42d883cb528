// The render host drains the hand-over at the start of each block: every
// message takes effect at the first frame the patch computes in that block,
// the frame the applied record carries, at every block length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "source/live/LiveDelivery.h"
#include "source/render.h"

// Allocation counting: the C library's allocator, counted while gCounting is
// set (not under the sanitizers, which bring their own allocator).
#if !defined(__SANITIZE_ADDRESS__)
#define TARN_COUNT_ALLOCATIONS 1
extern "C" void *__libc_malloc(size_t);
extern "C" void *__libc_calloc(size_t, size_t);
extern "C" void *__libc_realloc(void *, size_t);
bool gCounting = false;
int gAllocations = 0;
extern "C" void *malloc(size_t n) {
  if (gCounting) gAllocations++;
  return __libc_malloc(n);
}
extern "C" void *calloc(size_t n, size_t size) {
  if (gCounting) gAllocations++;
  return __libc_calloc(n, size);
}
extern "C" void *realloc(void *p, size_t n) {
  if (gCounting) gAllocations++;
  return __libc_realloc(p, n);
}
#endif

namespace {

LiveEvent levelMessage(float value) {
  LiveEvent e;
  live_initEvent(&e, 0);  // "level" in the probe patch
  live_addFloat(&e, value);
  return e;
}

TEST(RenderDelivery, AMessageTakesEffectAtTheFirstFrameComputedInItsBlock) {
  gNumAudioChannels = 2;
  for (int frames : {16, 6, 2, 5}) {
    SCOPED_TRACE(frames);
    LiveHandOver h;
    ASSERT_TRUE(live_handOverInit(&h, true));
    ASSERT_TRUE(initialise_render(8, 2, frames / 2, frames, 22050.0f, 44100.0f, nullptr));
    gLiveHandOver = &h;
    std::vector<float> in(2 * frames, 0.0f), out(2 * frames, 0.0f), left;
    const float values[] = {0.375f, 0.25f, -0.5f, 0.75f};
    int sent = 0;
    for (int block = 0; block < 40; block++) {
      // A message before blocks 0 (before the load), 3, 11 and 12 (two blocks in a row).
      if (block == 0 || block == 3 || block == 11 || block == 12) {
        const LiveEvent e = levelMessage(values[sent++]);
        ASSERT_TRUE(live_ringPush(&h.incoming, &e));
      }
      render(0, frames, in.data(), out.data(), nullptr, nullptr);
      for (int i = 0; i < frames; i++) left.push_back(out[2 * i]);
    }
    gLiveHandOver = nullptr;
    ASSERT_EQ(live_ringCount(&h.applied), 4u);
    uint64_t applied[4];
    for (int k = 0; k < 4; k++) {
      const LiveEvent *e = live_ringPeek(&h.applied);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->values[0], values[k]);
      applied[k] = e->frame;
      live_ringRelease(&h.applied);
    }
    // The load sequence sets 0.0625 in the first step; the message handed
    // over before it waits for the next block, so the load does not undo it.
    EXPECT_EQ(left[0], 0.0625f);
    EXPECT_GE(applied[0], 4u);
    const int blocks[] = {0, 3, 11, 12};
    for (int k = 0; k < 4; k++) {
      const uint64_t frame = applied[k];
      EXPECT_EQ(frame % 4, 0u);
      // Applied at the first frame computed from the block it was handed to on.
      EXPECT_GE(frame, static_cast<uint64_t>(blocks[k] * frames));
      EXPECT_LT(frame, static_cast<uint64_t>((blocks[k] + 1) * frames + 4));
      ASSERT_LT(frame, left.size());
      // Where a block computes nothing (a 2-frame block inside a computed
      // step), the next block's message shares the frame and wins.
      if (k < 3 && applied[k + 1] == frame) continue;
      EXPECT_EQ(left[frame], values[k]) << "at its frame " << frame;
      EXPECT_NE(left[frame - 1], values[k]) << "just before " << frame;
    }
    cleanup_render();
    live_handOverFree(&h);
  }
}

#if TARN_COUNT_ALLOCATIONS
// The audio task's share of the hand-over allocates nothing, however full
// the ring: draining, building each message and its delivery into the patch.
TEST(RenderDelivery, DrainingAFullRingIntoThePatchAllocatesNothing) {
  gNumAudioChannels = 2;
  LiveHandOver h;
  ASSERT_TRUE(live_handOverInit(&h, true));
  ASSERT_TRUE(initialise_render(8, 2, 8, 16, 22050.0f, 44100.0f, nullptr));
  gLiveHandOver = &h;
  std::vector<float> in(32, 0.0f), out(32, 0.0f);
  render(0, 16, in.data(), out.data(), nullptr, nullptr);  // the load sequence
  for (int round = 0; round < 20; round++) {
    for (uint32_t i = 0; i < h.incoming.capacity; i++) {
      LiveEvent e = levelMessage(static_cast<float>(i) / 1000.0f);
      if (i % 3 == 1) {  // "pair": a symbol, then a float
        live_initEvent(&e, 1);
        live_addSymbol(&e, "x", 1);
        live_addFloat(&e, 0.5f);
      }
      ASSERT_TRUE(live_ringPush(&h.incoming, &e));
    }
    gCounting = true;
    while (live_ringCount(&h.incoming) > 0) render(0, 16, in.data(), out.data(), nullptr, nullptr);
    gCounting = false;
    while (live_ringPeek(&h.applied) != nullptr) live_ringRelease(&h.applied);
  }
  EXPECT_EQ(gAllocations, 0);
  EXPECT_EQ(h.delivered, 20u * h.incoming.capacity);
  gLiveHandOver = nullptr;
  cleanup_render();
  live_handOverFree(&h);
}
#endif

}  // namespace
