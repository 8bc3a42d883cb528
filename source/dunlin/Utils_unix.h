// Small integer helpers of the runtime.
#pragma once

#include <cstdint>

// Exponent of the smallest power of two not below x (0 for x = 1); 32 for x = 0.
static inline int dn_min_max_log2(uint32_t x) {
  return x == 1u ? 0 : 32 - __builtin_clz(x - 1u);
}
static inline int32_t dn_max_i(int32_t a, int32_t b) {
  return a > b ? a : b;
}
static inline int32_t dn_min_i(int32_t a, int32_t b) {
  return a < b ? a : b;
}
static inline uint32_t dn_max_ui(uint32_t a, uint32_t b) {
  return a > b ? a : b;
}
static inline uint32_t dn_min_ui(uint32_t a, uint32_t b) {
  return a < b ? a : b;
}

// True when sample time a lies before b, comparing with serial-number
// arithmetic so that times stay ordered across the 32-bit clock wrap
// (valid while the two are less than 2^31 samples apart).
static inline bool dn_timeBefore(uint32_t a, uint32_t b) {
  return static_cast<int32_t>(a - b) < 0;
}
