/*
 * Parses a SIGNAL@STEP setting into one pending signal and raises it when a matching device step
 * is reported. signal_configure validates both parts before it touches the shared state, so a
 * rejected value leaves an earlier setting in place. signal_stepDone then matches reports against
 * that state under gLock and disarms before raising.
 */
#include "platform/sim/SimSignal.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

#include "platform/sim/SimTrace.h"

namespace simcape {

namespace {

std::mutex gLock;                 // guards gSignal and gStep
// Atomic so that a report can be turned away without taking gLock; changes are made under the
// lock.
std::atomic<bool> gArmed{false};  // a signal waits for its step
int gSignal = 0;                  // signal to raise
const char *gSignalName = "";     // its short name, for the trace
std::string gStep;                // step after which it is raised

struct SignalName {
  const char *name;  // without the "SIG" prefix
  int number;
};
const SignalName kSignals[] = {{"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}};

bool knownStep(const std::string &step) {
  static const char *const kPlain[] = {"i2c-open", "i2c-address", "pru-open",
                                       "pru-exec", "devmem-open", "devmem-map"};
  for (const char *s : kPlain)
    if (step == s) return true;
  if (step.compare(0, 12, "sysfs-write:") == 0) return step.size() > 12;
  if (step.compare(0, 10, "i2c-write:") == 0 && step.size() > 10) {
    // Steps are compared as text, so a leading zero as in "i2c-write:03" is refused, and so is 0
    // itself; "i2c-write:10" passes.
    if (step[10] == '0') return false;
    for (size_t i = 10; i < step.size(); ++i)
      if (step[i] < '0' || step[i] > '9') return false;
    return true;
  }
  return false;
}

}  // namespace

int signal_configure(const std::string &value, const char **why) {
  size_t at = value.find('@');
  if (at == std::string::npos) {
    *why = "expected SIGNAL@STEP";
    return -1;
  }
  std::string name = value.substr(0, at), step = value.substr(at + 1);
  if (name.compare(0, 3, "SIG") == 0) name = name.substr(3);
  const SignalName *found = nullptr;
  for (const SignalName &s : kSignals)
    if (name == s.name) found = &s;
  if (found == nullptr) {
    *why = "expected INT, TERM or HUP before @";
    return -1;
  }
  if (!knownStep(step)) {
    *why = "unknown step after @";
    return -1;
  }
  std::lock_guard<std::mutex> g(gLock);
  gSignal = found->number;
  gSignalName = found->name;
  gStep = step;
  gArmed.store(true);
  return 0;
}

void signal_reset() {
  std::lock_guard<std::mutex> g(gLock);
  gArmed.store(false);
  gSignal = 0;
  gStep.clear();
}

bool signal_armed() {
  return gArmed.load(std::memory_order_relaxed);
}

void signal_stepDone(const std::string &step) {
  if (!signal_armed()) return;
  int sig = 0;
  const char *name = "";
  {
    std::lock_guard<std::mutex> g(gLock);
    // Checked again under the lock: another thread may have disarmed the hook since the first
    // test, and one arming must raise one signal.
    if (!gArmed.load() || step != gStep) return;
    gArmed.store(false);
    sig = gSignal;
    name = gSignalName;
  }
  traceLine("\"dev\":\"sim\",\"op\":\"signal\",\"signal\":\"%s\",\"after\":\"%s\"", name,
            jsonBytes(step.data(), step.size()).c_str());
  // Raised after gLock is released, because the handler runs in this thread and the mutex is not
  // recursive. The trace line goes first, since the signal may end the process.
  raise(sig);
}

}  // namespace simcape
