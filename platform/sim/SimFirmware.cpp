// Emulated audio firmware of the simulated cape. It reads control words 2, 9
// and 10, hands the program one half after the other through word 1, takes
// each finished output half to the simulated DAC, fills the input half from
// the simulated ADC and stops when word 0 becomes 1.
#include "platform/sim/SimFirmware.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/PruProtocol.h"
#include "platform/PrussDriver.h"
#include "platform/RtServices.h"
#include "platform/sim/SimAudio.h"
#include "platform/sim/SimCodec.h"
#include "platform/sim/SimMatrix.h"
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
  matrixOut = reinterpret_cast<volatile uint16_t *>(dataRam);
  return nullptr;
}

bool FirmwareCore::stopRequested() const {
  return pru_loadStopWord(words);
}

void FirmwareCore::start(FirmwareConverters &conv) {
  conv.takeOutput(audioOut, audioFrames);
  if (matrix) conv.takeMatrixOutput(matrixOut, channels, period);
}

void FirmwareCore::handOver(uint64_t k, FirmwareConverters &conv) {
  const uint32_t w = (k % 2 == 0) ? 1 : 0;  // half the firmware works on next
  const uint32_t f = 1 - w;                 // half handed to the program
  conv.fillInput(audioIn + pru_audioHalfSamples(audioFrames) * f, audioFrames);
  const uint32_t matrixHalf = pru_matrixHalfSamples(channels, period);
  if (matrix) conv.fillMatrixInput(matrixIn + matrixHalf * f, channels, period);
  conv.takeOutput(audioOut + pru_audioHalfSamples(audioFrames) * w, audioFrames);
  if (matrix) conv.takeMatrixOutput(matrixOut + matrixHalf * w, channels, period);
  pru_publishHalfWord(words, w);
}

void FirmwareCore::takeLast(uint64_t k, FirmwareConverters &conv) {
  const uint32_t h = (k % 2 == 0) ? 1 : 0;
  conv.takeOutput(audioOut + pru_audioHalfSamples(audioFrames) * h, audioFrames);
  if (matrix)
    conv.takeMatrixOutput(matrixOut + pru_matrixHalfSamples(channels, period) * h, channels,
                          period);
}

// ---- The simulated cape's firmware ------------------------------------------------

namespace {

constexpr unsigned kDacSamples = 1u << 18;    // DAC queue, samples (about 3 s); power of two
constexpr uint64_t kCapeWakeNs = 4000000;     // the cape thread's period
constexpr uint64_t kCatchUpLateHalves = 2;    // the cape thread hands over only this late
// In lockstep the program may run this far ahead of the sinks (about 23 ms
// of audio, six times what the cape thread passes on per wake-up at real
// time), so a device that sets the pace stops soon after the program does.
constexpr uint64_t kLockstepLeadSamples = 2048;

std::atomic<void (*)()> sCapeStepHook{nullptr};  // test hook inside the cape thread's step

// Halves the firmware took, already through the DAC, on their way to the
// sinks: written by the firmware step, read by the cape thread.
struct DacQueue {
  int16_t samples[kDacSamples];   // the ring
  std::atomic<uint64_t> head{0};  // samples written
  std::atomic<uint64_t> tail{0};  // samples read
  uint64_t dropped = 0;           // samples of halves that found it full (firmware step)

