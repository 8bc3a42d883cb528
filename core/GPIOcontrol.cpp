// GPIO and LED control through sysfs, one open-write-close per call.
#include "core/GPIOcontrol.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "platform/DeviceAccess.h"

namespace {

constexpr size_t kPathBytes = 128;  // formatted sysfs paths

// Opens `path`, writes `n` bytes, closes. 0, -1 on a failed write, or the
// negative open result after perror(label).
int writeFile(const char *path, const char *label, const void *data, size_t n) {
  // There is no O_CREAT, so a line whose sysfs files do not exist yet fails here.
  int fd = dev_open(path, O_WRONLY);
  if (fd < 0) {
    // perror runs before any other call, while errno still holds the reason for the failed open.
    perror(label);
    return fd;
  }
  ssize_t w = dev_write(fd, data, n);
  dev_close(fd);
  return w < 0 ? -1 : 0;
}

int writeLineFile(unsigned gpio, const char *attr, const char *label, const void *data,
                  size_t n) {
  char path[kPathBytes];
  // With gpio 60 and attr "value" this gives "/sys/class/gpio/gpio60/value"; a longer result would
  // be cut off at kPathBytes.
  snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/%s", static_cast<int>(gpio), attr);
  return writeFile(path, label, data, n);
}

// Character '0' reads as 0, anything else as 1.
unsigned levelOf(char ch) { return ch == '0' ? 0u : 1u; }

}  // namespace

int gpio_export(unsigned gpio) {
  char buf[16];
  // snprintf returns the length without the terminator, so gpio 60 gives n = 2 and just the digits
  // are written. Sixteen bytes hold a 32-bit number with its sign.
  int n = snprintf(buf, sizeof buf, "%d", static_cast<int>(gpio));
  return writeFile("/sys/class/gpio/export", "gpio/export", buf, static_cast<size_t>(n));
}

int gpio_unexport(unsigned gpio) {
  char buf[16];
  int n = snprintf(buf, sizeof buf, "%d", static_cast<int>(gpio));
  return writeFile("/sys/class/gpio/unexport", "gpio/unexport", buf, static_cast<size_t>(n));
}

int gpio_set_dir(unsigned gpio, int direction) {
  // The sizes count the terminating null: "out" is 4 bytes and "in" is 3.
  if (direction == OUTPUT_PIN) return writeLineFile(gpio, "direction", "gpio/direction", "out", 4);
  return writeLineFile(gpio, "direction", "gpio/direction", "in", 3);
}

int gpio_set_value(unsigned gpio, int value) {
  return writeLineFile(gpio, "value", "gpio/set-value", value ? "1" : "0", 2);
}

int gpio_get_value(unsigned gpio, unsigned *value) {
  char path[kPathBytes];
  snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/value", static_cast<int>(gpio));
  int fd = dev_open(path, O_RDONLY);
  if (fd < 0) {
    perror("gpio/get-value");
    return fd;
  }
  char ch;
  ssize_t r = dev_read(fd, &ch, 1);
  dev_close(fd);
  // An empty read counts as a failure too, and *value then keeps what the caller had in it.
  if (r != 1) return -1;
  *value = levelOf(ch);
  return 0;
}

int gpio_set_edge(unsigned gpio, const char *edge) {
  return writeLineFile(gpio, "edge", "gpio/set-edge", edge, strlen(edge) + 1);
}

int led_set_trigger(unsigned led, const char *trigger) {
  char path[kPathBytes];
  snprintf(path, sizeof path, "/sys/class/leds/beaglebone:green:usr%d/trigger",
           static_cast<int>(led));
  return writeFile(path, "gpio/led-set-trigger", trigger, strlen(trigger) + 1);
}

int gpio_fd_open(unsigned gpio, int flags) {
  char path[kPathBytes];
  snprintf(path, sizeof path, "/sys/class/gpio/gpio%d/value", static_cast<int>(gpio));
  // O_NONBLOCK is added whatever the caller passes. The descriptor belongs to the caller, who
  // gives it back through gpio_fd_close or gpio_dismiss.
  int fd = dev_open(path, flags | O_NONBLOCK);
  if (fd < 0) perror("gpio/fd_open");
  return fd;
}

int gpio_fd_close(int fd) { return dev_close(fd); }

int gpio_setup(unsigned gpio, int direction) {
  // The export comes first because the kernel creates the line's direction and value files only
  // then. A failed export ends the set-up here, while preparePin in core/PRU.cpp merely warns.
  if (gpio_export(gpio) != 0) {
    printf("Unable to export GPIO input pin\n");
    return -1;
  }
  if (gpio_set_dir(gpio, direction) != 0) {
    printf("Unable to set GPIO input direction\n");
    return -1;
  }
  return gpio_fd_open(gpio, O_RDWR);
}

int gpio_read(int fd, unsigned *value) {
  char ch;
  if (dev_read(fd, &ch, 1) != 1) return -1;
  *value = levelOf(ch);
  return 0;
}

int gpio_write(int fd, int value) {
  return dev_write(fd, value ? "1" : "0", 2) < 0 ? -1 : 0;
}

int gpio_dismiss(int fd, unsigned gpio) {
  // The descriptor is closed while the line still exists, then the line is given up. Neither
  // result reaches the caller.
  dev_close(fd);
  gpio_unexport(gpio);
  return 0;
}
