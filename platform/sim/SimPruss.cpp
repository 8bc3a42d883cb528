// PRU driver stand-in: the calls the PRU unit makes, with the effects it
// relies on. The PRU memories live in the process; loading an image starts
// the emulated firmware on them.
#include "platform/sim/SimPruss.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/PruImage.h"
#include "platform/PruProtocol.h"
#include "platform/PrussDriver.h"
#include "platform/sim/SimFirmware.h"
#include "platform/sim/SimScope.h"
#include "platform/sim/SimSignal.h"
#include "platform/sim/SimTrace.h"

using namespace simcape;

namespace {

// Image header: magic and format version on the first line.
const char kImageMagic[] = "TARN-PRU-FIRMWARE ";
// The newline belongs to the version, so after the magic only the two bytes "1" and newline match;
// "10" or "1" followed by a space is refused.
const char kImageVersion[] = "1\n";

// The PRU subsystem. `lock` guards every field but the event set, which
// has its own lock so that the firmware can raise an event at any time.
struct Pruss {
  std::mutex lock;
  bool faultOpen = false;                         // prussdrv_open fails
  bool open = false;                              // prussdrv_open succeeded
  bool intcOk = false;                            // interrupt controller programmed
  // Holds a usable record only while intcOk is true; a reset or exit leaves the old contents in
  // place.
  PrussIntcInit intc;                             // record last programmed
  int state[2] = {0, 0};                          // 0 disabled, 1 running
  // -1 when none runs.
  int firmwarePru = -1;                           // PRU the emulated firmware runs on
  std::vector<uint8_t> iram[2];                   // loaded images
  alignas(8) uint8_t shared[kPruSharedRamBytes];  // shared data RAM
  alignas(8) uint8_t dram[2][kPruDataRamBytes];   // data RAM of PRU 0 and PRU 1
  std::mutex eventLock;                           // guards pendingEvents
  std::condition_variable eventCv;                // signalled when an event is raised
  uint64_t pendingEvents = 0;                     // bit per system event
};

// The caller holds p.lock, except while pruss() is still building the object. The event lock is
// taken inside p.lock here, so no code may take p.lock while holding eventLock, or the two orders
// could deadlock.
void resetLocked(Pruss &p) {
  p.faultOpen = false;
  p.open = false;
  p.intcOk = false;
  p.state[0] = p.state[1] = 0;
  p.firmwarePru = -1;
  p.iram[0].clear();
  p.iram[1].clear();
  std::memset(p.shared, 0, sizeof p.shared);
  std::memset(p.dram, 0, sizeof p.dram);
  std::lock_guard<std::mutex> g(p.eventLock);
  p.pendingEvents = 0;
}

// The language runs a local static's initializer once even when threads race here, so resetLocked
// needs no lock. It also zeroes the PRU memories, which new leaves uninitialized.
Pruss &pruss() {
  static Pruss *p = [] {
    Pruss *q = new Pruss;  // lives until exit: the cape thread may still use its memories
    resetLocked(*q);
    return q;
  }();
  return *p;
}

// The record the audio firmware needs (events 17-22, channels 0-3, hosts 0-3).
bool intcIsStandard(const PrussIntcInit &r) {
  // The closing -1 is compared too, so a record listing further events after 22 is refused;
  // entries behind the terminator are not looked at.
  static const int8_t events[] = {17, 18, 19, 20, 21, 22, -1};
  static const int8_t toChannel[][2] = {{17, 1}, {18, 0}, {19, 2}, {20, 3},
                                        {21, 0}, {22, 1}, {-1, -1}};
  static const int8_t toHost[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-1, -1}};
  // The size in bytes equals the element count because int8_t is one byte wide.
  for (size_t i = 0; i < sizeof events; ++i)
    if (r.sysevtsEnabled[i] != events[i]) return false;
  for (size_t i = 0; i < sizeof toChannel / sizeof toChannel[0]; ++i)
    if (r.sysevtToChannel[i][0] != toChannel[i][0] || r.sysevtToChannel[i][1] != toChannel[i][1])
      return false;
  for (size_t i = 0; i < sizeof toHost / sizeof toHost[0]; ++i)
    if (r.channelToHost[i][0] != toHost[i][0] || r.channelToHost[i][1] != toHost[i][1])
      return false;
  return r.hostEnableMask == 0xF;
}

