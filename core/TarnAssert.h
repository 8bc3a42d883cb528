// The engine's internal invariants: a broken one is a fault in the engine
// itself, and the program stops with the unit, the function and the
// condition's text. Always on, in every build.
#pragma once

// Writes "<unit>: <function>: check failed: <text>" to stderr and aborts.
// Async-signal-safe and allocation-free, so it may fire on the audio task.
[[noreturn]] void Tarn_assertFailed(const char *unit, const char *function, const char *text);

#define TARN_ASSERT(cond, unit)                 \
  do {                                          \
    if (__builtin_expect(!(cond), 0)) {         \
      Tarn_assertFailed(unit, __func__, #cond); \
    }                                           \
  } while (0)
