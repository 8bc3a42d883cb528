// PRU set-up and the block loop against the simulated cape and its
// emulated firmware.
#include "core/PRU.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/GPIOcontrol.h"
#include "core/I2c_Codec.h"
#include "core/RTAudioGlobals.h"
#include "platform/PrussDriver.h"
#include "platform/RtServices.h"
#include "platform/sim/SimCape.h"
#include "tests/core/TestRender.h"

namespace {

// Runs each test from a freshly reset simulated cape with the shared globals back at known values.
// Tests drive the real PRU object through prepareGPIO, initialise, start and loop, in that order,
// and then read the result from the cape: its write journal, pin states, shared memory and
// captured samples. The loop reaches the test's code through gTestRender, and a callback ends the
// loop by raising gShouldStop.
class Pru : public testing::Test {
 protected:
  void SetUp() override {
    simcape_reset();
    // The firmware image is opened by a relative name, so the working directory must hold it
    // before any test calls start.
    ASSERT_EQ(0, chdir(TARN_TEST_IMAGE_DIR));
    gShouldStop = 0;
    gRTAudioVerbose = 0;
    gTestRender = nullptr;
    rt_print_auto_init(1);
  }
  void TearDown() override {
    // Render callbacks capture the test's locals by reference, and those are gone by the time this
    // runs, so the callback is dropped before anything else could call it.
    gTestRender = nullptr;
    gShouldStop = 0;
    gRTAudioVerbose = 0;
    simcape_reset();
  }
  // Flattens the journal to "path=data" strings in write order, so one vector comparison checks
  // paths, contents and sequence together. The data keeps any NUL bytes it contains.
  static std::vector<std::string> writtenPaths() {
    std::vector<std::string> p;
    for (const SimWrite &w : simcape_writes()) p.push_back(w.path + "=" + w.data);
    return p;
  }
  // Messages printed through the rt_print service sit in its buffer until flushed, so the flush
  // has to come before the capture is closed. Tests of prepareGPIO read the capture directly
  // instead.
  static std::string flushStdout() {
    rt_print_flush();
    return testing::internal::GetCapturedStdout();
  }
};

// Takes an explicit length because the sysfs writes include the terminating NUL: "out" is expected
// as 4 bytes, and building the string from the pointer alone would stop at 3.
std::string s(const char *text, size_t n) { return std::string(text, n); }

// Three pins with three writes each (export, direction, value) and one LED trigger write make 10
// journal entries. Cleanup adds four, giving 14. The inner scope destroys the PRU before the last
// check, so a destructor that repeated the cleanup would raise the count.
TEST_F(Pru, PrepareWithoutMatrixTouchesOnlyTestPinsAndLed) {
  {
    PRU pru;
    ASSERT_EQ(0, pru.prepareGPIO(0, 1, 1));
    std::vector<std::string> want;
    for (int pin : {60, 31, 26}) {
      std::string dir = "/sys/class/gpio/gpio" + std::to_string(pin);
      want.push_back("/sys/class/gpio/export=" + std::to_string(pin));
      want.push_back(dir + "/direction=" + s("out\0", 4));
      want.push_back(dir + "/value=" + s("0\0", 2));
    }
    want.push_back("/sys/class/leds/beaglebone:green:usr3/trigger=" + s("none\0", 5));
    EXPECT_EQ(want, writtenPaths());
    EXPECT_EQ("none", simcape_ledTrigger(3));
    pru.cleanupGPIO();
    for (int pin : {60, 31, 26}) EXPECT_FALSE(simcape_gpio(pin).exported) << pin;
    EXPECT_EQ("mmc1", simcape_ledTrigger(3));
    EXPECT_EQ(want.size() + 4, simcape_writes().size());
  }
  EXPECT_EQ(14u, simcape_writes().size()) << "destructor after cleanup touches nothing";
}

// With the matrix enabled, pins 5 and 48 end up high. The second object asks for no matrix, test
// pins or LED: that still counts as prepared, which initialise requires, yet it adds nothing to
// the journal.
TEST_F(Pru, PrepareWithMatrixDrivesSyncPinsHighAndNothingMeansNothing) {
  PRU pru;
  ASSERT_EQ(0, pru.prepareGPIO(1, 0, 0));
  EXPECT_EQ(1, simcape_gpio(5).value);
  EXPECT_EQ(1, simcape_gpio(48).value);
  EXPECT_TRUE(simcape_gpio(48).output);
  PRU none;
  size_t before = simcape_writes().size();
  EXPECT_EQ(0, none.prepareGPIO(0, 0, 0));
  EXPECT_TRUE(none.getPinsPrepared());
  EXPECT_EQ(before, simcape_writes().size());
}

TEST_F(Pru, FailedDirectionOnTestPin2StopsPreparation) {
  // Pins are prepared in the order 60, 31, 26 and then the LED, so a fault on 31 splits the
  // sequence: 60 is already an output, while 26 and the LED trigger keep their initial state. The
  // failed call does not undo the work on pin 60.
  ASSERT_EQ(0, simcape_configure("FAULT", "sysfs-write:/sys/class/gpio/gpio31/direction"));
  gRTAudioVerbose = 1;
  PRU pru;
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, pru.prepareGPIO(0, 1, 1));
  EXPECT_EQ("Couldn't set direction on GPIO test pin 2\n", testing::internal::GetCapturedStdout());
  EXPECT_FALSE(pru.getPinsPrepared());
  SimGpioLine first = simcape_gpio(60);
  EXPECT_TRUE(first.exported && first.output);
  EXPECT_FALSE(simcape_gpio(26).exported) << "test pin 3 must not be touched";
  EXPECT_EQ("mmc1", simcape_ledTrigger(3));
}

