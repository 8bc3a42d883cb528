// A generated patch whose reader and writer leave their 8-sample tables:
// the program stops with the check of the object that leaves its table
// first, step by step and in step order within a step, whatever the length
// of the blocks that take it there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

// Sets both positions, then processes 32 frames in blocks of `frames`.
void runFrom(float readerAt, float writerAt, int frames) {
  DnBase *c = dn_patch.create(48000.0);
  DnMessage *m = DN_MSG_ON_STACK(1);
  msg_initWithFloat(m, 0, readerAt);
  dn_scheduleMessageForReceiver(c, "reader", m, 0.0);
  msg_initWithFloat(m, 0, writerAt);
  dn_scheduleMessageForReceiver(c, "writer", m, 0.0);
  std::vector<float> out(32);
  for (int done = 0; done < 32; done += frames) dn_patch.process(c, nullptr, out.data(), frames);
  dn_patch.release(c);
}

TEST(StepOrderPatchDeathTest, TheFirstObjectToLeaveItsTableStopsWhateverTheBlockLength) {
  ASSERT_STREQ(dn_patch.name, "steporder");
  const std::string readerLeaves =
      "SignalTabread: __dn_tabread_f: check failed: \\(o->head \\+ 4\\) <= "
      "dTable_getSize\\(o->table\\)";
  const std::string writerLeaves =
      "SignalTabwrite: __dn_tabwrite_f: check failed: \\(o->head \\+ 4\\) <= "
      "dTable_getSize\\(o->table\\)";
  const struct {
    float readerAt, writerAt;
    const std::string &stop;
  } cases[] = {
      {0, 4, writerLeaves},  // the writer leaves at the second step, the reader at the third
      {4, 0, readerLeaves},  // the reader at the second step
      {4, 4, readerLeaves},  // both at the second step: the reader comes first in it
      {0, 8, writerLeaves},  // the writer at the first step
  };
  for (const auto &c : cases) {
    for (int frames : {4, 8, 16, 32}) {
      SCOPED_TRACE("reader at " + std::to_string(static_cast<int>(c.readerAt)) + ", writer at " +
                   std::to_string(static_cast<int>(c.writerAt)) + ", blocks of " +
                   std::to_string(frames));
      EXPECT_DEATH(runFrom(c.readerAt, c.writerAt, frames), c.stop);
    }
  }
}

}  // namespace
