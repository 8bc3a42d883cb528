// A second of audio in real time: the firmware keeps its own clock and the
// simulated cape counts xruns from test pin 2. The figures are reported,
// not asserted: CI machines are noisy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/I2c_Codec.h"
#include "core/PRU.h"
#include "core/RTAudioGlobals.h"
#include "platform/RtServices.h"
#include "platform/sim/SimCape.h"
#include "tests/core/TestRender.h"

namespace {

void runLoop(void *arg) { static_cast<PRU *>(arg)->loop(); }

TEST(PruRealtime, PlaysOneSecondAtTheDefaultPeriod) {
  simcape_reset();
  ASSERT_EQ(0, chdir(TARN_TEST_IMAGE_DIR));
  gShouldStop = 0;
  simcape_captureOutput(true);
  PRU pru;
  I2c_Codec codec;
  ASSERT_EQ(0, pru.prepareGPIO(1, 1, 1));
  ASSERT_EQ(0, pru.initialise(0, 8, 8, true));
  ASSERT_EQ(0, codec.openBus(2, 0x18));
  ASSERT_EQ(0, codec.initCodec());
  ASSERT_EQ(0, codec.startAudio(0));
  float phase = 0;
  gTestRender = [&](int, int af, float *, float *out, uint16_t *, uint16_t *) {
    for (int i = 0; i < af; ++i) {
      out[2 * i] = out[2 * i + 1] = 0.25f * std::sin(phase);
      phase += 2 * 3.14159265f * 440 / 44100;
      if (phase > 6.2831853f) phase -= 6.2831853f;
    }
  };
  // Read before the start, where the firmware's clock begins (see below).
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(0, pru.start("pru_rtaudio.bin"));
  RT_TASK task{};
  ASSERT_EQ(0, rt_task_create(&task, "tarn-audio", 0, 99, T_FPU | T_JOINABLE));
  ASSERT_EQ(0, rt_task_start(&task, runLoop, &pru));
  const uint64_t oneSecond = 44100 / 16;  // halves of 16 frames
  EXPECT_TRUE(simcape_waitHalves(oneSecond, 10000));
  gShouldStop = 1;
  rt_task_join(&task);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  pru.disable();
  codec.stopAudio();
  gTestRender = nullptr;

  SimSummary s = simcape_summary();
  printf("real-time run: %llu halves in %.3f s wall, %llu xruns, render min %.1f us, median "
         "%.1f us, max %.1f us, half %.1f us\n",
         static_cast<unsigned long long>(s.halves), wall, static_cast<unsigned long long>(s.xruns),
         s.renderMinUs, s.renderMedianUs, s.renderMaxUs, s.halfUs);
  RecordProperty("xruns", static_cast<int>(s.xruns));
  RecordProperty("halves", static_cast<int>(s.halves));
  // The firmware's clock sets the pace: a second of halves takes a second.
  EXPECT_GE(s.halves, oneSecond);
  EXPECT_GT(wall, 0.95);
  EXPECT_LT(wall, 3.0);
  EXPECT_EQ(16u, s.framesPerHalf);
  EXPECT_NEAR(362.8, s.halfUs, 0.1);
  EXPECT_GT(s.pulses, oneSecond / 2) << "the scope saw test pin 2";
  EXPECT_LE(s.renderMinUs, s.renderMedianUs);
  EXPECT_LE(s.renderMedianUs, s.renderMaxUs);
  EXPECT_EQ(s.halves * 32 + 32, simcape_capturedOutput().size());
  simcape_reset();
}

// The emulated firmware keeps time for a program that does not sleep (here,
// none runs at all): the cape's own thread hands the halves over.
TEST(PruRealtime, HalvesGoOnWithoutTheProgramsWakeUps) {
  simcape_reset();
  ASSERT_EQ(0, chdir(TARN_TEST_IMAGE_DIR));
  gShouldStop = 0;
  PRU pru;
  ASSERT_EQ(0, pru.prepareGPIO(1, 1, 1));
  ASSERT_EQ(0, pru.initialise(0, 8, 8, true));
  // Read before the start: the firmware's clock begins inside it, so a start
  // slowed by a busy machine cannot make the halves look faster than they are.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(0, pru.start("pru_rtaudio.bin"));
  EXPECT_TRUE(simcape_waitHalves(100, 10000));  // 36 ms of halves
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GT(wall, 0.03) << "no faster than the firmware's clock";
  pru.disable();
  EXPECT_FALSE(simcape_firmwareRunning());
  simcape_reset();
}

}  // namespace