TEST_F(Pru, ExportFailureIsOnlyAWarning) {
  gRTAudioVerbose = 1;
  // Exporting the pin beforehand makes the export inside prepareGPIO fail. Preparation must go on
  // and return 0, with the warning as the only trace.
  ASSERT_EQ(0, gpio_export(60));  // already exported by someone else
  PRU pru;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, pru.prepareGPIO(0, 1, 0));
  EXPECT_EQ("Warning: couldn't export GPIO test pin\n", testing::internal::GetCapturedStdout());
}

// Covers two refusals in the order initialise meets them: pins not prepared, then the driver
// failing to open. The open fault is set only after the first refusal, and the same object is then
// prepared and tried again.
TEST_F(Pru, InitialiseNeedsPreparedPinsAndAnOpenDriver) {
  PRU pru;
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, pru.initialise(0, 8, 8, true));
  EXPECT_EQ("initialise() called before GPIO enabled\n", flushStdout());
  ASSERT_EQ(0, simcape_configure("FAULT", "pru-open"));
  ASSERT_EQ(0, pru.prepareGPIO(0, 1, 1));
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, pru.initialise(0, 8, 8, true));
  EXPECT_EQ("Failed to open PRU driver\n", flushStdout());
}

TEST_F(Pru, TestPinMappingFailuresAreNotFatal) {
  struct Case {
    const char *fault;
    const char *message;
  } cases[] = {
      {"devmem-open", "Unable to open /dev/mem for GPIO test pin\n"},
      {"devmem-map", "Unable to map GPIO address for test pin\n"},
  };
  // Each mapping fault leaves the register pointer null while initialise still returns 0, so audio
  // can run without the test pin. The cape is reset every time round because the previous fault
  // would otherwise still be set.
  for (const Case &c : cases) {
    simcape_reset();
    ASSERT_EQ(0, simcape_configure("FAULT", c.fault));
    PRU pru;
    ASSERT_EQ(0, pru.prepareGPIO(0, 1, 1));
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, pru.initialise(0, 8, 8, true)) << c.fault;
    EXPECT_EQ(c.message, flushStdout());
    EXPECT_EQ(nullptr, pru.getGpio0Registers());
    pru.setGPIOTestPin();  // no mapping: nothing happens
    EXPECT_EQ(0, simcape_gpio(26).value);
  }
}

