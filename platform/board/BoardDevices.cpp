// Device access on the board: a thin forward to the system calls, so that a
// failure carries the kernel's errno to the engine's perror messages.
#include "platform/board/BoardDevices.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "platform/DeviceAccess.h"

#ifdef TARN_BOARD_TEST_SEAMS

namespace {
std::string gRoot;                    // device root of the test, empty for none
BoardIoctlHook gIoctlHook = nullptr;  // test answer to ioctl, or null
}  // namespace

void board_setDeviceRoot(const char *root) {
  gRoot = root ? root : "";
}

std::string board_devicePath(const char *path) {
  if (gRoot.empty() || path == nullptr) return "";  // no real device from a test build
  if (path[0] != '/') return path;
  return gRoot + path;
}

bool board_hasDeviceRoot() {
  return !gRoot.empty();
}

void board_setIoctlHook(BoardIoctlHook hook) {
  gIoctlHook = hook;
}

int dev_open(const char *path, int flags) {
  if (!board_hasDeviceRoot()) {
    errno = ENOENT;
    return -1;
  }
  return open(board_devicePath(path).c_str(), flags);
}

int dev_ioctl(int fd, unsigned long request, unsigned long arg) {
  if (gIoctlHook) return gIoctlHook(fd, request, arg);
  return ioctl(fd, request, arg);
}

#else

int dev_open(const char *path, int flags) {
  return open(path, flags);
}

int dev_ioctl(int fd, unsigned long request, unsigned long arg) {
  return ioctl(fd, request, arg);
}

#endif

ssize_t dev_read(int fd, void *buf, size_t count) {
  return read(fd, buf, count);
}

ssize_t dev_write(int fd, const void *buf, size_t count) {
  return write(fd, buf, count);
}

int dev_close(int fd) {
  return close(fd);
}

void *dev_mmap(void *addr, size_t length, int prot, int flags, int fd, off_t offset) {
  return mmap(addr, length, prot, flags, fd, offset);
}

int dev_munmap(void *addr, size_t length) {
  return munmap(addr, length);
}

void dev_storeRegister(volatile uint32_t *reg, uint32_t value) {
  *reg = value;
}
