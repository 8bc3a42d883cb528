// A generated patch whose head reader runs before its table's writer in the
// step: at every step it sees the head the writer published at the step
// before, even inside one run of steps.

#include <gtest/gtest.h>

#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

TEST(HeadFirstPatch, HeadReaderBeforeTheWriterSeesThePreviousStepsHead) {
  ASSERT_STREQ(dn_patch.name, "headfirst");
  DnBase *c = dn_patch.create(48000.0);
  // One block of 32 frames is one run of 8 steps (no message is due), then
  // a block of 64; the table has 256 samples.
  std::vector<float> in(64, 0.5f), out(64);
  int frame = 0;
  for (int frames : {32, 64}) {
    ASSERT_EQ(dn_patch.process(c, in.data(), out.data(), frames), frames);
    for (int i = 0; i < frames; i++) {
      EXPECT_EQ(out[i], 4.0f * ((frame + i) / 4)) << "frame " << frame + i;
    }
    frame += frames;
  }
  EXPECT_EQ(dn_table_getBuffer(dn_getTableForName(c, "buf"))[95], 0.5f);  // the writer wrote
  dn_patch.release(c);
}

}  // namespace