// The expected values follow from the shape. With the matrix, F is P * C / 4 rounded down: 5 * 2 /
// 4 gives 2. Without it, F is 2 * P whatever C is, so P = 4 gives 8. The sleep is 5669 ns times
// the unrounded P * C / 4 in every row: 2.5 gives 14172, and C = 2 with P = 4 gives 11338 even
// without the matrix.
TEST_F(Pru, ControlBlockAndAreasForSeveralShapes) {
  struct Case {
    int matrix, C, P;
    int F;             // audio frames per half
    uint32_t sleepNs;  // poll interval
    // Each input area starts right after both halves of its output area. Audio output takes 2
    // halves * F frames * 2 channels * 2 bytes, so F = 16 puts the input 0x80 past 0x2000. Matrix
    // output takes 2 * C * P * 2 bytes, so C = 2 and P = 5 give 40, or 0x28.
    size_t audioInOffset, matrixInOffset;  // bytes into shared RAM / data RAM
  } cases[] = {
      {1, 8, 8, 16, 90704, 0x2080, 0x100},
      {1, 2, 5, 2, 14172, 0x2010, 0x28},
      {1, 4, 16, 16, 90704, 0x2080, 0x100},
      {1, 8, 128, 256, 1451264, 0x2800, 0x1000},
      {0, 8, 8, 16, 90704, 0x2080, 0},
      {0, 2, 4, 8, 11338, 0x2040, 0},
  };
  for (const Case &c : cases) {
    simcape_reset();
    PRU pru;
    ASSERT_EQ(0, pru.prepareGPIO(c.matrix, 1, c.matrix));
    ASSERT_EQ(0, pru.initialise(0, c.P, c.C, false));
    std::string what = "C=" + std::to_string(c.C) + " P=" + std::to_string(c.P) +
                       (c.matrix ? " matrix" : " no matrix");
    EXPECT_EQ(c.F, pru.getAudioFramesPerHalf()) << what;
    EXPECT_EQ(c.sleepNs, pru.getSleepNs()) << what;
    void *shared = nullptr, *dram = nullptr;
    prussdrv_map_prumem(PRUSS_SHARED_DATARAM, &shared);
    prussdrv_map_prumem(PRUSS_PRU0_DATARAM, &dram);
    const volatile uint8_t *sh = static_cast<uint8_t *>(shared);
    EXPECT_EQ(sh, reinterpret_cast<const volatile uint8_t *>(pru.getControlWords())) << what;
    EXPECT_EQ(sh + 0x2000, reinterpret_cast<const volatile uint8_t *>(pru.getAudioOut())) << what;
    EXPECT_EQ(sh + c.audioInOffset, reinterpret_cast<const volatile uint8_t *>(pru.getAudioIn()))
        << what;
    if (c.matrix) {
      const volatile uint8_t *d = static_cast<uint8_t *>(dram);
      EXPECT_EQ(d, reinterpret_cast<const volatile uint8_t *>(pru.getMatrixOut())) << what;
      EXPECT_EQ(d + c.matrixInOffset, reinterpret_cast<const volatile uint8_t *>(pru.getMatrixIn()))
          << what;
    } else {
      EXPECT_EQ(nullptr, pru.getMatrixOut()) << what;
      EXPECT_EQ(nullptr, pru.getMatrixIn()) << what;
    }
    const volatile uint32_t *w = pru.getControlWords();
    // Copies the eleven control words out of volatile memory so they compare as one vector. Word 8
    // is compared with itself, because initialise leaves it alone and its content is therefore not
    // fixed here.
    std::vector<uint32_t> words(w, w + 11);
    uint32_t led = c.matrix ? 1 : 0;  // LED handed over only in the matrix cases here
    // Word 2 carries P even without the matrix, whereas word 10 carries C only with it and is 0
    // otherwise. Words 6 and 7 are filled in only when the LED was requested from prepareGPIO.
    std::vector<uint32_t> want = {0, 0, static_cast<uint32_t>(c.P), 0, 0, 0,
                                  led ? 0x4804C000u : 0u, led ? 0x01000000u : 0u, words[8],
                                  static_cast<uint32_t>(c.matrix),
                                  c.matrix ? static_cast<uint32_t>(c.C) : 0u};
    EXPECT_EQ(want, words) << what;
  }
}

