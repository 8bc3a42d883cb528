// PRU driver stand-in and the emulated audio firmware. The firmware runs on
// its own thread and speaks the block loop's shared-memory protocol: it
// reads control words 2, 9 and 10, hands the program one half after the
// other through word 1, takes each finished output half to the simulated
// DAC, fills the input half from the simulated ADC and stops when word 0
// becomes 1.
#include "platform/PrussDriver.h"

#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "platform/SimCapeState.h"

using namespace simcape;

namespace {

// True once the process has replaced the default action of SIGINT.
bool sigintIsHandled() {
  // With SA_SIGINFO set the handler sits in sa_sigaction, so sa_handler is compared only when that
  // flag is clear. SIG_IGN also counts as replaced.
  struct sigaction current;
  return sigaction(SIGINT, nullptr, &current) == 0 &&
         ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL);
}

// Image header: magic and format version on the first line.
const char kImageMagic[] = "TARN-PRU-FIRMWARE ";
// The newline belongs to the comparison, so a header whose version is "10" does not pass as
// version 1.
const char kImageVersion[] = "1\n";

// Copied in when prussdrv_pruintc_init accepts a record; eventsForHostOut reads it only while
// pruIntcOk is set.
PrussIntcInit gIntc;  // record last programmed

// The record the audio firmware needs (events 17-22, channels 0-3, hosts 0-3).
bool intcIsStandard(const PrussIntcInit &r) {
  // The -1 terminators are compared too, so a record with extra entries fails. Order counts as
  // well: the same pairs in another order are refused.
  static const int8_t events[] = {17, 18, 19, 20, 21, 22, -1};
  static const int8_t toChannel[][2] = {{17, 1}, {18, 0}, {19, 2}, {20, 3},
                                        {21, 0}, {22, 1}, {-1, -1}};
  static const int8_t toHost[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {-1, -1}};
  for (size_t i = 0; i < sizeof events; ++i)
    if (r.sysevtsEnabled[i] != events[i]) return false;
  for (size_t i = 0; i < sizeof toChannel / sizeof toChannel[0]; ++i)
    if (r.sysevtToChannel[i][0] != toChannel[i][0] || r.sysevtToChannel[i][1] != toChannel[i][1])
      return false;
  for (size_t i = 0; i < sizeof toHost / sizeof toHost[0]; ++i)
    if (r.channelToHost[i][0] != toHost[i][0] || r.channelToHost[i][1] != toHost[i][1])
      return false;
  // Hosts 0 to 3 give bits 0 to 3, hence exactly 0xF.
  return r.hostEnableMask == 0xF;
}

// System events that reach host event-out n through the programmed record.
uint64_t eventsForHostOut(unsigned n) {
  // Walks the record from event to channel to host and collects matching events as bits. For n = 0
  // the host is 2, which channel 2 feeds, which event 19 feeds, so the mask is bit 19, the
  // completion event of PRU 0. For n = 1 it is bit 20.
  if (!cape().pruIntcOk) return 0;
  int host = static_cast<int>(n) + 2;  // host interrupts 0, 1 go to the PRUs
  uint64_t mask = 0;
  for (int i = 0; i < PRUSS_MAX_SYSEVTS && gIntc.sysevtToChannel[i][0] >= 0; ++i) {
    int ch = gIntc.sysevtToChannel[i][1];
    for (int j = 0; j < PRUSS_MAX_CHANNELS && gIntc.channelToHost[j][0] >= 0; ++j)
      if (gIntc.channelToHost[j][0] == ch && gIntc.channelToHost[j][1] == host)
        mask |= 1ull << gIntc.sysevtToChannel[i][0];
  }
  return mask;
}

// Marks the event pending under eventLock and then wakes the waiters. The bit stays set until
// prussdrv_pru_clear_event, so an event raised before anyone waits is not lost.
void raiseEvent(unsigned ev) {
  Cape &c = cape();
  {
    std::lock_guard<std::mutex> g(c.eventLock);
    c.pendingEvents |= 1ull << ev;
  }
  c.eventCv.notify_all();
}

