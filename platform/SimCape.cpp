// The simulated cape: settings from the environment, faults, trace, codec
// model, the GPIO0 register block, run figures and the end-of-run lines.
#include "platform/SimCape.h"

#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/SimCapeState.h"

namespace simcape {

// The local static is built on first use, and C++ guarantees that concurrent first callers get the
// same finished object.
Cape &cape() {
  static Cape *c = [] {
    Cape *p = new Cape;  // lives until exit: firmware threads may still read it
    return p;
  }();
  return *c;
}

// The monotonic clock is also the one sleepUntil waits on, so deadlines made from this value can
// be passed to it directly.
uint64_t nowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

bool tracing() { return cape().trace != nullptr; }

// Callers pass the inside of a JSON object and the braces are added here. Text from outside must
// go through jsonBytes first, or a quote in it would break the line.
void traceLine(const char *fmt, ...) {
  Cape &c = cape();
  // Held for the whole line, so lines from the firmware thread and the main thread do not mix.
  std::lock_guard<std::mutex> g(c.traceLock);
  if (!c.trace) return;
  fputc('{', c.trace);
  va_list ap;
  va_start(ap, fmt);
  vfprintf(c.trace, fmt, ap);
  va_end(ap);
  fputs("}\n", c.trace);
  // Flushed per line, so the trace is readable up to the last event even if the process is killed.
  fflush(c.trace);
}

std::string jsonBytes(const void *data, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(data);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    unsigned char ch = p[i];
    if (ch == '"' || ch == '\\') {
      s += '\\';
      s += static_cast<char>(ch);
    } else if (ch == '\n') {
      s += "\\n";
    } else if (ch < 0x20 || ch >= 0x7F) {
      // The escape is six characters and a terminating zero, which fits in the eight bytes.
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", ch);
      s += buf;
    } else {
      s += static_cast<char>(ch);
    }
  }
  return s;
}

// ---- GPIO0 registers and the scope on test pin 2 -----------------------------

static void applyGpio0(Cape &c, uint32_t set, uint32_t clear) {
  // The program raises test pin 2 before each half and lowers it after, so
  // every clear seen ends one pulse. A set and a clear seen in the same poll
  // were the end of one pulse and the start of the next when the pin was
  // high, or a whole short pulse when it was low.
  uint64_t t = nowNs();
  // Books one finished pulse from riseNs to now. The caller holds scopeLock, which protects the
  // minimum, maximum and histogram.
  auto complete = [&] {
    uint64_t d = t - c.riseNs;
    uint64_t n = c.pulses.load() + 1;
    if (n == 1 || d < c.minNs) c.minNs = d;
    if (n == 1 || d > c.maxNs) c.maxNs = d;
    // Buckets of 1 us, allocated at the first pulse. 1234567 ns lands in bucket 1234, and bucket
    // 200000 collects everything from 200 ms up.
    if (c.histogram.empty()) c.histogram.assign(200001, 0);
    c.histogram[std::min<uint64_t>(d / 1000, 200000)]++;
    // Stored last, so whoever sees the new count with acquire also sees the figures that belong to
    // it.
    c.pulses.store(n, std::memory_order_release);
  };
  bool s = set & kTestPin2Bit, k = clear & kTestPin2Bit;
  // pinHigh is left alone in both cases: after an end and a new start the pin is still high, and
  // after a whole short pulse it is still low. Such a short pulse is booked with length 0.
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
  // The test pin overrides the rule above, because after a clear followed by a new set it is high
  // although both bits were seen.
  if (c.pinHigh)
    c.gpio0Out |= kTestPin2Bit;
  else
    c.gpio0Out &= ~kTestPin2Bit;
  // Mirrors the line state into the data-out register, where the program can read it back.
  if (c.gpio0) c.gpio0[kGpio0DataOut] = c.gpio0Out;
}

void pollGpio0Registers() {
  Cape &c = cape();
  // The observer thread, the firmware loop and simcape_gpio all poll; the lock keeps each pair of
  // exchanges and its evaluation together.
  std::lock_guard<std::mutex> g(c.scopeLock);
  if (!c.gpio0) return;
  // Clear first: a clear read here always has its set read by now or in
  // the exchange that follows.
  uint32_t clear = __atomic_exchange_n(&c.gpio0[kGpio0ClearDataOut], 0u, __ATOMIC_ACQUIRE);
  uint32_t set = __atomic_exchange_n(&c.gpio0[kGpio0SetDataOut], 0u, __ATOMIC_ACQUIRE);
  if (set | clear) applyGpio0(c, set, clear);
}

