// FNV-1a 64 over the bits of float samples, little-endian byte by byte:
// equal hashes mean equal bits, whatever the build.
#pragma once

#include <cstdint>
#include <cstring>

static inline uint64_t sampleHash_begin() {
  return 0xcbf29ce484222325ull;
}

static inline uint64_t sampleHash_add(uint64_t h, const float *samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &samples[i], 4);
    for (int b = 0; b < 4; ++b) {
      h ^= (bits >> (8 * b)) & 0xffu;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}