  bool room(uint64_t n, uint64_t limit = kDacSamples) const {
    return head.load(std::memory_order_relaxed) - tail.load(std::memory_order_acquire) + n <=
           limit;
  }
  void push(const int16_t *p, uint64_t n) {
    if (!room(n)) {
      dropped += n;
      return;
    }
    const uint64_t h = head.load(std::memory_order_relaxed);
    for (uint64_t i = 0; i < n; ++i) samples[(h + i) % kDacSamples] = p[i];
    head.store(h + n, std::memory_order_release);
  }
  // Hands everything queued to the sinks, in at most two pieces.
  void drainToSinks() {
    const uint64_t h = head.load(std::memory_order_acquire);
    uint64_t t = tail.load(std::memory_order_relaxed);
    while (t != h) {
      const uint64_t at = t % kDacSamples;
      const uint64_t n = std::min<uint64_t>(h - t, kDacSamples - at);
      sinks_write(samples + at, static_cast<size_t>(n / 2));
      t += n;
      tail.store(t, std::memory_order_release);
    }
  }
};

// The cape's converters: the codec model's DAC into the DAC queue, its ADC.
class CapeConverters : public FirmwareConverters {
 public:
  explicit CapeConverters(DacQueue &q) : queue(q) {}
  void takeOutput(const volatile int16_t *half, uint32_t frames) override {
    int16_t buf[2 * (kPruSharedRamBytes - kPruAudioOffset) / 8];
    codec_dac(half, frames, buf);
    queue.push(buf, 2u * frames);
  }
  void fillInput(volatile int16_t *half, uint32_t frames) override { codec_adc(half, frames); }
  void fillMatrixInput(volatile uint16_t *half, uint32_t channels, uint32_t frames) override {
    matrix_fillInput(half, channels, frames);
  }
  void takeMatrixOutput(const volatile uint16_t *half, uint32_t channels,
                        uint32_t frames) override {
    matrix_takeOutput(half, channels, frames);
  }

 private:
  DacQueue &queue;
};

// The firmware of one run. Real hardware keeps time by itself; the stand-in
// works out what it would have done by now whenever the program's audio task
// wakes from a sleep (rt_task_sleep's wake hook), which is the only time the
// program can see a hand-over. Each hand-over keeps its exact time on the
// firmware's clock, so the scope judges the program against the hand-over's
// time, not against when the stand-in got to it. The cape's own thread wakes
// only every few milliseconds: it feeds the sinks, ends the run on the stop
// word, and hands over for a program that has not slept for two halves.
struct Firmware {
  std::mutex lock;                   // guards the settings and the thread
  bool lockstep = false;             // firmware waits for the program (test pin 2)
  double stopAfterSeconds = 0;       // 0 = never raise SIGINT
  bool sigintSent = false;           // stop-after fired
  std::thread thread;                // the cape's own thread
  std::atomic<bool> stop{false};     // asks the cape thread to end
  std::atomic<bool> active{false};   // a run is on
  std::atomic<uint64_t> halves{0};   // halves handed to the program
  std::mutex halvesLock;             // for halvesCv
  std::condition_variable halvesCv;  // signalled as halves are handed out, and at the end

