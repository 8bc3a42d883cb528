// Emulated PRU audio firmware. FirmwareCore is the firmware's side of the
// block protocol on a pair of PRU memories, wherever they are mapped; the
// simulated cape runs it when the program's audio task wakes, paced by a
// clock or, in lockstep, by the program's test-pin pulses.
#pragma once

#include <cstdint>

namespace simcape {

// Where the firmware takes finished output halves and gets input halves.
class FirmwareConverters {
 public:
  // A finished output half of `frames` stereo frames (the DAC).
  virtual void takeOutput(const volatile int16_t *half, uint32_t frames) = 0;
  // The input half handed to the program next (the ADC).
  virtual void fillInput(volatile int16_t *half, uint32_t frames) = 0;
  // The matrix input half handed to the program next, `frames` frames of
  // `channels` samples; nothing connected reads 0.
  virtual void fillMatrixInput(volatile uint16_t *half, uint32_t channels, uint32_t frames) {
    for (uint32_t i = 0; i < channels * frames; ++i) half[i] = 0;
  }
  // A finished matrix output half (the matrix DAC).
  virtual void takeMatrixOutput(const volatile uint16_t *, uint32_t, uint32_t) {}

 protected:
  ~FirmwareConverters() = default;
};

// The firmware's side of the block protocol. Used by one thread, the one
// playing the firmware; not real-time safe only in what its converters do.
class FirmwareCore {
 public:
  // Reads control words 2, 9 and 10 of `shared` (the 12 KB shared RAM);
  // `dataRam` is the 8 KB data RAM of the firmware's PRU. Null when the
  // firmware can run, else the reason it halts.
  const char *begin(volatile uint8_t *shared, volatile uint8_t *dataRam);
  uint32_t framesPerHalf() const { return audioFrames; }
  // Matrix channels C, 0 when the matrix is not in use.
  uint32_t matrixChannels() const { return matrix ? channels : 0; }
  // Matrix frames per second at the audio rate `audioRate`: P per half.
  double matrixRate(double audioRate) const { return audioRate * period / audioFrames; }
  // The program has written its stop request.
  bool stopRequested() const;
  // The firmware starts on half 0: takes its output.
  void start(FirmwareConverters &conv);
  // Hand-over k (from 0): fills the audio and matrix input halves the
  // program gets next, takes the audio and matrix output of the half the
  // firmware now works on, then publishes that half in control word 1.
  void handOver(uint64_t k, FirmwareConverters &conv);
  // After k hand-overs: takes the audio and matrix output of the half
  // handed over last.
  void takeLast(uint64_t k, FirmwareConverters &conv);

 private:
  volatile uint32_t *words = nullptr;     // control block
  volatile int16_t *audioOut = nullptr;   // audio output area
  volatile int16_t *audioIn = nullptr;    // audio input area
  volatile uint16_t *matrixIn = nullptr;  // matrix input area
  volatile uint16_t *matrixOut = nullptr;  // matrix output area
  bool matrix = false;                    // matrix in use
  uint32_t channels = 0;                  // C
  uint32_t period = 0;                    // P
  uint32_t audioFrames = 0;               // F
};

// Settings of the emulated firmware: power-on state is the real-time clock
// and no timed stop.
void firmware_reset();
void firmware_setLockstep(bool lockstep);
bool firmware_lockstep();
// Seconds of audio after which SIGINT is raised; 0 = never.
void firmware_setStopAfter(double seconds);
double firmware_stopAfter();
// Starts the firmware for PRU `pru` on the cape's memories. Main thread.
void firmware_start(int pru, uint8_t *shared, uint8_t *dataRam);
// Stops the firmware and joins the cape's thread. Main thread.
void firmware_halt();
// The program finished a half at `atNs` (test pin 2 fell): in real time the
// firmware hands over what was due by then. Real-time safe; the audio task.
void firmware_programFinishedHalf(uint64_t atNs);
// A run is on (until the stop word is seen or the firmware is halted).
bool firmware_running();
// Halves handed to the program in the current run.
uint64_t firmware_halves();
// What the last finished run of the firmware cost: processor time of the
// cape's own thread, time its steps took in the program's threads (when they
// woke), and the run's length, all ns. Zeros while a run is on.
void firmware_cost(uint64_t *ownCpuNs, uint64_t *hostedNs, uint64_t *runNs);
// Samples of line output the last finished run lost because the sinks fell
// behind by more than the DAC queue holds (about 3 s).
uint64_t firmware_lostSamples();
// Test hook: called by the cape's thread inside each firmware step it runs,
// after it read the time the step works to (null: none). Any thread.
void firmware_setCapeStepHook(void (*hook)());
// Blocks until `halves` halves were handed out or the firmware stopped;
// false on timeout. Any thread.
bool firmware_waitHalves(uint64_t halves, int timeoutMs);

}  // namespace simcape
