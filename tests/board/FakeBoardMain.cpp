// tarn on the board back end with the test seams: the first argument is the
// fake device tree's root, the rest are tarn's own. The I2C bus request,
// which a regular file cannot answer, is answered here for the codec.
//
// With TARN_BOARD_FAKE_CLOCK naming a file of one page, the program's time
// is the test's: every wake-up from a sleep and every clock read of the
// block loop is posted in that page and waits for the test's answer (the
// clock's value), so that the test's firmware decides what the loop sees at
// each step, whatever the machine's load. Words, 64-bit: 0 events posted,
// 1 the last one's kind (1 wake-up, 2 clock read), 2 events answered, 3 the
// clock (ns).
#define main tarnProgramMain
#include "source/main.cpp"
#undef main

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>

#include "platform/DeviceAccess.h"
#include "platform/RtServices.h"
#include "platform/board/BoardDevices.h"

namespace {

uint64_t *gClockPage = nullptr;  // the test's page, or null

// Posts one event and waits for the test's answer; the clock it gives.
RTIME postEvent(uint64_t kind) {
  __atomic_store_n(&gClockPage[1], kind, __ATOMIC_RELAXED);
  const uint64_t n = __atomic_load_n(&gClockPage[0], __ATOMIC_RELAXED) + 1;
  __atomic_store_n(&gClockPage[0], n, __ATOMIC_RELEASE);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (__atomic_load_n(&gClockPage[2], __ATOMIC_ACQUIRE) != n &&
         std::chrono::steady_clock::now() < end)
    sched_yield();
  return __atomic_load_n(&gClockPage[3], __ATOMIC_ACQUIRE);
}

void onWake() { postEvent(1); }
RTIME testClock() { return postEvent(2); }

void useTestClock(const char *path) {
  int fd = open(path, O_RDWR);
  void *page = fd < 0 ? MAP_FAILED : mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) {
    std::fprintf(stderr, "cannot map the test clock %s\n", path);
    std::exit(2);
  }
  gClockPage = static_cast<uint64_t *>(page);
  rt_set_wake_hook(onWake);
  rt_set_clock_hook(testClock);
}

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
  if (const char *clock = std::getenv("TARN_BOARD_FAKE_CLOCK")) useTestClock(clock);
  argv[1] = argv[0];
  return tarnProgramMain(argc - 1, argv + 1);
}
