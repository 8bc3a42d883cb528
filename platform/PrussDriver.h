// The PRU subsystem's user-space driver: the calls the PRU unit makes, with
// the effects it relies on. The simulated back end keeps the PRU memories in
// the process and runs an emulated firmware on them; the board back end
// drives the PRU subsystem through the kernel's uio devices. The memories'
// layout is the block protocol's (PruProtocol.h). None of these is
// real-time safe; the main thread and the audio task call them, one at a
// time.
#pragma once

#include <cstdint>

#include "platform/PruProtocol.h"

// PRU memory regions accepted by prussdrv_map_prumem.
enum : unsigned {
  PRUSS_PRU0_DATARAM = 0,  // 8 KB data RAM of PRU 0
  PRUSS_PRU1_DATARAM = 1,  // 8 KB data RAM of PRU 1
  PRUSS_SHARED_DATARAM = 4 // 12 KB data RAM shared by both PRUs
};

// System events raised by the firmware when a PRU ends its run.
enum : unsigned { PRU0_ARM_EVENT = 19, PRU1_ARM_EVENT = 20 };

enum : int {
  PRUSS_MAX_SYSEVTS = 64,   // entries of the system-event lists
  PRUSS_MAX_CHANNELS = 10,  // entries of the channel-to-host list
  PRUSS_DATARAM_BYTES = kPruDataRamBytes,          // data RAM of one PRU
  PRUSS_SHARED_DATARAM_BYTES = kPruSharedRamBytes, // shared data RAM
  PRUSS_IRAM_BYTES = 8192   // instruction RAM: the largest firmware image
};

// Interrupt-controller programming handed to prussdrv_pruintc_init.
struct PrussIntcInit {
  int8_t sysevtsEnabled[PRUSS_MAX_SYSEVTS];           // system events, ended by -1
  int8_t sysevtToChannel[PRUSS_MAX_SYSEVTS][2];       // {event, channel} pairs, ended by {-1, -1}
  int8_t channelToHost[PRUSS_MAX_CHANNELS][2];        // {channel, host} pairs, ended by {-1, -1}
  uint32_t hostEnableMask;                            // bit per enabled host interrupt
};

// Resets the driver's state. Returns 0.
int prussdrv_init();
// Opens the PRU subsystem for host event-out `hostEvent` and maps its
// memories. 0 on success, -1 on failure.
int prussdrv_open(unsigned hostEvent);
// Programs the interrupt controller from the record. 0 on success; -1 when
// the back end refuses the record, and the controller is then left
// unprogrammed: the board back end refuses an event, channel or host out of
// range, the simulated cape any record but the one the audio firmware needs.
int prussdrv_pruintc_init(const PrussIntcInit *init);
// Stores the process address of a PRU memory region in *address. 0 / -1.
int prussdrv_map_prumem(unsigned region, void **address);
// Clears a pending system event. 0 / -1.
int prussdrv_pru_clear_event(unsigned sysevt);
// Loads the firmware image file (relative to the working directory) into PRU
// `pru`'s instruction RAM and runs it. 0 on success, -1 when the file is
// missing, empty, not a firmware image, or larger than the instruction RAM;
// the board back end also refuses anything but a regular file.
int prussdrv_exec_program(int pru, const char *filename);
// Blocks until the firmware raises its completion event. 0, or -1 when the
// wait cannot be made (the board back end: the device is not open or its
// read fails).
int prussdrv_pru_wait_event(unsigned hostEvent);
// Halts PRU `pru`. 0 / -1.
int prussdrv_pru_disable(unsigned pru);
// Releases the driver. Returns 0.
int prussdrv_exit();