// System events that reach host event-out n through the programmed record.
uint64_t eventsForHostOut(Pruss &p, unsigned n) {
  // The lock is released on return, before the caller takes eventLock. The mask is a snapshot:
  // reprogramming the controller does not change a wait already under way.
  std::lock_guard<std::mutex> g(p.lock);
  if (!p.intcOk) return 0;
  // With the standard record, n = 0 gives host 2, fed by channel 2 and so by event 19: the mask is
  // 1 << 19. n = 1 gives host 3, channel 3 and event 20.
  int host = static_cast<int>(n) + 2;  // host interrupts 0, 1 go to the PRUs
  uint64_t mask = 0;
  for (int i = 0; i < PRUSS_MAX_SYSEVTS && p.intc.sysevtToChannel[i][0] >= 0; ++i) {
    int ch = p.intc.sysevtToChannel[i][1];
    for (int j = 0; j < PRUSS_MAX_CHANNELS && p.intc.channelToHost[j][0] >= 0; ++j)
      if (p.intc.channelToHost[j][0] == ch && p.intc.channelToHost[j][1] == host)
        mask |= 1ull << p.intc.sysevtToChannel[i][0];
  }
  return mask;
}

const char *regionName(unsigned r) {
  return r == PRUSS_PRU0_DATARAM     ? "pru0-dataram"
         : r == PRUSS_PRU1_DATARAM   ? "pru1-dataram"
         : r == PRUSS_SHARED_DATARAM ? "shared-dataram"
                                     : "unknown";
}

}  // namespace

namespace simcape {

void pruss_reset() {
  // The firmware was given pointers into the memories cleared below, so it is halted first, and
  // without p.lock held, as in the driver calls that halt it.
  firmware_halt();
  Pruss &p = pruss();
  std::lock_guard<std::mutex> g(p.lock);
  resetLocked(p);
}

void pruss_failOpen() {
  Pruss &p = pruss();
  std::lock_guard<std::mutex> g(p.lock);
  // Stays set until pruss_reset; prussdrv_init does not clear it. A driver that is already open
  // stays open.
  p.faultOpen = true;
}

void pruss_raiseEvent(unsigned ev) {
  Pruss &p = pruss();
  {
    // Setting the bit under the lock keeps a waiter from missing it between testing its mask and
    // going to sleep. Raising an event again before it is cleared leaves just one pending.
    std::lock_guard<std::mutex> g(p.eventLock);
    p.pendingEvents |= 1ull << ev;
  }
  // Waiters on different host events share this condition variable, so all are woken and each
  // tests its own mask; waking one could pick the wrong waiter.
  p.eventCv.notify_all();
}

bool pruss_running() {
  Pruss &p = pruss();
  std::lock_guard<std::mutex> g(p.lock);
  return p.state[0] || p.state[1];
}

bool pruss_open() {
  Pruss &p = pruss();
  std::lock_guard<std::mutex> g(p.lock);
  return p.open;
}

}  // namespace simcape

int prussdrv_init() {
  Pruss &p = pruss();
  std::lock_guard<std::mutex> g(p.lock);
  // Memories, images, pending events and an injected fault survive this call.
  p.open = false;
  p.intcOk = false;
  traceLine("\"dev\":\"pru\",\"op\":\"prussdrv_init\",\"ret\":0");
  return 0;
}

int prussdrv_open(unsigned hostEvent) {
  Pruss &p = pruss();
  std::lock_guard<std::mutex> g(p.lock);
  int ret = 0;
  if (p.faultOpen || hostEvent > 7)
    ret = -1;
  else
    p.open = true;
  traceLine("\"dev\":\"pru\",\"op\":\"prussdrv_open\",\"host_event\":%u,\"ret\":%d", hostEvent,
            ret);
  signal_stepDone("pru-open");
  return ret;
}

