// tarn's stop whatever the patch does: a render that never returns (the
// simulated cape holds one for ten minutes) does not keep a stop signal from
// ending tarn. The main thread waits a second for the audio task, then hands
// the hardware back itself and ends with status 255 and its error.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "tests/app/TarnFixture.h"

namespace {

TEST(TarnWatchdog, AStopSignalEndsTarnAndReleasesTheHardwareWhenARenderNeverReturns) {
  SKIP_UNLESS_TARN_RUNS();
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(sig));
    TarnOptions o;
    o.args = {"-M", "0"};
    o.env["TARN_SIM_CLOCK"] = "lockstep";
    o.env["TARN_SIM_FAULT"] = "late-render:3:600000000";
    o.sigintAfter = 0.5;
    o.stopSignal = sig;
    o.signalOnceOut = "Starting Dunlin context";  // the audio task has started
    o.timeLimit = 30;
    const TarnRun run = runTarn(o);
    ASSERT_TRUE(run.process.exited) << "timed out: " << run.process.timedOut << "\n"
                                    << run.process.out << run.process.err;
    EXPECT_EQ(run.process.status, 255) << run.process.out;
    EXPECT_NE(run.process.out.find("Error: the audio task did not stop within 1000 ms; releasing "
                                   "the hardware without it\n"),
              std::string::npos)
        << run.process.out;
    EXPECT_GE(run.process.afterSigint, 0) << "the signal was never sent";
    EXPECT_LT(run.process.afterSigint, stopBound(5.0));
    expectHardwareReleased(run);
  }
}

}  // namespace