TEST_F(Pru, InitialiseClearsTheOutputAreasButNotWord8) {
  PRU pru;
  ASSERT_EQ(0, pru.prepareGPIO(1, 0, 0));
  // The driver is opened by hand so that both memories can be filled with a pattern before
  // initialise runs. Starting from zeroed memory, the checks could not tell cleared bytes from
  // untouched ones.
  prussdrv_init();
  prussdrv_open(0);
  void *shared = nullptr, *dram = nullptr;
  prussdrv_map_prumem(PRUSS_SHARED_DATARAM, &shared);
  prussdrv_map_prumem(PRUSS_PRU0_DATARAM, &dram);
  memset(shared, 0x5A, PRUSS_SHARED_DATARAM_BYTES);
  memset(dram, 0x5A, PRUSS_DATARAM_BYTES);
  ASSERT_EQ(0, pru.initialise(0, 8, 8, false));
  const uint8_t *sh = static_cast<uint8_t *>(shared), *d = static_cast<uint8_t *>(dram);
  EXPECT_EQ(0x5A5A5A5Au, pru.getControlWords()[8]);
  for (size_t i = 0x2000; i < PRUSS_SHARED_DATARAM_BYTES; ++i) ASSERT_EQ(0, sh[i]) << i;
  for (size_t i = 0; i < PRUSS_DATARAM_BYTES; ++i) ASSERT_EQ(0, d[i]) << i;
  // The eleven control words end at byte 0x2C, so byte 0x30 lies just past them and well before
  // the audio areas at 0x2000. It must keep the pattern.
  EXPECT_EQ(0x5A, sh[0x30]) << "between the control block and the audio areas";
}

// Pin 31 is read as well, to show that the set call reaches pin 26 alone and does not disturb its
// neighbour in the test pin group.
TEST_F(Pru, TestPin3FollowsSetAndClear) {
  PRU pru;
  ASSERT_EQ(0, pru.prepareGPIO(0, 1, 0));
  ASSERT_EQ(0, pru.initialise(0, 8, 8, true));
  ASSERT_NE(nullptr, pru.getGpio0Registers());
  pru.setGPIOTestPin();
  EXPECT_EQ(1, simcape_gpio(26).value);
  EXPECT_EQ(0, simcape_gpio(31).value);
  pru.clearGPIOTestPin();
  EXPECT_EQ(0, simcape_gpio(26).value);
}

// Everything before start succeeds, so the return value of 1 and the message can come only from
// the image name. The running flag must stay false after the failure.
TEST_F(Pru, StartFailsOnAMissingImage) {
  PRU pru;
  ASSERT_EQ(0, pru.prepareGPIO(0, 1, 1));
  ASSERT_EQ(0, pru.initialise(0, 8, 8, true));
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, pru.start("no_such_image.bin"));
  EXPECT_EQ("Failed to execute PRU code from no_such_image.bin\n", flushStdout());
  EXPECT_FALSE(pru.getIsRunning());
}

// ---- The block loop -----------------------------------------------------------

void runLoop(void *arg) { static_cast<PRU *>(arg)->loop(); }

// The loop's wake-ups from its sleeps, counted by the wake hook: all of
// them, and those after the stop flag was raised.
std::atomic<int> gWakes{0};
std::atomic<int> gWakesAfterStop{0};
// Runs on whichever thread is executing the loop while the test thread reads the totals, hence the
// atomics. A wake-up is counted as late only if the flag is already up when the sleep ends.
void countWake() {
  gWakes++;
  if (gShouldStop) gWakesAfterStop++;
}

