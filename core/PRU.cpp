// PRU and pin set-up, firmware start and stop, and the block loop.
#include "core/PRU.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/GPIOcontrol.h"
#include "core/Pcm16.h"
#include "core/RTAudioGlobals.h"
#include "platform/DeviceAccess.h"
#include "platform/PruProtocol.h"
#include "platform/PrussDriver.h"
#include "platform/RtServices.h"

namespace {

constexpr off_t kGpio0Address = 0x44E07000;       // GPIO0 register block
constexpr size_t kGpio0Bytes = 0x198;             // mapped up to the set-data-out register
// The registers are reached through a uint32_t pointer, so byte offset 0x190 becomes index 100 and
// 0x194 becomes 101, the last word inside the 0x198 mapped bytes.
constexpr unsigned kClearDataOut = 0x190 / 4;     // register word indices
constexpr unsigned kSetDataOut = 0x194 / 4;
constexpr uint32_t kTestPin2Mask = 0x80000000;    // GPIO0 bit 31
constexpr uint32_t kTestPin3Mask = 0x04000000;    // GPIO0 bit 26

// Exports, sets to output and drives one pin. 0, or -1 when the direction
// or value cannot be set (the export failing is only a warning: the line
// may already be exported).
int preparePin(unsigned gpio, int level, const char *name) {
  if (gpio_export(gpio) != 0 && gRTAudioVerbose) printf("Warning: couldn't export %s\n", name);
  if (gpio_set_dir(gpio, OUTPUT_PIN) != 0) {
    if (gRTAudioVerbose) printf("Couldn't set direction on %s\n", name);
    return -1;
  }
  if (gpio_set_value(gpio, level) != 0) {
    if (gRTAudioVerbose) printf("Couldn't set value on %s\n", name);
    return -1;
  }
  return 0;
}

}  // namespace

PRU::PRU()
    : pruIndex(0), isRunning(false), matrixEnabled(false), pinsPrepared(false),
      ledHandedOver(false), testPinsPrepared(false), driverOpen(false), touchedPins(0),
      matrixChannels(0), controlWords(nullptr),
      pruMatrixOut(nullptr), pruMatrixIn(nullptr), pruAudioOut(nullptr), pruAudioIn(nullptr),
      matrixFramesPerHalf(0), audioFramesPerHalf(0), memFd(-1), gpio0Registers(nullptr),
      loopRan(false), halvesRendered(0), halvesMissed(0), lateRenders(0) {}

PRU::~PRU() {
  // The PRU is disabled before its pins are unexported. driverOpen covers the case where
  // initialise opened the driver but start never succeeded.
  if (isRunning || driverOpen) disable();
  cleanupGPIO();
  if (memFd >= 0) dev_close(memFd);
}

int PRU::prepareGPIO(int includeMatrix, int includeTestPins, int includeLed) {
  // Each pin is recorded before it is touched, so that a preparation that
  // fails half-way can still be released.
  auto prepare = [this](unsigned gpio, int level, const char *name) {
    // One bit per line number, so gpio must be below 64; the 1 is widened first because shifting a
    // plain int that far would be undefined.
    touchedPins |= uint64_t{1} << gpio;
    return preparePin(gpio, level, name);
  };
  if (includeMatrix) {
    if (prepare(kPruGPIODACSyncPin, HIGH, "DAC sync pin")) return -1;
    if (prepare(kPruGPIOADCSyncPin, HIGH, "ADC sync pin")) return -1;
    // Set once both sync pins are ready. initialise takes the memory layout and the audio frame
    // count from this flag, so the pins have to be prepared first.
    matrixEnabled = true;
  }
  if (includeTestPins) {
    if (prepare(kPruGPIOTestPin, LOW, "GPIO test pin")) return -1;
    if (prepare(kPruGPIOTestPin2, LOW, "GPIO test pin 2")) return -1;
    if (prepare(kPruGPIOTestPin3, LOW, "GPIO test pin 3")) return -1;
    testPinsPrepared = true;
  }
  if (includeLed) {
    // Trigger "none" stops the kernel from driving the LED. ledHandedOver later makes initialise
    // pass the LED's register base and mask to the firmware.
    led_set_trigger(kUserLed, "none");
    ledHandedOver = true;
  }
  // Reached only when every requested pin succeeded; initialise refuses to run without it.
  pinsPrepared = true;
  return 0;
}