int prussdrv_pruintc_init(const PrussIntcInit *init) {
  Pruss &p = pruss();
  std::lock_guard<std::mutex> g(p.lock);
  int ret = -1;
  // A refused record leaves the one programmed before in force.
  if (p.open && init && intcIsStandard(*init)) {
    p.intc = *init;
    p.intcOk = true;
    ret = 0;
  }
  // The lists show what the caller passed, even when it was refused; a null record gives empty
  // lists and host mask 0.
  std::string ev, ch, host;
  for (int i = 0; init && i < PRUSS_MAX_SYSEVTS && init->sysevtsEnabled[i] >= 0; ++i)
    ev += (ev.empty() ? "" : ",") + std::to_string(init->sysevtsEnabled[i]);
  for (int i = 0; init && i < PRUSS_MAX_SYSEVTS && init->sysevtToChannel[i][0] >= 0; ++i)
    ch += std::string(ch.empty() ? "" : ",") + "[" + std::to_string(init->sysevtToChannel[i][0]) +
          "," + std::to_string(init->sysevtToChannel[i][1]) + "]";
  for (int i = 0; init && i < PRUSS_MAX_CHANNELS && init->channelToHost[i][0] >= 0; ++i)
    host += std::string(host.empty() ? "" : ",") + "[" + std::to_string(init->channelToHost[i][0]) +
            "," + std::to_string(init->channelToHost[i][1]) + "]";
  traceLine(
      "\"dev\":\"pru\",\"op\":\"prussdrv_pruintc_init\",\"sysevts\":[%s],\"channels\":[%s],"
      "\"hosts\":[%s],\"host_mask\":%u,\"ret\":%d",
      ev.c_str(), ch.c_str(), host.c_str(), init ? init->hostEnableMask : 0u, ret);
  return ret;
}

int prussdrv_map_prumem(unsigned region, void **address) {
  Pruss &p = pruss();
  std::lock_guard<std::mutex> g(p.lock);
  void *m = nullptr;
  if (p.open) {
    if (region == PRUSS_PRU0_DATARAM)
      m = p.dram[0];
    else if (region == PRUSS_PRU1_DATARAM)
      m = p.dram[1];
    else if (region == PRUSS_SHARED_DATARAM)
      m = p.shared;
  }
  int ret = m ? 0 : -1;
  // On failure *address is left untouched. The pointer stays valid after prussdrv_exit, since the
  // memories are never freed.
  if (address && m) *address = m;
  traceLine(
      "\"dev\":\"pru\",\"op\":\"prussdrv_map_prumem\",\"region\":%u,\"name\":\"%s\",\"ret\":%d",
      region, regionName(region), ret);
  return ret;
}

int prussdrv_pru_clear_event(unsigned sysevt) {
  Pruss &p = pruss();
  // Pending events are bits of one 64-bit word, so 63 is the highest number.
  int ret = sysevt < 64 ? 0 : -1;
  if (ret == 0) {
    std::lock_guard<std::mutex> g(p.eventLock);
    p.pendingEvents &= ~(1ull << sysevt);
  }
  traceLine("\"dev\":\"pru\",\"op\":\"prussdrv_pru_clear_event\",\"sysevt\":%u,\"ret\":%d", sysevt,
            ret);
  return ret;
}

