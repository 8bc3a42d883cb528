// Devices of the simulated cape behind the device-access layer: sysfs GPIO
// lines and LEDs, I2C bus 2 with the codec, and "/dev/mem" for the GPIO0
// register block. Any thread; the devices have their own lock.
#pragma once

#include <string>
#include <vector>

#include "platform/sim/SimCape.h"

namespace simcape {

constexpr unsigned kGpioLines = 128;   // lines 0..127 exist
constexpr unsigned kLeds = 4;          // usr0..usr3
constexpr unsigned kAmpMuteLine = 61;  // amplifier mute, active low

// Injected failures of the devices.
struct DeviceFaults {
  std::vector<std::string> sysfsOpen;   // paths whose open fails (EACCES)
  std::vector<std::string> sysfsWrite;  // paths whose writes fail (EIO)
  bool i2cOpen = false;                 // the bus does not open (EACCES)
  bool i2cAddress = false;              // the address request fails (EBUSY)
  std::vector<long> i2cWrites;          // 1-based register writes that fail
  bool devmemOpen = false;              // "/dev/mem" does not open (EACCES)
  bool devmemMap = false;               // its mapping fails (EPERM)
};

// Power-on state: no exported lines, default LED triggers, no descriptors,
// no faults, no writes recorded.
void devices_reset();
// Adds faults to those already set, write numbers included.
void devices_addFaults(const DeviceFaults &faults);
SimGpioLine devices_gpio(unsigned line);
std::string devices_led(unsigned led);
std::vector<SimWrite> devices_writes();
// For the trace's state line: exported lines "5,48", LED triggers as JSON
// members, amplifier on.
std::string devices_exportedList();
std::string devices_ledMembers();
bool devices_ampOn();

}  // namespace simcape
