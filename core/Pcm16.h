// Float output sample to a signed 16-bit converter sample.
#pragma once

#include <cstdint>

// Widens to double, scales by 32768, truncates toward zero and clamps to
// -32768 ... 32767; a NaN gives 0. The block loop converts with it, and so
// does wex-render, so offline 16-bit renders match what the converters receive.
// Real-time safe; any thread.
static inline int16_t pcm16_fromFloat(float sample) {
  const double scaled = static_cast<double>(sample) * 32768.0;
  if (!(scaled == scaled)) {
    return 0;
  }
  if (scaled >= 32767.0) {
    return 32767;
  }
  if (scaled <= -32768.0) {
    return -32768;
  }
  return static_cast<int16_t>(static_cast<int32_t>(scaled));
}
