// Device-access layer: the one place the hardware units reach device paths
// ("/sys/class/gpio/...", "/sys/class/leds/...", "/dev/i2c-N", "/dev/mem").
// POSIX semantics: -1 (or MAP_FAILED) with errno set on failure, so callers
// report errors with perror exactly as they would against the kernel.
// This build routes every call to the simulated cape; any other path fails
// with ENOENT, so nothing here ever reaches a real device. A back end for the
// board would forward the same calls to the system's open/read/... instead.
#pragma once

#include <sys/types.h>

#include <cstddef>

// None of these is real-time safe; any thread may call them.
int dev_open(const char *path, int flags);
ssize_t dev_read(int fd, void *buf, size_t count);
ssize_t dev_write(int fd, const void *buf, size_t count);
int dev_close(int fd);
int dev_ioctl(int fd, unsigned long request, unsigned long arg);
void *dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
int dev_munmap(void *addr, size_t length);

// I2C bus request that selects the 7-bit device address for later transfers.
enum : unsigned long { DEV_I2C_SLAVE = 0x0703 };
