// The echo example (patches/echofx.dnp): the audio input, mixed to one,
// through a delay line with feedback; each output is its own input plus the
// echo. An impulse comes out at once, then one echo every D samples, each
// the feedback times the one before; "time" (ms) sets D and "feedback" the
// share, each clamped to its range, a list's first element counting.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

constexpr int kBlock = 16;

struct Outputs {
  std::vector<float> left, right;  // the two outputs
};

// An impulse of 1 into the left input at frame `at`, `frames` frames in all,
// after the messages `time` and `feedback` (empty: not sent) are scheduled
// at frame 0, behind the load sequence.
Outputs impulse(int at, int frames, const std::vector<float> &time,
                const std::vector<float> &feedback) {
  DnBase *c = dn_patch.create(44100.0);
  auto send = [c](const char *name, const std::vector<float> &values) {
    if (values.empty()) return;
    DnMessage *m = DN_MSG_ON_STACK(values.size());
    msg_init(m, values.size(), 0);
    for (size_t i = 0; i < values.size(); i++) msg_setFloat(m, static_cast<int>(i), values[i]);
    dn_scheduleMessageForReceiver(c, name, m, 0.0);
  };
  send("time", time);
  send("feedback", feedback);
  Outputs r;
  std::vector<float> in(2 * kBlock), out(2 * kBlock);
  for (int f = 0; f < frames; f += kBlock) {
    for (int i = 0; i < kBlock; i++) {
      in[i] = f + i == at ? 1.0f : 0.0f;
      in[kBlock + i] = 0.0f;
    }
    EXPECT_EQ(dn_patch.process(c, in.data(), out.data(), kBlock), kBlock);
    r.left.insert(r.left.end(), out.begin(), out.begin() + kBlock);
    r.right.insert(r.right.end(), out.begin() + kBlock, out.end());
  }
  dn_patch.release(c);
  return r;
}

TEST(EchoFx, AnImpulseEchoesEveryDelayEachTimesTheFeedback) {
  ASSERT_STREQ(dn_patch.name, "echofx");
  ASSERT_EQ(dn_patch.numInputChannels, 2);
  struct Case {
    const char *what;
    std::vector<float> time, feedback;
    int delay;    // samples between echoes
    float share;  // each echo over the one before
  } cases[] = {
      {"the defaults: 250 ms, 0.5", {}, {}, 11025, 0.5f},
      {"100 ms, 0.25", {100.0f}, {0.25f}, 4410, 0.25f},
      {"lists: their first elements", {20.0f, 7.0f}, {0.75f, 3.0f}, 882, 0.75f},
      {"beyond the ranges: 2900 ms, 0.95", {5000.0f}, {1.5f}, 127890, 0.95f},
      {"below them: a step, no feedback", {-3.0f}, {-1.0f}, 4, 0.0f},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const int at = 64;  // the impulse, once the messages have been delivered
    const int frames = at + 3 * k.delay + 4 * kBlock;
    const Outputs r = impulse(at, frames, k.time, k.feedback);
    // The mono mix is half the impulse; the line holds it and each echo
    // times the feedback.
    std::vector<float> echo(frames, 0.0f);
    float level = 0.5f;
    for (int e = 1; at + e * k.delay < frames; e++, level *= k.share)
      echo[at + e * k.delay] = level;
    for (int i = 0; i < frames; i++) {
      ASSERT_EQ(r.left[i], (i == at ? 1.0f : 0.0f) + echo[i]) << "left, frame " << i;
      ASSERT_EQ(r.right[i], echo[i]) << "right, frame " << i;
    }
  }
}

// Both inputs reach the line, each at half; each output passes its own
// input through untouched.
TEST(EchoFx, BothInputsFeedTheEchoAndPassToTheirOwnOutput) {
  DnBase *c = dn_patch.create(44100.0);
  std::vector<float> in(2 * kBlock, 0.0f), out(2 * kBlock);
  std::vector<float> left, right;
  for (int f = 0; f < 11025 + 2 * kBlock; f += kBlock) {
    for (int i = 0; i < kBlock; i++) {
      in[i] = f + i == 32 ? 0.25f : 0.0f;           // left
      in[kBlock + i] = f + i == 40 ? 0.75f : 0.0f;  // right
    }
    ASSERT_EQ(dn_patch.process(c, in.data(), out.data(), kBlock), kBlock);
    left.insert(left.end(), out.begin(), out.begin() + kBlock);
    right.insert(right.end(), out.begin() + kBlock, out.end());
  }
  dn_patch.release(c);
  EXPECT_EQ(left[32], 0.25f);
  EXPECT_EQ(right[32], 0.0f);
  EXPECT_EQ(right[40], 0.75f);
  EXPECT_EQ(left[40], 0.0f);
  for (float *ch : {left.data(), right.data()}) {
    EXPECT_EQ(ch[32 + 11025], 0.125f);
    EXPECT_EQ(ch[40 + 11025], 0.375f);
  }
}

}  // namespace