  // The run, used by whoever holds `busy`.
  std::atomic_flag busy = ATOMIC_FLAG_INIT;  // a firmware step is running
  std::atomic<bool> live{false};             // the run's state below is valid
  FirmwareCore core;                         // the protocol
  DacQueue dac;                              // taken output on its way to the sinks
  CapeConverters conv{dac};                  // DAC and ADC
  int pru = 0;                               // PRU the firmware runs on
  bool runLockstep = false;                  // this run waits for the program
  bool mapped = false;                       // the program mapped test pin 2
  double stopAfter = 0;                      // this run's stop-after, seconds
  uint32_t frames = 0;                       // F
  double halfNs = 0;                         // one half, ns
  double deadline = 0;                       // time of the next hand-over, ns
  uint64_t handed = 0;                       // hand-overs so far
  std::atomic<bool> stopWord{false};         // the program wrote its stop request
  std::atomic<double> nextHandOver{0};       // deadline, for the cape thread to read
  bool unwoken = false;                      // halves handed over with their wake-up to come
  std::atomic<double> rate{1.0};             // half-duration multiplier of a pacing device
  uint64_t stepNs = 0;                       // time spent in firmware steps in other threads
  std::atomic<uint64_t> ownCpuNs{0};         // processor time of the cape thread, at its end
  std::atomic<uint64_t> hostedNs{0};         // stepNs of the last run, at its end
  std::atomic<uint64_t> lostSamples{0};      // dac.dropped of the last run, at its end
  uint64_t startNs = 0;                      // when the run started
  std::atomic<uint64_t> runNs{0};            // length of the last run
};

Firmware &firmware() {
  static Firmware *f = new Firmware;  // lives until exit: its thread may outlive main
  return *f;
}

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

// The run has handed out the audio asked for by the stop-after setting.
bool stopAfterReached(const Firmware &fw, uint64_t halves) {
  return fw.stopAfter > 0 && static_cast<double>(halves * fw.frames) >= fw.stopAfter * kSampleRate;
}

// Hand-over `fw.handed` at firmware time `at`; `woke`: when the program woke
// to it, if it is waking now (else 0).
void handOverAt(Firmware &fw, uint64_t at, uint64_t woke) {
  if (fw.mapped) scope_takeOutput(at);
  fw.core.handOver(fw.handed, fw.conv);
  if (fw.mapped) scope_handOver(at, woke);
  if (woke == 0) fw.unwoken = true;
  fw.halves.store(++fw.handed, std::memory_order_release);
}

// Everything the firmware would have done by `now`. `cape`: called by the
// cape's thread, which hands over only for a program that stopped sleeping.
void catchUpLocked(Firmware &fw, bool cape, uint64_t now) {
  if (fw.stopWord) return;
  if (fw.core.stopRequested()) {
    fw.stopWord = true;  // the cape thread ends the run
    return;
  }
  if (!cape && fw.unwoken && fw.mapped) {
    scope_programWoke(now);
    fw.unwoken = false;
  }
  if (fw.runLockstep) {
    // The next half once the program has finished the one it has and the
    // sinks have room for it, up to the stop-after length: the run then
    // waits for its SIGINT, so its length does not depend on the machine.
    scope_poll();
    while (scope_pulses() >= fw.handed && fw.dac.room(2u * fw.frames, kLockstepLeadSamples) &&
           !stopAfterReached(fw, fw.handed))
      handOverAt(fw, now, cape ? 0 : now);
    return;
  }
  if (cape && static_cast<double>(now) < fw.deadline + kCatchUpLateHalves * fw.halfNs) return;
  while (fw.deadline <= static_cast<double>(now)) {
    handOverAt(fw, static_cast<uint64_t>(fw.deadline), cape ? 0 : now);
    fw.deadline += fw.halfNs * fw.rate.load(std::memory_order_relaxed);
  }
  fw.nextHandOver.store(fw.deadline, std::memory_order_relaxed);
}

// Whether the cape thread has anything to do in a firmware step: the stop
// word, or hand-overs for a program that has not slept for a while. Read
// without the step's flag, which it takes only then, so that it never keeps
// the audio task's own steps waiting for nothing.
bool capeStepNeeded(Firmware &fw) {
  if (!fw.live.load(std::memory_order_acquire)) return false;
  if (fw.core.stopRequested()) return true;
  if (fw.runLockstep) return false;
  const double due = fw.nextHandOver.load(std::memory_order_relaxed);
  return static_cast<double>(nowNs()) >= due + kCatchUpLateHalves * fw.halfNs;
}

// SIGINT once the run has handed out the stop-after length. It waits until
// the program has taken over SIGINT, so a fast lockstep run cannot end the
// process before its handler exists.
void raiseStopAfter(Firmware &fw) {
  const uint64_t k = fw.halves.load(std::memory_order_acquire);
  if (!stopAfterReached(fw, k)) return;
  // In lockstep the program first finishes the last half, so that a run
  // plays exactly the halves the stop-after length asks for.
  if (fw.runLockstep) {
    scope_poll();
    if (scope_pulses() < k) return;
  }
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

// How long the audio task waits for a step the cape thread is in. A step
// takes microseconds; the bound only matters when the cape thread shares the
// task's processor, where it cannot finish while the task spins.
const uint64_t kTaskWaitNs = 5000000;

// Takes the step's flag for the program's audio task. A step the cape
// thread is running is waited for, not skipped: the program reads word 1
// right after, and the cape thread's step was computed from an earlier time.
// False (the step skipped, as the firmware's next step catches up) only when
// the cape thread's step has not ended within kTaskWaitNs.
bool takeBusyForTask(Firmware &fw) {
  if (!fw.busy.test_and_set(std::memory_order_acquire)) return true;
  const uint64_t giveUp = nowNs() + kTaskWaitNs;
  while (fw.busy.test_and_set(std::memory_order_acquire)) {
    if (nowNs() >= giveUp) return false;
    sched_yield();
  }
  return true;
}

// Hand-overs due by the clock, after a step by the audio task: it may have
// been held up inside the step, so the clock is read again until none is.
void catchUpTaskLocked(Firmware &fw) {
  uint64_t now = nowNs();
  for (;;) {
    catchUpLocked(fw, false, now);
    const uint64_t after = nowNs();
    fw.stepNs += after - now;
    if (fw.runLockstep || fw.stopWord || static_cast<double>(after) < fw.deadline) return;
    now = after;
  }
}

// The cape thread's firmware step, unless one is running already (it then
// does the work).
void capeCatchUp(Firmware &fw) {
  if (fw.busy.test_and_set(std::memory_order_acquire)) return;
  if (fw.live.load(std::memory_order_acquire)) {
    const uint64_t now = nowNs();
    if (void (*hook)() = sCapeStepHook.load(std::memory_order_acquire)) hook();
    catchUpLocked(fw, true, now);
  }
  fw.busy.clear(std::memory_order_release);
}

// The wake hook: the audio task's sleep is over. Once it returns, word 1
// shows every hand-over due by then. The steps run here are the cape's cost
// in the audio task, timed by the clock, which reads without a system call.
void onTaskWake() {
  Firmware &fw = firmware();
  if (!takeBusyForTask(fw)) return;
  if (fw.live.load(std::memory_order_acquire)) catchUpTaskLocked(fw);
  fw.busy.clear(std::memory_order_release);
}

// The clock hook of a lockstep run: the program's time is the firmware's,
// which waits for it. It stands at the last hand-over's time (one half per
// hand-over), plus the time the test hook held the render since, so that
// only a held render makes the program's own timing see a late half.
RTIME lockstepClock() {
  Firmware &fw = firmware();
  const uint64_t halfNs = static_cast<uint64_t>(fw.frames) * 1000000000u / kPruSampleRate;
  return fw.halves.load(std::memory_order_acquire) * halfNs + scope_heldSinceHandOver();
}

}  // namespace

void firmware_programFinishedHalf(uint64_t atNs) {
  Firmware &fw = firmware();
  if (!takeBusyForTask(fw)) return;
  if (fw.live.load(std::memory_order_acquire) && !fw.runLockstep && !fw.stopWord &&
      !fw.core.stopRequested()) {
    const uint64_t t0 = nowNs();
    while (fw.deadline <= static_cast<double>(atNs)) {
      handOverAt(fw, static_cast<uint64_t>(fw.deadline), atNs);
      fw.deadline += fw.halfNs * fw.rate.load(std::memory_order_relaxed);
    }
    fw.nextHandOver.store(fw.deadline, std::memory_order_relaxed);
    fw.stepNs += nowNs() - t0;
  }
  fw.busy.clear(std::memory_order_release);
}

namespace {

void notifyHalves(Firmware &fw) {
  { std::lock_guard<std::mutex> g(fw.halvesLock); }
  fw.halvesCv.notify_all();
}

void capeMain() {
  Firmware &fw = firmware();
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  pthread_setname_np(pthread_self(), "tarn-cape");
  {
    // When it hands over, it stands for hardware that keeps time: just below
    // the audio task where the system allows it, else (or when tasks are
    // kept on ordinary scheduling) ordinary, whatever it was started from.
    const char *policy = getenv("TARN_RT_SCHED");
    sched_param p{};
    p.sched_priority = 98;
    if ((policy != nullptr && strcmp(policy, "other") == 0) ||
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) != 0) {
      sched_param ordinary{};
      pthread_setschedparam(pthread_self(), SCHED_OTHER, &ordinary);
    }
  }
  uint64_t told = 0;
  for (;;) {
    sleepNs(kCapeWakeNs);
    const bool halted = fw.stop.load(std::memory_order_acquire);
    if (capeStepNeeded(fw)) capeCatchUp(fw);
    raiseStopAfter(fw);
    if (fw.mapped) scope_flushTrace();
    fw.dac.drainToSinks();
    matrix_drain();
    fw.rate.store(sinksPaceByDevice() ? sinksDeviceRateCorrection() : 1.0,
                  std::memory_order_relaxed);
    const uint64_t k = fw.halves.load(std::memory_order_acquire);
    if (k != told) {
      told = k;
      notifyHalves(fw);
    }
    if (halted || fw.stopWord) break;
  }
  // The end of the run: no firmware step may run any more.
  rt_set_wake_hook(nullptr);
  if (fw.runLockstep) rt_set_clock_hook(nullptr);
  while (fw.busy.test_and_set(std::memory_order_acquire)) sched_yield();
  fw.live.store(false, std::memory_order_release);
  // Halted: a stop request written just before still counts as seen.
  const bool stopWord = fw.stopWord || fw.core.stopRequested();
  // In lockstep the half finished just before the stop request (or the
  // halt) still reaches the DAC, so a run's output is exactly what the
  // program made.
  if (fw.runLockstep && fw.handed > 0) {
    scope_poll();
    if (scope_pulses() >= fw.handed) fw.core.takeLast(fw.handed, fw.conv);
  }
  fw.busy.clear(std::memory_order_release);
  fw.dac.drainToSinks();
  matrix_drain();
  matrix_end();
  if (fw.mapped) scope_endTiming();
  if (fw.dac.dropped > 0)
    traceLine("\"dev\":\"sim\",\"op\":\"dac-overflow\",\"samples\":%llu",
              static_cast<unsigned long long>(fw.dac.dropped));
  if (stopWord) {
    traceLine("\"dev\":\"pru\",\"op\":\"stop\",\"word0\":1,\"halves\":%llu",
              static_cast<unsigned long long>(fw.handed));
  }
  timespec cpu;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  fw.ownCpuNs.store(static_cast<uint64_t>(cpu.tv_sec) * 1000000000u +
                    static_cast<uint64_t>(cpu.tv_nsec));
  fw.hostedNs.store(fw.stepNs);
  fw.lostSamples.store(fw.dac.dropped);
  fw.runNs.store(nowNs() - fw.startNs);
  fw.active.store(false);
  if (stopWord) pruss_raiseEvent(fw.pru == 0 ? PRU0_ARM_EVENT : PRU1_ARM_EVENT);
  notifyHalves(fw);
}

}  // namespace

