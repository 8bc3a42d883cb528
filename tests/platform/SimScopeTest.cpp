// The scope on test pin 2: render times from the pin's edges as the program
// stores them, and which halves it counts as late, and why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeviceAccess.h"
#include "platform/sim/SimCape.h"
#include "platform/sim/SimScope.h"

namespace {

using simcape::nowNs;

constexpr uint32_t kPin2 = 1u << 31;

class SimScope : public testing::Test {
 protected:
  void SetUp() override {
    simcape_reset();
    mem_ = dev_open("/dev/mem", O_RDWR);
    ASSERT_GE(mem_, 0);
    void *p = dev_mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, mem_, 0x44E07000);
    ASSERT_NE(p, MAP_FAILED);
    regs_ = static_cast<volatile uint32_t *>(p);
    simcape::scope_setFramesPerHalf(16);  // 362.8 us halves
    simcape::scope_beginTiming(false);
  }
  void TearDown() override {
    dev_close(mem_);
    simcape_reset();
  }
  void rise() { dev_storeRegister(&regs_[0x194 / 4], kPin2); }
  void fall() { dev_storeRegister(&regs_[0x190 / 4], kPin2); }
  static void spinUs(double us) {
    const uint64_t end = nowNs() + static_cast<uint64_t>(us * 1000);
    while (nowNs() < end) {
    }
  }
  static SimSummary figures() {
    simcape::scope_takeOutput(nowNs());
    SimSummary s{};
    simcape::scope_figures(&s);
    return s;
  }
  int mem_ = -1;
  volatile uint32_t *regs_ = nullptr;
};

// Each edge is timestamped inside its store, so each pulse the scope timed
// lies between what this thread read just inside and just outside the two
// stores; so do the smallest, the median and the largest (order statistics
// keep that order), the median to within its 100 ns bucket. A busy machine
// only widens the bounds: nothing here compares with a wall-clock median.
TEST_F(SimScope, RenderTimesLieBetweenTheTimesReadAroundTheStores) {
  std::vector<double> shortest, longest;  // per pulse, us
  for (double us : {2.0, 5.0, 20.0, 3.0, 50.0}) {
    for (int i = 0; i < 20; ++i) {
      const uint64_t beforeRise = nowNs();
      rise();
      const uint64_t afterRise = nowNs();
      spinUs(us);
      const uint64_t beforeFall = nowNs();
      fall();
      const uint64_t afterFall = nowNs();
      shortest.push_back((beforeFall - afterRise) / 1000.0);
      longest.push_back((afterFall - beforeRise) / 1000.0);
    }
  }
  SimSummary s = figures();
  ASSERT_EQ(s.timedPulses, shortest.size());
  std::sort(shortest.begin(), shortest.end());
  std::sort(longest.begin(), longest.end());
  const size_t median = (shortest.size() + 1) / 2 - 1;
  const double bucketUs = 0.1;
  EXPECT_GE(s.renderMinUs, shortest.front());
  EXPECT_LE(s.renderMinUs, longest.front());
  EXPECT_GE(s.renderMaxUs, shortest.back());
  EXPECT_LE(s.renderMaxUs, longest.back());
  EXPECT_GE(s.renderMedianUs, shortest[median] - bucketUs);
  EXPECT_LE(s.renderMedianUs, longest[median] + bucketUs);
  EXPECT_GE(s.renderMinUs, 2.0);
  EXPECT_GE(s.renderMaxUs, 50.0);
  EXPECT_EQ(s.xruns, 0u) << "no half was handed over";
}

