// A generated patch with two indexed readers of one table at i + 1 and i
// and the table's writer between them: the reader after the writer sees
// the samples it has just written, the one before it the samples as they
// were before the step.

#include <gtest/gtest.h>

#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

TEST(TapsPatch, ReaderAfterTheWriterSeesThisStepsSamples) {
  ASSERT_STREQ(dn_patch.name, "taps");
  DnBase *c = dn_patch.create(48000.0);
  float *table = dn_table_getBuffer(dn_getTableForName(c, "buf"));
  ASSERT_GE(dn_table_getLength(dn_getTableForName(c, "buf")), 65u);
  for (int i = 0; i < 65; i++) table[i] = -static_cast<float>(i + 1);  // before any write

  std::vector<float> in(32), out(64);
  int frame = 0;
  for (int b = 0; b < 2; b++) {
    for (int i = 0; i < 32; i++) in[i] = static_cast<float>(1000 + frame + i);
    ASSERT_EQ(dn_patch.process(c, in.data(), out.data(), 32), 32);
    for (int i = 0; i < 32; i++) {
      const int at = frame + i;  // this frame's step writes sample `at`
      EXPECT_EQ(out[i], in[i]) << "lower (i) at frame " << at;
      EXPECT_EQ(out[32 + i], -static_cast<float>(at + 2)) << "upper (i + 1) at frame " << at;
    }
    frame += 32;
  }
  dn_patch.release(c);
}

}  // namespace
