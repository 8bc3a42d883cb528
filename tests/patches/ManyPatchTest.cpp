// A generated patch of a thousand instances, each with a load bang and a
// delay of 1 ms: the whole load sequence and every delay's copy are queued
// at once, and each instance counts itself in when its delay fires. The
// patch's message pool, sized from the patch, holds them all.

#include <gtest/gtest.h>

#include <vector>

#include "source/dunlin/DnContext_manyRecord.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

TEST(ManyPatch, AThousandInstancesLoadAndAllCountIn) {
  ASSERT_STREQ(dn_patch.name, "many");
  ASSERT_EQ(MANY_NUM_VS, 1000);
  EXPECT_GT(MANY_POOL_SIZE_KB, 10);  // more than the default a small patch gets
  DnBase *c = dn_patch.create(48000.0);
  // 1 ms is 48 frames: the count is 0 before it and 1000 from it on.
  std::vector<float> out(96, -1.0f);
  for (int b = 0; b < 6; b++) ASSERT_EQ(dn_patch.process(c, nullptr, out.data() + 16 * b, 16), 16);
  for (int i = 0; i < 96; i++) EXPECT_EQ(out[i], i < 48 ? 0.0f : 1000.0f) << "frame " << i;
  dn_patch.release(c);
}

}  // namespace