void PRU::cleanupGPIO() {
  // After a preparation that failed half-way pinsPrepared is false but touchedPins is not zero, so
  // the release still goes ahead.
  if (!pinsPrepared && touchedPins == 0) return;
  // In preparation order: sync pins, then test pins 1 to 3.
  static const unsigned kOrder[] = {kPruGPIODACSyncPin, kPruGPIOADCSyncPin, kPruGPIOTestPin,
                                    kPruGPIOTestPin2, kPruGPIOTestPin3};
  for (unsigned gpio : kOrder)
    if (touchedPins & (uint64_t{1} << gpio)) gpio_unexport(gpio);
  // With the mask and the flag cleared, a second call, such as the destructor's after an explicit
  // one, returns at once.
  touchedPins = 0;
  if (pinsPrepared && ledHandedOver) led_set_trigger(kUserLed, "mmc1");
  testPinsPrepared = false;
  pinsPrepared = false;
}

int PRU::initialise(int pru, int framesPerHalf, int channels, bool mapTestPin) {
  if (!pinsPrepared) {
    rt_printf("initialise() called before GPIO enabled\n");
    return 1;
  }
  pruIndex = pru;
  matrixChannels = channels;

  prussdrv_init();
  if (prussdrv_open(0) != 0) {
    rt_printf("Failed to open PRU driver\n");
    return 1;
  }
  // Recorded straight after the open, so that the destructor closes the driver even if nothing
  // later is started.
  driverOpen = true;
  // Events 17-22 to channels 0-3, channels to host interrupts 0-3; 19 is
  // PRU 0's and 20 PRU 1's event to the ARM.
  PrussIntcInit intc;
  // Filling with -1 leaves every table entry not set below at -1, which the PRUSS driver takes as
  // the end of a list.
  std::memset(&intc, -1, sizeof intc);
  const int8_t events[] = {17, 18, 19, 20, 21, 22};
  // Two channels are shared: events 18 and 21 go to channel 0, and 17 and 22 to channel 1.
  const int8_t eventChannel[][2] = {{17, 1}, {18, 0}, {19, 2}, {20, 3}, {21, 0}, {22, 1}};
  for (size_t i = 0; i < 6; ++i) {
    intc.sysevtsEnabled[i] = events[i];
    intc.sysevtToChannel[i][0] = eventChannel[i][0];
    intc.sysevtToChannel[i][1] = eventChannel[i][1];
  }
  for (int8_t ch = 0; ch < 4; ++ch) {
    intc.channelToHost[ch][0] = ch;
    intc.channelToHost[ch][1] = ch;
  }
  // Bits 0 to 3, one for each host interrupt mapped above.
  intc.hostEnableMask = 0xF;
  prussdrv_pruintc_init(&intc);

  matrixFramesPerHalf = framesPerHalf;
  // With the matrix the firmware paces audio from the matrix frames; without
  // it, it moves 2 x P audio frames per half, the count render is told.
  audioFramesPerHalf = static_cast<int>(pru_audioFramesPerHalf(
      matrixEnabled, static_cast<uint32_t>(channels), static_cast<uint32_t>(framesPerHalf)));

  void *shared = nullptr;
  prussdrv_map_prumem(PRUSS_SHARED_DATARAM, &shared);
  uint8_t *sharedBytes = static_cast<uint8_t *>(shared);
  // The shared RAM holds the control words at its start, then audio output from kPruAudioOffset,
  // then audio input. The input's place depends on audioFramesPerHalf, which is why that is
  // computed first.
  controlWords = reinterpret_cast<volatile uint32_t *>(sharedBytes);
  pruAudioOut = reinterpret_cast<volatile int16_t *>(sharedBytes + kPruAudioOffset);
  pruAudioIn = reinterpret_cast<volatile int16_t *>(
      sharedBytes + pru_audioInOffset(static_cast<uint32_t>(audioFramesPerHalf)));

  if (matrixEnabled) {
    void *dram = nullptr;
    prussdrv_map_prumem(pruIndex == 0 ? PRUSS_PRU0_DATARAM : PRUSS_PRU1_DATARAM, &dram);
    // The matrix areas lie in the data RAM of the chosen PRU, output at the bottom and input right
    // after it, at a distance set by the channel and frame counts.
    pruMatrixOut = static_cast<volatile uint16_t *>(dram);
    pruMatrixIn = reinterpret_cast<volatile uint16_t *>(
        static_cast<uint8_t *>(dram) + pru_matrixAreaBytes(static_cast<uint32_t>(matrixChannels),
                                                           static_cast<uint32_t>(framesPerHalf)));
  } else {
    pruMatrixOut = nullptr;
    pruMatrixIn = nullptr;
  }

  // All the control words are written before start runs the firmware, so it finds a complete set
  // of parameters. Stop and half begin at 0.
  controlWords[kPruWordStop] = 0;
  controlWords[kPruWordHalf] = 0;
  controlWords[kPruWordFrames] = static_cast<uint32_t>(framesPerHalf);
  for (unsigned w = kPruWordSpareFirst; w <= kPruWordSpareLast; ++w) controlWords[w] = 0;
  controlWords[kPruWordLedBase] = ledHandedOver ? kPruLedGpioBase : 0;
  controlWords[kPruWordLedMask] = ledHandedOver ? kPruLedGpioMask : 0;
  controlWords[kPruWordMatrixEnable] = matrixEnabled ? 1 : 0;
  controlWords[kPruWordMatrixChannels] =
      matrixEnabled ? static_cast<uint32_t>(matrixChannels) : 0;

  // The output pointer is at the bottom of the data RAM, so running to its end in 16-bit words
  // clears the input area as well.
  if (matrixEnabled)
    for (unsigned i = 0; i < kPruDataRamBytes / 2; ++i) pruMatrixOut[i] = 0;
  // Both audio areas, up to the end of the shared RAM.
  for (unsigned i = 0; i < (kPruSharedRamBytes - kPruAudioOffset) / 2; ++i) pruAudioOut[i] = 0;

  // The test pin is optional: a failure below prints a message and initialise still returns 0. The
  // memFd check keeps a second call from mapping the registers again.
  if (mapTestPin && memFd < 0) {
    memFd = dev_open("/dev/mem", O_RDWR);
    if (memFd < 0) {
      rt_printf("Unable to open /dev/mem for GPIO test pin\n");
    } else {
      void *regs = dev_mmap(nullptr, kGpio0Bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memFd,
                            kGpio0Address);
      if (regs == MAP_FAILED) {
        rt_printf("Unable to map GPIO address for test pin\n");
        // MAP_FAILED is not a null pointer, so null is stored explicitly: the test pin code checks
        // for null before each register write. Resetting memFd lets a later call try again.
        gpio0Registers = nullptr;
        dev_close(memFd);
        memFd = -1;
      } else {
        gpio0Registers = static_cast<volatile uint32_t *>(regs);
      }
    }
  }
  return 0;
}

