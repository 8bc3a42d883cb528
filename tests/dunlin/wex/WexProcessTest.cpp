// Block processing of the wex patch: frame counts, the due rule, the clock,
// block-size independence, the clock wrap, and the signal step's read of
// the interpolating delay line.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "source/dunlin/Dunlin.h"
#include "tests/dunlin/wex/WexFixture.h"

namespace {

constexpr float kUntouched = 12345.0f;

struct FrameCountCase {
  int frames;
  int result;     // frames processed
  int written;    // output frames written
  int delivered;  // load bangs delivered (all or none)
};

TEST(WexProcess, FrameCounts) {
  const FrameCountCase cases[] = {
      {3, 0, 0, 0},  {0, 0, 0, 0},  {-1, -4, 0, 0},   {-7, -8, 0, 0},
      {4, 4, 4, 37}, {6, 4, 4, 37}, {64, 64, 64, 37}, {67, 64, 64, 37},
  };
  for (const FrameCountCase &k : cases) {
    SCOPED_TRACE(k.frames);
    WexContext w(44100.0);
    std::vector<float> left(80, kUntouched), right(80, kUntouched);
    float *outputs[2] = {left.data(), right.data()};
    EXPECT_EQ(dn_wex_process(w.base(), nullptr, outputs, k.frames), k.result);
    EXPECT_EQ(w.base()->blockStartTimestamp, static_cast<uint32_t>(k.written));
    EXPECT_EQ(mq_size(&w.base()->mq), k.delivered == 0 ? 37 : 11);
    for (int i = 0; i < 80; i++) {
      if (i < k.written) {
        EXPECT_NE(left[i], kUntouched) << i;
        EXPECT_EQ(left[i], right[i]) << i;
      } else {
        EXPECT_EQ(left[i], kUntouched) << i;
        EXPECT_EQ(right[i], kUntouched) << i;
      }
    }
    // 16 steps of a 64-frame block move every writer on by 64.
    EXPECT_EQ(w.table(WEX_DEL_D)->head, static_cast<uint32_t>(k.written));
  }
}

// The inline form: channel c at outputBuffers + c * frames, no input buffer.
TEST(WexProcess, InlineLayoutMatchesChannelArrays) {
  WexContext a(48000.0), b(48000.0);
  // Channel 1 starts `frames` after channel 0, also when only the frames up
  // to a multiple of 4 are processed (6 and 67).
  for (int block : {4, 12, 64, 6, 67}) {
    SCOPED_TRACE(block);
    const int processed = block & ~3;
    std::vector<float> inlineOut(2 * block + 1, kUntouched);
    std::vector<float> left(block, kUntouched), right(block, kUntouched);
    float *outputs[2] = {left.data(), right.data()};
    ASSERT_EQ(dn_wex_process_inline(a.base(), nullptr, inlineOut.data(), block), processed);
    ASSERT_EQ(dn_wex_process(b.base(), nullptr, outputs, block), processed);
    for (int i = 0; i < block; i++) {
      EXPECT_EQ(inlineOut[i], left[i]) << i;
      EXPECT_EQ(inlineOut[block + i], right[i]) << i;
    }
    EXPECT_NE(left[processed - 1], kUntouched);
    EXPECT_EQ(inlineOut[2 * block], kUntouched);
  }
  float untouched[2] = {kUntouched, kUntouched};
  EXPECT_EQ(dn_wex_process_inline(a.base(), nullptr, untouched, 3), 0);
  EXPECT_EQ(dn_wex_process_inline(a.base(), nullptr, untouched, -1), -4);
  EXPECT_EQ(dn_wex_process_inline(a.base(), nullptr, nullptr, -1), -4);
  EXPECT_EQ(untouched[0], kUntouched);
}

// A probe message: its delivery records where the patch stood.
struct Probe {
  uint32_t writerHead = 0;  // "del-d" writer position at delivery
  uint32_t clock = 0;       // blockStartTimestamp at delivery
  int deliveries = 0;
};
Probe gProbe;

void probe_sendMessage(DnBase *c, int, DnMessage *) {
  gProbe.writerHead = ctx_intern_wex(c)->delayDWriter.head;
  gProbe.clock = c->blockStartTimestamp;
  gProbe.deliveries++;
}

// With the clock at 1000 (the "del-d" writer, restarted every 4412 samples,
// then also stands at 1000): a message is delivered before the step that
// contains its timestamp; one at a step's end waits for the next step, and
// one already past goes in the next step.
TEST(WexProcess, DueRule) {
  const struct {
    uint32_t timestamp;
    uint32_t writerHead;  // position before the step it was delivered in
  } cases[] = {{1000, 1000}, {1003, 1000}, {1004, 1004}, {1007, 1004}, {990, 1000}, {1040, 1040}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.timestamp);
    WexContext w(44100.0);
    w.render(1000, 8);
    ASSERT_EQ(w.base()->blockStartTimestamp, 1000u);
    DnMessage *m = DN_MSG_ON_STACK(1);
    msg_initWithBang(m, k.timestamp);
    mq_addMessageByTimestamp(&w.base()->mq, m, 0, probe_sendMessage);
    gProbe = Probe();
    std::vector<float> left(64), right(64);
    float *outputs[2] = {left.data(), right.data()};
    ASSERT_EQ(dn_wex_process(w.base(), nullptr, outputs, 64), 64);
    EXPECT_EQ(gProbe.deliveries, 1);
    EXPECT_EQ(gProbe.writerHead, k.writerHead);
    // The clock is written back only at the end of the block.
    EXPECT_EQ(gProbe.clock, 1000u);
    EXPECT_EQ(w.base()->blockStartTimestamp, 1064u);
  }
}

