// Codec model and converters of the simulated cape.
#include "platform/sim/SimCodec.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace simcape {

namespace {

// Registers the streaming set-up writes; the codec runs once all of them
// have been written since the last reset and its DACs and line outputs are
// powered.
const unsigned kStartRegisters[] = {2,  3,  4,  5,  6,  7,   8,  9,  10, 11, 12,  13,
                                    14, 15, 16, 37, 38, 40,  82, 92, 47, 64, 102, 51,
                                    65, 86, 93, 43, 44, 101, 19, 22, 17, 18};

struct Codec {
  std::mutex lock;             // guards every field
  uint8_t reg[128] = {};       // register file as written
  bool written[128] = {};      // written since the last reset
  bool everReset = false;      // a reset has been seen
  std::vector<int16_t> input;  // ADC source, stereo interleaved, looped
  size_t inputPos = 0;         // next input frame (frames)
};

Codec &codec() {
  static Codec *c = new Codec;  // lives until exit: the cape thread may still use it
  return *c;
}

bool runningLocked(const Codec &c) {
  for (unsigned r : kStartRegisters)
    if (!c.written[r]) return false;
  return (c.reg[37] & 0xC0) == 0xC0 && (c.reg[86] & 1) && (c.reg[93] & 1);
}

}  // namespace

void codec_reset() {
  Codec &c = codec();
  std::lock_guard<std::mutex> g(c.lock);
  std::memset(c.reg, 0, sizeof c.reg);
  std::memset(c.written, 0, sizeof c.written);
  c.everReset = false;
  c.input.clear();
  c.inputPos = 0;
}

void codec_write(unsigned reg, unsigned value) {
  Codec &c = codec();
  if (reg >= 128) return;
  std::lock_guard<std::mutex> g(c.lock);
  if (reg == 1 && (value & 0x80)) {
    std::memset(c.reg, 0, sizeof c.reg);
    std::memset(c.written, 0, sizeof c.written);
    c.everReset = true;
    return;
  }
  c.reg[reg] = static_cast<uint8_t>(value);
  c.written[reg] = true;
}

int codec_register(unsigned reg) {
  Codec &c = codec();
  std::lock_guard<std::mutex> g(c.lock);
  return reg < 128 ? c.reg[reg] : -1;
}

bool codec_running() {
  Codec &c = codec();
  std::lock_guard<std::mutex> g(c.lock);
  return runningLocked(c);
}

bool codec_wasReset() {
  Codec &c = codec();
  std::lock_guard<std::mutex> g(c.lock);
  if (!c.everReset) return false;
  for (bool w : c.written)
    if (w) return false;
  return true;
}

bool codec_everReset() {
  Codec &c = codec();
  std::lock_guard<std::mutex> g(c.lock);
  return c.everReset;
}

void codec_dac(const volatile int16_t *half, uint32_t frames, int16_t *out) {
  Codec &c = codec();
  bool running;
  uint8_t left, right;
  {
    std::lock_guard<std::mutex> g(c.lock);
    running = runningLocked(c);
    left = c.reg[43];
    right = c.reg[44];
  }
  for (uint32_t ch = 0; ch < 2; ++ch) {
    uint8_t r = ch ? right : left;
    bool silent = !running || (r & 0x80);
    int steps = r & 0x7F;
    float gain = std::pow(10.0f, -0.5f * static_cast<float>(steps) / 20.0f);
    for (uint32_t i = 0; i < frames; ++i) {
      int16_t s = half[2 * i + ch];
      if (silent) {
        s = 0;
      } else if (steps) {
        long v = std::lrint(static_cast<float>(s) * gain);
        s = static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
      }
      out[2 * i + ch] = s;
    }
  }
}

void codec_adc(volatile int16_t *half, uint32_t frames) {
  Codec &c = codec();
  std::lock_guard<std::mutex> g(c.lock);
  bool live = runningLocked(c) && c.reg[19] != 0 && !c.input.empty();
  size_t n = c.input.size() / 2;
  for (uint32_t i = 0; i < frames; ++i) {
    if (live) {
      half[2 * i] = c.input[2 * c.inputPos];
      half[2 * i + 1] = c.input[2 * c.inputPos + 1];
      c.inputPos = (c.inputPos + 1) % n;
    } else {
      half[2 * i] = 0;
      half[2 * i + 1] = 0;
    }
  }
}

void codec_setInput(const std::vector<int16_t> &frames) {
  Codec &c = codec();
  std::lock_guard<std::mutex> g(c.lock);
  c.input = frames;
  if (c.input.size() % 2) c.input.push_back(0);
  c.inputPos = 0;
}

}  // namespace simcape
