// A device on a Linux I2C bus: opens "/dev/i2c-N" and selects the device
// address. Derived classes talk to their device over busFd.
#pragma once

class I2c {
 protected:
  int busNumber = 0;       // the N of "/dev/i2c-N"
  int deviceAddress = 0;   // 7-bit address selected with I2C_SLAVE
  int busFd = -1;          // open bus device, -1 when not open

 public:
  // 0 on success, 1 on failure (message on stdout). Not real-time safe;
  // main thread.
  int openBus(int bus, int address);
  virtual int readI2C() = 0;
  virtual ~I2c();
};
