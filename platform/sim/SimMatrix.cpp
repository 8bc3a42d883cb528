// The simulated cape's analog matrix: input source and output trace.
#include "platform/sim/SimMatrix.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/sim/SimAudio.h"
#include "platform/sim/SimTrace.h"

namespace simcape {

namespace {

constexpr unsigned kOutSamples = 1u << 16;  // output ring, samples (about 0.37 s at 8 channels)

struct Matrix {
  std::mutex lock;                  // guards the source
  std::vector<uint16_t> constants;  // per channel, when the source is constants
  std::vector<uint16_t> frames;     // looped source frames, when the source is a file
  unsigned sourceChannels = 0;      // samples per source frame
  unsigned sourceRate = 0;          // Hz of the source file
  size_t position = 0;              // next source frame

  // The run, set by matrix_begin on the firmware's thread.
  std::atomic<uint32_t> channels{0};  // C of the run, 0 when the matrix is off

  // Taken outputs on their way to the trace: written by the firmware step,
  // read by the cape thread.
  uint16_t out[kOutSamples];      // the ring
  std::atomic<uint64_t> head{0};  // samples written
  std::atomic<uint64_t> tail{0};  // samples read
  std::atomic<uint64_t> lost{0};  // samples of halves that found the ring full

  // The cape thread's side.
  uint64_t frame = 0;                      // output frames drained this run
  uint16_t last[kMatrixMaxChannels] = {};  // the last frame traced
  bool traced = false;                     // a frame was traced this run
  std::mutex captureLock;                  // guards the capture
  bool capture = false;                    // keep every taken frame
  std::vector<uint16_t> captured;          // taken frames, channel after channel
};

Matrix &matrix() {
  static Matrix *m = new Matrix;  // lives until exit: the cape thread may still use it
  return *m;
}

// Looks at a number 0 to 1 (decimal) and gives its sample, rounded.
bool parseLevel(const std::string &text, uint16_t *sample) {
  if (text.empty()) return false;
  char *end = nullptr;
  errno = 0;
  const double v = strtod(text.c_str(), &end);
  if (*end != '\0' || errno != 0 || !(v >= 0.0 && v <= 1.0)) return false;
  if (text.find_first_of("xXpP") != std::string::npos) return false;  // decimal only
  *sample = static_cast<uint16_t>(std::lround(v * 65535.0));
  return true;
}

}  // namespace

void matrix_reset() {
  Matrix &m = matrix();
  {
    std::lock_guard<std::mutex> g(m.lock);
    m.constants.clear();
    m.frames.clear();
    m.sourceChannels = 0;
    m.sourceRate = 0;
    m.position = 0;
  }
  std::lock_guard<std::mutex> g(m.captureLock);
  m.capture = false;
  m.captured.clear();
}

void matrix_setConstants(const std::vector<uint16_t> &samples) {
  Matrix &m = matrix();
  std::lock_guard<std::mutex> g(m.lock);
  m.constants = samples;
  m.frames.clear();
  m.sourceChannels = 0;
  m.sourceRate = 0;
  m.position = 0;
}

void matrix_setFrames(const std::vector<uint16_t> &frames, unsigned channels, unsigned rateHz) {
  Matrix &m = matrix();
  std::lock_guard<std::mutex> g(m.lock);
  m.constants.clear();
  m.frames = frames;
  m.sourceChannels = channels;
  m.sourceRate = rateHz;
  m.position = 0;
}

int matrix_configure(const char *value, const char **why) {
  if (strncmp(value, "wav:", 4) == 0) {
    if (value[4] == '\0') {
      *why = "expected wav:PATH or levels 0 to 1 separated by commas";
      return -1;
    }
    if (!sinkKindAvailable("wav")) {
      *why = "wav input is not available in this build";
      return -1;
    }
    std::vector<int16_t> raw;
    int channels = 0, rate = 0;
    if (loadWavFrames(value + 4, raw, &channels, &rate) != 0) {
      *why = "cannot read the WAV file";
      return -1;
    }
    if (channels > static_cast<int>(kMatrixMaxChannels)) {
      *why = "the WAV file has more than 8 channels";
      return -1;
    }
    if (rate != 22050 && rate != 44100 && rate != 88200) {
      *why = "the WAV file is not at a matrix rate (22050, 44100 or 88200 Hz)";
      return -1;
    }
    // Offset binary: the file's -1 to 1 is the converter's 0 to full scale.
    std::vector<uint16_t> frames(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) frames[i] = static_cast<uint16_t>(raw[i] + 32768);
    matrix_setFrames(frames, static_cast<unsigned>(channels), static_cast<unsigned>(rate));
    return 0;
  }
  std::vector<uint16_t> samples;
  std::string s(value);
  size_t start = 0;
  for (;;) {
    const size_t comma = s.find(',', start);
    const std::string item = s.substr(start, comma == std::string::npos ? comma : comma - start);
    uint16_t sample = 0;
    if (!parseLevel(item, &sample) || samples.size() == kMatrixMaxChannels) {
      *why = "expected wav:PATH or at most 8 levels 0 to 1 separated by commas";
      return -1;
    }
    samples.push_back(sample);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  matrix_setConstants(samples);
  return 0;
}

void matrix_begin(uint32_t channels, double rateHz) {
  Matrix &m = matrix();
  m.channels.store(channels, std::memory_order_relaxed);
  m.head.store(0);
  m.tail.store(0);
  m.lost.store(0);
  m.frame = 0;
  m.traced = false;
  if (channels == 0) return;
  std::lock_guard<std::mutex> g(m.lock);
  m.position = 0;
  const char *source = !m.frames.empty() ? "wav" : !m.constants.empty() ? "levels" : "none";
  if (!m.frames.empty() && m.sourceRate != static_cast<unsigned>(rateHz)) {
    traceLine(
        "\"dev\":\"matrix\",\"op\":\"begin\",\"channels\":%u,\"rate_hz\":%g,\"source\":\"%s\","
        "\"source_rate_hz\":%u",
        channels, rateHz, source, m.sourceRate);
  } else {
    traceLine(
        "\"dev\":\"matrix\",\"op\":\"begin\",\"channels\":%u,\"rate_hz\":%g,\"source\":\"%s\"",
        channels, rateHz, source);
  }
}

void matrix_fillInput(volatile uint16_t *half, uint32_t channels, uint32_t frames) {
  Matrix &m = matrix();
  std::lock_guard<std::mutex> g(m.lock);
  const size_t sourceFrames = m.sourceChannels > 0 ? m.frames.size() / m.sourceChannels : 0;
  for (uint32_t i = 0; i < frames; ++i) {
    for (uint32_t c = 0; c < channels; ++c) {
      uint16_t v = 0;
      if (sourceFrames > 0) {
        if (c < m.sourceChannels) v = m.frames[m.position * m.sourceChannels + c];
      } else if (c < m.constants.size()) {
        v = m.constants[c];
      }
      half[i * channels + c] = v;
    }
    if (sourceFrames > 0) m.position = (m.position + 1) % sourceFrames;
  }
}

void matrix_takeOutput(const volatile uint16_t *half, uint32_t channels, uint32_t frames) {
  Matrix &m = matrix();
  const uint64_t n = static_cast<uint64_t>(channels) * frames;
  const uint64_t h = m.head.load(std::memory_order_relaxed);
  if (h - m.tail.load(std::memory_order_acquire) + n > kOutSamples) {
    m.lost.fetch_add(n, std::memory_order_relaxed);
    return;
  }
  for (uint64_t i = 0; i < n; ++i) m.out[(h + i) % kOutSamples] = half[i];
  m.head.store(h + n, std::memory_order_release);
}

void matrix_drain() {
  Matrix &m = matrix();
  const uint32_t C = m.channels.load(std::memory_order_relaxed);
  if (C == 0) return;
  const uint64_t h = m.head.load(std::memory_order_acquire);
  uint64_t t = m.tail.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> g(m.captureLock);
  const bool trace = tracing();
  for (; t + C <= h; t += C, ++m.frame) {
    uint16_t v[kMatrixMaxChannels];
    bool changed = !m.traced;
    for (uint32_t c = 0; c < C; ++c) {
      v[c] = m.out[(t + c) % kOutSamples];
      if (v[c] != m.last[c]) changed = true;
      if (m.capture) m.captured.push_back(v[c]);
    }
    if (!changed) continue;
    std::memcpy(m.last, v, sizeof(uint16_t) * C);
    m.traced = true;
    if (!trace) continue;
    char values[8 * kMatrixMaxChannels];
    size_t at = 0;
    for (uint32_t c = 0; c < C; ++c)
      at += static_cast<size_t>(snprintf(values + at, sizeof values - at, c ? ",%u" : "%u", v[c]));
    traceLine("\"dev\":\"matrix\",\"op\":\"out\",\"frame\":%llu,\"values\":[%s]",
              static_cast<unsigned long long>(m.frame), values);
  }
  m.tail.store(t, std::memory_order_release);
}

void matrix_end() {
  Matrix &m = matrix();
  const uint64_t lost = m.lost.load();
  if (lost > 0 && m.channels.load() > 0)
    traceLine("\"dev\":\"matrix\",\"op\":\"out-overflow\",\"frames\":%llu",
              static_cast<unsigned long long>(lost / m.channels.load()));
}

void matrix_capture(bool enable) {
  Matrix &m = matrix();
  std::lock_guard<std::mutex> g(m.captureLock);
  m.capture = enable;
  if (!enable) m.captured.clear();
}

std::vector<uint16_t> matrix_captured() {
  Matrix &m = matrix();
  std::lock_guard<std::mutex> g(m.captureLock);
  return m.captured;
}

}  // namespace simcape
