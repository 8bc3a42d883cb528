// Board back end of the device-access layer: every call goes to the system
// with the kernel's result and errno. Test builds (TARN_BOARD_TEST_SEAMS)
// add a device root under which every path is looked up, and a hook that
// may answer an ioctl a regular file cannot; neither exists in the board
// program. Without a root, a test build opens no device at all.
#pragma once

#ifdef TARN_BOARD_TEST_SEAMS

#include <string>

// Every absolute device path P is opened as ROOT + P from now on; "" ends
// it. Without a root no device opens (ENOENT): a test build never reaches
// a real device. Main thread, before any device is opened.
void board_setDeviceRoot(const char *root);
// ROOT + path for an absolute path, a relative path as it is; "" (which no
// open finds) without a root.
std::string board_devicePath(const char *path);
// A device root is set.
bool board_hasDeviceRoot();
// Called in place of the system's ioctl when set: returns the result, with
// errno set on failure. Null restores the system call.
typedef int (*BoardIoctlHook)(int fd, unsigned long request, unsigned long arg);
void board_setIoctlHook(BoardIoctlHook hook);

#endif