void firmware_setCapeStepHook(void (*hook)()) {
  sCapeStepHook.store(hook, std::memory_order_release);
}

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
  if (const char *bad = fw.core.begin(shared, dataRam)) {
    traceLine("\"dev\":\"sim\",\"op\":\"firmware-halt\",\"reason\":\"%s\"", bad);
    fw.active.store(false);
    notifyHalves(fw);
    return;
  }
  fw.pru = pru;
  fw.frames = fw.core.framesPerHalf();
  fw.mapped = scope_mapped();
  fw.runLockstep = fw.lockstep && fw.mapped;
  fw.stopAfter = fw.stopAfterSeconds;
  if (fw.lockstep && !fw.mapped)
    traceLine(
        "\"dev\":\"sim\",\"op\":\"clock\",\"clock\":\"realtime\","
        "\"reason\":\"test pin 2 not mapped: lockstep needs it\"");
  scope_setFramesPerHalf(fw.frames);
  if (fw.mapped) scope_beginTiming(fw.runLockstep);
  sinks_setLockstep(fw.runLockstep);
  fw.halfNs = fw.frames * 1e9 / kSampleRate;
  fw.rate.store(sinksPaceByDevice() ? sinksDeviceRateCorrection() : 1.0);
  fw.handed = 0;
  fw.stopWord = false;
  fw.dac.dropped = 0;
  fw.stepNs = 0;
  fw.ownCpuNs.store(0);
  fw.hostedNs.store(0);
  fw.lostSamples.store(0);
  fw.runNs.store(0);
  fw.startNs = nowNs();
  matrix_begin(fw.core.matrixChannels(), fw.core.matrixRate(kSampleRate));
  fw.core.start(fw.conv);  // the firmware starts on half 0
  fw.deadline = static_cast<double>(nowNs()) + fw.halfNs;
  fw.nextHandOver.store(fw.deadline);
  fw.unwoken = false;
  fw.active.store(true);
  fw.live.store(true, std::memory_order_release);
  rt_set_wake_hook(onTaskWake);
  if (fw.runLockstep) rt_set_clock_hook(lockstepClock);
  fw.thread = std::thread(capeMain);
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

uint64_t firmware_lostSamples() {
  return firmware().lostSamples.load();
}

void firmware_cost(uint64_t *ownCpuNs, uint64_t *hostedNs, uint64_t *runNs) {
  Firmware &fw = firmware();
  *ownCpuNs = fw.ownCpuNs.load();
  *hostedNs = fw.hostedNs.load();
  *runNs = fw.runNs.load();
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