TEST_F(Pru, HalfZeroAlreadyFreeIsProcessedAtOnceAndStopWritesWord0) {
  PRU pru;
  ASSERT_EQ(0, pru.prepareGPIO(0, 1, 0));
  ASSERT_EQ(0, pru.initialise(0, 8, 8, true));
  // Must follow initialise, which zeroes this word. With the firmware shown on half 1, half 0 is
  // free, so the loop can render it without sleeping first.
  pru.getControlWords()[1] = 1;  // the firmware is on half 1 already
  std::vector<const float *> inputs;
  gTestRender = [&](int mf, int af, float *in, float *out, uint16_t *mi, uint16_t *mo) {
    EXPECT_EQ(0, mf);
    EXPECT_EQ(16, af);
    EXPECT_EQ(nullptr, mi);
    EXPECT_EQ(nullptr, mo);
    EXPECT_EQ(1, simcape_gpio(31).value) << "test pin 2 high while rendering";
    for (int i = 0; i < 2 * af; ++i) out[i] = 0.5f;
    inputs.push_back(in);
    // Raising the flag inside the first render limits the loop to one half, which lets it run on
    // the test's own thread and return.
    gShouldStop = 1;
  };
  gWakes = 0;
  rt_set_wake_hook(countWake);
  pru.loop();
  rt_set_wake_hook(nullptr);
  EXPECT_EQ(0, gWakes.load()) << "no sleep before the first half";
  EXPECT_EQ(1u, inputs.size());
  EXPECT_EQ(1u, pru.getControlWords()[0]);
  EXPECT_EQ(16384, pru.getAudioOut()[0]) << "half 0 written";
  // A half holds 16 stereo frames, or 32 samples, so index 32 is the first sample of half 1. Index
  // 0 shows 0.5 converted to 16384.
  EXPECT_EQ(0, pru.getAudioOut()[32]) << "half 1 untouched";
  EXPECT_EQ(0, simcape_gpio(31).value);
  EXPECT_EQ(1u, simcape_summary().pulses);
}

// The firmware is never started, so word 1 stays 0 and no half ever comes free. The loop does
// nothing but poll, and only the stop flag can end it. It needs its own task because the test
// thread has to raise that flag.
TEST_F(Pru, StopWhileWaitingEndsWithinOnePoll) {
  PRU pru;
  ASSERT_EQ(0, pru.prepareGPIO(0, 0, 0));
  ASSERT_EQ(0, pru.initialise(0, 128, 8, false));  // polls every 1.45 ms
  gWakes = 0;
  gWakesAfterStop = 0;
  rt_set_wake_hook(countWake);
  int renders = 0;
  gTestRender = [&](int, int, float *, float *, uint16_t *, uint16_t *) { ++renders; };
  RT_TASK task{};
  ASSERT_EQ(0, rt_task_create(&task, "tarn-audio", 0, 99, T_FPU | T_JOINABLE));
  ASSERT_EQ(0, rt_task_start(&task, runLoop, &pru));
  // Thirty milliseconds leave room for about 20 polls of 1.45 ms, enough for the later check that
  // the loop did wake at least once.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(0u, pru.getControlWords()[0]);
  gShouldStop = 1;
  rt_task_join(&task);
  rt_set_wake_hook(nullptr);
  EXPECT_EQ(1u, pru.getControlWords()[0]);
  // The sleep under way when the flag rose is the last one: counted in
  // wake-ups, not in time, which a loaded machine stretches.
  EXPECT_LE(gWakesAfterStop.load(), 1) << "one sleep is 1.45 ms";
  EXPECT_GT(gWakes.load(), 0) << "the loop was polling";
  EXPECT_EQ(0, renders) << "a firmware that never moves gives no half";
}

// Output values with the 16-bit sample each must become.
struct OutCase {
  float value;
  int16_t sample;
};
// Values are scaled by 32768, the fraction is dropped and the result is clamped. 1.0 becomes 32768
// and clamps to 32767; 0.99999 gives 32767.67 and ends at 32767; -0.00001 gives -0.33 and ends at
// 0. NaN must become 0, and 2^-15 is the smallest positive step, giving 1.
const OutCase kOutputTable[] = {
    {1.0f, 32767},    {-1.0f, -32768}, {0.99999f, 32767}, {-0.00001f, 0},
    {2.5f, 32767},    {-7.0f, -32768}, {0.5f, 16384},     {std::numeric_limits<float>::quiet_NaN(), 0},
    {-0.5f, -16384},  {1e10f, 32767},  {-1e10f, -32768},  {3.0517578125e-05f, 1},
};
constexpr size_t kOutputTableSize = sizeof kOutputTable / sizeof kOutputTable[0];

