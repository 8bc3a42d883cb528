// The smallest description, a patch with no objects, builds (warnings as
// errors) and gives silence on its outputs.

#include <gtest/gtest.h>

#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

TEST(SilentPatch, NoObjectsGiveSilence) {
  ASSERT_STREQ(dn_patch.name, "silent");
  EXPECT_EQ(dn_patch.numInputChannels, 0);
  EXPECT_EQ(dn_patch.numOutputChannels, 2);
  DnBase *c = dn_patch.create(44100.0);
  EXPECT_EQ(dn_getTableForName(c, "anything"), nullptr);
  std::vector<float> out(2 * 64, 1.0f);
  EXPECT_EQ(dn_patch.process(c, nullptr, out.data(), 64), 64);
  for (size_t i = 0; i < out.size(); i++) EXPECT_EQ(out[i], 0.0f) << i;
  dn_patch.release(c);
}

}  // namespace
