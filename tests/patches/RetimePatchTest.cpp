// A generated patch whose delay loop also feeds control objects, one of
// which sets the loop's own delay: the loop restarts before that cascade
// runs, as the connections are written, so the period that follows a
// firing is the delay in force before it.

#include <gtest/gtest.h>

#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

TEST(RetimePatch, LoopRestartsBeforeItsCascadeSetsTheDelay) {
  ASSERT_STREQ(dn_patch.name, "retime");
  DnBase *c = dn_patch.create(48000.0);
  // Load at 0; 48 samples, then the new 96: firings at 48, 96, 192, 288.
  // (Had the cascade run first, the second would come at 144.)
  const int firings[] = {48, 96, 192, 288};
  std::vector<float> out(16);
  for (int f = 0; f < 320; f += 16) {
    ASSERT_EQ(dn_patch.process(c, nullptr, out.data(), 16), 16);
    for (int i = 0; i < 16; i++) {
      int fired = 0;
      for (int t : firings) fired += (t <= f + i);
      EXPECT_EQ(out[i], static_cast<float>(fired)) << "frame " << f + i;
    }
  }
  dn_patch.release(c);
}

}  // namespace