// Exactly representable output sample n / 32768 for position i of half k.
int16_t rampSample(uint64_t k, size_t i) {
  // Half 1, position 12 gives 7919 + 1572 - 32768 = -23277. Every result fits 16 bits, and
  // dividing it by 32768 is exact in a float, so the block loop must return the same integer.
  return static_cast<int16_t>(static_cast<int>((k * 7919 + i * 131) % 65536) - 32768);
}

// One loop configuration: whether the matrix runs, its channel count C and its frames per half P.
// The test derives all its buffer sizes from these.
struct LoopShape {
  int matrix, C, P;
};

class PruLockstep : public Pru, public testing::WithParamInterface<LoopShape> {};

// Many halves in lockstep with the emulated firmware: every input sample the
// program sees and every output sample the DAC gets, checked exactly.
TEST_P(PruLockstep, OutputAndInputMatchSampleForSample) {
  const LoopShape shape = GetParam();
  const uint64_t kHalves = 400;
  ASSERT_EQ(0, simcape_configure("CLOCK", "lockstep"));
  simcape_captureOutput(true);
  // ADC input: the conversion edge cases first, then a ramp.
  std::vector<int16_t> input = {-32768, 16384, 32767, 0, 1, -1};
  // Together with the six edge values this makes 1000 samples, and the largest, 993 * 61 - 30000 =
  // 30573, still fits 16 bits. The cape loops over them, so the input check indexes modulo the
  // size.
  for (int i = 0; i < 994; ++i) input.push_back(static_cast<int16_t>(i * 61 - 30000));
  simcape_setAudioInput(input);
  // Matrix input: 1000 frames of C channels, sample j * 8 + c, looped.
  const size_t matrixHalf = static_cast<size_t>(shape.C) * shape.P;
  std::vector<uint16_t> matrixSource;
  for (int j = 0; j < 1000; ++j)
    for (int c = 0; c < shape.C; ++c) matrixSource.push_back(static_cast<uint16_t>(j * 8 + c));
  simcape_setMatrixInput(matrixSource, static_cast<unsigned>(shape.C));
  simcape_captureMatrixOutput(true);

  PRU pru;
  I2c_Codec codec;
  ASSERT_EQ(0, pru.prepareGPIO(shape.matrix, 1, 1));
  ASSERT_EQ(0, pru.initialise(0, shape.P, shape.C, true));
  // The codec has to be running before the firmware starts, since the captured DAC output is
  // silent while it is stopped.
  ASSERT_EQ(0, codec.openBus(2, 0x18));
  ASSERT_EQ(0, codec.initCodec());
  ASSERT_EQ(0, codec.startAudio(0));
  const int F = pru.getAudioFramesPerHalf();
  const size_t n = 2 * static_cast<size_t>(F);

  // Counts rendered halves. Its parity tells which half of the matrix areas the callback must be
  // given, and its value seeds the output pattern, so a repeated, skipped or swapped half shows up
  // as wrong samples.
  uint64_t k = 0;
  std::vector<float> seenIn;
  seenIn.reserve(kHalves * n);
  // Room for everything the render keeps, so that it allocates nothing: at
  // two frames a half, a render that grows a vector can take longer than the
  // half and count as late.
  std::vector<float *> outArrays;
  outArrays.reserve(kHalves);
  std::vector<uint16_t> seenMatrix;
  seenMatrix.reserve(kHalves * matrixHalf);
  gTestRender = [&](int mf, int af, float *in, float *out, uint16_t *mi, uint16_t *mo) {
    EXPECT_EQ(shape.matrix ? shape.P : 0, mf);
    EXPECT_EQ(F, af);
    if (shape.matrix) {
      size_t half = static_cast<size_t>(shape.C) * shape.P * (k % 2);
      EXPECT_EQ(pru.getMatrixIn() + half, mi);
      EXPECT_EQ(pru.getMatrixOut() + half, mo);
      seenMatrix.insert(seenMatrix.end(), mi, mi + matrixHalf);
      for (size_t i = 0; i < matrixHalf; ++i) mo[i] = static_cast<uint16_t>(k * 37 + i);
    } else {
      EXPECT_EQ(nullptr, mi);
      EXPECT_EQ(nullptr, mo);
    }
    outArrays.push_back(out);
    seenIn.insert(seenIn.end(), in, in + 2 * af);
    // The edge cases fill the first positions of every half and the ramp fills the rest. With F =
    // 2 a half has only 4 samples, so that shape uses the first four table entries and no ramp.
    for (size_t i = 0; i < n; ++i)
      out[i] = i < kOutputTableSize ? kOutputTable[i].value : rampSample(k, i) / 32768.0f;
    if (++k == kHalves) gShouldStop = 1;
  };
  ASSERT_EQ(0, pru.start("pru_rtaudio.bin"));
  RT_TASK task{};
  ASSERT_EQ(0, rt_task_create(&task, "tarn-audio", 0, 99, T_FPU | T_JOINABLE));
  ASSERT_EQ(0, rt_task_start(&task, runLoop, &pru));
  // The join comes before the firmware is disabled and before the counters and vectors are read,
  // so the loop's thread has finished with them.
  rt_task_join(&task);
  pru.disable();
  codec.stopAudio();

  ASSERT_EQ(kHalves, k);
  for (float *p : outArrays) ASSERT_EQ(outArrays[0], p) << "same output array every call";
  // Line output: two halves of silence (the cleared areas), then each half
  // the program made, in order.
  std::vector<int16_t> dac = simcape_capturedOutput();
  // Two halves of silence precede the rendered ones, so sample i of half h sits at (h + 2) * n +
  // i. With n = 32, the first rendered sample is at index 64.
  ASSERT_EQ((kHalves + 2) * n, dac.size());
  for (size_t i = 0; i < 2 * n; ++i) ASSERT_EQ(0, dac[i]) << i;
  for (uint64_t h = 0; h < kHalves; ++h) {
    for (size_t i = 0; i < n; ++i) {
      int16_t want = i < kOutputTableSize ? kOutputTable[i].sample : rampSample(h, i);
      ASSERT_EQ(want, dac[(h + 2) * n + i]) << "half " << h << " sample " << i;
    }
  }
  // Inputs: the looped ADC stream, scaled by 2^-15.
  ASSERT_EQ(kHalves * n, seenIn.size());
  for (size_t j = 0; j < seenIn.size(); ++j)
    ASSERT_EQ(static_cast<float>(input[j % input.size()]) / 32768.0f, seenIn[j]) << j;
  EXPECT_EQ(-1.0f, seenIn[0]);
  EXPECT_EQ(0.5f, seenIn[1]);
  EXPECT_EQ(0.999969482421875f, seenIn[2]);
  std::vector<uint16_t> matrixDac = simcape_capturedMatrixOutput();
  if (shape.matrix) {
    // Matrix inputs: the looped source, frame after frame.
    ASSERT_EQ(kHalves * matrixHalf, seenMatrix.size());
    for (size_t i = 0; i < seenMatrix.size(); ++i)
      ASSERT_EQ(matrixSource[i % matrixSource.size()], seenMatrix[i]) << i;
    // Matrix outputs, as the audio's: two cleared halves, then each half the
    // program wrote, in order.
    ASSERT_EQ((kHalves + 2) * matrixHalf, matrixDac.size());
    for (size_t i = 0; i < 2 * matrixHalf; ++i) ASSERT_EQ(0, matrixDac[i]) << i;
    for (uint64_t h = 0; h < kHalves; ++h)
      for (size_t i = 0; i < matrixHalf; ++i)
        ASSERT_EQ(static_cast<uint16_t>(h * 37 + i), matrixDac[(h + 2) * matrixHalf + i])
            << "half " << h << " sample " << i;
  } else {
    EXPECT_TRUE(matrixDac.empty());
  }
  SimSummary sum = simcape_summary();
  // In lockstep the firmware waits for the program: no half is late, by the
  // cape's judgement or the block loop's, however slow the build or busy
  // the machine; every half handed over was rendered.
  EXPECT_EQ(0u, sum.xruns);
  EXPECT_EQ(0u, pru.getXruns());
  EXPECT_EQ(kHalves, pru.getHalvesRendered());
  EXPECT_EQ(kHalves, sum.pulses);
  EXPECT_EQ(static_cast<uint32_t>(F), sum.framesPerHalf);
  EXPECT_EQ(1u, pru.getControlWords()[0]);
}

