// A generated patch whose table writer stops and moves on messages: while
// it writes, a reader after it reads this step's samples and a head reader
// sees the head move at every step; while it is stopped, it writes nothing
// and the head stays; moved, it writes again from its new position.

#include <gtest/gtest.h>

#include <vector>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

TEST(TapePatch, WriterStoppedAndMovedBetweenRuns) {
  ASSERT_STREQ(dn_patch.name, "tape");
  DnBase *c = dn_patch.create(48000.0);
  std::vector<float> in(32), out(64);
  for (int i = 0; i < 32; i++) in[i] = static_cast<float>(i + 1);
  // process() takes the input channels' frames and fills the output
  // channels one after the other.
  auto block = [&] {
    ASSERT_EQ(dn_patch.process(c, in.data(), out.data(), 32), 32);
  };
  DnMessage *m = DN_MSG_ON_STACK(1);

  block();  // writes 0..31, reads them back
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(out[i], in[i]) << i;
    EXPECT_EQ(out[32 + i], 4.0f * (i / 4 + 1)) << i;
  }

  msg_initWithSymbol(m, 0, "stop");
  dn_scheduleMessageForReceiver(c, "writer", m, 0.0);
  block();  // stopped: the reader finds 32..63 as the table began, zeros
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(out[i], 0.0f) << i;
    EXPECT_EQ(out[32 + i], 32.0f) << i;
  }

  msg_initWithFloat(m, 0, 64.0f);
  dn_scheduleMessageForReceiver(c, "writer", m, 0.0);
  block();  // from 64 on, where the reader is now
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(out[i], in[i]) << i;
    EXPECT_EQ(out[32 + i], 64.0f + 4.0f * (i / 4 + 1)) << i;
  }
  dn_patch.release(c);
}

}  // namespace
