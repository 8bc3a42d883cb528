// sysfs GPIO and LED functions: exact bytes, results and error reports.
#include "core/GPIOcontrol.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/sim/SimCape.h"

namespace {

// The simulated cape keeps its state outside the fixture, so it is reset on both sides of a test.
// Otherwise exported lines, configured faults and the write log would leak into the next one.
class Gpio : public testing::Test {
 protected:
  void SetUp() override { simcape_reset(); }
  void TearDown() override { simcape_reset(); }
  static SimWrite lastWrite() {
    std::vector<SimWrite> w = simcape_writes();
    return w.empty() ? SimWrite{"<none>", "", 0} : w.back();
  }
};

TEST_F(Gpio, WritesTheExactBytes) {
  ASSERT_EQ(0, gpio_export(61));
  ASSERT_EQ(0, gpio_export(48));
  struct Case {
    const char *what;
    std::function<int()> call;
    std::string path;
    // Built with an explicit length where the write includes its terminating zero: "out" goes out
    // as 4 bytes, while the export number "5" is a single byte without one.
    std::string bytes;
  } cases[] = {
      {"export", [] { return gpio_export(5); }, "/sys/class/gpio/export", "5"},
      {"dir out", [] { return gpio_set_dir(61, OUTPUT_PIN); }, "/sys/class/gpio/gpio61/direction",
       std::string("out\0", 4)},
      {"value 7 is high", [] { return gpio_set_value(61, 7); }, "/sys/class/gpio/gpio61/value",
       std::string("1\0", 2)},
      {"value 0", [] { return gpio_set_value(61, 0); }, "/sys/class/gpio/gpio61/value",
       std::string("0\0", 2)},
      {"dir 2 is input", [] { return gpio_set_dir(48, 2); }, "/sys/class/gpio/gpio48/direction",
       std::string("in\0", 3)},
      {"edge", [] { return gpio_set_edge(48, "rising"); }, "/sys/class/gpio/gpio48/edge",
       std::string("rising\0", 7)},
      {"led", [] { return led_set_trigger(3, "none"); },
       "/sys/class/leds/beaglebone:green:usr3/trigger", std::string("none\0", 5)},
      {"unexport", [] { return gpio_unexport(5); }, "/sys/class/gpio/unexport", "5"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(0, c.call()) << c.what;
    SimWrite w = lastWrite();
    EXPECT_EQ(c.path, w.path) << c.what;
    EXPECT_EQ(c.bytes, w.data) << c.what;
  }
  EXPECT_FALSE(simcape_gpio(48).output);
  EXPECT_EQ("rising", simcape_gpio(48).edge);
  EXPECT_EQ("none", simcape_ledTrigger(3));
}

TEST_F(Gpio, KernelRefusalsAreMinusOne) {
  ASSERT_EQ(0, gpio_export(61));
  EXPECT_EQ(-1, gpio_export(61)) << "already exported";
  EXPECT_EQ(-1, gpio_set_value(61, 1)) << "line is an input";
  EXPECT_EQ(-1, led_set_trigger(3, "sparkle"));
  EXPECT_EQ(-1, gpio_unexport(62));
}

TEST_F(Gpio, OpenFailuresReportWithTheirLabel) {
  struct Case {
    std::function<int()> call;
    const char *label;
  } cases[] = {
      {[] { return gpio_set_dir(70, OUTPUT_PIN); }, "gpio/direction"},
      {[] { return gpio_set_value(70, 1); }, "gpio/set-value"},
      {[] { unsigned v; return gpio_get_value(70, &v); }, "gpio/get-value"},
      {[] { return gpio_set_edge(70, "both"); }, "gpio/set-edge"},
      {[] { return gpio_fd_open(70, O_RDONLY); }, "gpio/fd_open"},
      {[] { return led_set_trigger(9, "none"); }, "gpio/led-set-trigger"},
  };
  for (const Case &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(-1, c.call()) << c.label;
    EXPECT_EQ(std::string(c.label) + ": No such file or directory\n",
              testing::internal::GetCapturedStderr());
  }
  // The export and unexport files exist whatever is exported, so their open failures have to be
  // injected. Both calls share one capture, which also checks the order of the reports.
  ASSERT_EQ(0, simcape_configure("FAULT", "sysfs-open:/sys/class/gpio/export,"
                                          "sysfs-open:/sys/class/gpio/unexport"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, gpio_export(5));
  EXPECT_EQ(-1, gpio_unexport(5));
  EXPECT_EQ("gpio/export: Permission denied\ngpio/unexport: Permission denied\n",
            testing::internal::GetCapturedStderr());
}

TEST_F(Gpio, ReadsValues) {
  // Starting from 7, a value that a read cannot produce, shows that the call really stored the 0.
  unsigned v = 7;
  ASSERT_EQ(0, gpio_export(60));
  ASSERT_EQ(0, gpio_set_dir(60, OUTPUT_PIN));
  EXPECT_EQ(0, gpio_get_value(60, &v));
  EXPECT_EQ(0u, v);
  ASSERT_EQ(0, gpio_set_value(60, 1));
  EXPECT_EQ(0, gpio_get_value(60, &v));
  EXPECT_EQ(1u, v);
  // A descriptor reads on from where it stopped: "1", "\n", then nothing,
  // which leaves the value untouched.
  int fd = gpio_fd_open(60, O_RDONLY);
  ASSERT_GE(fd, 0);
  v = 9;
  EXPECT_EQ(0, gpio_read(fd, &v));
  EXPECT_EQ(1u, v);
  EXPECT_EQ(0, gpio_read(fd, &v));  // the newline reads as "not 0"
  EXPECT_EQ(1u, v);
  // The value is set to 9 again because the earlier reads left 1, which would hide a stray store
  // by the failing read.
  v = 9;
  EXPECT_EQ(-1, gpio_read(fd, &v));
  EXPECT_EQ(9u, v);
  EXPECT_EQ(0, gpio_fd_close(fd));
}

// One gpio_setup call exports the line, sets its direction and returns a descriptor ready for
// gpio_write. The dismissal needs both the descriptor and the line number, and leaves the line
// unexported.
TEST_F(Gpio, SetupAndDismiss) {
  int fd = gpio_setup(20, OUTPUT_PIN);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(simcape_gpio(20).output);
  EXPECT_EQ(0, gpio_write(fd, 1));
  EXPECT_EQ(1, simcape_gpio(20).value);
  EXPECT_EQ(0, gpio_dismiss(fd, 20));
  EXPECT_FALSE(simcape_gpio(20).exported);
  // Export is fatal for gpio_setup, unlike the engine's pin preparation.
  ASSERT_EQ(0, gpio_export(21));
  // This message goes to stdout, unlike the labelled open failures, which go to stderr.
  testing::internal::CaptureStdout();
  EXPECT_EQ(-1, gpio_setup(21, INPUT_PIN));
  EXPECT_EQ("Unable to export GPIO input pin\n", testing::internal::GetCapturedStdout());
}

}  // namespace
