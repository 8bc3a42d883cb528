// Float samples as bits: FNV-1a 64 over them, little-endian byte by byte
// (equal hashes mean equal bits, whatever the build), and raw float32 files.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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

// Writes the samples as raw little-endian float32, the format of --raw.
static inline void writeRaw(const std::string &path, const std::vector<float> &samples) {
  std::ofstream out(path, std::ios::binary);
  for (float f : samples) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const char b[4] = {static_cast<char>(bits), static_cast<char>(bits >> 8),
                       static_cast<char>(bits >> 16), static_cast<char>(bits >> 24)};
    out.write(b, 4);
  }
}