// ---- Codec model --------------------------------------------------------------

// Registers the streaming set-up writes; the codec runs once all of them
// have been written since the last reset and its DACs and line outputs are
// powered.
static const unsigned kStartRegisters[] = {2,  3,  4,  5,  6,  7,  8,  9,  10,  11, 12, 13,
                                           14, 15, 16, 37, 38, 40, 82, 92, 47,  64, 102,
                                           51, 65, 86, 93, 43, 44, 101, 19, 22, 17, 18};

// Takes no lock itself, although the readers of these registers hold cape.lock.
void codecWrite(unsigned reg, unsigned value) {
  Cape &c = cape();
  if (reg >= 128) return;
  // Bit 7 of register 1 is the software reset: it clears all values and written marks, and is not
  // recorded as a write. The codec therefore counts as stopped until the set-up is repeated.
  if (reg == 1 && (value & 0x80)) {
    std::memset(c.reg, 0, sizeof c.reg);
    std::memset(c.written, 0, sizeof c.written);
    c.codecEverReset = true;
    return;
  }
  c.reg[reg] = static_cast<uint8_t>(value);
  c.written[reg] = true;
}

bool codecRunningLocked() {
  Cape &c = cape();
  // Tests the written marks and not the values, because 0 is a valid setting for a register.
  for (unsigned r : kStartRegisters)
    if (!c.written[r]) return false;
  // Register 37 must have both top bits set, one for each DAC, and registers 86 and 93 their
  // lowest bit for the outputs.
  return (c.reg[37] & 0xC0) == 0xC0 && (c.reg[86] & 1) && (c.reg[93] & 1);
}

// ---- Settings -----------------------------------------------------------------

