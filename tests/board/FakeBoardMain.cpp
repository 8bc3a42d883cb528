// tarn on the board back end with the test seams: the first argument is the
// fake device tree's root, the rest are tarn's own. The I2C bus request,
// which a regular file cannot answer, is answered here for the codec.
#define main tarnProgramMain
#include "source/main.cpp"
#undef main

#include <cerrno>

#include "platform/DeviceAccess.h"
#include "platform/board/BoardDevices.h"

namespace {

int answerBusRequest(int, unsigned long request, unsigned long arg) {
  if (request == DEV_I2C_SLAVE && arg == 0x18) return 0;
  errno = ENOTTY;
  return -1;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DEVICE-ROOT [tarn options]\n", argv[0]);
    return 2;
  }
  board_setDeviceRoot(argv[1]);
  board_setIoctlHook(answerBusRequest);
  argv[1] = argv[0];
  return tarnProgramMain(argc - 1, argv + 1);
}
