// GPIO lines and LEDs through sysfs ("/sys/class/gpio", "/sys/class/leds").
// Every function opens its file, does one read or write and closes it,
// except the descriptor-based ones. None is real-time safe; any thread may
// call them, on different lines concurrently.
#pragma once

enum { INPUT_PIN = 0, OUTPUT_PIN = 1 };  // direction: 1 output, anything else input
enum { LOW = 0, HIGH = 1 };              // level: 0 low, anything else high

// Results: 0 on success, -1 on a failed read or write, and for a failed open
// the negative result of open (reported with perror).
int gpio_export(unsigned gpio);
int gpio_unexport(unsigned gpio);
int gpio_set_dir(unsigned gpio, int direction);
int gpio_set_value(unsigned gpio, int value);
int gpio_get_value(unsigned gpio, unsigned *value);
int gpio_set_edge(unsigned gpio, const char *edge);
int led_set_trigger(unsigned led, const char *trigger);

// Descriptor-based access to a line's value file, for input pins.
int gpio_fd_open(unsigned gpio, int flags);  // descriptor, or the negative open result
int gpio_fd_close(int fd);                   // result of close
int gpio_setup(unsigned gpio, int direction);  // export, direction, open read-write; fd or -1
int gpio_read(int fd, unsigned *value);      // 0, or -1 when nothing was read
int gpio_write(int fd, int value);           // 0 / -1
int gpio_dismiss(int fd, unsigned gpio);     // close and unexport; 0