static bool splitList(const char *value, std::vector<std::string> &items) {
  // "a,b" gives two items; an empty string, "a," and "a,,b" are refused. Items found before the
  // empty one remain in the vector, so callers drop it on failure.
  std::string s(value);
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    std::string item = s.substr(start, comma == std::string::npos ? std::string::npos
                                                                  : comma - start);
    if (item.empty()) return false;
    items.push_back(item);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

static int bad(const char *name, const char *value, const char *why) {
  // Returns 1 so that a caller can report and fail in one statement.
  fprintf(stderr, "TARN_SIM_%s: %s: \"%s\"\n", name, why, value);
  return 1;
}

static int configureLocked(Cape &c, const char *name, const char *value) {
  // The caller holds cape.lock. Returns 0 when the setting was taken, or 1 after a refusal.
  std::string n(name);
  if (n == "AUDIO_OUT") {
    std::vector<std::string> items;
    if (!splitList(value, items)) return bad(name, value, "empty sink in list");
    std::vector<SinkSpec> sinks;
    // The whole list is checked before anything is closed, so a typing error leaves the present
    // sinks running.
    for (const std::string &it : items) {
      SinkSpec s;
      // Only the first colon separates kind and target, so "alsa:hw:0" has the target "hw:0". A
      // comma has already split the list and cannot be part of a path.
      size_t colon = it.find(':');
      s.kind = it.substr(0, colon);
      s.target = colon == std::string::npos ? "" : it.substr(colon + 1);
      // This empty branch and the one for wav accept a form that needs no completion; the last
      // branch refuses the rest.
      if (s.kind == "null" && colon == std::string::npos) {
      } else if (s.kind == "alsa" && (colon == std::string::npos || !s.target.empty())) {
        // Bare "alsa" means the default device, whereas "alsa:" with nothing after the colon is
        // refused by the condition above.
        if (s.target.empty()) s.target = "default";
      } else if (s.kind == "wav" && !s.target.empty()) {
      } else {
        return bad(name, value, "expected wav:PATH, alsa, alsa:DEVICE or null");
      }
      if (!sinkKindAvailable(s.kind))
        return bad(name, value, "this sink is not available in this build");
      sinks.push_back(s);
    }
    sinksClose();
    c.sinks = sinks;
    if (sinksOpen(false) != 0) {
      // After a failed open the list is emptied, so it does not name sinks that are not open.
      c.sinks.clear();
      return 1;
    }
    return 0;
  }
  if (n == "AUDIO_IN") {
    // value[4] exists when the first four characters match, because at worst it is the terminating
    // zero.
    if (strncmp(value, "wav:", 4) != 0 || value[4] == '\0')
      return bad(name, value, "expected wav:PATH");
    if (!sinkKindAvailable("wav")) return bad(name, value, "wav input is not available in this build");
    std::vector<int16_t> frames;
    // Loads into a local vector, so an unreadable file leaves the current input in place.
    if (loadWavInput(value + 4, frames) != 0) return bad(name, value, "cannot read the WAV file");
    c.input = frames;
    c.inputPos = 0;
    return 0;
  }
  if (n == "CLOCK") {
    if (strcmp(value, "realtime") == 0) {
      c.lockstep = false;
    } else if (strcmp(value, "lockstep") == 0) {
      c.lockstep = true;
    } else {
      return bad(name, value, "expected realtime or lockstep");
    }
    return 0;
  }
  if (n == "STOP_AFTER") {
    char *end = nullptr;
    errno = 0;
    double s = strtod(value, &end);
    // Refuses text without a number, trailing characters, out-of-range values, infinities, NaN,
    // zero and negatives: "2.5" passes, "2s" does not.
    if (end == value || *end != '\0' || errno != 0 || !std::isfinite(s) || s <= 0)
      return bad(name, value, "expected a positive number of seconds");
    c.stopAfterSeconds = s;
    return 0;
  }
  if (n == "TRACE") {
    // The new file is opened before the old one is closed, so a bad path keeps the present trace.
    // An existing file is overwritten.
    FILE *f = fopen(value, "w");
    if (!f) return bad(name, value, strerror(errno));
    std::lock_guard<std::mutex> g(c.traceLock);
    if (c.trace) fclose(c.trace);
    c.trace = f;
    return 0;
  }
  if (n == "FAULT") {
    std::vector<std::string> items;
    if (!splitList(value, items)) return bad(name, value, "empty fault in list");
    // Faults take effect item by item and add to those already set; resetLocked clears them.
    for (const std::string &it : items) {
      auto arg = [&](const char *prefix) -> const char * {
        size_t l = strlen(prefix);
        // Yields the text after the prefix, or null when the prefix differs or nothing follows it,
        // so "sysfs-open:" alone ends up as an unknown fault.
        return it.compare(0, l, prefix) == 0 && it.size() > l ? it.c_str() + l : nullptr;
      };
      if (const char *p = arg("sysfs-open:")) {
        c.faultSysfsOpen.push_back(p);
      } else if (const char *q = arg("sysfs-write:")) {
        c.faultSysfsWrite.push_back(q);
      } else if (const char *w = arg("i2c-write:")) {
        char *end = nullptr;
        errno = 0;
        long k = strtol(w, &end, 10);
        // "i2c-write:3" sets 3, while "i2c-write:3x" and "i2c-write:0" are refused. 0 is what
        // resetLocked stores for no such fault.
        if (*end != '\0' || errno != 0 || k < 1) return bad(name, value, "i2c-write needs N >= 1");
        c.faultI2cWrite = k;
      } else if (it == "i2c-open") {
        c.faultI2cOpen = true;
      } else if (it == "i2c-address") {
        c.faultI2cAddress = true;
      } else if (it == "pru-open") {
        c.faultPruOpen = true;
      } else if (it == "devmem-open") {
        c.faultDevmemOpen = true;
      } else if (it == "devmem-map") {
        c.faultDevmemMap = true;
      } else {
        return bad(name, value, "unknown fault");
      }
    }
    return 0;
  }
  if (n == "REPORT") {
    if (strcmp(value, "1") == 0) {
      c.report = true;
    } else if (strcmp(value, "0") == 0) {
      c.report = false;
    } else {
      return bad(name, value, "expected 0 or 1");
    }
    return 0;
  }
  fprintf(stderr, "TARN_SIM_%s: unknown setting\n", name);
  return 1;
}

static void resetLocked(Cape &c) {
  // The caller holds cape.lock and no firmware may be running, since the PRU memories are wiped
  // here. The trace, event and scope locks are taken inside cape.lock; keep that order everywhere
  // to avoid a deadlock.
  c.lockstep = false;
  c.stopAfterSeconds = 0;
  c.report = false;
  // Sinks are closed while the list still describes them, then the list is emptied.
  sinksClose();
  c.sinks.clear();
  c.capture = false;
  c.captured.clear();
  c.input.clear();
  c.inputPos = 0;
  {
    std::lock_guard<std::mutex> g(c.traceLock);
    if (c.trace) fclose(c.trace);
    c.trace = nullptr;
  }
  c.faultSysfsOpen.clear();
  c.faultSysfsWrite.clear();
  c.faultI2cOpen = c.faultI2cAddress = c.faultPruOpen = false;
  c.faultDevmemOpen = c.faultDevmemMap = false;
  c.faultI2cWrite = 0;
  for (GpioLine &g : c.gpio) {
    g.exported = false;
    g.output = false;
    g.value = 0;
    snprintf(g.edge, sizeof g.edge, "none");
  }
  // The triggers the LEDs have before the program changes them, so a test can see whether they
  // were put back.
  static const char *const kDefaultTriggers[kLeds] = {"heartbeat", "mmc0", "cpu0", "mmc1"};
  for (unsigned i = 0; i < kLeds; ++i) c.led[i] = kDefaultTriggers[i];
  c.files.clear();
  c.writes.clear();
  c.i2cWrites = 0;
  std::memset(c.reg, 0, sizeof c.reg);
  std::memset(c.written, 0, sizeof c.written);
  c.codecEverReset = false;
  c.ampOn = false;
  // The register page itself stays allocated across resets, so its address does not change; only
  // its contents are zeroed.
  if (c.gpio0) std::memset(c.gpio0, 0, 4096);
  c.gpio0Out = 0;
  c.gpio0Mapped = false;
  std::memset(c.shared, 0, sizeof c.shared);
  std::memset(c.dram, 0, sizeof c.dram);
  c.pruOpen = false;
  c.pruIntcOk = false;
  c.pruState[0] = c.pruState[1] = 0;
  c.iram[0].clear();
  c.iram[1].clear();
  {
    std::lock_guard<std::mutex> g(c.eventLock);
    c.pendingEvents = 0;
  }
  {
    std::lock_guard<std::mutex> g(c.scopeLock);
    c.pinHigh = false;
    c.riseNs = 0;
    c.pulses = 0;
    c.halves = 0;
    c.xruns = 0;
    c.histogram.clear();
    c.minNs = c.maxNs = 0;
    c.framesPerHalf = 0;
  }
  // Allows the next run to send its stop signal and to write its end-of-run lines again.
  c.sigintSent = false;
  c.finished = false;
}

void ensureInitialised() {
  static std::once_flag once;
  // The page is allocated once for the process. If mmap fails, gpio0 stays null and
  // pollGpio0Registers returns without doing anything.
  std::call_once(once, [] {
    Cape &c = cape();
    void *page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    c.gpio0 = page == MAP_FAILED ? nullptr : static_cast<uint32_t *>(page);
    std::lock_guard<std::recursive_mutex> g(c.lock);
    resetLocked(c);
  });
}

}  // namespace simcape

