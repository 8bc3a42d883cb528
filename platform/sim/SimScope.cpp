// GPIO0 register block and the test-pin scope of the simulated cape.
#include "platform/sim/SimScope.h"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/sim/SimTrace.h"

namespace simcape {

namespace {

// One change of test pin 2, timestamped by the program's store.
struct Edge {
  uint64_t wallNs;  // monotonic time of the store
  uint64_t heldNs;  // a rise: how long the test hook held the render after it, else 0
  bool rising;      // the pin went high
};

// Edges go from the program (the one thread that drives test pin 2) to the
// emulated firmware (one step at a time) through a single-producer,
// single-consumer ring.
constexpr unsigned kEdgeSlots = 4096;  // power of two

// A half handed to the program and not yet judged.
struct Half {
  uint64_t number;   // 1-based, in hand-over order
  uint64_t handNs;   // when it was handed over
  uint64_t takeNs;   // when the firmware took its output, 0 = not yet
  uint64_t wokeNs;   // the program's first wake-up after handNs, 0 = not known
};

// The halves not yet judged, oldest first, in fixed storage: the firmware
// hands over from the program's audio task, which must not allocate.
class HalfQueue {
 public:
  static constexpr size_t kSlots = 4096;  // power of two
  bool empty() const { return count == 0; }
  size_t size() const { return count; }
  bool full() const { return count == kSlots; }
  Half &operator[](size_t i) { return slots[(first + i) % kSlots]; }
  Half &front() { return (*this)[0]; }
  Half &back() { return (*this)[count - 1]; }
  void push_back(const Half &h) {
    slots[(first + count) % kSlots] = h;
    ++count;
  }
  void pop_front() {
    first = (first + 1) % kSlots;
    --count;
  }
  void clear() { first = count = 0; }

 private:
  Half slots[kSlots];
  size_t first = 0;  // slot of the oldest
  size_t count = 0;  // halves held
};

// Renders the test hook holds, and xrun trace lines waiting for a thread
// that may write files.
constexpr unsigned kHeldRenders = 16;
constexpr unsigned kTraceSlots = 256;

constexpr uint64_t kBucketNs = 100;        // render-time histogram resolution
constexpr size_t kBuckets = 200000;        // 20 ms; longer renders count in the last bucket

struct Scope {
  std::mutex lock;                  // guards every field but the atomics
  uint32_t *gpio0 = nullptr;        // one page, shared with the program
  uint32_t gpio0Out = 0;            // data-out state of GPIO0 lines
  bool mapped = false;              // the program has mapped the block
  bool pinHigh = false;             // test pin 2 level as last polled
  std::atomic<uint64_t> pulses{0};  // completed pulses, as polled
  uint32_t framesPerHalf = 0;       // F of the last run

  // Edge log (lock-free between the program and the emulated firmware).
  Edge slots[kEdgeSlots];                // the ring
  std::atomic<uint64_t> head{0};         // edges written (the program)
  std::atomic<uint64_t> tail{0};         // edges read (the emulated firmware)
  std::atomic<uint64_t> lostEdges{0};    // edges dropped on a full ring
  std::atomic<uint64_t> heldNow{0};      // hold of the render since the last hand-over, ns
  std::atomic<uint64_t> rises{0};        // rising edges stored by the program
  std::atomic<uint64_t> delayHalf[kHeldRenders] = {};  // renders held after these rises
  std::atomic<uint64_t> delayNs[kHeldRenders] = {};    // for how long each, 0 = two halves
  std::atomic<unsigned> delays{0};                     // entries in use
  std::atomic<uint64_t> halfDuration{0};  // ns of one half of the run

