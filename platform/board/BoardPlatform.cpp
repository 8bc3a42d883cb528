// Board start-up: the program's memory is locked, so that no page fault
// delays the real-time task. Without the right (root or a large enough
// memlock limit) the program still runs, with a warning.
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/Platform.h"
#include "platform/board/BoardDevices.h"

int platform_start() {
#ifdef TARN_BOARD_TEST_SEAMS
  // A test run on a fake device tree is no real-time run.
  if (board_hasDeviceRoot()) return 0;
#endif
  if (mlockall(MCL_CURRENT | MCL_FUTURE) != 0)
    fprintf(stderr, "Warning: could not lock the program's memory: %s\n", strerror(errno));
  return 0;
}

const char *platform_outputDescription() {
  return "the cape's codec";
}

unsigned long long platform_lostFrames() {
  return 0;
}
