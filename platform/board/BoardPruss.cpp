// PRU driver on the board, through the kernel's uio driver for the PRU
// subsystem: "/dev/uioN" carries host interrupt N + 2 and maps the whole
// PRU-ICSS as its map 0, whose size sysfs gives. Failures return -1 with
// errno set and one line on stderr naming the node and the system's reason.
#include "platform/board/BoardPruss.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/PruImage.h"
#include "platform/PrussDriver.h"
#include "platform/board/BoardDevices.h"

using namespace pruss;

namespace {

constexpr unsigned kHostEvents = 8;  // /dev/uio0 ... /dev/uio7

struct Driver {
  int fd = -1;                       // open uio device, -1 when closed
  unsigned hostEvent = 0;            // its host event-out
  volatile uint8_t *base = nullptr;  // map 0: the PRU-ICSS
  size_t size = 0;                   // bytes mapped
  PrussIntcInit intc;                // record last programmed
  bool intcProgrammed = false;       // `intc` is valid
};

Driver gDriver;  // main thread and audio task, one at a time

// The node's path; in a test build under the device root, or "" without
// one, which open refuses with ENOENT.
std::string nodePath(const std::string &path) {
#ifdef TARN_BOARD_TEST_SEAMS
  return board_devicePath(path.c_str());
#else
  return path;
#endif
}

// One line on stderr, errno kept for the caller. Returns -1.
int fail(const std::string &what, int e) {
  return pru_driverFail(what.c_str(), e);
}

// Reads a sysfs number ("0x00080000\n"). 0, or an errno value.
int readNumber(const std::string &path, unsigned long long *value) {
  int fd = open(nodePath(path).c_str(), O_RDONLY);
  if (fd < 0) return errno;
  char text[32];
  ssize_t n = read(fd, text, sizeof text - 1);
  int e = errno;
  close(fd);
  if (n < 0) return e;
  text[n] = '\0';
  char *end = nullptr;
  errno = 0;
  *value = strtoull(text, &end, 0);
  if (n == 0 || end == text || errno != 0 || (*end != '\0' && *end != '\n')) return EINVAL;
  return 0;
}

volatile uint32_t &reg(uint32_t offset) {
  return *reinterpret_cast<volatile uint32_t *>(gDriver.base + offset);
}

uint32_t controlOffset(unsigned pru) {
  return pru == 0 ? kPruControl0 : kPruControl1;
}

// Host interrupt that system event `sysevt` reaches through the record, or -1.
int hostOfEvent(unsigned sysevt) {
  if (!gDriver.intcProgrammed) return -1;
  const PrussIntcInit &r = gDriver.intc;
  for (int i = 0; i < PRUSS_MAX_SYSEVTS && r.sysevtToChannel[i][0] >= 0; ++i) {
    if (r.sysevtToChannel[i][0] != static_cast<int>(sysevt)) continue;
    for (int j = 0; j < PRUSS_MAX_CHANNELS && r.channelToHost[j][0] >= 0; ++j)
      if (r.channelToHost[j][0] == r.sysevtToChannel[i][1]) return r.channelToHost[j][1];
  }
  return -1;
}

}  // namespace

int prussdrv_init() {
  if (gDriver.fd >= 0) prussdrv_exit();
  gDriver = Driver{};
  return 0;
}

int prussdrv_open(unsigned hostEvent) {
  if (hostEvent >= kHostEvents) return fail("host event " + std::to_string(hostEvent), EINVAL);
  if (gDriver.fd >= 0) prussdrv_exit();
  const std::string dev = "/dev/uio" + std::to_string(hostEvent);
  const std::string map = "/sys/class/uio/uio" + std::to_string(hostEvent) + "/maps/map0/";
  unsigned long long size = 0, addr = 0;
  if (int e = readNumber(map + "size", &size)) return fail(map + "size", e);
  if (int e = readNumber(map + "addr", &addr)) return fail(map + "addr", e);
  if (size < kMapEnd) return fail(map + "size: map 0 smaller than the PRU subsystem", EINVAL);
  // mmap takes a size_t; a larger map would be cut short, so it is refused.
  if (size > static_cast<unsigned long long>(PTRDIFF_MAX))
    return fail(map + "size: map 0 larger than the process can map", EOVERFLOW);
  int fd = open(nodePath(dev).c_str(), O_RDWR | O_SYNC);
  if (fd < 0) return fail(dev, errno);
  // A node that is a plain file must hold the whole map: touching a page
  // past its end would kill the process.
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<unsigned long long>(st.st_size) < size) {
    close(fd);
    return fail(dev + ": shorter than map 0", EINVAL);
  }
  void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);  // map 0
  if (p == MAP_FAILED) {
    int e = errno;
    close(fd);
    return fail(dev + ": map 0", e);
  }
  gDriver.fd = fd;
  gDriver.hostEvent = hostEvent;
  gDriver.base = static_cast<volatile uint8_t *>(p);
  gDriver.size = size;
  return 0;
}

