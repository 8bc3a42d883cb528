// The shared-memory contract between the program and the PRU audio firmware:
// the control block at the start of the PRU subsystem's 12 KB shared data
// RAM, the double-buffered audio areas behind it, and the matrix areas at the
// start of the data RAM of the PRU that runs the firmware. All words and
// samples are little-endian.
//
// Memory ordering of the hand-over. The firmware fills a half, then
// publishes control word 1 with release semantics; the program reads word 1
// with acquire semantics before it touches the half that word 1 names free.
// The program writes its stop request (word 0) with release semantics after
// its last output half; the firmware reads word 0 with acquire semantics.
// Volatile accesses alone do not order two processors' views of the memory,
// so both sides go through pru_loadHalfWord / pru_publishHalfWord and
// pru_storeStopWord / pru_loadStopWord below. Every function here is
// real-time safe and may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Control-word indices (32-bit words from the start of the shared RAM).
enum : unsigned {
  kPruWordStop = 0,             // program writes 1 to ask the firmware to stop
  kPruWordHalf = 1,             // firmware: non-zero while it works on half 1 (half 0 free)
  kPruWordFrames = 2,           // P, matrix frames per half
  kPruWordSpareFirst = 3,       // words 3 to 5: written 0, the firmware's own
  kPruWordSpareLast = 5,
  kPruWordLedBase = 6,          // base address of the GPIO module driving the LED, or 0
  kPruWordLedMask = 7,          // bit mask of the LED's line in that module, or 0
  kPruWordMatrixEnable = 9,     // 1 when the matrix is in use
  kPruWordMatrixChannels = 10,  // C when the matrix is in use, else 0
  kPruControlWords = 11         // words the program writes before the start (all but word 8)
};

constexpr uint32_t kPruSampleRate = 44100;        // audio frames per second the firmware moves
constexpr uint32_t kPruSharedRamBytes = 12288;    // shared data RAM
constexpr uint32_t kPruDataRamBytes = 8192;       // data RAM of one PRU
constexpr uint32_t kPruAudioOffset = 0x2000;      // audio output area in the shared RAM (bytes)
constexpr uint32_t kPruLedGpioBase = 0x4804C000;  // GPIO1 module, drives user LED 3
constexpr uint32_t kPruLedGpioMask = 0x01000000;  // GPIO1 bit 24
// Matrix samples (channels x frames) per half at most: the matrix areas then
// fill the 8 KB data RAM and the audio areas the last 4 KB of the shared RAM.
constexpr long kPruMaxSamplesPerHalf = 1024;

// Frames of stereo audio per half: (C x P) / 4 with the matrix on; 2 x P
// with it off, the count the firmware moves and render is told then.
constexpr uint32_t pru_audioFramesPerHalf(bool matrix, uint32_t channels, uint32_t period) {
  return matrix ? (channels * period) >> 2 : 2 * period;
}
// Bytes of one audio area (both halves of F stereo int16 frames).
constexpr uint32_t pru_audioAreaBytes(uint32_t audioFrames) {
  return 8 * audioFrames;
}
// Byte offset of the audio input area in the shared RAM.
constexpr uint32_t pru_audioInOffset(uint32_t audioFrames) {
  return kPruAudioOffset + pru_audioAreaBytes(audioFrames);
}
// Bytes of one matrix area (both halves of P frames of C uint16 samples);
// the matrix input area starts this far into the data RAM.
constexpr uint32_t pru_matrixAreaBytes(uint32_t channels, uint32_t period) {
  return 4 * channels * period;
}
// Samples in one half of an audio area (stereo) or a matrix area.
constexpr uint32_t pru_audioHalfSamples(uint32_t audioFrames) {
  return 2 * audioFrames;
}
constexpr uint32_t pru_matrixHalfSamples(uint32_t channels, uint32_t period) {
  return channels * period;
}

// Firmware side: publishes the half it now works on (1 or 0) after filling
// the other one.
inline void pru_publishHalfWord(volatile uint32_t *words, uint32_t half) {
  __atomic_store_n(const_cast<uint32_t *>(&words[kPruWordHalf]), half, __ATOMIC_RELEASE);
}
// Program side: reads word 1 before touching the half it names free.
inline uint32_t pru_loadHalfWord(const volatile uint32_t *words) {
  return __atomic_load_n(const_cast<const uint32_t *>(&words[kPruWordHalf]), __ATOMIC_ACQUIRE);
}
// Program side: the stop request, after the last output half.
inline void pru_storeStopWord(volatile uint32_t *words) {
  __atomic_store_n(const_cast<uint32_t *>(&words[kPruWordStop]), 1u, __ATOMIC_RELEASE);
}
// Firmware side: true once the program has asked it to stop.
inline bool pru_loadStopWord(const volatile uint32_t *words) {
  return __atomic_load_n(const_cast<const uint32_t *>(&words[kPruWordStop]), __ATOMIC_ACQUIRE) == 1;
}
