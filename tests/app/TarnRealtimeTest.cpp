// tarn in real time on the simulated cape: stopping by SIGINT, and the run
// figures (xruns, render time) at the default and at a larger period. The
// figures are reported, not asserted: shared machines miss deadlines.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/app/TarnFixture.h"

namespace {

struct Summary {
  bool found = false;
  unsigned long halves = 0, frames = 0, xruns = 0, pulses = 0;
  double halfUs = 0, minUs = 0, medianUs = 0, maxUs = 0;
};

// The cape's summary line on stderr (TARN_SIM_REPORT=1).
Summary parseSummary(const std::string &err) {
  Summary s;
  size_t at = err.find("simulated cape: ");
  if (at == std::string::npos) return s;
  int n = std::sscanf(err.c_str() + at,
                      "simulated cape: %lu halves of %lu frames (%lf us each), %lu xruns, render "
                      "time min %lf us, median %lf us, max %lf us over %lu halves",
                      &s.halves, &s.frames, &s.halfUs, &s.xruns, &s.minUs, &s.medianUs, &s.maxUs,
                      &s.pulses);
  s.found = n == 8;
  return s;
}

#define SKIP_UNLESS_REAL_TIME()                                             \
  do {                                                                      \
    SKIP_UNLESS_TARN_RUNS();                                                \
    if (tarnIsEmulated()) GTEST_SKIP() << "no real time under an emulator"; \
  } while (0)

TarnOptions realtime(std::vector<std::string> args) {
  TarnOptions o;
  o.args = std::move(args);
  o.env["TARN_SIM_CLOCK"] = "realtime";
  o.env["TARN_SIM_REPORT"] = "1";
  return o;
}

void report(const char *name, const Summary &s) {
  std::printf(
      "[ figures  ] %s: %lu halves of %lu frames (%.1f us), %lu xruns, render min %.1f "
      "median %.1f max %.1f us\n",
      name, s.halves, s.frames, s.halfUs, s.xruns, s.minUs, s.medianUs, s.maxUs);
  ::testing::Test::RecordProperty(std::string(name) + "_xruns", static_cast<int>(s.xruns));
  ::testing::Test::RecordProperty(std::string(name) + "_render_max_us", static_cast<int>(s.maxUs));
}

// From the stop signal to the process's end, in each clock mode and at the
// smallest and largest default-layout periods, under the real-time
// scheduling the program asks for. Nothing the cape or the program runs may
// keep the main thread off a processor, so every stop stays within 150 ms.
TEST(TarnRealtime, EveryStopEndsWithin150msInEveryMode) {
  SKIP_UNLESS_REAL_TIME();
  struct Mode {
    const char *clock;
    const char *period;
  };
  const Mode modes[] = {
      {"realtime", "8"}, {"realtime", "128"}, {"lockstep", "8"}, {"lockstep", "128"}};
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  double worst = 0;
  for (const Mode &m : modes) {
    for (int sig : signals) {
      SCOPED_TRACE(std::string(m.clock) + " -p " + m.period + ", " + strsignal(sig));
      TarnOptions o = realtime({"-p", m.period});
      o.env["TARN_SIM_CLOCK"] = m.clock;
      o.sigintAfter = 0.4;
      o.stopSignal = sig;
      TarnRun run = runTarn(o);
      ASSERT_TRUE(run.process.exited) << run.process.err;
      EXPECT_EQ(run.process.status, 0);
      ASSERT_GE(run.process.afterSigint, 0) << "the signal was never sent";
      EXPECT_LT(run.process.afterSigint, stopBound(0.150));
      if (run.process.afterSigint > worst) worst = run.process.afterSigint;
      expectHardwareReleased(run);
    }
  }
  std::printf("[ figures  ] longest stop after a signal: %.0f ms\n", worst * 1000);
  ::testing::Test::RecordProperty("longest_stop_ms", static_cast<int>(worst * 1000));
}

TEST(TarnRealtime, StopAfterStopsWithinAbout100msOfAudio) {
  SKIP_UNLESS_REAL_TIME();
  TarnOptions o = realtime({});
  o.env["TARN_SIM_STOP_AFTER"] = "1";
  TarnRun run = runTarn(o);
  ASSERT_TRUE(run.process.exited) << run.process.err;
  EXPECT_EQ(run.process.status, 0);
  const TraceLine *sigint = run.first("sim", "sigint");
  const TraceLine *summary = run.last("sim", "summary");
  ASSERT_NE(sigint, nullptr) << run.traceText;
  ASSERT_NE(summary, nullptr) << run.traceText;
  // In real time the firmware hands out one half every 16 / 44100 s until
  // the PRU is disabled, so the halves after the signal measure the stop time.
  long late = std::stol(summary->field("halves")) - std::stol(sigint->field("halves"));
  double ms = late * 16 * 1000.0 / 44100.0;
  std::printf("[ figures  ] PRU disabled %.0f ms of audio after SIGINT\n", ms);
  EXPECT_LT(ms, 250.0);
  expectHardwareReleased(run);
}

TEST(TarnRealtime, DefaultPeriodRunReportsItsFigures) {
  SKIP_UNLESS_REAL_TIME();
  TarnOptions o = realtime({});
  o.env["TARN_SIM_STOP_AFTER"] = "5";
  TarnRun run = runTarn(o);
  ASSERT_EQ(run.process.status, 0) << run.process.err;
  Summary s = parseSummary(run.process.err);
  ASSERT_TRUE(s.found) << run.process.err;
  report("period_8", s);
  EXPECT_EQ(s.frames, 16u);
  EXPECT_GE(s.halves, 13781u) << "5 s of 16-frame halves";
  EXPECT_GT(s.pulses, s.halves * 9 / 10) << "nearly every half was rendered";
  EXPECT_LT(s.medianUs, s.halfUs) << "rendering keeps up on the median";
  expectHardwareReleased(run);
}

// The block loop's own count of xruns agrees with the cape's, which knows
// when each half was handed over and taken: a render held for two halves is
// one late half and a pair missed meanwhile, for both; one held for a
// quarter of a half too long is one late half (the loop sees word 1 moved on).
TEST(TarnRealtime, BlockLoopAndCapeCountTheSameXruns) {
  SKIP_UNLESS_REAL_TIME();
  const struct {
    const char *fault;
    unsigned least;  // xruns the hold makes; a busy machine may add its own
  } cases[] = {
      {"late-render:300", 3},       // two halves of 1451.2 us
      {"late-render:300:900", 0},   // 0.62 halves: done in time
      {"late-render:300:1800", 1},  // 1.24 halves
      {"late-render:300:3600", 3},  // 2.48 halves
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.fault);
    TarnOptions o = realtime({"-p", "32"});
    o.env["TARN_SIM_STOP_AFTER"] = "2";
    o.env["TARN_SIM_FAULT"] = k.fault;
    TarnRun run = runTarn(o);
    ASSERT_EQ(run.process.status, 0) << run.process.err;
    Summary s = parseSummary(run.process.err);
    ASSERT_TRUE(s.found) << run.process.err;
    unsigned long loop = 0;
    const size_t at = run.process.err.find("tarn: played ");
    ASSERT_NE(at, std::string::npos) << run.process.err;
    const size_t comma = run.process.err.find("), ", at);
    ASSERT_EQ(1, std::sscanf(run.process.err.c_str() + comma, "), %lu xruns", &loop))
        << run.process.err;
    std::printf("[ figures  ] %s: xruns: block loop %lu, cape %lu\n", k.fault, loop, s.xruns);
    EXPECT_GE(s.xruns, k.least) << run.process.err;
    EXPECT_EQ(loop, s.xruns) << run.process.err;
  }
}

TEST(TarnRealtime, LargerPeriodRunReportsItsFigures) {
  SKIP_UNLESS_REAL_TIME();
  TarnOptions o = realtime({"-p", "64"});
  o.env["TARN_SIM_STOP_AFTER"] = "3";
  TarnRun run = runTarn(o);
  ASSERT_EQ(run.process.status, 0) << run.process.err;
  Summary s = parseSummary(run.process.err);
  ASSERT_TRUE(s.found) << run.process.err;
  report("period_64", s);
  EXPECT_EQ(s.frames, 128u);
  EXPECT_LT(s.medianUs, s.halfUs) << "rendering keeps up on the median";
  expectHardwareReleased(run);
}

}  // namespace