// Restarts fall at 4-frame steps whatever the block size, so every block
// size that is a multiple of 4 gives the same samples.
TEST(WexProcess, OutputDoesNotDependOnBlockSize) {
  const int frames = 3 * 4412 + 64 * 7;
  WexContext reference(44100.0);
  const std::vector<float> expected = reference.render(frames, 4);
  for (int block : {8, 16, 64, 448}) {
    WexContext w(44100.0);
    EXPECT_EQ(w.render(frames, block), expected) << "block " << block;
  }
}

TEST(WexProcess, BothChannelsCarryTheClippedSum) {
  WexContext w(44100.0);
  std::vector<float> right;
  const std::vector<float> left = w.render(2 * 44100, 16, &right);
  EXPECT_EQ(left, right);
  float peak = 0.0f;
  for (float x : left) {
    ASSERT_TRUE(x >= -1.0f && x <= 1.0f) << x;
    peak = std::fmax(peak, std::fabs(x));
  }
  EXPECT_GT(peak, 0.01f) << "the patch should be sounding";
  // The two feedback tables are written at the same positions: the clipped
  // sum into "del-send-fb", the sum itself into "del-send-bwg-fb".
  const DnTable *clipped = w.table(WEX_DEL_SEND_FB);
  const DnTable *sum = w.table(WEX_DEL_SEND_BWG_FB);
  ASSERT_EQ(clipped->size, sum->size);
  for (uint32_t i = 0; i < sum->size; i++) {
    EXPECT_EQ(clipped->buffer[i], std::fmin(std::fmax(sum->buffer[i], -1.0f), 1.0f)) << i;
  }
}

// The clock wraps after 2^32 frames. A context whose clock starts shortly
// before the wrap, with its load sequence queued there, sounds exactly like
// one started at 0, including the restarts scheduled across the wrap.
TEST(WexProcess, ClockWrapKeepsTheSound) {
  const int frames = 6 * 4412 + 64;
  WexContext reference(44100.0);
  const std::vector<float> expected = reference.render(frames, 16);
  for (uint32_t start :
       {0xFFFFFFFFu - 10000u + 1u, 0xFFFFFFFFu - 4412u, 0xFFFFFFF0u, 0x7FFFF000u}) {
    SCOPED_TRACE(start);
    WexContext w(44100.0, start);
    EXPECT_EQ(w.base()->blockStartTimestamp, start);
    EXPECT_EQ(w.render(frames, 16), expected);
    EXPECT_EQ(w.base()->blockStartTimestamp, start + static_cast<uint32_t>(frames));
    EXPECT_EQ(mq_size(&w.base()->mq), 11);
  }
}

// The interpolating read of "del-d" (stages 8 and 9), observed through band
// 2 made transparent: Z = Y goes straight into "del-band2". The delay time M
// is held constant by a filter that repeats its last output.
struct TapCase {
  const char *what;
  uint32_t writerHead;  // "del-d" writer position before the step
  float delayMs;        // M
  float perMs;          // samples per millisecond
  float maximum;        // maximum delay, samples
  float q[4];           // expected read positions
};

float sampleAt(uint32_t i) {
  return static_cast<float>(i % 97) * 0.125f - 3.0f;
}

TEST(WexProcess, InterpolatingDelayRead) {
  const TapCase cases[] = {
      {"whole delay", 96, 10.0f, 1.0f, 4412.0f, {82.0f, 83.0f, 84.0f, 85.0f}},
      {"wrapped, half sample", 8, 10.5f, 1.0f, 4412.0f, {4403.5f, 4404.5f, 4405.5f, 4406.5f}},
      {"clamped to the maximum", 400, 1e6f, 44.1f, 300.0f, {96.0f, 97.0f, 98.0f, 99.0f}},
      {"negative delay raised to 1", 200, -5.0f, 44.1f, 4412.0f, {195.0f, 196.0f, 197.0f, 198.0f}},
  };
  for (const TapCase &k : cases) {
    SCOPED_TRACE(k.what);
    WexContext w(44100.0);
    w.runLoadSequence();
    Context_wex *o = w.wex();
    DnTable *d = w.table(WEX_DEL_D);
    ASSERT_EQ(d->size, 4412u);
    for (uint32_t i = 0; i < d->size; i++) d->buffer[i] = sampleAt(i);
    o->delayDWriter.head = k.writerHead;
    // M: y[n] = y[n-1], started at the wanted delay time.
    sBiquad_k_init(&o->delayTimeFilter, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f);
    o->delayTimeFilter.state[2] = k.delayMs;  // y[n-1]
    sVarf_init(&o->samplesPerMillisecond, k.perMs, 0.0f, false);
    sVarf_init(&o->delayDMaximumDelay, k.maximum, 0.0f, false);
    // Band 2 passes Z unchanged; the tone path adds nothing.
    sBiquad_k_init(&o->band2Filter, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    sBiquad_k_init(&o->toneFilter, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    sVarf_init(&o->band2Gain, 1.0f, 0.0f, false);
    ASSERT_EQ(o->band2Writer.head, 0u);

    float out[2][4];
    float *outputs[2] = {out[0], out[1]};
    ASSERT_EQ(dn_wex_process(w.base(), nullptr, outputs, 4), 4);
    for (int lane = 0; lane < 4; lane++) {
      const float q = k.q[lane];
      const uint32_t i = static_cast<uint32_t>(q);
      const float fraction = q - std::floor(q);
      const float lo = sampleAt(i), up = sampleAt(i + 1);
      EXPECT_EQ(w.table(WEX_DEL_BAND2)->buffer[lane], (up - lo) * fraction + lo) << lane;
    }
  }
}

}  // namespace
