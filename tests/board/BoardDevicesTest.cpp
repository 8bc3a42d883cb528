// The board's device access against a fake device tree: what the hardware
// units write lands in the nodes byte for byte, and a missing or unreadable
// node fails with the system's errno in the unit's message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "core/GPIOcontrol.h"
#include "core/I2c_Codec.h"
#include "platform/DeviceAccess.h"
#include "platform/PrussDriver.h"
#include "platform/board/BoardDevices.h"
#include "tests/board/FakeDeviceTree.h"

namespace {

class BoardDevices : public testing::Test {
 protected:
  FakeDeviceTree tree;
  void SetUp() override { board_setDeviceRoot(tree.root().c_str()); }
  void TearDown() override {
    board_setDeviceRoot("");
    board_setIoctlHook(nullptr);
  }
};

TEST_F(BoardDevices, GpioAndLedWritesLandByteForByte) {
  struct Case {
    const char *what;
    std::function<int()> call;
    const char *node;
    std::string bytes;
  } cases[] = {
      {"export", [] { return gpio_export(61); }, "/sys/class/gpio/export", "61"},
      {"unexport", [] { return gpio_unexport(48); }, "/sys/class/gpio/unexport", "48"},
      {"direction out", [] { return gpio_set_dir(31, OUTPUT_PIN); },
       "/sys/class/gpio/gpio31/direction", std::string("out\0", 4)},
      {"direction in", [] { return gpio_set_dir(26, INPUT_PIN); },
       "/sys/class/gpio/gpio26/direction", std::string("in\0", 3)},
      {"value high", [] { return gpio_set_value(61, HIGH); }, "/sys/class/gpio/gpio61/value",
       std::string("1\0", 2)},
      {"value low", [] { return gpio_set_value(5, LOW); }, "/sys/class/gpio/gpio5/value",
       std::string("0\0", 2)},
      {"edge", [] { return gpio_set_edge(60, "both"); }, "/sys/class/gpio/gpio60/edge",
       std::string("both\0", 5)},
      {"LED trigger", [] { return led_set_trigger(3, "none"); },
       "/sys/class/leds/beaglebone:green:usr3/trigger", std::string("none\0", 5)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(0, c.call());
    EXPECT_EQ(c.bytes, tree.read(c.node));
  }
  tree.write("/sys/class/gpio/gpio48/value", "1\n");
  unsigned v = 7;
  EXPECT_EQ(0, gpio_get_value(48, &v));
  EXPECT_EQ(1u, v);
}

TEST_F(BoardDevices, MissingOrUnreadableNodesFailWithTheSystemsErrno) {
  struct Case {
    const char *what;
    std::function<void()> damage;
    std::function<int()> call;
    int result, err;
    const char *message;  // on stderr, empty for none
  } cases[] = {
      {"no export file", [&] { tree.remove("/sys/class/gpio/export"); },
       [] { return gpio_export(61); }, -1, ENOENT, "gpio/export: No such file or directory\n"},
      {"line not exported", [&] { tree.remove("/sys/class/gpio/gpio61"); },
       [] { return gpio_set_dir(61, OUTPUT_PIN); }, -1, ENOENT,
       "gpio/direction: No such file or directory\n"},
      {"value is a directory", [&] { tree.makeDirectory("/sys/class/gpio/gpio60/value"); },
       [] { return gpio_set_value(60, 1); }, -1, EISDIR, "gpio/set-value: Is a directory\n"},
      {"unreadable value", [&] { tree.makeDirectory("/sys/class/gpio/gpio31/value"); },
       [] {
         unsigned v;
         return gpio_get_value(31, &v);
       },
       -1, EISDIR, ""},
      {"no LED", [&] { tree.remove("/sys/class/leds/beaglebone:green:usr3"); },
       [] { return led_set_trigger(3, "mmc1"); }, -1, ENOENT,
       "gpio/led-set-trigger: No such file or directory\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    testing::internal::CaptureStderr();
    errno = 0;
    int r = c.call();
    int e = errno;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.result, r);
    EXPECT_EQ(c.err, e) << strerror(e);
    EXPECT_EQ(c.message, err);
  }
}

// A regular file cannot answer the bus request: the system's ENOTTY reaches
// the codec unit, and with the test's hook in place the register writes
// land in the bus node as the kernel would pass them on.
int answerBusRequest(int, unsigned long request, unsigned long arg) {
  if (request == DEV_I2C_SLAVE && arg == 0x18) return 0;
  errno = ENOTTY;
  return -1;
}

TEST_F(BoardDevices, CodecBusRequestAndRegisterWrites) {
  {
    // What this system answers for a regular file (ENOTTY from the kernel;
    // an emulator may answer ENOSYS for a request it does not know).
    int fd = open(tree.path("/dev/i2c-2").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    errno = 0;
    ASSERT_EQ(-1, ioctl(fd, DEV_I2C_SLAVE, 0x18));
    const int systemErrno = errno;
    close(fd);
    EXPECT_TRUE(systemErrno == ENOTTY || systemErrno == ENOSYS) << strerror(systemErrno);

    I2c_Codec codec;
    testing::internal::CaptureStdout();
    errno = 0;
    int r = codec.openBus(2, 0x18);
    int e = errno;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1, r);
    EXPECT_EQ(systemErrno, e) << strerror(e);
    EXPECT_EQ("I2C_SLAVE address 24 failed...\n", out);
  }
  board_setIoctlHook(answerBusRequest);
  I2c_Codec codec;
  ASSERT_EQ(0, codec.openBus(2, 0x18));
  ASSERT_EQ(0, codec.writeRegister(43, 0x80));
  ASSERT_EQ(0, codec.writeRegister(44, 0x05));
  EXPECT_EQ(std::string("\x2B\x80\x2C\x05", 4), tree.read("/dev/i2c-2"));
}

// A test build with no device root opens nothing, not even a path that
// exists on every machine: no test program reaches a real device.
TEST(BoardDevicesWithoutRoot, NothingOpens) {
  board_setDeviceRoot("");
  for (const char *path : {"/dev/null", "/etc/passwd", "/sys/class/gpio/export", "/dev/uio0"}) {
    SCOPED_TRACE(path);
    errno = 0;
    EXPECT_EQ(-1, dev_open(path, O_RDONLY));
    EXPECT_EQ(ENOENT, errno);
  }
  prussdrv_init();
  testing::internal::CaptureStderr();
  errno = 0;
  EXPECT_EQ(-1, prussdrv_open(0));
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ("PRU driver: /sys/class/uio/uio0/maps/map0/size: No such file or directory\n",
            testing::internal::GetCapturedStderr());
  prussdrv_exit();
}

}  // namespace
