// Device-access layer: the one place the hardware units reach device paths
// ("/sys/class/gpio/...", "/sys/class/leds/...", "/dev/i2c-N", "/dev/mem").
// POSIX semantics: -1 (or MAP_FAILED) with errno set on failure, so callers
// report errors with perror exactly as they would against the kernel.
// The simulated back end (platform/sim) serves every call from the simulated
// cape and fails any other path with ENOENT, so it never reaches a real
// device; the board back end (platform/board) forwards the calls to the
// system's open/read/... with the kernel's errno.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// None of these is real-time safe; any thread may call them.
int dev_open(const char *path, int flags);
ssize_t dev_read(int fd, void *buf, size_t count);
ssize_t dev_write(int fd, const void *buf, size_t count);
int dev_close(int fd);
int dev_ioctl(int fd, unsigned long request, unsigned long arg);
void *dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset);
int dev_munmap(void *addr, size_t length);

// Stores `value` into one word of a register block mapped with dev_mmap (the
// GPIO0 set and clear registers). Real-time safe; any thread. On the board a
// plain store; the simulated cape also timestamps each change of its test pin.
void dev_storeRegister(volatile uint32_t *reg, uint32_t value);

// I2C bus request that selects the 7-bit device address for later transfers.
enum : unsigned long { DEV_I2C_SLAVE = 0x0703 };
