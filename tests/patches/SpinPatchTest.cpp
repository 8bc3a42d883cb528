// A generated patch whose delay loop restarts itself at no time: the first
// block stops the program with the queue's check of the deliveries at one
// time instead of running for ever.

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

TEST(SpinPatchDeathTest, ALoopAtNoTimeStopsWithTheQueuesCheck) {
  ASSERT_STREQ(dn_patch.name, "spin");
  std::vector<float> out(16);
  EXPECT_DEATH(
      {
        alarm(20);  // a loop that is not stopped fails the test instead of hanging it
        DnBase *c = dn_patch.create(48000.0);
        dn_patch.process(c, nullptr, out.data(), 16);
      },
      "^MessageQueue: mq_deliverHead: check failed: q->deliveriesAtTime <= "
      "kMqMaxDeliveriesAtOneTime\n");
}

}  // namespace
