// The PRU side of the audio path: pins for the firmware and the timing
// measurements, user LED 3, the PRU driver and memories, the control block,
// firmware start, the block loop, and release at the end.
//
// The shared-memory protocol with the firmware (control words, areas, frames
// per half, the hand-over's memory ordering) is platform/PruProtocol.h.
//
// Used by one thread at a time: the main thread for set-up and destruction,
// the audio task from start to cleanupGPIO. Only loop() is real-time.
#pragma once

#include <cstdint>

class PRU {
 public:
  static constexpr int kPruGPIODACSyncPin = 5;   // GPIO0 bit 5, matrix DAC sync
  static constexpr int kPruGPIOADCSyncPin = 48;  // GPIO1 bit 16, matrix ADC sync
  static constexpr int kPruGPIOTestPin = 60;     // GPIO1 bit 28
  static constexpr int kPruGPIOTestPin2 = 31;    // GPIO0 bit 31, high while a half is processed
  static constexpr int kPruGPIOTestPin3 = 26;    // GPIO0 bit 26, setGPIOTestPin/clearGPIOTestPin
  static constexpr unsigned kUserLed = 3;        // user LED handed to the firmware

  PRU();
  ~PRU();  // halts the PRU and closes an open driver, releases touched pins, closes memFd

  // 0, or -1 when a pin's direction or value cannot be set. Main thread.
  int prepareGPIO(int includeMatrix, int includeTestPins, int includeLed);
  // Unexports every pin preparation touched (also after a failed
  // prepareGPIO) and gives the LED back. Audio task or main.
  void cleanupGPIO();

  // Opens the driver, maps the memories, writes the control block and clears
  // the output areas; optionally maps GPIO0 for test pins 2 and 3. 0 or 1.
  // Main thread.
  int initialise(int pru, int framesPerHalf, int matrixChannels, bool mapTestPin);
  // Loads and runs the firmware image file. 0 or 1. Audio task.
  int start(const char *filename);
  // The block loop: follows the firmware half by half, calling render, until
  // gShouldStop; then writes the stop request. Counts the xruns it can see
  // (a verbose line each) from the time of each hand-over it sees. Real-time;
  // audio task only.
  void loop();
  // Waits for the firmware's completion event (not used by the engine).
  void waitForFinish();
  // Halts the PRU and closes the driver. Audio task or main.
  void disable();

  // Drive test pin 3 through the GPIO0 mapping; no-ops without it.
  // Real-time safe; audio task.
  void setGPIOTestPin();
  void clearGPIOTestPin();

  // Read-only views for diagnostics and tests.
  int getAudioFramesPerHalf() const { return audioFramesPerHalf; }
  int getMatrixFramesPerHalf() const { return matrixFramesPerHalf; }
  volatile uint32_t *getControlWords() const { return controlWords; }
  volatile int16_t *getAudioOut() const { return pruAudioOut; }
  volatile int16_t *getAudioIn() const { return pruAudioIn; }
  volatile uint16_t *getMatrixOut() const { return pruMatrixOut; }
  volatile uint16_t *getMatrixIn() const { return pruMatrixIn; }
  volatile uint32_t *getGpio0Registers() const { return gpio0Registers; }
  bool getIsRunning() const { return isRunning; }
  bool getPinsPrepared() const { return pinsPrepared; }
  // Poll interval of the block loop (ns): about a quarter of a half.
  uint32_t getSleepNs() const;

  // Figures of the last run of loop(), for the end-of-run line: read by the
  // main thread once the audio task has been joined.
  bool getLoopRan() const { return loopRan; }
  uint64_t getHalvesRendered() const { return halvesRendered; }
  uint64_t getHalvesMissed() const { return halvesMissed; }
  uint64_t getLateRenders() const { return lateRenders; }
  uint64_t getXruns() const { return halvesMissed + lateRenders; }
  // Frames of line output the firmware played: halves rendered and missed.
  uint64_t getFramesPlayed() const;

 private:
  int pruIndex;              // PRU running the firmware (0 or 1)
  bool isRunning;            // firmware loaded and PRU enabled
  bool matrixEnabled;        // matrix sync pins prepared; matrix areas in use
  bool pinsPrepared;         // prepareGPIO completed
  bool ledHandedOver;        // user LED 3 handed to the firmware
  bool testPinsPrepared;     // the three test pins prepared
  bool driverOpen;           // the driver is open (initialise got past its open)
  uint64_t touchedPins;      // bit per GPIO line that preparation exported or drove
  int matrixChannels;        // C, matrix channels per frame
  volatile uint32_t *controlWords;   // control block, start of shared RAM
  volatile uint16_t *pruMatrixOut;   // matrix output area, null when the matrix is off
  volatile uint16_t *pruMatrixIn;    // matrix input area, null when the matrix is off
  volatile int16_t *pruAudioOut;     // audio output area in the shared RAM
  volatile int16_t *pruAudioIn;      // audio input area
  int matrixFramesPerHalf;   // P
  int audioFramesPerHalf;    // F: (C x P) / 4 with the matrix, 2 x P without
  int memFd;                 // "/dev/mem" for the test-pin mapping, -1 when closed
  volatile uint32_t *gpio0Registers;  // GPIO0 register block, or null
  bool loopRan;              // loop() got past its set-up (audio task)
  uint64_t halvesRendered;   // halves the last loop processed (audio task)
  uint64_t halvesMissed;     // halves handed over that it never saw (audio task)
  uint64_t lateRenders;      // halves whose output it finished too late (audio task)
};