using namespace simcape;

// Shared by tests and by simcape_init_from_env, which also calls it without the prefix on the
// name.
int simcape_configure(const char *name, const char *value) {
  ensureInitialised();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  return configureLocked(c, name, value);
}

int simcape_init_from_env() {
  ensureInitialised();
  // The order matters: the trace is opened first so that later steps can be logged, and the
  // outputs come last so that no sink is opened when another setting is refused.
  static const char *const kNames[] = {"TRACE", "FAULT", "CLOCK", "STOP_AFTER",
                                       "REPORT", "AUDIO_IN", "AUDIO_OUT"};
  bool outSet = false;
  for (const char *n : kNames) {
    std::string var = std::string("TARN_SIM_") + n;
    const char *v = getenv(var.c_str());
    if (v == nullptr || *v == '\0') continue;  // unset or empty: the default
    // Noted separately because an unset AUDIO_OUT gets a fallback, while an explicit one that
    // cannot be opened makes start-up fail.
    if (strcmp(n, "AUDIO_OUT") == 0) outSet = true;
    if (simcape_configure(n, v) != 0) return 1;
  }
  if (!outSet) {
    // Default: play through ALSA when a playback device opens, else nothing.
    Cape &c = cape();
    std::lock_guard<std::recursive_mutex> g(c.lock);
    if (sinkKindAvailable("alsa")) {
      c.sinks = {SinkSpec{"alsa", "default"}};
      if (sinksOpen(true) != 0) c.sinks.clear();
    }
    // The null sink stands in when ALSA is missing or does not open, so the list is not empty
    // after start-up.
    if (c.sinks.empty()) c.sinks = {SinkSpec{"null", ""}};
  }
  static bool atexitDone = false;
  // The flag keeps repeated initialisation, as in tests, from registering the exit handler again.
  if (!atexitDone) {
    atexit(simcape_finish);
    atexitDone = true;
  }
  Cape &c = cape();
  std::string sinkList;
  for (const SinkSpec &s : c.sinks)
    sinkList += (sinkList.empty() ? "" : ",") + s.kind + (s.target.empty() ? "" : ":" + s.target);
  traceLine("\"dev\":\"sim\",\"op\":\"config\",\"clock\":\"%s\",\"out\":\"%s\",\"stop_after\":%g",
            c.lockstep ? "lockstep" : "realtime", jsonBytes(sinkList.data(), sinkList.size()).c_str(),
            c.stopAfterSeconds);
  return 0;
}

