// The runtime's precondition checks. A broken precondition is a caller's
// error: the program stops with the unit, the function and the check text.
// Always on, in every build.
#pragma once

// Writes "<unit>: <function>: check failed: <text>" to stderr and aborts.
// Async-signal-safe and allocation-free, so it may fire on the audio thread.
[[noreturn]] void dn_checkFailed(const char *unit, const char *function, const char *text);
// Environment failures the runtime cannot recover from (heap exhausted).
[[noreturn]] void dn_fatal(const char *unit, const char *function, const char *what);

// A host's last word after a failed check or a fatal error: called on the
// failing thread once the diagnostic is written, before the program aborts
// (to remove files left incomplete, or to hand the hardware back). It must
// be async-signal-safe and allocation-free, as a check may fail on the audio
// thread; it may end that thread's part without returning.
typedef void (*DnStopHook)(void);
// Sets the hook (null: none). Main thread, before the patch runs.
void dn_setStopHook(DnStopHook hook);

#define DN_CHECK_IN(cond, unit, function, text) \
  do {                                          \
    if (__builtin_expect(!(cond), 0)) {         \
      dn_checkFailed(unit, function, text);     \
    }                                           \
  } while (0)

#define DN_CHECK(cond, unit, text) DN_CHECK_IN(cond, unit, __func__, text)