int PRU::start(const char *filename) {
  // An event left from an earlier run is cleared before the program starts; otherwise
  // waitForFinish could take it for the end of this run.
  prussdrv_pru_clear_event(pruIndex == 0 ? PRU0_ARM_EVENT : PRU1_ARM_EVENT);
  if (prussdrv_exec_program(pruIndex, filename) != 0) {
    rt_printf("Failed to execute PRU code from %s\n", filename);
    return 1;
  }
  isRunning = true;
  return 0;
}

uint32_t PRU::getSleepNs() const {
  // The channel count is halved in integers, so an odd channel is dropped. With 8 channels and 16
  // frames, 4 * (11338 * 16) = 725632, and the shift by 2 gives 181408 ns. The product is 32-bit
  // and wraps if it grows past that.
  uint32_t c2 = static_cast<uint32_t>(matrixChannels / 2);
  return (c2 * (11338u * static_cast<uint32_t>(matrixFramesPerHalf))) >> 2;
}

void PRU::loop() {
  const RTIME sleepNs = getSleepNs();
  const int F = audioFramesPerHalf;
  const int samples = static_cast<int>(pru_audioHalfSamples(static_cast<uint32_t>(F)));
  float *audioIn = static_cast<float *>(malloc(sizeof(float) * samples));
  float *audioOut = static_cast<float *>(malloc(sizeof(float) * samples));
  if (audioIn == nullptr || audioOut == nullptr) {
    rt_printf("Error: couldn't allocated audio buffers\n");
    free(audioIn);
    free(audioOut);
    // Without its buffers the loop cannot run: stop the program as the
    // codec and firmware start failures do, instead of waiting silently.
    gShouldStop = 1;
    return;
  }
  const int matrixFrames = matrixEnabled ? matrixFramesPerHalf : 0;
  const int matrixHalf = static_cast<int>(pru_matrixHalfSamples(
      static_cast<uint32_t>(matrixChannels), static_cast<uint32_t>(matrixFramesPerHalf)));

  // Xruns, seen from the program's side: the block protocol gives no sign of
  // a missed half, so the loop notes the time of each hand-over it sees.
  // The firmware hands over every halfNs and the halves alternate, so the
  // hand-overs the loop did not see between two it saw come in pairs: a gap
  // of two halves or more means it slept (or rendered) through a pair. A
  // half is late when its output was done after the firmware moved on
  // (word 1 no longer names it free), or more than a half after the loop
  // saw its hand-over (the firmware took it by then, whatever word 1 says).
  const RTIME halfNs = static_cast<RTIME>(F) * 1000000000u / kPruSampleRate;
  RTIME lastSeenNs = 0;
  bool seenOne = false;
  halvesRendered = halvesMissed = lateRenders = 0;
  loopRan = true;

  auto process = [&](int h) {
    const RTIME seenNs = rt_timer_read();
    if (seenOne) {
      const RTIME gapNs = seenNs - lastSeenNs;
      const uint64_t missed = 2 * (gapNs / (2 * halfNs));
      for (uint64_t i = 0; gRTAudioVerbose && i < missed; ++i)
        rt_printf("xrun at half %llu: missed (%.1f us between the hand-overs seen around it)\n",
                  static_cast<unsigned long long>(halvesRendered + halvesMissed + i + 1),
                  static_cast<double>(gapNs) / 1000.0);
      halvesMissed += missed;
    }
    seenOne = true;
    lastSeenNs = seenNs;

    if (gpio0Registers) dev_storeRegister(&gpio0Registers[kSetDataOut], kTestPin2Mask);
    const volatile int16_t *in = pruAudioIn + samples * h;
    for (int i = 0; i < samples; ++i) audioIn[i] = static_cast<float>(in[i]) * 3.0517578125e-05f;
    uint16_t *matrixIn = nullptr, *matrixOut = nullptr;
    if (matrixEnabled) {
      matrixIn = const_cast<uint16_t *>(pruMatrixIn + matrixHalf * h);
      matrixOut = const_cast<uint16_t *>(pruMatrixOut + matrixHalf * h);
    }
    render(matrixFrames, F, audioIn, audioOut, matrixIn, matrixOut);
    volatile int16_t *out = pruAudioOut + samples * h;
    for (int i = 0; i < samples; ++i) out[i] = pcm16_fromFloat(audioOut[i]);
    if (gpio0Registers) dev_storeRegister(&gpio0Registers[kClearDataOut], kTestPin2Mask);

    const uint32_t word = pru_loadHalfWord(controlWords);
    const RTIME doneNs = rt_timer_read();
    ++halvesRendered;
    const bool movedOn = h == 0 ? word == 0 : word != 0;
    if (movedOn || doneNs - seenNs > halfNs) {
      ++lateRenders;
      if (gRTAudioVerbose)
        rt_printf("xrun at half %llu: late, done %.1f us after its hand-over was seen\n",
                  static_cast<unsigned long long>(halvesRendered + halvesMissed),
                  static_cast<double>(doneNs - seenNs) / 1000.0);
    }
  };

  for (;;) {
    if (gShouldStop) break;
    // Half 0 is free while the firmware works on half 1 (word 1 non-zero).
    if (pru_loadHalfWord(controlWords) == 0) {
      rt_task_sleep(sleepNs);
      while (pru_loadHalfWord(controlWords) == 0) {
        if (gShouldStop) break;
        rt_task_sleep(sleepNs);
      }
    }
    if (gShouldStop) break;
    process(0);
    while (pru_loadHalfWord(controlWords) != 0) {
      if (gShouldStop) break;
      rt_task_sleep(sleepNs);
    }
    if (gShouldStop) break;
    process(1);
  }
  pru_storeStopWord(controlWords);
  free(audioIn);
  free(audioOut);
}

