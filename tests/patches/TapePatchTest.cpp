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

// A run that would leave the table stops the program with the message of
// the step that would leave it: the writer's, checked first, when it writes
// (the usual run), and the reader's when the writer is stopped (a run that
// tests each case) or when only the reader would leave. A run that ends on
// the table's last sample is still whole.
TEST(TapePatchDeathTest, RunsThatWouldLeaveTheTableStop) {
  const char *const writerLeaves =
      "SignalTabwrite: __dn_tabwrite_f: check failed: \\(o->head \\+ 4\\) <= "
      "dTable_getSize\\(o->table\\)";
  const char *const readerLeaves =
      "SignalTabread: __dn_tabread_f: check failed: \\(o->head \\+ 4\\) <= "
      "dTable_getSize\\(o->table\\)";
  std::vector<float> in(32, 1.0f), out(64);
  DnMessage *m = DN_MSG_ON_STACK(1);
  auto block = [&](DnBase *c) { return dn_patch.process(c, in.data(), out.data(), 32); };
  // The table has 256 samples; every block writes and reads 32 of them.
  auto moveWriter = [&](DnBase *c, float position) {
    msg_initWithFloat(m, 0, position);
    dn_scheduleMessageForReceiver(c, "writer", m, 0.0);
  };

  DnBase *c = dn_patch.create(48000.0);
  moveWriter(c, 224.0f);  // 224 + 32 = 256: the last 32 samples
  ASSERT_EQ(block(c), 32);
  EXPECT_EQ(out[32 + 31], 256.0f);  // the head reader: just past the table's last sample
  moveWriter(c, 228.0f);
  EXPECT_DEATH(block(c), writerLeaves);
  dn_patch.release(c);

  c = dn_patch.create(48000.0);
  for (int b = 0; b < 7; b++) ASSERT_EQ(block(c), 32);  // reader and writer at 224
  msg_initWithSymbol(m, 0, "stop");
  dn_scheduleMessageForReceiver(c, "writer", m, 0.0);
  ASSERT_EQ(block(c), 32);  // the reader reads the table's last 32 samples
  EXPECT_DEATH(block(c), readerLeaves);
  moveWriter(c, 0.0f);
  EXPECT_DEATH(block(c), readerLeaves);
  dn_patch.release(c);
}

}  // namespace
