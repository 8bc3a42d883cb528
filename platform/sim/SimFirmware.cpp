// Emulated audio firmware of the simulated cape. The firmware thread reads
// control words 2, 9 and 10, hands the program one half after the other
// through word 1, takes each finished output half to the simulated DAC,
// fills the input half from the simulated ADC and stops when word 0
// becomes 1.
#include "platform/sim/SimFirmware.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/PruProtocol.h"
#include "platform/PrussDriver.h"
#include "platform/sim/SimAudio.h"
#include "platform/sim/SimCodec.h"
#include "platform/sim/SimPruss.h"
#include "platform/sim/SimScope.h"
#include "platform/sim/SimTrace.h"

namespace simcape {

// ---- The firmware's side of the protocol ----------------------------------------

const char *FirmwareCore::begin(volatile uint8_t *shared, volatile uint8_t *dataRam) {
  words = reinterpret_cast<volatile uint32_t *>(shared);
  period = __atomic_load_n(const_cast<uint32_t *>(&words[kPruWordFrames]), __ATOMIC_ACQUIRE);
  matrix =
      __atomic_load_n(const_cast<uint32_t *>(&words[kPruWordMatrixEnable]), __ATOMIC_ACQUIRE) != 0;
  channels =
      __atomic_load_n(const_cast<uint32_t *>(&words[kPruWordMatrixChannels]), __ATOMIC_ACQUIRE);
  audioFrames = pru_audioFramesPerHalf(matrix, channels, period);
  rampFrame = 0;
  if (period == 0) return "period is 0";
  if (matrix && channels != 2 && channels != 4 && channels != 8)
    return "matrix channel count not 2, 4 or 8";
  if (pru_audioInOffset(audioFrames) + pru_audioAreaBytes(audioFrames) > kPruSharedRamBytes)
    return "audio halves do not fit the shared RAM";
  if (matrix && 2 * pru_matrixAreaBytes(channels, period) > kPruDataRamBytes)
    return "matrix halves do not fit the data RAM";
  audioOut = reinterpret_cast<volatile int16_t *>(shared + kPruAudioOffset);
  audioIn = reinterpret_cast<volatile int16_t *>(shared + pru_audioInOffset(audioFrames));
  matrixIn = reinterpret_cast<volatile uint16_t *>(dataRam + pru_matrixAreaBytes(channels, period));
  return nullptr;
}

bool FirmwareCore::stopRequested() const {
  return pru_loadStopWord(words);
}

void FirmwareCore::start(FirmwareConverters &conv) {
  conv.takeOutput(audioOut, audioFrames);
}

void FirmwareCore::handOver(uint64_t k, FirmwareConverters &conv) {
  const uint32_t w = (k % 2 == 0) ? 1 : 0;  // half the firmware works on next
  const uint32_t f = 1 - w;                 // half handed to the program
  conv.fillInput(audioIn + pru_audioHalfSamples(audioFrames) * f, audioFrames);
  if (matrix) {
    volatile uint16_t *mi = matrixIn + pru_matrixHalfSamples(channels, period) * f;
    for (uint32_t i = 0; i < period; ++i, ++rampFrame)
      for (uint32_t ch = 0; ch < channels; ++ch)
        mi[i * channels + ch] = static_cast<uint16_t>(rampFrame + ch * 8192u);
  }
  conv.takeOutput(audioOut + pru_audioHalfSamples(audioFrames) * w, audioFrames);
  pru_publishHalfWord(words, w);
}

void FirmwareCore::takeLast(uint64_t k, FirmwareConverters &conv) {
  conv.takeOutput(audioOut + pru_audioHalfSamples(audioFrames) * ((k % 2 == 0) ? 1 : 0),
                  audioFrames);
}

// ---- The simulated cape's firmware thread ----------------------------------------

namespace {

struct Firmware {
  std::mutex lock;                   // guards the settings and the threads
  bool lockstep = false;             // firmware waits for the program (test pin 2)
  double stopAfterSeconds = 0;       // 0 = never raise SIGINT
  bool sigintSent = false;           // stop-after fired
  std::thread thread;                // emulated firmware
  std::atomic<bool> stop{false};     // asks the firmware threads to end
  std::atomic<bool> active{false};   // firmware thread running
  std::atomic<uint64_t> halves{0};   // halves handed to the program
  std::atomic<uint64_t> ownLate{0};  // hand-overs the firmware itself woke late for
  std::mutex halvesLock;             // for halvesCv
  std::condition_variable halvesCv;  // signalled at each hand-over and at the end
};

Firmware &firmware() {
  static Firmware *f = new Firmware;  // lives until exit: its threads may outlive main
  return *f;
}

// The cape's converters: the codec model's DAC to the sinks, its ADC.
class CapeConverters : public FirmwareConverters {
 public:
  void takeOutput(const volatile int16_t *half, uint32_t frames) override {
    int16_t buf[2 * (kPruSharedRamBytes - kPruAudioOffset) / 8];
    codec_dac(half, frames, buf);
    sinks_write(buf, frames);
  }
  void fillInput(volatile int16_t *half, uint32_t frames) override { codec_adc(half, frames); }
};

// True once the process has replaced the default action of SIGINT.
bool sigintIsHandled() {
  struct sigaction current;
  return sigaction(SIGINT, nullptr, &current) == 0 &&
         ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL);
}

void sleepNs(uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000u), static_cast<long>(ns % 1000000000u)};
  clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