// A signal may cut this sleep short. The callers are polling loops, so an early return just means
// one poll sooner.
void sleepNs(uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

// The time is absolute, so going back to sleep after a signal does not push the wake-up later.
void sleepUntil(uint64_t t) {
  timespec ts{static_cast<time_t>(t / 1000000000u), static_cast<long>(t % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Acquire order pairs with the program's release store of the stop word: once the stop is seen,
// the output written before it is visible too.
uint32_t loadWord(volatile uint32_t *w) {
  return __atomic_load_n(const_cast<uint32_t *>(w), __ATOMIC_ACQUIRE);
}

// The simulated DAC: the codec's state decides what reaches the line output.
void takeOutput(const volatile int16_t *half, uint32_t frames) {
  // Works on a private copy in three steps: snapshot the codec state under the lock, scale the
  // samples without it, then hand the copy to the capture and the sinks.
  Cape &c = cape();
  // Room for 256 stereo frames. The size check in firmwareMain keeps F within this: with a 12 KB
  // shared RAM, 16 x F may not exceed 4096 bytes. Larger halves need a larger buffer.
  int16_t buf[2 * 256];
  bool running;
  uint8_t left, right;
  {
    std::lock_guard<std::recursive_mutex> g(c.lock);
    running = codecRunningLocked();
    left = c.reg[43];
    right = c.reg[44];
  }
  for (uint32_t ch = 0; ch < 2; ++ch) {
    uint8_t r = ch ? right : left;
    // Bit 7 of the channel's register mutes it, and the low seven bits are an attenuation in
    // half-decibel steps. 20 steps are 10 dB, a gain of about 0.316, so a sample of 10000 leaves
    // as 3162.
    bool silent = !running || (r & 0x80);
    int steps = r & 0x7F;
    float gain = std::pow(10.0f, -0.5f * static_cast<float>(steps) / 20.0f);
    for (uint32_t i = 0; i < frames; ++i) {
      int16_t s = half[2 * i + ch];
      if (silent) {
        s = 0;
      } else if (steps) {
        // Reached only with a non-zero attenuation; at 0 steps the samples pass bit for bit, which
        // keeps captured output exact.
        long v = std::lrint(static_cast<float>(s) * gain);
        s = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
      }
      buf[2 * i + ch] = s;
    }
  }
  {
    std::lock_guard<std::recursive_mutex> g(c.lock);
    if (c.capture) c.captured.insert(c.captured.end(), buf, buf + 2 * frames);
  }
  // Called after the lock is released, so the time a sink takes does not hold up other users of
  // the cape.
  sinksWrite(buf, frames);
}

// The simulated ADC: the looped input while the codec runs, else silence.
void fillInput(volatile int16_t *half, uint32_t frames) {
  Cape &c = cape();
  // Held for the whole half, because simcape_setAudioInput may replace the input and its position
  // from another thread.
  std::lock_guard<std::recursive_mutex> g(c.lock);
  // Being live implies at least one frame in n for the modulo below, given that the input holds
  // whole stereo frames.
  bool live = codecRunningLocked() && c.reg[19] != 0 && !c.input.empty();
  size_t n = c.input.size() / 2;
  for (uint32_t i = 0; i < frames; ++i) {
    if (live) {
      half[2 * i] = c.input[2 * c.inputPos];
      half[2 * i + 1] = c.input[2 * c.inputPos + 1];
      // The position lives in the cape, so the loop carries on across halves: three input frames
      // come out as 0, 1, 2, 0, 1 and so on.
      c.inputPos = (c.inputPos + 1) % n;
    } else {
      half[2 * i] = 0;
      half[2 * i + 1] = 0;
    }
  }
}

// Test-pin observer for real-time runs: polls the GPIO0 registers often
// enough to time each half's processing.
void scopeMain() {
  Cape &c = cape();
  // Linux may delay a thread's timers by its slack, 50 us by default, which would swamp the 5 us
  // polling interval.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  // Ends on a halt request or when the firmware loop clears firmwareActive by itself; firmwareHalt
  // joins the thread in both cases.
  while (!c.firmwareStop.load(std::memory_order_acquire) && c.firmwareActive.load()) {
    pollGpio0Registers();
    sleepNs(5000);
  }
}

// Body of the firmware thread: checks the control words, lays out the areas, then swaps halves
// until stopped. It takes cape.lock at several points, so nobody may join it while holding that
// lock.
void firmwareMain(int pru) {
  Cape &c = cape();
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  volatile uint32_t *words = reinterpret_cast<volatile uint32_t *>(c.shared);
  // The settings are read once here; changing words 2, 9 or 10 during a run has no effect on it.
  uint32_t P = loadWord(&words[2]);
  bool matrix = loadWord(&words[9]) != 0;
  uint32_t C = loadWord(&words[10]);
  // Must agree with pru_audioFramesPerHalf. P = 16 gives 32 frames with the matrix off, and also
  // with it on and C = 8.
  uint32_t F = matrix ? (C * P) / 4 : 2 * P;
  const char *bad = nullptr;
  // 16 x F bytes are the input and output areas, two halves each, at 4 bytes a stereo frame. 8 x C
  // x P bytes are the two matrix areas, two halves each, at 2 bytes a sample.
  if (P == 0)
    bad = "period is 0";
  else if (matrix && C != 2 && C != 4 && C != 8)
    bad = "matrix channel count not 2, 4 or 8";
  else if (16u * F > sizeof c.shared - 0x2000)
    bad = "audio halves do not fit the shared RAM";
  else if (matrix && 8u * C * P > sizeof c.dram[0])
    bad = "matrix halves do not fit the data RAM";
  if (bad) {
    traceLine("\"dev\":\"sim\",\"op\":\"firmware-halt\",\"reason\":\"%s\"", bad);
    c.firmwareActive.store(false);
    // Wakes simcape_waitHalves, whose condition also ends when the firmware is no longer active.
    c.halvesCv.notify_all();
    return;
  }
  volatile int16_t *audioOut = reinterpret_cast<volatile int16_t *>(c.shared + 0x2000);
  // The offset counts samples: 4 x F of them are 8 x F bytes, as in pru_audioInOffset. With F = 32
  // the input area begins 256 bytes after the output area.
  volatile int16_t *audioIn = audioOut + 4 * F;
  volatile uint16_t *matrixOut = reinterpret_cast<volatile uint16_t *>(c.dram[pru]);
  // Again in samples: C = 8 and P = 16 give 256 samples, or 512 bytes, the value of
  // pru_matrixAreaBytes.
  volatile uint16_t *matrixIn = matrixOut + 2 * C * P;
  bool mapped, lockstep;
  double stopAfter;
  {
    std::lock_guard<std::recursive_mutex> g(c.lock);
    mapped = c.gpio0Mapped;
    // Lockstep learns from the pulses on test pin 2 that a half is finished, so without mapped
    // GPIO registers the run falls back to the real-time clock.
    lockstep = c.lockstep && mapped;
    stopAfter = c.stopAfterSeconds;
    if (c.lockstep && !mapped)
      traceLine(
          "\"dev\":\"sim\",\"op\":\"clock\",\"clock\":\"realtime\","
          "\"reason\":\"test pin 2 not mapped: lockstep needs it\"");
  }
  {
    std::lock_guard<std::mutex> g(c.scopeLock);
    // Stored under scopeLock because simcape_summary reads it under the same lock.
    c.framesPerHalf = F;
  }
  const double halfNs = F * 1e9 / kSampleRate;
  // In lockstep the loop below polls the pin itself, so the observer thread is needed for
  // real-time runs only.
  if (!lockstep && mapped) c.scope = std::thread(scopeMain);

  uint32_t rampFrame = 0;   // matrix input ramp position
  takeOutput(audioOut, F);  // the firmware starts on half 0
  uint64_t k = 0;           // halves handed out
  uint64_t lastPulses = 0;  // pulses at the previous hand-over
  double deadline = static_cast<double>(nowNs()) + halfNs;
  bool stopWord = false;
  for (;;) {
    if (lockstep) {
      // Waits until the program has finished all k halves handed out so far. With k = 0 the
      // condition holds at once, so the first half goes out without waiting.
      for (unsigned spin = 0;; ++spin) {
        pollGpio0Registers();
        if (c.pulses.load(std::memory_order_acquire) >= k) break;
        // Tested after the pulse count, so a half that is already finished is still processed in
        // the normal way. The assignment inside the condition records which of the two reasons
        // ended the wait.
        if ((stopWord = loadWord(&words[0]) == 1) || c.firmwareStop.load()) break;
        // Yields 64 times for a quick reply, then sleeps 2 us a round so that a slow half does not
        // keep a processor busy.
        if (spin < 64)
          sched_yield();
        else
          sleepNs(2000);
      }
    } else {
      sleepUntil(static_cast<uint64_t>(deadline));
    }
    if (c.firmwareStop.load()) {
      // Halted: a stop request written just before still counts as seen.
      stopWord = stopWord || loadWord(&words[0]) == 1;
      break;
    }
    if (stopWord || loadWord(&words[0]) == 1) {
      stopWord = true;
      break;
    }
    // Real-time overrun check, from the second hand-over on. No new pulse means the program did
    // not finish the previous half; a pin still high means it is still rendering. Either way one
    // xrun is counted.
    if (!lockstep && mapped && k >= 1) {
      pollGpio0Registers();  // what the pin did up to this very moment
      std::lock_guard<std::mutex> g(c.scopeLock);
      uint64_t p = c.pulses.load();
      if (p == lastPulses || c.pinHigh) c.xruns.fetch_add(1);
      lastPulses = p;
    }
    // At k = 0 the program gets half 0 while the firmware takes half 1; at k = 1 they swap. Word 1
    // receives w, which by the protocol tells the program that the other half is free.
    uint32_t w = (k % 2 == 0) ? 1 : 0;  // half the firmware works on next
    uint32_t f = 1 - w;                 // half handed to the program
    // The input half must be complete before word 1 is published, since the program may read it
    // from that moment on.
    fillInput(audioIn + 2 * F * f, F);
    if (matrix) {
      volatile uint16_t *mi = matrixIn + C * P * f;
      for (uint32_t i = 0; i < P; ++i, ++rampFrame)
        for (uint32_t ch = 0; ch < C; ++ch)
          mi[i * C + ch] = static_cast<uint16_t>(rampFrame + ch * 8192u);
    }
    // Half w is the one the program had until now, so its samples go to the DAC before the program
    // is given f.
    takeOutput(audioOut + 2 * F * w, F);
    // The release store makes the filled input visible to a program that reads word 1 with
    // acquire; storing it earlier would expose a half still being filled.
    __atomic_store_n(const_cast<uint32_t *>(&words[1]), w, __ATOMIC_RELEASE);
    ++k;
    {
      std::lock_guard<std::mutex> g(c.halvesLock);
      // Updated under halvesLock so that a waiter cannot test the count, miss the notification and
      // then go to sleep.
      c.halves.store(k);
    }
    c.halvesCv.notify_all();
    // The stop request waits until the program has taken over SIGINT, so a
    // fast lockstep run cannot end the process before its handler exists.
    if (stopAfter > 0 && !c.sigintSent && static_cast<double>(k * F) >= stopAfter * kSampleRate &&
        sigintIsHandled()) {
      c.sigintSent = true;
      traceLine("\"dev\":\"sim\",\"op\":\"sigint\",\"halves\":%llu",
                static_cast<unsigned long long>(k));
      kill(getpid(), SIGINT);
    }
    // Steps from the previous deadline and not from the present time, so a late wake-up does not
    // accumulate into drift.
    deadline += halfNs * (sinksPaceByDevice() ? sinksDeviceRateCorrection() : 1.0);
  }
  // In lockstep the half finished just before the stop request (or the
  // halt) still reaches the DAC, so a run's output is exactly what the
  // program made.
  if (lockstep && k > 0) {
    pollGpio0Registers();
    // Plays the last half handed out if its pulse was completed. After k = 3 the halves given were
    // 0, 1, 0, and odd k selects half 0; after an even k it is half 1.
    if (c.pulses.load() >= k) takeOutput(audioOut + 2 * F * ((k % 2 == 0) ? 1 : 0), F);
  }
  if (stopWord) {
    traceLine("\"dev\":\"pru\",\"op\":\"stop\",\"word0\":1,\"halves\":%llu",
              static_cast<unsigned long long>(k));
  }
  // Cleared before the completion event is raised, so a program returning from its wait already
  // finds the firmware inactive.
  c.firmwareActive.store(false);
  // The event answers the program's own stop request; a run ended by firmwareHalt alone raises
  // none.
  if (stopWord) raiseEvent(pru == 0 ? PRU0_ARM_EVENT : PRU1_ARM_EVENT);
  { std::lock_guard<std::mutex> g(c.halvesLock); }
  // Passing through halvesLock first closes the gap between a waiter's test of firmwareActive and
  // its sleep.
  c.halvesCv.notify_all();
}

const char *regionName(unsigned r) {
  return r == PRUSS_PRU0_DATARAM     ? "pru0-dataram"
         : r == PRUSS_PRU1_DATARAM   ? "pru1-dataram"
         : r == PRUSS_SHARED_DATARAM ? "shared-dataram"
                                     : "unknown";
}

}  // namespace

namespace simcape {

// Call it without holding cape.lock: the firmware thread takes that lock, and the join would
// otherwise wait forever. It does nothing harmful when no firmware runs.
void firmwareHalt() {
  Cape &c = cape();
  c.firmwareStop.store(true, std::memory_order_release);
  if (c.firmware.joinable()) c.firmware.join();
  // Joined second because the firmware thread itself starts the observer; once it has ended,
  // c.scope can no longer change.
  if (c.scope.joinable()) c.scope.join();
  // Lowered again so that the next prussdrv_exec_program does not start a run that stops at once.
  c.firmwareStop.store(false);
  c.firmwareActive.store(false);
  c.firmwarePru = -1;
}

}  // namespace simcape

int prussdrv_init() {
  ensureInitialised();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  // Until prussdrv_open succeeds again, mapping, interrupt programming and loading are refused.
  c.pruOpen = false;
  c.pruIntcOk = false;
  traceLine("\"dev\":\"pru\",\"op\":\"prussdrv_init\",\"ret\":0");
  return 0;
}

int prussdrv_open(unsigned hostEvent) {
  ensureInitialised();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  int ret = 0;
  // Host event-outs are numbered 0 to 7. A failed open leaves pruOpen as it was.
  if (c.faultPruOpen || hostEvent > 7)
    ret = -1;
  else
    c.pruOpen = true;
  traceLine("\"dev\":\"pru\",\"op\":\"prussdrv_open\",\"host_event\":%u,\"ret\":%d", hostEvent,
            ret);
  return ret;
}

int prussdrv_pruintc_init(const PrussIntcInit *init) {
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  int ret = -1;
  // Needs an open driver, a non-null record and the exact standard contents; otherwise the stored
  // record stays untouched.
  if (c.pruOpen && init && intcIsStandard(*init)) {
    gIntc = *init;
    c.pruIntcOk = true;
    ret = 0;
  }
  std::string ev, ch, host;
  // The three lists are traced even for a refused record. Each loop stops at the terminator or at
  // the array's end, and runs zero times for a null record.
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
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  // Hands out pointers into the cape itself. Nothing is allocated, and the addresses stay valid
  // for the life of the process because the cape is not destroyed.
  void *p = nullptr;
  if (c.pruOpen) {
    if (region == PRUSS_PRU0_DATARAM)
      p = c.dram[0];
    else if (region == PRUSS_PRU1_DATARAM)
      p = c.dram[1];
    else if (region == PRUSS_SHARED_DATARAM)
      p = c.shared;
  }
  int ret = p ? 0 : -1;
  if (address && p) *address = p;
  traceLine(
      "\"dev\":\"pru\",\"op\":\"prussdrv_map_prumem\",\"region\":%u,\"name\":\"%s\",\"ret\":%d",
      region, regionName(region), ret);
  return ret;
}

int prussdrv_pru_clear_event(unsigned sysevt) {
  Cape &c = cape();
  // The pending events are one 64-bit word, so a number of 64 or more has no bit and would make
  // the shift undefined.
  int ret = sysevt < 64 ? 0 : -1;
  if (ret == 0) {
    std::lock_guard<std::mutex> g(c.eventLock);
    c.pendingEvents &= ~(1ull << sysevt);
  }
  traceLine("\"dev\":\"pru\",\"op\":\"prussdrv_pru_clear_event\",\"sysevt\":%u,\"ret\":%d", sysevt,
            ret);
  return ret;
}

int prussdrv_exec_program(int pru, const char *filename) {
  Cape &c = cape();
  // Done before cape.lock is taken, since the running firmware may need that lock to finish.
  firmwareHalt();  // loading an image restarts the PRU
  std::lock_guard<std::recursive_mutex> g(c.lock);
  const char *why = nullptr;
  std::vector<uint8_t> image;
  if (!c.pruOpen) {
    why = "driver not open";
  } else if (pru != 0 && pru != 1) {
    why = "no such PRU";
  } else if (FILE *f = fopen(filename ? filename : "", "rb")) {
    uint8_t buf[4096];
    size_t n;
    // Reading stops once the image has outgrown the instruction RAM, so a huge file costs at most
    // one buffer more than the limit. Exactly 8192 bytes is still accepted.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && image.size() <= PRUSS_IRAM_BYTES)
      image.insert(image.end(), buf, buf + n);
    fclose(f);
    // Leaves out the strings' terminating zeros. The size test precedes both memcmp calls and
    // covers the header they read.
    size_t head = sizeof kImageMagic - 1, ver = sizeof kImageVersion - 1;
    if (image.empty())
      why = "empty image";
    else if (image.size() > PRUSS_IRAM_BYTES)
      why = "image larger than the instruction RAM";
    else if (image.size() < head + ver || memcmp(image.data(), kImageMagic, head) != 0)
      why = "not a firmware image";
    else if (memcmp(image.data() + head, kImageVersion, ver) != 0)
      why = "unsupported image version";
  } else {
    why = strerror(errno);
  }
  std::string name = filename ? filename : "";
  if (why) {
    traceLine(
        "\"dev\":\"pru\",\"op\":\"prussdrv_exec_program\",\"pru\":%d,\"file\":\"%s\","
        "\"ret\":-1,\"reason\":\"%s\"",
        pru, jsonBytes(name.data(), name.size()).c_str(), why);
    return -1;
  }
  // The image is checked and kept but not executed; firmwareMain plays its part.
  c.iram[pru] = image;
  const volatile uint32_t *words = reinterpret_cast<const volatile uint32_t *>(c.shared);
  std::string w;
  // Traces words 0 to 10 before the thread starts, so the line shows what the program set up.
  for (int i = 0; i < 11; ++i) w += (i ? "," : "") + std::to_string(words[i]);
  traceLine("\"dev\":\"pru\",\"op\":\"control\",\"words\":[%s]", w.c_str());
  traceLine(
      "\"dev\":\"pru\",\"op\":\"prussdrv_exec_program\",\"pru\":%d,\"file\":\"%s\","
      "\"bytes\":%zu,\"ret\":0",
      pru, jsonBytes(name.data(), name.size()).c_str(), image.size());
  c.pruState[pru] = 1;
  c.firmwarePru = pru;
  c.firmwareStop.store(false);
  // Set before the thread exists, so a simcape_waitHalves call right after this one does not take
  // the firmware for finished.
  c.firmwareActive.store(true);
  {
    // The figures belong to one run, so they restart from zero with each load.
    std::lock_guard<std::mutex> s(c.scopeLock);
    c.pulses = 0;
    c.halves = 0;
    c.xruns = 0;
    c.histogram.clear();
    c.minNs = c.maxNs = 0;
  }
  c.firmware = std::thread(firmwareMain, pru);
  return 0;
}

int prussdrv_pru_wait_event(unsigned hostEvent) {
  Cape &c = cape();
  uint64_t mask = eventsForHostOut(hostEvent);
  traceLine("\"dev\":\"pru\",\"op\":\"prussdrv_pru_wait_event\",\"host_event\":%u", hostEvent);
  std::unique_lock<std::mutex> g(c.eventLock);
  // Waiting does not consume the event: a second wait returns at once until
  // prussdrv_pru_clear_event is called.
  c.eventCv.wait(g, [&] { return (c.pendingEvents & mask) != 0; });
  return 0;
}

int prussdrv_pru_disable(unsigned pru) {
  Cape &c = cape();
  int ret = pru < 2 ? 0 : -1;
  if (ret == 0) {
    // Halts only when this PRU is the one running; with none running firmwarePru is -1. It comes
    // before the lock because the halt joins the thread.
    if (c.firmwarePru == static_cast<int>(pru)) firmwareHalt();
    std::lock_guard<std::recursive_mutex> g(c.lock);
    c.pruState[pru] = 0;
  }
  traceLine("\"dev\":\"pru\",\"op\":\"prussdrv_pru_disable\",\"pru\":%u,\"ret\":%d", pru, ret);
  return ret;
}

int prussdrv_exit() {
  Cape &c = cape();
  // The thread has ended before the state is cleared. The PRU memories keep their contents until
  // simcape_reset.
  firmwareHalt();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  c.pruState[0] = c.pruState[1] = 0;
  c.pruOpen = false;
  c.pruIntcOk = false;
  traceLine("\"dev\":\"pru\",\"op\":\"prussdrv_exit\",\"ret\":0");
  return 0;
}