void simcape_reset() {
  ensureInitialised();
  // Stops and joins the firmware before the lock is taken, both to avoid a deadlock and because
  // its memories are about to be cleared.
  firmwareHalt();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  resetLocked(c);
}

void simcape_captureOutput(bool enable) {
  ensureInitialised();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  c.capture = enable;
  // Turning capture off discards the samples as well, so fetch them with simcape_capturedOutput
  // first.
  c.captured.clear();
}

std::vector<int16_t> simcape_capturedOutput() {
  Cape &c = cape();
  // Returns a copy made under the lock, because the firmware thread may be appending to the
  // vector.
  std::lock_guard<std::recursive_mutex> g(c.lock);
  return c.captured;
}

void simcape_setAudioInput(const std::vector<int16_t> &frames) {
  ensureInitialised();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  c.input = frames;
  // Pads to whole stereo frames, so five samples become six; fillInput counts frames by halving
  // the size.
  if (c.input.size() % 2) c.input.push_back(0);
  c.inputPos = 0;
}

SimGpioLine simcape_gpio(unsigned line) {
  ensureInitialised();
  // Picks up register writes made since the last poll, so the value is current even when no
  // firmware thread is polling.
  pollGpio0Registers();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  SimGpioLine l{false, false, 0, "none"};
  // An unknown line reads as not exported, input, 0 and edge "none".
  if (line >= kGpioLines) return l;
  const GpioLine &s = c.gpio[line];
  l.exported = s.exported;
  l.output = s.output;
  l.value = line < 32 ? static_cast<int>((c.gpio0Out >> line) & 1) : s.value;
  l.edge = s.edge;
  return l;
}

std::string simcape_ledTrigger(unsigned led) {
  ensureInitialised();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  // An index out of range gives an empty string.
  return led < kLeds ? c.led[led] : std::string();
}

std::vector<SimWrite> simcape_writes() {
  ensureInitialised();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  return c.writes;
}

int simcape_codecRegister(unsigned reg) {
  ensureInitialised();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  // -1 cannot be confused with a register value, which is 0 to 255.
  return reg < 128 ? c.reg[reg] : -1;
}

bool simcape_codecRunning() {
  ensureInitialised();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  return codecRunningLocked();
}

bool simcape_codecWasReset() {
  ensureInitialised();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  // True when a reset has happened and nothing was written after it; codecWrite clears the marks
  // at a reset, and any later write sets one.
  if (!c.codecEverReset) return false;
  for (bool w : c.written)
    if (w) return false;
  return true;
}

SimSummary simcape_summary() {
  ensureInitialised();
  Cape &c = cape();
  // Takes scopeLock alone, so simcape_finish can call it while holding cape.lock.
  std::lock_guard<std::mutex> g(c.scopeLock);
  SimSummary s{};
  s.halves = c.halves.load();
  s.xruns = c.xruns.load();
  s.pulses = c.pulses.load();
  s.framesPerHalf = c.framesPerHalf;
  s.halfUs = c.framesPerHalf * 1e6 / kSampleRate;
  if (s.pulses > 0) {
    s.renderMinUs = c.minNs / 1000.0;
    s.renderMaxUs = c.maxNs / 1000.0;
    // The median is the first bucket where the running count reaches half the pulses, rounded up:
    // the 3rd of 5.
    uint64_t half = (s.pulses + 1) / 2, seen = 0;
    for (size_t i = 0; i < c.histogram.size(); ++i) {
      seen += c.histogram[i];
      if (seen >= half) {
        // Takes the middle of the 1 us bucket as its value.
        s.renderMedianUs = static_cast<double>(i) + 0.5;
        break;
      }
    }
    // The bucket's middle can lie outside the measured range: if every pulse took 12.1 us the
    // bucket gives 12.5, and the limit brings it back to 12.1.
    s.renderMedianUs = std::min(std::max(s.renderMedianUs, s.renderMinUs), s.renderMaxUs);
  }
  return s;
}