void sleepUntil(uint64_t t) {
  timespec ts{static_cast<time_t>(t / 1000000000u), static_cast<long>(t % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// The firmware thread inherits the audio task's real-time priority. A thread
// that polls without pause at that priority keeps ordinary threads queued on
// its processor, the program's main thread among them, from running until
// the scheduler moves them, which can take hundreds of milliseconds: the
// lockstep firmware, which polls for the program, drops to ordinary
// scheduling.
void waitAtOrdinaryPriority() {
  sched_param ordinary{};
  pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
}

void firmwareMain(int pru, uint8_t *shared, uint8_t *dataRam) {
  Firmware &fw = firmware();
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  FirmwareCore core;
  CapeConverters conv;
  if (const char *bad = core.begin(shared, dataRam)) {
    traceLine("\"dev\":\"sim\",\"op\":\"firmware-halt\",\"reason\":\"%s\"", bad);
    fw.active.store(false);
    { std::lock_guard<std::mutex> g(fw.halvesLock); }
    fw.halvesCv.notify_all();
    return;
  }
  const uint32_t F = core.framesPerHalf();
  const bool mapped = scope_mapped();
  bool lockstep;
  double stopAfter;
  {
    std::lock_guard<std::mutex> g(fw.lock);
    lockstep = fw.lockstep && mapped;
    stopAfter = fw.stopAfterSeconds;
    if (fw.lockstep && !mapped)
      traceLine(
          "\"dev\":\"sim\",\"op\":\"clock\",\"clock\":\"realtime\","
          "\"reason\":\"test pin 2 not mapped: lockstep needs it\"");
  }
  // In lockstep the firmware busy-waits for the program's every half.
  if (lockstep) waitAtOrdinaryPriority();
  scope_setFramesPerHalf(F);
  if (mapped) scope_beginTiming(lockstep);
  sinks_setLockstep(lockstep);
  const double halfNs = F * 1e9 / kSampleRate;
  if (!lockstep) {
    // The emulated firmware stands for hardware that keeps time: just below
    // the audio task where the system allows it (not when tasks are kept on
    // ordinary scheduling).
    const char *policy = getenv("TARN_RT_SCHED");
    if (policy == nullptr || strcmp(policy, "other") != 0) {
      sched_param p{};
      p.sched_priority = 98;
      pthread_setschedparam(pthread_self(), SCHED_FIFO, &p);
    }
  }
  fw.ownLate.store(0);

  core.start(conv);         // the firmware starts on half 0
  uint64_t k = 0;           // halves handed out
  double deadline = static_cast<double>(nowNs()) + halfNs;
  bool stopWord = false;
  for (;;) {
    if (lockstep) {
      for (unsigned spin = 0;; ++spin) {
        scope_poll();
        if (scope_pulses() >= k) break;
        if ((stopWord = core.stopRequested()) || fw.stop.load()) break;
        if (spin < 64)
          sched_yield();
        else
          sleepNs(2000);
      }
    } else {
      sleepUntil(static_cast<uint64_t>(deadline));
    }
    if (fw.stop.load()) {
      // Halted: a stop request written just before still counts as seen.
      stopWord = stopWord || core.stopRequested();
      break;
    }
    if (stopWord || core.stopRequested()) {
      stopWord = true;
      break;
    }
    if (mapped) scope_takeOutput(nowNs());
    if (!lockstep) {
      // Late itself (by an eighth of a half or more): the half is handed
      // over now and the schedule goes on from here, so that no two
      // hand-overs come closer together than a real firmware's would, which
      // would make the program miss halves for the cape's own delay.
      const double now = static_cast<double>(nowNs());
      if (now > deadline + halfNs / 8) {
        deadline = now;
        fw.ownLate.fetch_add(1);
      }
    }
    core.handOver(k, conv);
    if (mapped) scope_handOver(nowNs());
    ++k;
    {
      std::lock_guard<std::mutex> g(fw.halvesLock);
      fw.halves.store(k);
    }
    fw.halvesCv.notify_all();
    // The stop request waits until the program has taken over SIGINT, so a
    // fast lockstep run cannot end the process before its handler exists.
    if (stopAfter > 0 && static_cast<double>(k * F) >= stopAfter * kSampleRate) {
      bool send = false;
      {
        std::lock_guard<std::mutex> g(fw.lock);
        if (!fw.sigintSent && sigintIsHandled()) send = fw.sigintSent = true;
      }
      if (send) {
        traceLine("\"dev\":\"sim\",\"op\":\"sigint\",\"halves\":%llu",
                  static_cast<unsigned long long>(k));
        kill(getpid(), SIGINT);
      }
    }
    deadline += halfNs * (sinksPaceByDevice() ? sinksDeviceRateCorrection() : 1.0);
  }
  // In lockstep the half finished just before the stop request (or the
  // halt) still reaches the DAC, so a run's output is exactly what the
  // program made.
  if (lockstep && k > 0) {
    scope_poll();
    if (scope_pulses() >= k) core.takeLast(k, conv);
  }
  if (mapped) scope_endTiming();
  if (stopWord) {
    traceLine("\"dev\":\"pru\",\"op\":\"stop\",\"word0\":1,\"halves\":%llu",
              static_cast<unsigned long long>(k));
  }
  fw.active.store(false);
  if (stopWord) pruss_raiseEvent(pru == 0 ? PRU0_ARM_EVENT : PRU1_ARM_EVENT);
  { std::lock_guard<std::mutex> g(fw.halvesLock); }
  fw.halvesCv.notify_all();
}

}  // namespace

void firmware_reset() {
  Firmware &fw = firmware();
  std::lock_guard<std::mutex> g(fw.lock);
  fw.lockstep = false;
  fw.stopAfterSeconds = 0;
  fw.sigintSent = false;
  fw.halves = 0;
}

void firmware_setLockstep(bool lockstep) {
  Firmware &fw = firmware();
  std::lock_guard<std::mutex> g(fw.lock);
  fw.lockstep = lockstep;
}

bool firmware_lockstep() {
  Firmware &fw = firmware();
  std::lock_guard<std::mutex> g(fw.lock);
  return fw.lockstep;
}

void firmware_setStopAfter(double seconds) {
  Firmware &fw = firmware();
  std::lock_guard<std::mutex> g(fw.lock);
  fw.stopAfterSeconds = seconds;
}

double firmware_stopAfter() {
  Firmware &fw = firmware();
  std::lock_guard<std::mutex> g(fw.lock);
  return fw.stopAfterSeconds;
}

void firmware_start(int pru, uint8_t *shared, uint8_t *dataRam) {
  Firmware &fw = firmware();
  firmware_halt();
  std::lock_guard<std::mutex> g(fw.lock);
  fw.halves = 0;
  fw.stop.store(false);
  fw.active.store(true);
  fw.thread = std::thread(firmwareMain, pru, shared, dataRam);
}

void firmware_halt() {
  Firmware &fw = firmware();
  fw.stop.store(true, std::memory_order_release);
  std::thread t;
  {
    std::lock_guard<std::mutex> g(fw.lock);
    t = std::move(fw.thread);
  }
  if (t.joinable()) t.join();
  fw.stop.store(false);
  fw.active.store(false);
}

bool firmware_running() {
  return firmware().active.load();
}

uint64_t firmware_ownLateWakes() {
  return firmware().ownLate.load();
}

uint64_t firmware_halves() {
  return firmware().halves.load();
}

bool firmware_waitHalves(uint64_t halves, int timeoutMs) {
  Firmware &fw = firmware();
  std::unique_lock<std::mutex> g(fw.halvesLock);
  return fw.halvesCv.wait_for(g, std::chrono::milliseconds(timeoutMs),
                              [&] { return fw.halves.load() >= halves || !fw.active.load(); });
}

}  // namespace simcape
