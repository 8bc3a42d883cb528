// The simulated cape's set-up-step hook: raises a chosen signal right after
// the program completes a chosen device step, so that a test can stop the
// program at an exact point of its start-up instead of after a guessed delay.
// Set with TARN_SIM_SIGNAL_AT=SIGNAL@STEP.
#pragma once

#include <string>

namespace simcape {

// Arms the hook from "SIGNAL@STEP": SIGNAL is INT, TERM or HUP (a leading
// "SIG" is accepted); STEP names a device step as signal_stepDone reports
// it. 0, or -1 with *why set. Main thread, before the program runs.
int signal_configure(const std::string &value, const char **why);
// Disarms the hook.
void signal_reset();
// True while the hook waits for its step; a cheap test for the callers.
bool signal_armed();
// Reports a completed step: "sysfs-write:PATH", "i2c-open", "i2c-address",
// "i2c-write:N" (the Nth register write on the bus), "pru-open", "pru-exec",
// "devmem-open" or "devmem-map". On the first match the signal is raised in
// the calling thread, whose handler has run when this returns; the hook then
// disarms. Any thread; call it without holding locks the handler could need.
void signal_stepDone(const std::string &step);

}  // namespace simcape
