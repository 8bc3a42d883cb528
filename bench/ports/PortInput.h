// The input both cost drivers feed their instrument: a loop of 700 blocks
// of 64 frames (44800 frames), two channels, made once before the first
// block, so that a block costs the driver nothing but two pointers. Each
// channel holds a 10 ms burst of noise at half level every 22400 frames
// (the right one 11200 frames after the left), silence between.
#pragma once

#include <cstdint>
#include <vector>

constexpr int kPortBlock = 64;          // frames per block, as tarn's default period gives
constexpr int kPortRingBlocks = 700;    // blocks in the input loop
constexpr int kPortInputChannels = 2;   // channels of the input loop
constexpr int kPortSampleRate = 44100;  // Hz

// The loop, block after block, each block's channels back to back.
inline std::vector<float> portInput_make() {
  std::vector<float> ring(static_cast<size_t>(kPortRingBlocks) * kPortInputChannels * kPortBlock);
  uint32_t state = 22222u;
  for (int b = 0; b < kPortRingBlocks; b++) {
    for (int c = 0; c < kPortInputChannels; c++) {
      for (int i = 0; i < kPortBlock; i++) {
        const int frame = (b * kPortBlock + i + c * 11200) % 22400;
        state = state * 1664525u + 1013904223u;
        const float noise = static_cast<float>(static_cast<int32_t>(state)) * (0.5f / 2147483648.0f);
        ring[(static_cast<size_t>(b) * kPortInputChannels + c) * kPortBlock + i] =
            frame < 441 ? noise : 0.0f;
      }
    }
  }
  return ring;
}

// Block b's first channel in the loop.
inline float *portInput_block(std::vector<float> &ring, long b) {
  return ring.data() + static_cast<size_t>(b % kPortRingBlocks) * kPortInputChannels * kPortBlock;
}
