// The I2C bus device and the cape's audio codec on it.
#include "core/I2c_Codec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/DeviceAccess.h"
#include "platform/RtServices.h"

namespace {

// A codec message: through rt_printf on the audio task (the codec is started,
// stopped and set there), else on stdout after what the real-time printer
// already holds.
void codecMessage(const char *text) {
  if (rt_task_is_current()) {
    // The text goes in as an argument, so a percent sign in it is not taken as a format.
    rt_printf("%s", text);
    return;
  }
  rt_print_flush();
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

int I2c::openBus(int bus, int address) {
  busNumber = bus;
  deviceAddress = address;
  busFd = -1;
  char path[64];
  snprintf(path, sizeof path, "/dev/i2c-%d", bus);
  busFd = dev_open(path, O_RDWR);
  if (busFd < 0) {
    printf("Failed to open %s I2C Bus\n", path);
    return 1;
  }
  // After this call plain writes on busFd go to the chosen address, which is what writeRegister
  // relies on; openBus must therefore succeed before any register is written.
  if (dev_ioctl(busFd, DEV_I2C_SLAVE, static_cast<unsigned long>(address)) < 0) {
    printf("I2C_SLAVE address %d failed...\n", address);
    return 1;
  }
  return 0;
}

I2c::~I2c() {}

I2c_Codec::I2c_Codec() : isRunning(false), dacVolume(0), adcVolume(0), hpVolume(0) {}

I2c_Codec::~I2c_Codec() {
  // This body runs before the base destructor, so busFd can still carry the mute and power-down
  // writes.
  if (isRunning) stopAudio();
}

int I2c_Codec::readI2C() { return 0; }

int I2c_Codec::writeRegister(unsigned reg, unsigned value) {
  // One message is the register number followed by its value, each cut to 8 bits: register 43 with
  // 0x80 is sent as 0x2B, 0x80.
  unsigned char buf[2] = {static_cast<unsigned char>(reg & 0xFF),
                          static_cast<unsigned char>(value & 0xFF)};
  if (dev_write(busFd, buf, 2) != 2) {
    char text[64];
    std::snprintf(text, sizeof text, "Failed to write register %d on codec\n",
                  static_cast<int>(reg));
    codecMessage(text);
    return 1;
  }
  return 0;
}

int I2c_Codec::initCodec() {
  if (writeRegister(1, 0x80)) {
    codecMessage("Failed to reset codec\n");
    return 1;
  }
  // The codec gets 5 ms after the reset before the caller can write another register.
  usleep(5000);
  return 0;
}

int I2c_Codec::writeHPVolumeRegisters() {
  // Bit 7 stays set and the low seven bits hold the attenuation: -20 gives 0x80 | 20 = 0x94,
  // anything from -127 down gives 0xFF, and 0 or above gives 0x80.
  unsigned x = hpVolume >= 0 ? 0x80u : 0x80u | static_cast<unsigned>(std::min(-hpVolume, 127));
  if (writeRegister(47, x)) return 1;
  return writeRegister(64, x);
}

int I2c_Codec::writeDACVolumeRegisters(bool mute) {
  unsigned a = dacVolume >= 0 ? 0u : static_cast<unsigned>(std::min(-dacVolume, 127));
  // Muting sets bit 7 and leaves the attenuation in place: -12 gives 0x0C, muted 0x8C.
  unsigned x = mute ? (a | 0x80u) : a;
  if (writeRegister(43, x)) return 1;
  return writeRegister(44, x);
}

int I2c_Codec::writeADCVolumeRegisters(bool mute) {
  // Three half-dB steps make one step here and the division rounds down, so -10 gives 3; from -24
  // down the result stays at 8.
  unsigned g = adcVolume >= 0 ? 0u : static_cast<unsigned>(std::min(-adcVolume / 3, 8));
  if (mute) {
    if (writeRegister(19, 0x00)) return 1;
    return writeRegister(22, 0x00);
  }
  if (writeRegister(19, 0x7C)) return 1;
  if (writeRegister(22, 0x7C)) return 1;
  // The step goes into the high half of register 17 and the low half of register 18, with the
  // other half all ones: g = 3 writes 0x3F and 0xF3.
  if (writeRegister(17, g * 16 + 0x0F)) return 1;
  return writeRegister(18, 0xF0 | g);
}

int I2c_Codec::startAudio(int rateMode) {
  // Streaming set-up: clocks and PLL, data interface, routing and output
  // drivers, in the order the codec expects.
  static const unsigned char kFirst[][2] = {
      {2, 0x00},  {3, 0x91},  {4, 0x1C},  {5, 0x52},  {6, 0x40},  {7, 0x8A},  {8, 0xC0},
      {9, 0x40},  {10, 0x00}, {11, 0x01}, {12, 0x00}, {13, 0x00}, {14, 0x00}, {15, 0x20},
      {16, 0x20}, {37, 0xC0}, {38, 0x04}, {40, 0x02}, {82, 0x80}, {92, 0x80}};
  static const unsigned char kOutputs[][2] = {{102, 0x02}, {51, 0x0D}, {65, 0x0D},
                                              {86, 0x09},  {93, 0x09}};
  for (const auto &rv : kFirst) {
    // A non-zero rateMode changes a single entry of the table: register 7 gets 0xEA in place of
    // 0x8A.
    unsigned v = rv[0] == 7 && rateMode ? 0xEAu : rv[1];
    if (writeRegister(rv[0], v)) return 1;
  }
  if (writeHPVolumeRegisters()) return 1;
  for (const auto &rv : kOutputs)
    if (writeRegister(rv[0], rv[1])) return 1;
  if (writeDACVolumeRegisters(false)) return 1;
  if (writeRegister(101, 0x00)) return 1;
  if (writeADCVolumeRegisters(false)) return 1;
  // Set only after every write has succeeded. Until then the level setters just store their value,
  // and a start that failed part-way does not make the destructor call stopAudio.
  isRunning = true;
  return 0;
}

int I2c_Codec::stopAudio() {
  // Every write is tried whatever failed before it (writeRegister reports
  // each failure), so that the codec is still muted, powered down and, last,
  // reset as far as its bus allows.
  const unsigned dacMuted =
      0x80u | (dacVolume >= 0 ? 0u : static_cast<unsigned>(std::min(-dacVolume, 127)));
  const unsigned char kMute[][2] = {{43, static_cast<unsigned char>(dacMuted)},
                                    {44, static_cast<unsigned char>(dacMuted)},
                                    {19, 0x00},
                                    {22, 0x00}};
  static const unsigned char kPowerDown[][2] = {{51, 0x0C}, {65, 0x0C}, {86, 0x08},
                                                {93, 0x08}, {37, 0x00}, {3, 0x11}};
  int failed = 0;
  for (const auto &rv : kMute) failed |= writeRegister(rv[0], rv[1]);
  usleep(10000);
  for (const auto &rv : kPowerDown) failed |= writeRegister(rv[0], rv[1]);
  // Once reset the codec is stopped, whatever failed before. A failed reset
  // leaves it marked running, so that the destructor tries the pass again.
  if (writeRegister(1, 0x80) != 0) return 1;
  isRunning = false;
  return failed;
}

int I2c_Codec::setDACVolume(int halfDbSteps) {
  // The level is stored even when the codec is stopped, and startAudio then applies it. Values
  // above 0 are kept as given and treated as 0 when the register value is computed.
  dacVolume = halfDbSteps;
  return isRunning ? writeDACVolumeRegisters(false) : 0;
}

int I2c_Codec::setADCVolume(int halfDbSteps) {
  adcVolume = halfDbSteps;
  return isRunning ? writeADCVolumeRegisters(false) : 0;
}

int I2c_Codec::setHPVolume(int halfDbSteps) {
  hpVolume = halfDbSteps;
  return isRunning ? writeHPVolumeRegisters() : 0;
}
