// The PRU driver stand-in of the simulated cape: the PRU memories in the
// process, the interrupt controller as last programmed, pending events, the
// loaded images. Any thread; the driver has its own lock.
#pragma once

#include <string>

namespace simcape {

// Power-on state: closed, memories cleared, no images, no event pending,
// no fault.
void pruss_reset();
// Injects the failure of prussdrv_open.
void pruss_failOpen();
// A system event raised by the firmware.
void pruss_raiseEvent(unsigned sysevt);
// For the trace's state line: "running" or "disabled", and whether the
// driver is open.
bool pruss_running();
bool pruss_open();

}  // namespace simcape