uint64_t PRU::getFramesPlayed() const {
  return (halvesRendered + halvesMissed) * static_cast<uint64_t>(audioFramesPerHalf);
}

void PRU::waitForFinish() {
  // If start did not succeed, no firmware is there to signal the event, and the wait would block.
  if (!isRunning) return;
  prussdrv_pru_wait_event(0);
  prussdrv_pru_clear_event(pruIndex == 0 ? PRU0_ARM_EVENT : PRU1_ARM_EVENT);
}

void PRU::disable() {
  prussdrv_pru_disable(static_cast<unsigned>(pruIndex));
  // The driver's exit unmaps the PRU memories, so controlWords and the audio and matrix pointers
  // must not be used after this; loop has to have returned first.
  prussdrv_exit();
  isRunning = false;
  driverOpen = false;
}

void PRU::setGPIOTestPin() {
  // Set and clear have registers of their own in which only the 1 bits act, so this pin changes
  // without reading the port first and without disturbing test pin 2 in the same block. Without a
  // mapping the call does nothing.
  if (gpio0Registers) dev_storeRegister(&gpio0Registers[kSetDataOut], kTestPin3Mask);
}

void PRU::clearGPIOTestPin() {
  if (gpio0Registers) dev_storeRegister(&gpio0Registers[kClearDataOut], kTestPin3Mask);
}