int prussdrv_exec_program(int pru, const char *filename) {
  Pruss &p = pruss();
  firmware_halt();  // loading an image restarts the PRU
  std::lock_guard<std::mutex> g(p.lock);
  // The old firmware is already halted, so a load that fails below leaves none running.
  p.firmwarePru = -1;
  const char *why = nullptr;
  std::vector<uint8_t> image;
  uint8_t bytes[PRUSS_IRAM_BYTES];
  size_t n = 0;
  const std::string file = filename ? filename : "";
  // The first check to fail sets why, which then serves as the failure flag. The PRU number must
  // be checked before it indexes iram, state and dram.
  if (!p.open) {
    why = "driver not open";
    pru_driverFail("load firmware: driver not open", EBADF);
  } else if (pru != 0 && pru != 1) {
    why = "no such PRU";
    pru_driverFail(("load firmware: PRU " + std::to_string(pru)).c_str(), EINVAL);
  } else if (pru_readImage(filename, bytes, &n, &why) != 0) {
    if (why == nullptr) why = strerror(errno);
  } else {
    // The board's checks passed; the emulated firmware runs only its own
    // stand-in image, which begins with a header line.
    image.assign(bytes, bytes + n);
    // Subtracting 1 drops the terminating NUL: 18 bytes of magic and 2 of version, so an image
    // under 20 bytes is not a firmware image.
    size_t head = sizeof kImageMagic - 1, ver = sizeof kImageVersion - 1;
    if (image.size() < head + ver || memcmp(image.data(), kImageMagic, head) != 0)
      why = "not a firmware image";
    else if (memcmp(image.data() + head, kImageVersion, ver) != 0)
      why = "unsupported image version";
    if (why) pru_driverFail((file + ": " + why).c_str(), EINVAL);
  }
  const std::string &name = file;
  if (why) {
    traceLine(
        "\"dev\":\"pru\",\"op\":\"prussdrv_exec_program\",\"pru\":%d,\"file\":\"%s\","
        "\"ret\":-1,\"reason\":\"%s\"",
        pru, jsonBytes(name.data(), name.size()).c_str(), why);
    signal_stepDone("pru-exec");
    return -1;
  }
  p.iram[pru] = image;
  // Records the control words as the program left them, before the firmware starts and can change
  // them.
  const volatile uint32_t *words = reinterpret_cast<const volatile uint32_t *>(p.shared);
  std::string w;
  for (unsigned i = 0; i < kPruControlWords; ++i) w += (i ? "," : "") + std::to_string(words[i]);
  traceLine("\"dev\":\"pru\",\"op\":\"control\",\"words\":[%s]", w.c_str());
  traceLine(
      "\"dev\":\"pru\",\"op\":\"prussdrv_exec_program\",\"pru\":%d,\"file\":\"%s\","
      "\"bytes\":%zu,\"ret\":0",
      pru, jsonBytes(name.data(), name.size()).c_str(), image.size());
  p.state[pru] = 1;
  p.firmwarePru = pru;
  // Clears the scope's figures, so it must come before the firmware starts or it could wipe those
  // of the new run.
  scope_startRun();
  // p.lock is still held and is not recursive, so nothing called from here on this thread may lock
  // it again.
  firmware_start(pru, p.shared, p.dram[pru]);
  signal_stepDone("pru-exec");
  return 0;
}

int prussdrv_pru_wait_event(unsigned hostEvent) {
  Pruss &p = pruss();
  uint64_t mask = eventsForHostOut(p, hostEvent);
  traceLine("\"dev\":\"pru\",\"op\":\"prussdrv_pru_wait_event\",\"host_event\":%u", hostEvent);
  std::unique_lock<std::mutex> g(p.eventLock);
  // Returns at once if a matching event is already pending, and leaves it pending: the caller must
  // clear it, or the next wait returns immediately too.
  p.eventCv.wait(g, [&] { return (p.pendingEvents & mask) != 0; });
  return 0;
}

int prussdrv_pru_disable(unsigned pru) {
  Pruss &p = pruss();
  int ret = pru < 2 ? 0 : -1;
  if (ret == 0) {
    bool halt;
    {
      std::lock_guard<std::mutex> g(p.lock);
      // Decided under the lock but acted on after releasing it. Disabling the PRU that does not
      // run the firmware leaves the firmware going.
      halt = p.firmwarePru == static_cast<int>(pru);
    }
    if (halt) firmware_halt();
    std::lock_guard<std::mutex> g(p.lock);
    if (halt) p.firmwarePru = -1;
    p.state[pru] = 0;
  }
  traceLine("\"dev\":\"pru\",\"op\":\"prussdrv_pru_disable\",\"pru\":%u,\"ret\":%d", pru, ret);
  return ret;
}

int prussdrv_exit() {
  Pruss &p = pruss();
  // Halting comes before the state is cleared; the memories and loaded images are kept.
  firmware_halt();
  std::lock_guard<std::mutex> g(p.lock);
  p.firmwarePru = -1;
  p.state[0] = p.state[1] = 0;
  p.open = false;
  p.intcOk = false;
  traceLine("\"dev\":\"pru\",\"op\":\"prussdrv_exit\",\"ret\":0");
  return 0;
}