int prussdrv_pruintc_init(const PrussIntcInit *init) {
  if (gDriver.fd < 0) return fail("interrupt controller: driver not open", EBADF);
  if (init == nullptr) return fail("interrupt controller: no record", EINVAL);
  uint32_t cmr[kCmrCount] = {}, hmr[kHmrCount] = {};
  uint32_t events[2] = {0, 0};
  for (int i = 0; i < PRUSS_MAX_SYSEVTS && init->sysevtToChannel[i][0] >= 0; ++i) {
    int ev = init->sysevtToChannel[i][0], ch = init->sysevtToChannel[i][1];
    if (ev >= PRUSS_MAX_SYSEVTS || ch < 0 || ch >= PRUSS_MAX_CHANNELS)
      return fail("interrupt controller: event or channel out of range", EINVAL);
    cmr[ev / 4] |= static_cast<uint32_t>(ch & 0xF) << (8 * (ev % 4));
  }
  for (int i = 0; i < PRUSS_MAX_CHANNELS && init->channelToHost[i][0] >= 0; ++i) {
    int ch = init->channelToHost[i][0], host = init->channelToHost[i][1];
    if (ch >= PRUSS_MAX_CHANNELS || host < 0 || host >= PRUSS_MAX_CHANNELS)
      return fail("interrupt controller: channel or host out of range", EINVAL);
    hmr[ch / 4] |= static_cast<uint32_t>(host & 0xF) << (8 * (ch % 4));
  }
  for (int i = 0; i < PRUSS_MAX_SYSEVTS && init->sysevtsEnabled[i] >= 0; ++i) {
    int ev = init->sysevtsEnabled[i];
    if (ev >= PRUSS_MAX_SYSEVTS)
      return fail("interrupt controller: enabled event out of range", EINVAL);
    events[ev / 32] |= 1u << (ev % 32);
  }

  // Events a previous run left enabled are disabled before anything else.
  for (unsigned i = 0; i < 2; ++i) reg(kIntc + kEcr0 + 4 * i) = 0xFFFFFFFFu;
  for (unsigned i = 0; i < 2; ++i) {
    reg(kIntc + kSipr0 + 4 * i) = 0xFFFFFFFFu;  // every event active high
    reg(kIntc + kSitr0 + 4 * i) = 0;            // level or pulse
  }
  for (unsigned i = 0; i < kCmrCount; ++i) reg(kIntc + kCmr0 + 4 * i) = cmr[i];
  for (unsigned i = 0; i < kHmrCount; ++i) reg(kIntc + kHmr0 + 4 * i) = hmr[i];
  for (unsigned i = 0; i < 2; ++i) reg(kIntc + kSecr0 + 4 * i) = events[i];  // clear first
  for (unsigned i = 0; i < 2; ++i) reg(kIntc + kEsr0 + 4 * i) = events[i];   // then enable
  reg(kIntc + kHier) = init->hostEnableMask;
  reg(kIntc + kGer) = 1;
  gDriver.intc = *init;
  gDriver.intcProgrammed = true;
  return 0;
}

int prussdrv_map_prumem(unsigned region, void **address) {
  if (gDriver.fd < 0) return fail("map PRU memory: driver not open", EBADF);
  uint32_t offset;
  if (region == PRUSS_PRU0_DATARAM)
    offset = kDataRam0;
  else if (region == PRUSS_PRU1_DATARAM)
    offset = kDataRam1;
  else if (region == PRUSS_SHARED_DATARAM)
    offset = kSharedRam;
  else
    return fail("map PRU memory: region " + std::to_string(region), EINVAL);
  if (address) *address = const_cast<uint8_t *>(gDriver.base + offset);
  return 0;
}

int prussdrv_pru_clear_event(unsigned sysevt) {
  if (gDriver.fd < 0) return fail("clear event: driver not open", EBADF);
  if (sysevt >= PRUSS_MAX_SYSEVTS) return fail("clear event " + std::to_string(sysevt), EINVAL);
  reg(kIntc + kSicr) = sysevt;
  // The kernel disabled the host interrupt when it fired: enable it again.
  int host = hostOfEvent(sysevt);
  if (host >= 0) reg(kIntc + kHieisr) = static_cast<uint32_t>(host);
  return 0;
}

int prussdrv_exec_program(int pru, const char *filename) {
  if (gDriver.fd < 0) return fail("load firmware: driver not open", EBADF);
  if (pru != 0 && pru != 1) return fail("load firmware: PRU " + std::to_string(pru), EINVAL);
  static_assert(kIramBytes == PRUSS_IRAM_BYTES, "one instruction RAM size");
  uint8_t image[kIramBytes];
  size_t n = 0;
  if (pru_readImage(filename, image, &n) != 0) return -1;

  const uint32_t control = controlOffset(static_cast<unsigned>(pru));
  const uint32_t iram = pru == 0 ? kIram0 : kIram1;
  reg(control) = kControlHalt;  // instruction RAM is written only while halted
  for (size_t i = 0; i < n / 4; ++i) {
    const uint8_t *b = image + 4 * i;  // little-endian words
    reg(iram + 4 * static_cast<uint32_t>(i)) =
        static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
        static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
  }
  reg(control) = kControlRunFromZero;
  return 0;
}

int prussdrv_pru_wait_event(unsigned hostEvent) {
  if (gDriver.fd < 0 || hostEvent != gDriver.hostEvent)
    return fail("wait for event " + std::to_string(hostEvent) + ": not open", EBADF);
  uint32_t count;
  for (;;) {
    ssize_t r = read(gDriver.fd, &count, sizeof count);  // blocks until the interrupt
    if (r == static_cast<ssize_t>(sizeof count)) return 0;
    if (r < 0 && errno == EINTR) continue;
    return fail("wait for event " + std::to_string(hostEvent), r < 0 ? errno : EIO);
  }
}

int prussdrv_pru_disable(unsigned pru) {
  if (gDriver.fd < 0) return fail("halt PRU: driver not open", EBADF);
  if (pru > 1) return fail("halt PRU " + std::to_string(pru), EINVAL);
  reg(controlOffset(pru)) = kControlHalt;
  return 0;
}

int prussdrv_exit() {
  if (gDriver.base) munmap(const_cast<uint8_t *>(gDriver.base), gDriver.size);
  if (gDriver.fd >= 0) close(gDriver.fd);
  gDriver = Driver{};
  return 0;
}
