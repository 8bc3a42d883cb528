// GPIO0 register block and the test-pin scope of the simulated cape.
#include "platform/sim/SimScope.h"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace simcape {

namespace {

struct Scope {
  std::mutex lock;                  // guards every field but `pulses`' reads
  uint32_t *gpio0 = nullptr;        // one page, shared with the program
  uint32_t gpio0Out = 0;            // data-out state of GPIO0 lines
  bool mapped = false;              // the program has mapped the block
  bool pinHigh = false;             // test pin 2 level as last observed
  uint64_t riseNs = 0;              // time of the last rising edge
  std::atomic<uint64_t> pulses{0};  // completed pulses
  uint64_t xruns = 0;               // halves not finished in time
  std::vector<uint32_t> histogram;  // render times, 1 us buckets
  uint64_t minNs = 0, maxNs = 0;    // extremes of the render time
  uint32_t framesPerHalf = 0;       // F of the last run
};

Scope &scope() {
  static Scope *s = [] {
    Scope *p = new Scope;  // lives until exit: the firmware threads may still poll it
    void *page =
        mmap(nullptr, kGpio0Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    p->gpio0 = page == MAP_FAILED ? nullptr : static_cast<uint32_t *>(page);
    return p;
  }();
  return *s;
}

void clearFigures(Scope &s) {
  s.pulses = 0;
  s.xruns = 0;
  s.histogram.clear();
  s.minNs = s.maxNs = 0;
}

void apply(Scope &c, uint32_t set, uint32_t clear) {
  // The program raises test pin 2 before each half and lowers it after, so
  // every clear seen ends one pulse. A set and a clear seen in the same poll
  // were the end of one pulse and the start of the next when the pin was
  // high, or a whole short pulse when it was low.
  uint64_t t = nowNs();
  auto complete = [&] {
    uint64_t d = t - c.riseNs;
    uint64_t n = c.pulses.load() + 1;
    if (n == 1 || d < c.minNs) c.minNs = d;
    if (n == 1 || d > c.maxNs) c.maxNs = d;
    if (c.histogram.empty()) c.histogram.assign(200001, 0);
    c.histogram[std::min<uint64_t>(d / 1000, 200000)]++;
    c.pulses.store(n, std::memory_order_release);
  };
  bool s = set & kTestPin2Bit, k = clear & kTestPin2Bit;
  if (s && k) {
    if (c.pinHigh) {
      complete();
      c.riseNs = t;
    } else {
      c.riseNs = t;
      complete();
    }
  } else if (s) {
    c.riseNs = t;
    c.pinHigh = true;
  } else if (k) {
    complete();
    c.pinHigh = false;
  }
  // Other bits written both ways since the last poll: the program sets
  // before it clears, so the line ends low.
  c.gpio0Out = (c.gpio0Out | set) & ~clear;
  if (c.pinHigh)
    c.gpio0Out |= kTestPin2Bit;
  else
    c.gpio0Out &= ~kTestPin2Bit;
  if (c.gpio0) c.gpio0[kGpio0DataOut] = c.gpio0Out;
}

}  // namespace

uint64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t *scope_registers() {
  return scope().gpio0;
}

void scope_reset() {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.gpio0) std::memset(s.gpio0, 0, kGpio0Bytes);
  s.gpio0Out = 0;
  s.mapped = false;
  s.pinHigh = false;
  s.riseNs = 0;
  clearFigures(s);
  s.framesPerHalf = 0;
}

void scope_startRun() {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  clearFigures(s);
}

void scope_setFramesPerHalf(uint32_t frames) {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  s.framesPerHalf = frames;
}

void scope_setMapped() {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  s.mapped = true;
}

bool scope_mapped() {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  return s.mapped;
}

void scope_poll() {
  Scope &c = scope();
  std::lock_guard<std::mutex> g(c.lock);
  if (!c.gpio0) return;
  // Clear first: a clear read here always has its set read by now or in
  // the exchange that follows.
  uint32_t clear = __atomic_exchange_n(&c.gpio0[kGpio0ClearDataOut], 0u, __ATOMIC_ACQUIRE);
  uint32_t set = __atomic_exchange_n(&c.gpio0[kGpio0SetDataOut], 0u, __ATOMIC_ACQUIRE);
  if (set | clear) apply(c, set, clear);
}

int scope_lineValue(unsigned line) {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  return static_cast<int>((s.gpio0Out >> line) & 1);
}

void scope_setLineValue(unsigned line, int value) {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  if (value)
    s.gpio0Out |= 1u << line;
  else
    s.gpio0Out &= ~(1u << line);
  if (s.gpio0) s.gpio0[kGpio0DataOut] = s.gpio0Out;
}

uint64_t scope_pulses() {
  return scope().pulses.load(std::memory_order_acquire);
}

void scope_checkHandOver(uint64_t *lastPulses) {
  scope_poll();  // what the pin did up to this very moment
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  uint64_t p = s.pulses.load();
  if (p == *lastPulses || s.pinHigh) ++s.xruns;
  *lastPulses = p;
}

void scope_figures(SimSummary *out) {
  Scope &c = scope();
  std::lock_guard<std::mutex> g(c.lock);
  SimSummary &s = *out;
  s.xruns = c.xruns;
  s.pulses = c.pulses.load();
  s.framesPerHalf = c.framesPerHalf;
  s.halfUs = c.framesPerHalf * 1e6 / kSampleRate;
  if (s.pulses > 0) {
    s.renderMinUs = c.minNs / 1000.0;
    s.renderMaxUs = c.maxNs / 1000.0;
    uint64_t half = (s.pulses + 1) / 2, seen = 0;
    for (size_t i = 0; i < c.histogram.size(); ++i) {
      seen += c.histogram[i];
      if (seen >= half) {
        s.renderMedianUs = static_cast<double>(i) + 0.5;
        break;
      }
    }
    s.renderMedianUs = std::min(std::max(s.renderMedianUs, s.renderMinUs), s.renderMaxUs);
  }
}

}  // namespace simcape
