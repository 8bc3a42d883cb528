// A generated patch with an input channel and a receiver: the input reaches
// the step, a send inside the patch reaches its receiver at load, and a
// message scheduled from outside reaches it through the receiver directory
// at its time; other names are dropped.

#include <gtest/gtest.h>

#include <vector>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/Dunlin.h"

namespace {

TEST(GainPatch, InputIsScaledByWhatItsReceiverIsSent) {
  ASSERT_STREQ(dn_patch.name, "gain");
  ASSERT_EQ(dn_patch.numInputChannels, 1);
  DnBase *c = dn_patch.create(48000.0);
  ASSERT_EQ(dn_getNumInputChannels(c), 1);
  std::vector<float> in(16), out(16);
  for (int i = 0; i < 16; i++) in[i] = static_cast<float>(i + 1);

  ASSERT_EQ(dn_patch.process(c, in.data(), out.data(), 16), 16);
  for (int i = 0; i < 16; i++) EXPECT_EQ(out[i], 0.5f * in[i]) << i;  // the load-time send

  // Scheduled 0.5 ms (24 samples) ahead: frames 16 to 39 keep 0.5, the new
  // level acts from the step that holds frame 40.
  DnMessage *m = DN_MSG_ON_STACK(1);
  msg_initWithFloat(m, 0, 0.25f);
  dn_scheduleMessageForReceiver(c, "gain", m, 0.5);
  msg_initWithFloat(m, 0, 4.0f);
  dn_scheduleMessageForReceiver(c, "nobody", m, 0.0);
  std::vector<float> later(32);
  for (int b = 0; b < 2; b++) {
    ASSERT_EQ(dn_patch.process(c, in.data(), later.data() + 16 * b, 16), 16);
  }
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(later[i], (16 + i < 40 ? 0.5f : 0.25f) * in[i % 16]) << "frame " << 16 + i;
  }
  dn_patch.release(c);
}

// A level whose products can come out as 2^-126 on the SSE2 unit, where the
// board flushes them, keeps its edge test; one whose products never can
// skips it. The input is the float whose product with 0.81 is just below
// 2^-126 and rounds up to it.
TEST(GainPatch, ALevelWhoseProductsCanReachTheEdgeKeepsTheBoardsResult) {
  float edge = 0.0f;
  const float near = 0x1p-126f / 0.81f;
  for (int d = -4; d <= 4; ++d) {
    const float v = dn_bitsFloat(dn_floatBits(near) + d);
    const double p = static_cast<double>(v) * 0.81f;
    if (p < 0x1p-126 && p >= 0x1p-126 - 0x1p-151) edge = v;
  }
  ASSERT_NE(edge, 0.0f);
  DnBase *c = dn_patch.create(48000.0);
  std::vector<float> in(16, edge), out(16);
  ASSERT_EQ(dn_patch.process(c, in.data(), out.data(), 16), 16);  // the load sequence
  DnMessage *m = DN_MSG_ON_STACK(1);
  for (float level : {0.81f, 0.9f, 0.81f, -0.81f}) {
    SCOPED_TRACE(level);
    msg_initWithFloat(m, 0, level);
    dn_scheduleMessageForReceiver(c, "gain", m, 0.0);
    ASSERT_EQ(dn_patch.process(c, in.data(), out.data(), 16), 16);
    // The output is the product added into silence.
    const uint32_t board = dn_floatBits(dn_addLane(dn_mulLane(edge, level), 0.0f));
    for (int i = 0; i < 16; i++) EXPECT_EQ(dn_floatBits(out[i]), board) << i;
  }
  EXPECT_EQ(dn_mulLane(edge, 0.81f), 0.0f);
  dn_patch.release(c);
}

}  // namespace
