// The simulated cape as a whole: settings from the environment, the test
// interface, and the end-of-run lines. Each part (devices, codec, PRU
// driver, firmware, scope, sinks, trace) keeps its own state and lock.
#include "platform/sim/SimCape.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include <unistd.h>

#include "platform/Platform.h"
#include "platform/sim/SimAudio.h"
#include "platform/sim/SimCodec.h"
#include "platform/sim/SimDevices.h"
#include "platform/sim/SimFirmware.h"
#include "platform/sim/SimMatrix.h"
#include "platform/sim/SimPruss.h"
#include "platform/sim/SimScope.h"
#include "platform/sim/SimSignal.h"
#include "platform/sim/SimTrace.h"

using namespace simcape;

namespace {

// Taken by simcape_configure, simcape_reset and simcape_finish. It is not recursive, so code that
// runs under it calls configureLocked or simcape_summary, which don't take it, and
// simcape_init_from_env takes it anew for each setting by way of simcape_configure.
std::mutex gSettingsLock;            // one configuration or finish at a time
bool gReport = false;                // summary on stderr at exit
// Set by the first simcape_finish, which makes later calls return early; simcape_reset clears it,
// so that a further run gets its own end-of-run lines.
std::atomic<bool> gFinished{false};  // simcape_finish done

// Splits at every comma, unlike splitSinks. False at the first empty item, so "", "a," and "a,,b"
// all fail; items found before that stay in `items`.
bool splitList(const char *value, std::vector<std::string> &items) {
  std::string s(value);
  size_t start = 0;
  for (;;) {
    size_t comma = s.find(',', start);
    std::string item = s.substr(start, comma == std::string::npos ? std::string::npos
                                                                  : comma - start);
    // After a trailing comma `start` equals the string's length, where substr still yields an
    // empty string, so this test catches that case too.
    if (item.empty()) return false;
    items.push_back(item);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// True when text at `p` starts a sink: "wav:", "alsa" (alone or with ":"),
// or "null" (alone).
bool startsSink(const std::string &s, size_t p) {
  // The kind must be followed by a permitted character, so "wavetable" is no sink start. The end
  // of the string counts as '\0', which lets a last item stand alone.
  auto word = [&](const char *w, bool colonAllowed, bool aloneAllowed) {
    size_t l = strlen(w);
    if (s.compare(p, l, w) != 0) return false;
    char next = p + l < s.size() ? s[p + l] : '\0';
    return (colonAllowed && next == ':') || (aloneAllowed && (next == ',' || next == '\0'));
  };
  // "wav" must have its colon because it needs a path, and "null" must stand alone. In
  // "alsa:a,null:x" the comma therefore stays part of the device name.
  return word("wav", true, false) || word("alsa", true, true) || word("null", false, true);
}

// A sink list: a comma starts a new sink only where a sink kind follows it,
// so ALSA device names and paths may hold commas ("alsa:hw:0,0"). False for
// an empty sink.
bool splitSinks(const char *value, std::vector<std::string> &items) {
  std::string s(value);
  size_t start = 0;
  for (size_t p = 0;; ++p) {
    // The end of the string is handled like a separator, so the last item goes through the same
    // steps as the others.
    if (p < s.size() && s[p] != ',') continue;
    // Keeps a comma inside the item unless a sink kind, another comma or the end follows. In
    // "alsa:hw:0,0,wav:x" the comma at 9 is followed by "0" and kept, the one at 11 by "wav:" and
    // splits, giving "alsa:hw:0,0" and "wav:x". A doubled comma splits here so that the next pass
    // finds the empty item.
    if (p < s.size() && p + 1 < s.size() && !startsSink(s, p + 1) && s[p + 1] != ',') continue;
    if (p == start) return false;
    items.push_back(s.substr(start, p - start));
    if (p >= s.size()) return true;
    start = p + 1;
    // A trailing comma leaves an empty last sink, which is refused here before the loop would step
    // past the end.
    if (start == s.size()) return false;
  }
}

// Returns 1, the failure status of configureLocked, so a branch can report and leave in one
// statement. `name` comes without the TARN_SIM_ prefix.
int bad(const char *name, const char *value, const char *why) {
  fprintf(stderr, "TARN_SIM_%s: %s: \"%s\"\n", name, why, value);
  return 1;
}

// Applies one setting, its name without the TARN_SIM_ prefix; the caller holds gSettingsLock. 0,
// or 1 after a message on stderr. Values are checked before they are handed to the part concerned,
// so a malformed one mostly leaves that part as it was.
int configureLocked(const char *name, const char *value) {
  std::string n(name);
  if (n == "AUDIO_OUT") {
    std::vector<std::string> items;
    if (!splitSinks(value, items)) return bad(name, value, "empty sink in list");
    std::vector<SinkSpec> sinks;
    for (const std::string &it : items) {
      SinkSpec s;
      size_t colon = it.find(':');
      // Only the first colon separates: "alsa:hw:0,0" gives kind "alsa" and target "hw:0,0".
      // Without a colon, substr takes the whole item as the kind.
      s.kind = it.substr(0, colon);
      s.target = colon == std::string::npos ? "" : it.substr(colon + 1);
      // The empty branches accept an item as it stands. "alsa" alone gets the device "default",
      // while "alsa:", "wav:" and "null:" are refused. So is "null,foo", which splitSinks leaves
      // as one item.
      if (s.kind == "null" && colon == std::string::npos) {
      } else if (s.kind == "alsa" && (colon == std::string::npos || !s.target.empty())) {
        if (s.target.empty()) s.target = "default";
      } else if (s.kind == "wav" && !s.target.empty()) {
      } else {
        return bad(name, value, "expected wav:PATH, alsa, alsa:DEVICE or null");
      }
      if (!sinkKindAvailable(s.kind))
        return bad(name, value, "this sink is not available in this build");
      sinks.push_back(s);
    }
    // Reached only when the whole list is valid, since sinks_set closes the current sinks before
    // it opens the new ones. It prints its own message on failure, so bad() is not used here.
    return sinks_set(sinks, false) != 0 ? 1 : 0;
  }
  if (n == "AUDIO_IN") {
    // When the prefix matches, value[4] is at the least the terminating zero, which means an empty
    // path.
    if (strncmp(value, "wav:", 4) != 0 || value[4] == '\0')
      return bad(name, value, "expected wav:PATH");
    if (!sinkKindAvailable("wav")) return bad(name, value, "wav input is not available in this build");
    std::vector<int16_t> frames;
    if (loadWavInput(value + 4, frames) != 0) return bad(name, value, "cannot read the WAV file");
    codec_setInput(frames);
    return 0;
  }
  if (n == "MATRIX_IN") {
    const char *why = nullptr;
    if (matrix_configure(value, &why) != 0) return bad(name, value, why);
    return 0;
  }
  if (n == "CLOCK") {
    if (strcmp(value, "realtime") == 0) {
      firmware_setLockstep(false);
    } else if (strcmp(value, "lockstep") == 0) {
      firmware_setLockstep(true);
    } else {
      return bad(name, value, "expected realtime or lockstep");
    }
    return 0;
  }
  if (n == "STOP_AFTER") {
    char *end = nullptr;
    errno = 0;
    double s = strtod(value, &end);
    // strtod accepts "inf" and "nan", hence the finite test, and reports overflow through errno,
    // which has to be zeroed beforehand. "2.5" passes; "2.5s" fails on the leftover text.
    if (end == value || *end != '\0' || errno != 0 || !std::isfinite(s) || s <= 0)
      return bad(name, value, "expected a positive number of seconds");
    firmware_setStopAfter(s);
    return 0;
  }
  if (n == "TRACE") {
    // Opening for writing empties an existing file. A path that cannot be opened fails here, at
    // configuration, rather than at the first trace line.
    FILE *f = fopen(value, "w");
    if (!f) return bad(name, value, strerror(errno));
    trace_setFile(f);
    trace_setPath(value);
    return 0;
  }
  if (n == "FAULT") {
    std::vector<std::string> items;
    if (!splitList(value, items)) return bad(name, value, "empty fault in list");
    // Faults are gathered in locals first, so a malformed or unknown item later in the list
    // returns before any earlier one is applied.
    DeviceFaults faults;
    bool pruOpen = false;
    std::vector<std::pair<uint64_t, double>> held;  // late-render: half, us
    for (const std::string &it : items) {
      // Gives the text after the prefix, or null when the prefix does not match or nothing follows
      // it; "sysfs-open:" thus ends up as an unknown fault. The pointer leads into `it` and holds
      // for this pass of the loop only.
      auto arg = [&](const char *prefix) -> const char * {
        size_t l = strlen(prefix);
        return it.compare(0, l, prefix) == 0 && it.size() > l ? it.c_str() + l : nullptr;
      };
      if (const char *p = arg("sysfs-open:")) {
        faults.sysfsOpen.push_back(p);
      } else if (const char *q = arg("sysfs-write:")) {
        faults.sysfsWrite.push_back(q);
      } else if (const char *w = arg("i2c-write:")) {
        char *end = nullptr;
        errno = 0;
        long k = strtol(w, &end, 10);
        // No separate test for missing digits is needed: the argument is never empty, so strtol
        // then stops at its first character and *end is not zero.
        if (*end != '\0' || errno != 0 || k < 1) return bad(name, value, "i2c-write needs N >= 1");
        faults.i2cWrites.push_back(k);
      } else if (const char *r = arg("late-render:")) {
        // late-render:N[:US] holds the program's Nth render (two halves by default).
        char *end = nullptr;
        errno = 0;
        long half = strtol(r, &end, 10);
        double us = 0;
        // Both forms share `end`: strtod moves it on, so the check below covers leftover text with
        // or without US. "5:1500" gives half 5 and 1500 us; "5" leaves us at 0, which asks for the
        // default hold.
        if (*end == ':') {
          const char *u = end + 1;
          us = strtod(u, &end);
          // Written as !(us > 0) so that NaN is refused as well.
          if (end == u || !(us > 0)) return bad(name, value, "late-render needs N >= 1 and US > 0");
        }
        if (*end != '\0' || errno != 0 || half < 1)
          return bad(name, value, "late-render needs N >= 1 and US > 0");
        held.emplace_back(static_cast<uint64_t>(half), us);
      } else if (it == "i2c-open") {
        faults.i2cOpen = true;
      } else if (it == "i2c-address") {
        faults.i2cAddress = true;
      } else if (it == "pru-open") {
        pruOpen = true;
      } else if (it == "devmem-open") {
        faults.devmemOpen = true;
      } else if (it == "devmem-map") {
        faults.devmemMap = true;
      } else {
        return bad(name, value, "unknown fault");
      }
    }
    // Runs before the other faults are applied, because scope_delayRender can refuse an entry; the
    // device faults and pru-open are then left unset.
    for (const auto &h : held)
      if (!scope_delayRender(h.first, h.second))
        return bad(name, value, "at most 16 late-render faults");
    devices_addFaults(faults);
    if (pruOpen) pruss_failOpen();
    return 0;
  }
  if (n == "SIGNAL_AT") {
    const char *why = nullptr;
    if (signal_configure(value, &why) != 0) return bad(name, value, why);
    return 0;
  }
  if (n == "REPORT") {
    if (strcmp(value, "1") == 0) {
      gReport = true;
    } else if (strcmp(value, "0") == 0) {
      gReport = false;
    } else {
      return bad(name, value, "expected 0 or 1");
    }
    return 0;
  }
  fprintf(stderr, "TARN_SIM_%s: unknown setting\n", name);
  return 1;
}

}  // namespace

int simcape_configure(const char *name, const char *value) {
  std::lock_guard<std::mutex> g(gSettingsLock);
  return configureLocked(name, value);
}

// Applies the settings in the order of kNames, so the trace file is open before the others act.
// The first bad one ends the call with 1, with the earlier ones already applied and the exit
// handler not yet registered by this call.
int simcape_init_from_env() {
  static const char *const kNames[] = {"TRACE",    "FAULT",     "CLOCK",     "STOP_AFTER", "REPORT",
                                       "AUDIO_IN", "AUDIO_OUT", "MATRIX_IN", "SIGNAL_AT"};
  bool outSet = false;
  for (const char *n : kNames) {
    std::string var = std::string("TARN_SIM_") + n;
    const char *v = getenv(var.c_str());
    if (v == nullptr || *v == '\0') continue;  // unset or empty: the default
    // Noted before the value is tried: a sink that was asked for and fails ends the start with an
    // error and never falls back to the default.
    if (strcmp(n, "AUDIO_OUT") == 0) outSet = true;
    if (simcape_configure(n, v) != 0) return 1;
  }
  if (!outSet) {
    // Default: play through ALSA when a playback device opens, else nothing.
    if (!sinkKindAvailable("alsa") || sinks_set({SinkSpec{"alsa", "default"}}, true) != 0)
      sinks_set({SinkSpec{"null", ""}}, true);
  }
  // Registered once per process, even if settings are read again after simcape_reset.
  static bool atexitDone = false;
  if (!atexitDone) {
    atexit(simcape_finish);
    atexitDone = true;
  }
  // Read back after all settings and the fallback, so the trace shows the sinks in effect, not the
  // text of the variable.
  std::string sinkList = sinks_describe();
  traceLine("\"dev\":\"sim\",\"op\":\"config\",\"clock\":\"%s\",\"out\":\"%s\",\"stop_after\":%g",
            firmware_lockstep() ? "lockstep" : "realtime",
            jsonBytes(sinkList.data(), sinkList.size()).c_str(), firmware_stopAfter());
  return 0;
}

int platform_start() { return simcape_init_from_env(); }

// The string is static so that the pointer outlives the call. The next call rewrites it, so a
// caller that needs the text longer must copy it.
const char *platform_outputDescription() {
  static std::string text;
  text = sinks_describeForPeople();
  return text.c_str();
}

// The firmware counts samples of both channels, the sinks count frames: 200 lost samples and 30
// dropped frames make 130.
unsigned long long platform_lostFrames() {
  return firmware_lostSamples() / 2 + sinks_droppedFrames();
}

// Brings every part back to its starting state. The firmware is halted before the sinks, trace and
// devices are cleared, as it would otherwise go on using them.
void simcape_reset() {
  std::lock_guard<std::mutex> g(gSettingsLock);
  pruss_reset();  // halts the firmware first
  firmware_reset();
  gReport = false;
  sinks_reset();
  trace_setFile(nullptr);
  devices_reset();
  codec_reset();
  matrix_reset();
  scope_reset();
  signal_reset();
  gFinished = false;
}

// Switching capture either on or off empties what was captured, so fetch simcape_capturedOutput
// before turning it off.
void simcape_captureOutput(bool enable) { sinks_capture(enable); }

// Returns a copy made under the sink lock, so the caller can read it while the firmware goes on
// appending.
std::vector<int16_t> simcape_capturedOutput() { return sinks_captured(); }

void simcape_setAudioInput(const std::vector<int16_t> &frames) { codec_setInput(frames); }

void simcape_setMatrixInput(const std::vector<uint16_t> &frames, unsigned channels) {
  matrix_setFrames(frames, channels, 0);
}

void simcape_captureMatrixOutput(bool enable) { matrix_capture(enable); }

std::vector<uint16_t> simcape_capturedMatrixOutput() { return matrix_captured(); }

SimGpioLine simcape_gpio(unsigned line) { return devices_gpio(line); }

std::string simcape_ledTrigger(unsigned led) { return devices_led(led); }

std::vector<SimWrite> simcape_writes() { return devices_writes(); }

int simcape_codecRegister(unsigned reg) { return codec_register(reg); }

bool simcape_codecRunning() { return codec_running(); }

bool simcape_codecWasReset() { return codec_wasReset(); }

// The costs come in nanoseconds: 2500000 becomes 2.5 ms. Takes no settings lock, which lets
// simcape_finish call it while holding that lock.
SimSummary simcape_summary() {
  SimSummary s{};
  s.halves = firmware_halves();
  uint64_t own = 0, hosted = 0, run = 0;
  firmware_cost(&own, &hosted, &run);
  s.capeThreadMs = own / 1e6;
  s.capeHostedMs = hosted / 1e6;
  s.runSeconds = run / 1e9;
  s.lostSamples = firmware_lostSamples();
  scope_figures(&s);
  return s;
}

bool simcape_waitHalves(uint64_t halves, int timeoutMs) {
  return firmware_waitHalves(halves, timeoutMs);
}

bool simcape_firmwareRunning() { return firmware_running(); }

// Runs at exit and may also be called directly. Each call halts the firmware, but the rest happens
// once until simcape_reset. The firmware stops first so that the figures are final and nothing is
// written to closed sinks.
void simcape_finish() {
  firmware_halt();
  std::lock_guard<std::mutex> g(gSettingsLock);
  if (gFinished.exchange(true)) return;
  // Completes the WAV header and plays out what ALSA still has queued. The underrun and
  // dropped-frame counters survive closing, so the report below can still read them.
  sinks_close();
  SimSummary s = simcape_summary();
  traceLine("\"dev\":\"sim\",\"op\":\"summary\",\"halves\":%llu,\"xruns\":%llu,\"pulses\":%llu,"
            "\"render_us\":{\"min\":%.1f,\"median\":%.1f,\"max\":%.1f},\"half_us\":%.1f,"
            "\"frames_per_half\":%u",
            static_cast<unsigned long long>(s.halves), static_cast<unsigned long long>(s.xruns),
            static_cast<unsigned long long>(s.pulses), s.renderMinUs, s.renderMedianUs,
            s.renderMaxUs, s.halfUs, s.framesPerHalf);
  // The first state that holds wins, so a running codec is reported as "running" whatever its
  // reset history.
  const char *codec = codec_running()    ? "running"
                      : codec_wasReset() ? "reset"
                      : codec_everReset() ? "configured"
                                          : "untouched";
  const char *pru = pruss_running() ? "running" : "disabled";
  traceLine("\"dev\":\"sim\",\"op\":\"state\",\"exported\":[%s],\"leds\":{%s},\"codec\":\"%s\","
            "\"pru\":\"%s\",\"driver\":\"%s\",\"amplifier\":\"%s\"",
            devices_exportedList().c_str(), devices_ledMembers().c_str(), codec, pru,
            pruss_open() ? "open" : "closed", devices_ampOn() ? "on" : "muted");
  if (gReport) {
    fprintf(stderr,
            "simulated cape: %llu halves of %u frames (%.1f us each), %llu xruns, render time "
            "min %.1f us, median %.1f us, max %.1f us over %llu halves\n",
            static_cast<unsigned long long>(s.halves), s.framesPerHalf, s.halfUs,
            static_cast<unsigned long long>(s.xruns), s.renderMinUs, s.renderMedianUs,
            s.renderMaxUs, static_cast<unsigned long long>(s.timedPulses));
    for (const SimXrun &x : s.xrunDetails) {
      // The narrower case must come first, as the next test accepts any "missed". With half 12
      // missed and sinceHalf 10, the wake-up time is counted from the hand-over of half 10.
      if (strcmp(x.cause, "missed") == 0 && x.sinceHalf != x.half) {
        fprintf(stderr,
                "simulated cape: xrun at half %llu: missed with half %llu, never processed (the "
                "program next woke %.1f us after half %llu was handed over, %.1f us after its "
                "output was taken)\n",
                static_cast<unsigned long long>(x.half),
                static_cast<unsigned long long>(x.sinceHalf), x.wakeUs,
                static_cast<unsigned long long>(x.sinceHalf), x.lateUs);
      } else if (strcmp(x.cause, "missed") == 0) {
        fprintf(stderr,
                "simulated cape: xrun at half %llu: missed, never processed (the program next "
                "woke %.1f us after the hand-over, %.1f us after the output was taken)\n",
                static_cast<unsigned long long>(x.half), x.wakeUs, x.lateUs);
      } else {
        fprintf(stderr,
                "simulated cape: xrun at half %llu: %s, done %.1f us late (woke %.1f us after "
                "the hand-over, rendered for %.1f us)\n",
                static_cast<unsigned long long>(x.half), x.cause, x.lateUs, x.wakeUs,
                x.renderUs);
      }
    }
    if (sinks_underruns() > 0 || sinks_droppedFrames() > 0)
      fprintf(stderr, "simulated cape: ALSA: %llu underruns recovered, %llu frames dropped\n",
              static_cast<unsigned long long>(sinks_underruns()),
              static_cast<unsigned long long>(sinks_droppedFrames()));
    if (s.lostSamples > 0)
      fprintf(stderr,
              "simulated cape: %llu frames of line output lost: the sinks fell behind by more "
              "than the cape holds\n",
              static_cast<unsigned long long>(s.lostSamples / 2));
    // Milliseconds over ten times the seconds is a percentage: 150 ms and 50 ms over 4 s give 200
    // / 40 = 5 %. The test keeps a run of no length from dividing by zero.
    if (s.runSeconds > 0)
      fprintf(stderr,
              "simulated cape: cost %.2f %% of a core: its own thread %.1f ms, the emulated "
              "firmware in the audio task's wake-ups %.1f ms, over %.1f s\n",
              (s.capeThreadMs + s.capeHostedMs) / (10.0 * s.runSeconds), s.capeThreadMs,
              s.capeHostedMs, s.runSeconds);
    // The details may cover fewer xruns than were counted: 40 counted with 32 detailed prints 8
    // more.
    if (s.xruns > s.xrunDetails.size())
      fprintf(stderr, "simulated cape: %llu more xruns in the trace\n",
              static_cast<unsigned long long>(s.xruns - s.xrunDetails.size()));
  }
  // Closed before the failure check, since buffered output may fail only when it is finally
  // written out.
  trace_close();
  // A trace that lost lines must not pass for a whole one: the process ends
  // with status 1, after what it printed has been written out.
  int error = 0;
  std::string path;
  if (trace_failed(&error, &path)) {
    fprintf(stderr, "TARN_SIM_TRACE: cannot write %s: %s\n", path.c_str(), strerror(error));
    // _exit skips both the flushing of stdio buffers and the remaining exit handlers, so the
    // buffers are flushed by hand. Plain exit is no option, as this function may itself be running
    // as an exit handler.
    fflush(nullptr);
    _exit(1);
  }
}
