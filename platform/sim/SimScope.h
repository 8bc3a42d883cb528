// The GPIO0 register block of the simulated cape, which the program maps
// through "/dev/mem", and the scope on test pin 2 that times each half's
// processing from the pin's edges, timestamped as the program changes the
// pin: pulse count, render-time histogram and extremes, xruns with their
// cause. Any thread; the block and the figures have their own lock.
#pragma once

#include <cstdint>

#include "platform/sim/SimCape.h"

namespace simcape {

constexpr uint64_t kGpio0Base = 0x44E07000;         // GPIO0 register block, physical
constexpr unsigned kGpio0ClearDataOut = 0x190 / 4;  // register word indices
constexpr unsigned kGpio0SetDataOut = 0x194 / 4;
constexpr unsigned kGpio0DataOut = 0x13C / 4;
constexpr unsigned kGpio0Bytes = 4096;       // one page
constexpr unsigned kTestPin2Bit = 1u << 31;  // GPIO0 bit 31, the scope's probe
constexpr double kSampleRate = 44100.0;      // converter rate, Hz

// Monotonic time, ns.
uint64_t nowNs();

// The register page handed to the program, or null when it could not be made.
uint32_t *scope_registers();
// Power-on state: registers 0, not mapped, figures cleared.
void scope_reset();
// A new firmware run: pulses, xruns and render times start from 0.
void scope_startRun();
// Frames per half of the run the firmware accepted.
void scope_setFramesPerHalf(uint32_t frames);
// The program has mapped the block / whether it has.
void scope_setMapped();
bool scope_mapped();
// Applies the set/clear registers the program wrote since the last poll.
void scope_poll();
// Data-out level of GPIO0 line `line` (< 32), and setting it from sysfs.
int scope_lineValue(unsigned line);
void scope_setLineValue(unsigned line, int value);
// Completed pulses on test pin 2, as the register polls saw them.
uint64_t scope_pulses();
// The program's store into a register of the block (dev_storeRegister). A
// change of test pin 2 is timestamped here, as it happens; the store itself
// is applied at the next poll. Returns the timestamp of a fall of test pin
// 2 (the program has finished a half), else 0. Real-time safe: no lock, no
// allocation.
uint64_t scope_store(volatile uint32_t *reg, uint32_t value);
// How long the test hook held the render that began after the last
// hand-over (0 when none was held). Real-time safe.
uint64_t scope_heldSinceHandOver();
// Holds the program's render of half `half` (1-based, in the order the
// program processes them) for `delayUs` after its pin rises (0: two halves).
// Up to 16 renders may be held; false when that many are already.
bool scope_delayRender(uint64_t half, double delayUs);
// Timing of a run, from the emulated firmware. In lockstep (the firmware
// waits for the program) a half is late only when the test hook held its
// render for longer than a half; in real time a half is late when its pin
// falls after the firmware took it.
void scope_beginTiming(bool lockstep);
// The firmware takes, at time `atNs`, the output of the half handed over
// last. `atNs` is never later than now and never earlier than the last call;
// edges stored after it are judged with the halves after.
void scope_takeOutput(uint64_t atNs);
// The firmware hands the next half to the program at `atNs` (same rules);
// `wokeNs` is the program's first wake-up after it, when known (else 0).
// Called from the program's audio task too: no allocation, no file I/O.
void scope_handOver(uint64_t atNs, uint64_t wokeNs = 0);
// The program woke at `nowNs`: the first wake-up of the halves handed over
// before it that had none yet.
void scope_programWoke(uint64_t nowNs);
// Writes the trace lines of the xruns judged since the last call (the
// judging runs in the audio task, which must not write files).
void scope_flushTrace();
// The run has ended: judges what is left.
void scope_endTiming();
// Run figures (all but the halves, which the firmware counts).
void scope_figures(SimSummary *s);

}  // namespace simcape
