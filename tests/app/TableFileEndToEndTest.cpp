// A patch whose table's sound file is missing, run as a user would: tarn
// ends with status 255 after handing back the hardware, wex-render with its
// bad-input status 2 and nothing written; both name the path and the reason.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/app/TarnFixture.h"

#ifndef NOSAMPLE_PATH
#error "NOSAMPLE_PATH must name the missing sound file of the nosample patch"
#endif

namespace {

const std::string kReason =
    std::string("table 'smp': ") + NOSAMPLE_PATH + ": No such file or directory";

TEST(TableFileEnds, TarnReportsTheFileAndReleasesTheHardware) {
  SKIP_UNLESS_TARN_RUNS();
  ASSERT_NE(access(NOSAMPLE_PATH, F_OK), 0) << NOSAMPLE_PATH << " must not exist";
  TarnOptions o;
  o.program = "tarn-nosample";
  o.env["TARN_SIM_CLOCK"] = "lockstep";
  o.env["TARN_SIM_STOP_AFTER"] = "5";  // a run that started anyway would end
  o.timeLimit = 30;
  const TarnRun run = runTarn(o);
  ASSERT_TRUE(run.process.exited) << run.process.err;
  EXPECT_EQ(run.process.status, 255);
  EXPECT_EQ(run.process.out, "Error: " + kReason +
                                 "\nCouldn't initialise audio rendering\n"
                                 "Error: unable to initialise audio\n");
  expectHardwareReleased(run);
  // The audio never started: the firmware was not run.
  EXPECT_EQ(run.first("pru", "prussdrv_exec_program"), nullptr) << run.traceText;
}

TEST(TableFileEnds, WexRenderRefusesThePatchAndWritesNothing) {
  SKIP_UNLESS_TARN_RUNS();
  const std::string dir = makeTempDir("nosample");
  const std::string raw = dir + "/out.f32";
  TarnOptions o;
  o.program = "wex-render-nosample";
  o.args = {"--raw", raw, "--seconds", "0.1"};
  o.workDir = dir;
  const TarnRun run = runTarn(o);
  ASSERT_TRUE(run.process.exited) << run.process.err;
  EXPECT_EQ(run.process.status, 2);
  EXPECT_EQ(run.process.err, "wex-render: " + kReason + "\n");
  EXPECT_EQ(run.process.out, "");
  EXPECT_NE(access(raw.c_str(), F_OK), 0) << "output written";
}

}  // namespace