  // Timing of the run (emulated firmware; `lock`).
  bool lockstep = false;            // judge by processor time
  bool haveRise = false;            // a rise waits for its fall
  Edge rise{};                      // that rise
  HalfQueue halves;                 // handed over, not yet judged
  uint64_t handed = 0;              // halves handed over in this run
  uint64_t assigned = 0;            // number of the half the last pulse belonged to
  uint64_t timed = 0;               // pulses timed
  uint64_t xruns = 0;               // halves the program was late with
  std::vector<SimXrun> details;     // the first kSimXrunDetails of them (room kept)
  SimXrun traceQueue[kTraceSlots];  // xruns whose trace lines are not written yet
  unsigned traceQueued = 0;         // entries in traceQueue
  uint64_t traceLost = 0;           // xrun lines that found traceQueue full
  std::vector<uint32_t> histogram;  // render times, kBucketNs buckets
  uint64_t minNs = 0, maxNs = 0;    // extremes of the render time
};

Scope &scope() {
  static Scope *s = [] {
    Scope *p = new Scope;  // lives until exit: the cape thread may still poll it
    void *page =
        mmap(nullptr, kGpio0Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    p->gpio0 = page == MAP_FAILED ? nullptr : static_cast<uint32_t *>(page);
    return p;
  }();
  return *s;
}

void clearFigures(Scope &s) {
  s.pulses = 0;
  s.haveRise = false;
  s.halves.clear();
  s.handed = 0;
  s.assigned = 0;
  s.timed = 0;
  s.xruns = 0;
  s.details.clear();
  s.details.reserve(kSimXrunDetails);
  s.traceQueued = 0;
  s.traceLost = 0;
  s.histogram.clear();
  s.minNs = s.maxNs = 0;
}

uint64_t cpuNs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t halfNs(const Scope &s) {
  return static_cast<uint64_t>(s.framesPerHalf * 1e9 / kSampleRate);
}

// Writes the queued xrun trace lines (a thread that may write files).
void flushTraceLocked(Scope &s) {
  for (unsigned i = 0; i < s.traceQueued; ++i) {
    const SimXrun &x = s.traceQueue[i];
    if (std::strcmp(x.cause, "missed") == 0) {
      // Never rendered: no render time, only when the program next woke.
      traceLine("\"dev\":\"sim\",\"op\":\"xrun\",\"half\":%llu,\"cause\":\"%s\","
                "\"late_us\":%.1f,\"wake_us\":%.1f,\"since_half\":%llu",
                static_cast<unsigned long long>(x.half), x.cause, x.lateUs, x.wakeUs,
                static_cast<unsigned long long>(x.sinceHalf));
    } else {
      traceLine("\"dev\":\"sim\",\"op\":\"xrun\",\"half\":%llu,\"cause\":\"%s\","
                "\"late_us\":%.1f,\"wake_us\":%.1f,\"render_us\":%.1f",
                static_cast<unsigned long long>(x.half), x.cause, x.lateUs, x.wakeUs, x.renderUs);
    }
  }
  s.traceQueued = 0;
  if (s.traceLost > 0) {
    traceLine("\"dev\":\"sim\",\"op\":\"xrun-lines-lost\",\"count\":%llu",
              static_cast<unsigned long long>(s.traceLost));
    s.traceLost = 0;
  }
}

// Counts an xrun; `sinceHalf` is the half the times are measured from (a
// missed half's pair begins with the half before it).
void noteXrun(Scope &s, uint64_t half, const char *cause, uint64_t lateNs, uint64_t wakeNs,
              uint64_t renderNs, uint64_t sinceHalf) {
  ++s.xruns;
  SimXrun x{half, cause, lateNs / 1000.0, wakeNs / 1000.0, renderNs / 1000.0, sinceHalf};
  if (s.details.size() < kSimXrunDetails) s.details.push_back(x);
  if (s.traceQueued < kTraceSlots)
    s.traceQueue[s.traceQueued++] = x;
  else
    ++s.traceLost;
}

// A pulse from `rise` to `fall`: its render time, and whether its half was late.
void judgePulse(Scope &s, const Edge &rise, const Edge &fall) {
  const uint64_t renderNs = fall.wallNs - rise.wallNs;
  ++s.timed;
  if (s.timed == 1 || renderNs < s.minNs) s.minNs = renderNs;
  if (s.timed == 1 || renderNs > s.maxNs) s.maxNs = renderNs;
  if (s.histogram.size() != kBuckets) s.histogram.assign(kBuckets, 0);
  s.histogram[std::min<uint64_t>(renderNs / kBucketNs, kBuckets - 1)]++;

  // The program processes the two halves in turn, so each pulse belongs to
  // the half after the one before it, or, when the program woke too late to
  // see a hand-over, two or four... halves later: the last such half handed
  // over before the pulse rose. The halves in between got no pulse at all.
  while (!s.halves.empty() && s.halves.front().number <= s.assigned) s.halves.pop_front();
  if (s.halves.empty()) return;  // a pulse before any hand-over
  while (s.halves.size() > 2 && s.halves[2].handNs <= rise.wallNs) {
    // Missed in a pair: the program slept through a hand-over and the next
    // one, so the word it polls was back where it was. Both are measured
    // from the first of the two: when the program next woke (known when it
    // woke after that half's output was taken, else its next rise).
    const Half first = s.halves.front();
    const uint64_t woke =
        first.wokeNs != 0 && first.takeNs != 0 && first.wokeNs >= first.takeNs ? first.wokeNs
                                                                              : rise.wallNs;
    for (int i = 0; i < 2; ++i) {
      const Half &skipped = s.halves.front();
      if (skipped.takeNs != 0 && first.takeNs != 0)
        noteXrun(s, skipped.number, "missed", woke - first.takeNs, woke - first.handNs, 0,
                 first.number);
      s.halves.pop_front();
    }
  }
  const Half h = s.halves.front();
  s.halves.pop_front();
  s.assigned = h.number;
  const uint64_t wakeNs = rise.wallNs > h.handNs ? rise.wallNs - h.handNs : 0;
  if (s.lockstep) {
    // The firmware waits for the program, so no half is late by the
    // machine's timing: only a render held for longer than a half on purpose.
    (void)fall;
    if (rise.heldNs > halfNs(s))
      noteXrun(s, h.number, "long render", rise.heldNs - halfNs(s), wakeNs, renderNs, h.number);
  } else if (h.takeNs != 0 && fall.wallNs > h.takeNs) {
    // Not done when the firmware took it. The block loop polls four times a
    // half, so picking a hand-over up within a quarter of a half is its
    // ordinary pace: later than that the wake-up is to blame, else the
    // render that left the half too little room.
    const uint64_t allowed = h.takeNs - h.handNs;
    const bool lateWake = wakeNs > allowed / 4 && renderNs <= allowed;
    noteXrun(s, h.number, lateWake ? "late wake-up" : "long render", fall.wallNs - h.takeNs,
             wakeNs, renderNs, h.number);
  }
}

// Reads the edges the program stored since the last call, up to those
// stored at `upTo`: the firmware may judge a hand-over after its time, and
// an edge stored later belongs to the halves after it.
void drainEdges(Scope &s, uint64_t upTo = UINT64_MAX) {
  const uint64_t head = s.head.load(std::memory_order_acquire);
  for (uint64_t t = s.tail.load(std::memory_order_relaxed); t != head; ++t) {
    const Edge e = s.slots[t % kEdgeSlots];
    if (e.wallNs > upTo) break;
    s.tail.store(t + 1, std::memory_order_release);
    if (e.rising) {
      s.rise = e;
      s.haveRise = true;
    } else if (s.haveRise) {
      s.haveRise = false;
      judgePulse(s, s.rise, e);
    }
  }
}

void apply(Scope &c, uint32_t set, uint32_t clear) {
  // The program raises test pin 2 before each half and lowers it after, so
  // every clear seen ends one pulse. A set and a clear seen in the same poll
  // were the end of one pulse and the start of the next when the pin was
  // high, or a whole short pulse when it was low. The pulses' times come
  // from the edge log, not from here.
  bool s = set & kTestPin2Bit, k = clear & kTestPin2Bit;
  if (k) c.pulses.fetch_add(1, std::memory_order_release);
  if (s && k) {
    // high before: ended and rose again, stays high; low before: a whole pulse
  } else if (s) {
    c.pinHigh = true;
  } else if (k) {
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

// Applies the set/clear registers written since the last poll.
void pollLocked(Scope &c) {
  if (!c.gpio0) return;
  // Clear first: a clear read here always has its set read by now or in
  // the exchange that follows.
  uint32_t clear = __atomic_exchange_n(&c.gpio0[kGpio0ClearDataOut], 0u, __ATOMIC_ACQUIRE);
  uint32_t set = __atomic_exchange_n(&c.gpio0[kGpio0SetDataOut], 0u, __ATOMIC_ACQUIRE);
  if (set | clear) apply(c, set, clear);
}

// Logs one edge; a full ring (the firmware has not read for 2048
// halves) drops it and counts the loss.
void logEdge(Scope &s, const Edge &e) {
  const uint64_t h = s.head.load(std::memory_order_relaxed);
  if (h - s.tail.load(std::memory_order_acquire) >= kEdgeSlots) {
    s.lostEdges.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  s.slots[h % kEdgeSlots] = e;
  s.head.store(h + 1, std::memory_order_release);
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
  drainEdges(s);
  clearFigures(s);
  s.framesPerHalf = 0;
  s.delays = 0;
  s.heldNow = 0;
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
  s.halfDuration.store(halfNs(s));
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
  pollLocked(c);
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

uint64_t scope_store(volatile uint32_t *reg, uint32_t value) {
  Scope &s = scope();
  uint32_t *page = s.gpio0;
  const bool set = page != nullptr && reg == &page[kGpio0SetDataOut];
  const bool clear = page != nullptr && reg == &page[kGpio0ClearDataOut];
  if (!set && !clear) {
    *reg = value;
    return 0;
  }
  // A write to a set or clear register acts at once on the hardware; here it
  // is kept, with earlier writes not yet polled, until the next poll.
  if (set && (value & kTestPin2Bit)) {
    __atomic_fetch_or(const_cast<uint32_t *>(reg), value, __ATOMIC_RELEASE);
    // The test hook: this render is held, busy, as a slow render would be:
    // for that much processor time, so also at least that long.
    const uint64_t n = s.rises.fetch_add(1, std::memory_order_relaxed) + 1;
    const unsigned held = s.delays.load(std::memory_order_acquire);
    unsigned i = 0;
    while (i < held && s.delayHalf[i].load(std::memory_order_relaxed) != n) ++i;
    uint64_t d = 0;
    if (i < held) {
      d = s.delayNs[i].load(std::memory_order_relaxed);
      if (d == 0) d = 2 * s.halfDuration.load(std::memory_order_relaxed);
    }
    logEdge(s, Edge{nowNs(), d, true});
    if (d > 0) {
      s.heldNow.store(d, std::memory_order_relaxed);
      const uint64_t start = cpuNs();
      while (cpuNs() - start < d) {
      }
    }
    return 0;
  }
  if (clear && (value & kTestPin2Bit)) {
    const uint64_t fell = nowNs();
    __atomic_fetch_or(const_cast<uint32_t *>(reg), value, __ATOMIC_RELEASE);
    logEdge(s, Edge{fell, 0, false});
    return fell;
  }
  __atomic_fetch_or(const_cast<uint32_t *>(reg), value, __ATOMIC_RELEASE);
  return 0;
}

uint64_t scope_heldSinceHandOver() {
  return scope().heldNow.load(std::memory_order_relaxed);
}

bool scope_delayRender(uint64_t half, double delayUs) {
  Scope &s = scope();
  const unsigned i = s.delays.load();
  if (i == kHeldRenders) return false;
  s.delayNs[i].store(static_cast<uint64_t>(delayUs * 1000.0));
  s.delayHalf[i].store(half);
  s.delays.store(i + 1, std::memory_order_release);
  return true;
}

void scope_beginTiming(bool lockstep) {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  drainEdges(s);  // edges of an earlier run
  clearFigures(s);
  s.histogram.assign(kBuckets, 0);  // before the run: no page faults in it
  s.pulses = 0;
  s.lockstep = lockstep;
  s.heldNow.store(0);
  s.rises.store(0);
}

void scope_takeOutput(uint64_t now) {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  pollLocked(s);
  drainEdges(s, now);
  // The output taken is the one of the last half handed over.
  if (!s.halves.empty() && s.halves.back().takeNs == 0) s.halves.back().takeNs = now;
}

void scope_handOver(uint64_t now, uint64_t wokeNs) {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  if (s.halves.full()) {
    // A program that has not processed a half for this many: the oldest is
    // missed (it has been taken: only the newest is not).
    const Half &old = s.halves.front();
    noteXrun(s, old.number, "missed", now - old.takeNs, now - old.handNs, 0, old.number);
    s.assigned = old.number;
    s.halves.pop_front();
  }
  s.halves.push_back(Half{++s.handed, now, 0, wokeNs});
  s.heldNow.store(0, std::memory_order_relaxed);
}

void scope_programWoke(uint64_t now) {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  for (size_t i = s.halves.size(); i-- > 0;) {
    Half &h = s.halves[i];
    if (h.wokeNs != 0) break;
    if (h.handNs <= now) h.wokeNs = now;
  }
}

void scope_flushTrace() {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  flushTraceLocked(s);
}

void scope_endTiming() {
  Scope &s = scope();
  std::lock_guard<std::mutex> g(s.lock);
  drainEdges(s);
  // A half taken while its render was still running was late by at least
  // the time up to now; one the program never started was left at the stop.
  if (s.haveRise && !s.halves.empty() && s.halves.front().takeNs != 0 &&
      s.halves.front().handNs <= s.rise.wallNs) {
    const Half &h = s.halves.front();
    const uint64_t now = nowNs();
    noteXrun(s, h.number, "long render", now - h.takeNs, s.rise.wallNs - h.handNs,
             now - s.rise.wallNs, h.number);
  }
  s.halves.clear();
  flushTraceLocked(s);
  if (const uint64_t lost = s.lostEdges.exchange(0)) {
    traceLine("\"dev\":\"sim\",\"op\":\"edges-lost\",\"count\":%llu",
              static_cast<unsigned long long>(lost));
  }
}

void scope_figures(SimSummary *out) {
  Scope &c = scope();
  std::lock_guard<std::mutex> g(c.lock);
  SimSummary &s = *out;
  s.xruns = c.xruns;
  s.xrunDetails = c.details;
  s.pulses = c.pulses.load();
  s.timedPulses = c.timed;
  s.framesPerHalf = c.framesPerHalf;
  s.halfUs = c.framesPerHalf * 1e6 / kSampleRate;
  if (c.timed > 0) {
    s.renderMinUs = c.minNs / 1000.0;
    s.renderMaxUs = c.maxNs / 1000.0;
    uint64_t half = (c.timed + 1) / 2, seen = 0;
    for (size_t i = 0; i < c.histogram.size(); ++i) {
      seen += c.histogram[i];
      if (seen >= half) {
        s.renderMedianUs = (static_cast<double>(i) + 0.5) * kBucketNs / 1000.0;
        break;
      }
    }
    s.renderMedianUs = std::min(std::max(s.renderMedianUs, s.renderMinUs), s.renderMaxUs);
  }
}

}  // namespace simcape
