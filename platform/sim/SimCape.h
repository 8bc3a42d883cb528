// The simulated audio cape: GPIO and LED sysfs, I2C bus 2 with the codec,
// the GPIO0 register block behind "/dev/mem", the PRU subsystem with an
// emulated audio firmware, the converters and the line-output sinks. The
// device-access layer (DeviceAccess.h) and the PRU driver (PrussDriver.h)
// of the simulated build route to it; platform_start (Platform.h) calls
// simcape_init_from_env.
//
// Driven by environment variables (read by simcape_init_from_env):
//   TARN_SIM_AUDIO_OUT  comma-separated sinks: wav:PATH, alsa, alsa:DEVICE, null
//                       (default: alsa when a playback device opens, else null)
//   TARN_SIM_AUDIO_IN   wav:PATH feeds the ADC (looped); otherwise silence
//   TARN_SIM_MATRIX_IN  the matrix inputs: levels 0 to 1 for channels 0, 1, ...
//                       (commas between), or wav:PATH at the matrix rate (looped);
//                       otherwise every input reads 0 (SimMatrix.h)
//   TARN_SIM_CLOCK      realtime (default) or lockstep
//   TARN_SIM_STOP_AFTER seconds of audio after which SIGINT is raised
//   TARN_SIM_TRACE      path of the JSON-lines trace of every hardware interaction
//   TARN_SIM_FAULT      comma-separated faults: sysfs-open:PATH, sysfs-write:PATH,
//                       i2c-open, i2c-address, i2c-write:N, pru-open, devmem-open,
//                       devmem-map
//   TARN_SIM_REPORT     1 prints the run summary on stderr at exit
//   TARN_SIM_SIGNAL_AT  SIGNAL@STEP: raises SIGINT, SIGTERM or SIGHUP (INT, TERM,
//                       HUP) right after a set-up step: sysfs-write:PATH, i2c-open,
//                       i2c-address, i2c-write:N, pru-open, pru-exec, devmem-open,
//                       devmem-map (SimSignal.h)
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- Program interface -------------------------------------------------------

// Reads the TARN_SIM_* variables and configures the cape. Called first thing
// in main, through platform_start. Returns 0, or non-zero after printing one line on stderr naming the
// variable whose value cannot be used; the program must not start then.
// Registers simcape_finish with atexit. Main thread only.
int simcape_init_from_env();

// Ends the run: stops the emulated firmware if it still runs, closes the
// sinks, writes the trace's summary and state lines and, when reporting,
// the summary on stderr. Idempotent; also runs at exit. Main thread only.
void simcape_finish();

// ---- Test interface (main thread, no firmware running unless stated) ---------

// Returns the whole cape to power-on state: no exported lines, default LED
// triggers, codec reset, PRU memories cleared, no faults, no trace, no
// sinks, realtime clock, captures empty.
void simcape_reset();

// Applies one TARN_SIM_* setting as if it came from the environment
// (name without the prefix, e.g. "FAULT"). 0 or non-zero with a message.
int simcape_configure(const char *name, const char *value);

// Line output kept in memory as interleaved stereo 16-bit frames, as the
// DAC delivers it (after the codec's level and mute).
void simcape_captureOutput(bool enable);
std::vector<int16_t> simcape_capturedOutput();
// ADC source: interleaved stereo frames played in a loop (empty = silence).
void simcape_setAudioInput(const std::vector<int16_t> &frames);
// Matrix source: frames of `channels` samples played in a loop (empty = 0).
void simcape_setMatrixInput(const std::vector<uint16_t> &frames, unsigned channels);
// Every matrix output frame the firmware takes, kept in memory, channel
// after channel within a frame (it is handed over by the cape's thread).
void simcape_captureMatrixOutput(bool enable);
std::vector<uint16_t> simcape_capturedMatrixOutput();

struct SimGpioLine {
  bool exported;   // directory present under /sys/class/gpio
  bool output;     // direction "out"
  int value;       // 0 or 1
  std::string edge;  // "none", "rising", "falling" or "both"
};
SimGpioLine simcape_gpio(unsigned line);
std::string simcape_ledTrigger(unsigned led);

// One write as the device saw it: the path (sysfs) or "i2c", the bytes.
struct SimWrite {
  std::string path;    // sysfs file, or "/dev/i2c-N" for a bus write
  std::string data;    // bytes written, NULs included
  long ret;            // result of the write
};
std::vector<SimWrite> simcape_writes();  // in order since the last reset

// Codec register file (as last written) and the state it implies.
int simcape_codecRegister(unsigned reg);
bool simcape_codecRunning();
bool simcape_codecWasReset();  // reset and not configured since

// One half the program was late with.
struct SimXrun {
  uint64_t half;      // 1-based number of the half, in hand-over order
  const char *cause;  // "late wake-up", "long render" or "missed" (never processed)
  double lateUs;      // how long after the firmware took the half it was done (us);
                      // missed: how long after that the program next woke
  double wakeUs;      // from the hand-over to the pin's rise (us); missed: to when the
                      // program next woke (its next rise if that is not known)
  double renderUs;    // from the pin's rise to its fall (us); missed: 0
  uint64_t sinceHalf;  // the half whose hand-over and take the times count from: this
                       // one, or for the second of a missed pair the first
};

struct SimSummary {
  uint64_t halves;         // halves the firmware handed to the program
  uint64_t xruns;          // halves not finished before the firmware needed them
  uint64_t pulses;         // completed pulses seen on test pin 2
  double renderMinUs;      // render time per half, between test pin 2's edges (us)
  double renderMedianUs;
  double renderMaxUs;
  uint64_t timedPulses;    // pulses the render times are taken over
  double halfUs;           // duration of one half (us)
  double capeThreadMs;     // processor time of the cape's own thread (ms), at the run's end
  double capeHostedMs;     // time the emulated firmware took in the program's wake-ups (ms)
  double runSeconds;       // length of the firmware's last run (s), 0 while it runs
  uint64_t lostSamples;    // line-output samples lost to sinks that fell behind (last run)
  uint32_t framesPerHalf;  // audio frames per half the firmware used
  std::vector<SimXrun> xrunDetails;  // the first kSimXrunDetails xruns, in order
};
constexpr size_t kSimXrunDetails = 20;
SimSummary simcape_summary();

// Blocks until the emulated firmware has handed out at least `halves`
// halves or has stopped; false on timeout. Any thread.
bool simcape_waitHalves(uint64_t halves, int timeoutMs);
// True while the emulated firmware runs.
bool simcape_firmwareRunning();