INSTANTIATE_TEST_SUITE_P(Shapes, PruLockstep,
                         testing::Values(LoopShape{1, 8, 8}, LoopShape{1, 2, 5},
                                         LoopShape{1, 4, 16}, LoopShape{0, 8, 8},
                                         LoopShape{0, 2, 4}),
                         [](const testing::TestParamInfo<LoopShape> &i) {
                           // Builds names such as MatrixC8P8. Parameterised test names must be
                           // unique and alphanumeric, so two shapes may not share all three
                           // values.
                           return std::string(i.param.matrix ? "Matrix" : "NoMatrix") + "C" +
                                  std::to_string(i.param.C) + "P" + std::to_string(i.param.P);
                         });

// The level is in half decibels: -12 means -6 dB, and 16384 * 10^(-6/20) is about 8211.5, captured
// as 8211. The third case leaves the codec stopped at full level and must give silence.
TEST_F(Pru, DacAppliesCodecLevelAndMute) {
  struct Case {
    int dacHalfDb;
    bool startCodec;
    int16_t want;  // for an input of 16384
  } cases[] = {
      {0, true, 16384}, {-12, true, 8211}, {0, false, 0},
  };
  for (const Case &c : cases) {
    simcape_reset();
    // The previous case ended by raising this flag. Left up, it would tell the next loop to stop
    // before its four halves were made.
    gShouldStop = 0;
    ASSERT_EQ(0, simcape_configure("CLOCK", "lockstep"));
    simcape_captureOutput(true);
    PRU pru;
    I2c_Codec codec;
    ASSERT_EQ(0, pru.prepareGPIO(0, 1, 0));
    ASSERT_EQ(0, pru.initialise(0, 8, 8, true));
    ASSERT_EQ(0, codec.openBus(2, 0x18));
    codec.setDACVolume(c.dacHalfDb);
    if (c.startCodec) {
      ASSERT_EQ(0, codec.startAudio(0));
    }
    int halves = 0;
    gTestRender = [&](int, int af, float *, float *out, uint16_t *, uint16_t *) {
      for (int i = 0; i < 2 * af; ++i) out[i] = 0.5f;
      if (++halves == 4) gShouldStop = 1;
    };
    ASSERT_EQ(0, pru.start("pru_rtaudio.bin"));
    pru.loop();
    pru.disable();
    std::vector<int16_t> dac = simcape_capturedOutput();
    // Four rendered halves follow the two silent ones, at 32 samples each. The last sample
    // therefore belongs to a rendered half, with the codec's level applied.
    ASSERT_EQ(6u * 32, dac.size());
    EXPECT_EQ(c.want, dac.back()) << c.dacHalfDb << (c.startCodec ? " running" : " stopped");
  }
}

// The loop writes word 0 as it ends, and the firmware answers with its event, which is what
// waitForFinish blocks on. The wait therefore has to come after loop and before disable.
TEST_F(Pru, FirmwareRaisesItsEventWhenAskedToStop) {
  ASSERT_EQ(0, simcape_configure("CLOCK", "lockstep"));
  PRU pru;
  ASSERT_EQ(0, pru.prepareGPIO(0, 1, 0));
  ASSERT_EQ(0, pru.initialise(0, 8, 8, true));
  int halves = 0;
  gTestRender = [&](int, int, float *, float *, uint16_t *, uint16_t *) {
    if (++halves == 3) gShouldStop = 1;
  };
  ASSERT_EQ(0, pru.start("pru_rtaudio.bin"));
  pru.loop();
  pru.waitForFinish();  // returns once the firmware has seen word 0
  EXPECT_FALSE(simcape_firmwareRunning());
  pru.disable();
  EXPECT_FALSE(pru.getIsRunning());
}

}  // namespace