// One timeline per case: the half handed over, the pulse, and when the
// firmware takes the output, in the order they happen.
TEST_F(SimScope, ALateHalfIsCountedOnceWithItsCause) {
  // On time: the pulse ends before the output is taken.
  simcape::scope_handOver(nowNs());
  rise();
  spinUs(5);
  fall();
  SimSummary s = figures();
  EXPECT_EQ(s.xruns, 0u);

  // A long render: still running when the output is taken. The hand-over
  // is stamped just after the rise was stored, so that a busy machine
  // stopping this thread before the rise cannot make the wake-up late.
  rise();
  simcape::scope_handOver(nowNs());
  spinUs(100);
  simcape::scope_takeOutput(nowNs());
  spinUs(100);
  fall();
  s = figures();
  ASSERT_EQ(s.xruns, 1u);
  EXPECT_STREQ(s.xrunDetails[0].cause, "long render");
  EXPECT_EQ(s.xrunDetails[0].half, 2u);
  EXPECT_GE(s.xrunDetails[0].lateUs, 100.0);
  EXPECT_GE(s.xrunDetails[0].renderUs, 200.0);

  // A late wake-up: a short render that starts too late.
  simcape::scope_handOver(nowNs());
  spinUs(300);
  rise();
  spinUs(2);
  simcape::scope_takeOutput(nowNs());
  spinUs(2);
  fall();
  s = figures();
  ASSERT_EQ(s.xruns, 2u);
  EXPECT_STREQ(s.xrunDetails[1].cause, "late wake-up");
  EXPECT_EQ(s.xrunDetails[1].half, 3u);
  EXPECT_GE(s.xrunDetails[1].wakeUs, 300.0);
  EXPECT_LT(s.xrunDetails[1].lateUs, s.xrunDetails[1].renderUs + 1.0);

  // A render that used most of the half after an ordinary pick-up (within
  // the quarter of a half the block loop polls at) is the render's fault.
  // The hand-over is stamped 20 us before a time read after the rise: the
  // pick-up took at most 20 us, however busy the machine.
  spinUs(30);
  rise();
  simcape::scope_handOver(nowNs() - 20000);
  spinUs(300);
  simcape::scope_takeOutput(nowNs());
  spinUs(5);
  fall();
  s = figures();
  ASSERT_EQ(s.xruns, 3u);
  EXPECT_STREQ(s.xrunDetails[2].cause, "long render");
  EXPECT_EQ(s.xrunDetails[2].half, 4u);
  EXPECT_LE(s.xrunDetails[2].wakeUs, 20.0);

  // Two halves the program never saw: it wakes after the next two hand-overs.
  // Their times are set 300 us apart in the past, so each miss has known
  // amounts: the program's next rise came that long after the first one's
  // hand-over and after its output was taken, plus what the stores took.
  const uint64_t us = 1000;
  const uint64_t base = nowNs();
  simcape::scope_handOver(base - 900 * us);   // half 5
  simcape::scope_takeOutput(base - 600 * us);
  simcape::scope_handOver(base - 600 * us);   // half 6
  simcape::scope_takeOutput(base - 300 * us);
  simcape::scope_handOver(base - 300 * us);   // half 7
  rise();
  const double sinceBaseUs = (nowNs() - base) / 1000.0;
  fall();
  s = figures();
  ASSERT_EQ(s.xruns, 5u);
  for (uint64_t half : {5u, 6u}) {
    const SimXrun &x = s.xrunDetails[half - 2];
    SCOPED_TRACE(half);
    EXPECT_STREQ(x.cause, "missed");
    EXPECT_EQ(x.half, half);
    EXPECT_EQ(x.sinceHalf, 5u) << "a pair counts from its first half";
    EXPECT_GE(x.wakeUs, 900.0);
    EXPECT_LE(x.wakeUs, 900.0 + sinceBaseUs);
    EXPECT_GE(x.lateUs, 600.0);
    EXPECT_LE(x.lateUs, 600.0 + sinceBaseUs);
    EXPECT_EQ(x.renderUs, 0.0) << "never rendered";
  }
  EXPECT_EQ(s.timedPulses, 5u);
}

// The firmware knows when the program woke: it slept through two hand-overs
// (the second one in the same wake-up), saw the word it polls back where it
// was, and rose only at the third. The pair is measured from that wake-up,
// not from the rise.
TEST_F(SimScope, AMissedPairGivesWhenTheProgramWoke) {
  const uint64_t us = 1000;
  const uint64_t base = nowNs();
  simcape::scope_handOver(base - 1100 * us);  // half 1, by the cape's thread
  simcape::scope_takeOutput(base - 737 * us);
  simcape::scope_handOver(base - 737 * us);   // half 2
  simcape::scope_programWoke(base - 700 * us);
  simcape::scope_takeOutput(base - 374 * us);
  simcape::scope_handOver(base - 374 * us, base - 300 * us);  // half 3
  rise();
  fall();
  SimSummary s = figures();
  ASSERT_EQ(s.xruns, 2u);
  for (const SimXrun &x : s.xrunDetails) {
    SCOPED_TRACE(x.half);
    EXPECT_STREQ(x.cause, "missed");
    EXPECT_EQ(x.sinceHalf, 1u);
    EXPECT_NEAR(x.wakeUs, 400.0, 0.01) << "half 1 handed over 1100 us ago, woke 700 us ago";
    EXPECT_NEAR(x.lateUs, 37.0, 0.01) << "its output taken 737 us ago";
  }
}

// The firmware judges a half when the program next wakes, after the half's
// time: a pulse that ended after the output was taken is late even though
// the scope learns of its edges only afterwards.
TEST_F(SimScope, AHalfJudgedAfterItsTimeSeesOnlyTheEdgesBeforeIt) {
  rise();
  const uint64_t handed = nowNs();  // after the rise: the pick-up was prompt
  simcape::scope_handOver(handed);
  spinUs(50);
  const uint64_t taken = nowNs();
  spinUs(400);  // far longer than the time from the hand-over to the take
  fall();
  simcape::scope_takeOutput(taken);
  SimSummary s = figures();
  ASSERT_EQ(s.xruns, 1u);
  EXPECT_STREQ(s.xrunDetails[0].cause, "long render");
  EXPECT_EQ(s.xrunDetails[0].half, 1u);
  EXPECT_GE(s.xrunDetails[0].lateUs, 400.0);
  EXPECT_GE(s.xrunDetails[0].renderUs, 450.0);
}

// A pulse that rises a moment after the next hand-over still belongs to the
// half it was processing: the program takes the halves in turn.
TEST_F(SimScope, APulseJustAfterTheNextHandOverIsNotAMiss) {
  simcape::scope_handOver(nowNs());
  rise();
  fall();
  simcape::scope_takeOutput(nowNs());
  simcape::scope_handOver(nowNs());  // half 2
  simcape::scope_takeOutput(nowNs());
  simcape::scope_handOver(nowNs());  // half 3, before the program's rise for half 2
  rise();
  fall();
  SimSummary s = figures();
  ASSERT_EQ(s.xruns, 1u) << "half 2 was late, not missed";
  EXPECT_EQ(s.xrunDetails[0].half, 2u);
  EXPECT_STRNE(s.xrunDetails[0].cause, "missed");
}

}  // namespace
