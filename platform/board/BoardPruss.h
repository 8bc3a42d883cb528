// The AM335x PRU-ICSS as the board's uio driver exposes it: offsets inside
// map 0 of "/dev/uioN", and the interrupt-controller and PRU control
// registers the driver programs. Shared by the driver and its tests.
#pragma once

#include <cstdint>

namespace pruss {

// Regions of the PRU-ICSS local map (byte offsets in map 0).
constexpr uint32_t kDataRam0 = 0x00000;            // PRU 0 data RAM, 8 KB
constexpr uint32_t kDataRam1 = 0x02000;            // PRU 1 data RAM, 8 KB
constexpr uint32_t kSharedRam = 0x10000;           // shared data RAM, 12 KB
constexpr uint32_t kIntc = 0x20000;                // interrupt controller
constexpr uint32_t kPruControl0 = 0x22000;         // PRU 0 control registers
constexpr uint32_t kPruControl1 = 0x24000;         // PRU 1 control registers
constexpr uint32_t kIram0 = 0x34000;               // PRU 0 instruction RAM, 8 KB
constexpr uint32_t kIram1 = 0x38000;               // PRU 1 instruction RAM, 8 KB
constexpr uint32_t kIramBytes = 8192;              // instruction RAM of one PRU
constexpr uint32_t kMapEnd = kIram1 + kIramBytes;  // map 0 must reach this far

// Interrupt-controller registers (byte offsets from kIntc).
constexpr uint32_t kGer = 0x010;     // bit 0 enables all host interrupts
constexpr uint32_t kSicr = 0x024;    // write an event number: clears that event
constexpr uint32_t kHieisr = 0x034;  // write a host number: enables that host interrupt
constexpr uint32_t kSecr0 = 0x280;   // SECR0, SECR1: write 1 bits to clear events
constexpr uint32_t kEsr0 = 0x300;    // ESR0, ESR1: write 1 bits to enable events
constexpr uint32_t kEcr0 = 0x380;    // ECR0, ECR1: write 1 bits to disable events
constexpr uint32_t kCmr0 = 0x400;    // CMR0..CMR15: channel of each event, a byte each
constexpr uint32_t kHmr0 = 0x800;    // HMR0..HMR2: host of each channel, a byte each
constexpr uint32_t kSipr0 = 0xD00;   // SIPR0, SIPR1: polarity, 1 = active high
constexpr uint32_t kSitr0 = 0xD80;   // SITR0, SITR1: type, 0 = level or pulse
constexpr uint32_t kHier = 0x1500;   // one enable bit per host interrupt
constexpr unsigned kCmrCount = 16;   // channel-map registers
constexpr unsigned kHmrCount = 3;    // host-map registers

// PRU CONTROL register (offset 0 of a PRU's control registers).
constexpr uint32_t kControlSoftResetN = 1u << 0;  // 0 resets the core
constexpr uint32_t kControlEnable = 1u << 1;      // 1 runs, 0 halts
// Halted, out of reset: instruction RAM may be written.
constexpr uint32_t kControlHalt = kControlSoftResetN;
// Reset to word 0 and run.
constexpr uint32_t kControlRunFromZero = kControlEnable;

}  // namespace pruss