bool simcape_waitHalves(uint64_t halves, int timeoutMs) {
  // Returns true when the count is reached or when the firmware is not running, so a caller that
  // needs the count must check it in the summary. False means the time ran out.
  Cape &c = cape();
  std::unique_lock<std::mutex> g(c.halvesLock);
  return c.halvesCv.wait_for(g, std::chrono::milliseconds(timeoutMs), [&] {
    return c.halves.load() >= halves || !c.firmwareActive.load();
  });
}

bool simcape_firmwareRunning() { return cape().firmwareActive.load(); }

void simcape_finish() {
  ensureInitialised();
  // Joining first lets a finished lockstep half still reach the sinks and makes the figures below
  // final.
  firmwareHalt();
  Cape &c = cape();
  std::lock_guard<std::recursive_mutex> g(c.lock);
  // It may be called directly and again at exit; the lines are written once until simcape_reset
  // clears the flag.
  if (c.finished) return;
  c.finished = true;
  // Closed before the summary is written, and after the firmware has made its last write.
  sinksClose();
  SimSummary s = simcape_summary();
  traceLine("\"dev\":\"sim\",\"op\":\"summary\",\"halves\":%llu,\"xruns\":%llu,\"pulses\":%llu,"
            "\"render_us\":{\"min\":%.1f,\"median\":%.1f,\"max\":%.1f},\"half_us\":%.1f,"
            "\"frames_per_half\":%u",
            static_cast<unsigned long long>(s.halves), static_cast<unsigned long long>(s.xruns),
            static_cast<unsigned long long>(s.pulses), s.renderMinUs, s.renderMedianUs,
            s.renderMaxUs, s.halfUs, s.framesPerHalf);
  std::string exported;
  for (unsigned i = 0; i < kGpioLines; ++i)
    if (c.gpio[i].exported) exported += (exported.empty() ? "" : ",") + std::to_string(i);
  std::string leds;
  for (unsigned i = 0; i < kLeds; ++i)
    leds += (i ? ",\"usr" : "\"usr") + std::to_string(i) + "\":\"" + c.led[i] + "\"";
  // Tested from the most specific state down. simcape_codecWasReset locks cape.lock again, which
  // works because the mutex is recursive.
  const char *codec = codecRunningLocked() ? "running"
                      : simcape_codecWasReset() ? "reset"
                      : c.codecEverReset ? "configured" : "untouched";
  const char *pru = (c.pruState[0] || c.pruState[1]) ? "running" : "disabled";
  traceLine("\"dev\":\"sim\",\"op\":\"state\",\"exported\":[%s],\"leds\":{%s},\"codec\":\"%s\","
            "\"pru\":\"%s\",\"driver\":\"%s\",\"amplifier\":\"%s\"",
            exported.c_str(), leds.c_str(), codec, pru, c.pruOpen ? "open" : "closed",
            c.ampOn ? "on" : "muted");
  if (c.report) {
    fprintf(stderr,
            "simulated cape: %llu halves of %u frames (%.1f us each), %llu xruns, render time "
            "min %.1f us, median %.1f us, max %.1f us over %llu halves\n",
            static_cast<unsigned long long>(s.halves), s.framesPerHalf, s.halfUs,
            static_cast<unsigned long long>(s.xruns), s.renderMinUs, s.renderMedianUs,
            s.renderMaxUs, static_cast<unsigned long long>(s.pulses));
  }
  // The trace is closed last, after both end lines. With the pointer null, any later traceLine
  // returns without writing.
  std::lock_guard<std::mutex> t(c.traceLock);
  if (c.trace) {
    fclose(c.trace);
    c.trace = nullptr;
  }
}
