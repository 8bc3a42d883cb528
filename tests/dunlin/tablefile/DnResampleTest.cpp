#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "source/dunlin/DnResample.h"

namespace {

std::vector<float> convert(const std::vector<double> &in, uint32_t from, uint32_t to) {
  std::vector<float> out(dResample_length(in.size(), from, to));
  EXPECT_EQ(dResample_convert(in.data(), static_cast<uint32_t>(in.size()), from, to, out.data()),
            0);
  return out;
}

std::vector<double> sine(double hz, double rate, size_t n, double amplitude) {
  std::vector<double> s(n);
  for (size_t k = 0; k < n; k++) s[k] = amplitude * std::sin(2.0 * M_PI * hz * k / rate);
  return s;
}

// The largest distance from the exact sine at the output rate, away from the
// ends (the filter's half length), where the input's zeros reach.
double sineError(double hz, uint32_t from, uint32_t to, double amplitude) {
  const size_t n = from / 4;  // a quarter of a second
  const std::vector<float> out = convert(sine(hz, from, n, amplitude), from, to);
  const size_t edge = to / 400;  // 2.5 ms, beyond the filter's 1.6 ms reach
  double worst = 0.0;
  for (size_t k = edge; k + edge < out.size(); k++) {
    const double exact = amplitude * std::sin(2.0 * M_PI * hz * k / to);
    worst = std::fmax(worst, std::fabs(out[k] - exact));
  }
  return worst;
}

uint64_t fnv1a(const std::vector<float> &v) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (float f : v) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int b = 0; b < 4; b++) {
      h ^= (bits >> (8 * b)) & 0xffu;
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

TEST(DnResample, SinPiAgainstTheLibrary) {
  EXPECT_EQ(dResample_sinPi(0.0), 0.0);
  EXPECT_EQ(dResample_sinPi(0.5), 1.0);
  EXPECT_EQ(dResample_sinPi(-0.5), -1.0);
  EXPECT_EQ(dResample_sinPi(1.0), 0.0);
  EXPECT_EQ(dResample_sinPi(-3.0), 0.0);
  EXPECT_EQ(dResample_sinPi(2.5), 1.0);
  EXPECT_EQ(dResample_sinPi(3.5), -1.0);
  // Over one period, where pi x itself is still close to exact.
  double worst = 0.0;
  for (int i = -200000; i <= 200000; i++) {
    const double x = i * 5e-6;  // [-1, 1]
    worst = std::fmax(worst, std::fabs(dResample_sinPi(x) - std::sin(M_PI * x)));
  }
  EXPECT_LT(worst, 1e-15);
  // Whole periods away, the same value (x + 2k exact for these x).
  for (int i = -1024; i <= 1024; i++) {
    const double x = i / 1024.0;
    for (double k : {2.0, -2.0, 40.0, -4096.0}) {
      ASSERT_EQ(dResample_sinPi(x + k), dResample_sinPi(x)) << x << " + " << k;
    }
  }
}

TEST(DnResample, Lengths) {
  struct Case {
    uint64_t n;
    uint32_t from, to;
    uint64_t length;
  };
  const Case cases[] = {
      {0, 44100, 48000, 0},
      {1, 44100, 48000, 2},
      {147, 44100, 48000, 160},
      {148, 44100, 48000, 162},
      {160, 48000, 44100, 147},
      {161, 48000, 44100, 148},
      {1000, 44100, 44100, 1000},
      {10, 1, 3, 30},
      {10, 3, 1, 4},
      {400000, 1000, 44100, 17640000},
      {4294967295u, 1, 4294967295u, 18446744065119617025ull},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(dResample_length(c.n, c.from, c.to), c.length)
        << c.n << " samples, " << c.from << " -> " << c.to;
  }
}

// Equal rates copy the samples; a constant away from the ends passes
// unchanged at other rates.
TEST(DnResample, IdentityAndConstant) {
  std::vector<double> in(1001);
  uint32_t x = 12345;
  for (double &v : in) {
    x = x * 1664525u + 1013904223u;
    v = (static_cast<int32_t>(x) >> 8) / 8388608.0;
  }
  const std::vector<float> same = convert(in, 44100, 44100);
  ASSERT_EQ(same.size(), in.size());
  for (size_t k = 0; k < in.size(); k++) ASSERT_EQ(same[k], static_cast<float>(in[k])) << k;

  const std::vector<double> constant(4410, 0.5);
  for (uint32_t to : {48000u, 22050u, 96000u, 44101u}) {
    const std::vector<float> out = convert(constant, 44100, to);
    const size_t edge = to / 200;
    for (size_t k = edge; k + edge < out.size(); k++) {
      ASSERT_EQ(out[k], 0.5f) << "44100 -> " << to << " at " << k;
    }
  }
}

// Sines through the two common conversions, against the exact sine at the
// output rate: the figures docs/patch-format.md gives.
TEST(DnResample, SineAccuracy) {
  struct Case {
    double hz;
    uint32_t from, to;
    double bound;
  };
  const Case cases[] = {
      {1000.0, 44100, 48000, 5e-7},  {1000.0, 48000, 44100, 5e-7}, {15000.0, 44100, 48000, 5e-7},
      {15000.0, 48000, 44100, 5e-7}, {1000.0, 44100, 44101, 5e-7},
  };
  for (const Case &c : cases) {
    const double error = sineError(c.hz, c.from, c.to, 0.9);
    std::printf("sine %.0f Hz, amplitude 0.9, %u -> %u Hz: largest error %.3g\n", c.hz, c.from,
                c.to, error);
    EXPECT_LT(error, c.bound) << c.hz << " Hz, " << c.from << " -> " << c.to;
  }
}

// What lies above the lower rate's Nyquist frequency is filtered out, not
// folded back into the band.
TEST(DnResample, StopBand) {
  const std::vector<float> out = convert(sine(23000.0, 48000, 12000, 0.9), 48000, 44100);
  double worst = 0.0;
  for (size_t k = 200; k + 200 < out.size(); k++) worst = std::fmax(worst, std::fabs(out[k]));
  std::printf("sine 23000 Hz, amplitude 0.9, 48000 -> 44100 Hz: largest output %.3g\n", worst);
  EXPECT_LT(worst, 1e-5);
}

// The same bits on every target: the converted chirp's hash is the same in
// every build flavour (a change to the filter changes it on purpose).
TEST(DnResample, SameBitsEverywhere) {
  std::vector<double> chirp(4800);
  for (size_t k = 0; k < chirp.size(); k++) {
    const double t = k / 48000.0;
    chirp[k] = 0.8 * std::sin(2.0 * M_PI * (100.0 + 20000.0 * t) * t);
  }
  // The input itself differs in its last bits between C libraries: round
  // it to 16-bit steps first so that every target converts the same input.
  for (double &v : chirp) v = std::nearbyint(v * 32768.0) / 32768.0;
  EXPECT_EQ(fnv1a(convert(chirp, 48000, 44100)), 16926876525875694740ull);
  EXPECT_EQ(fnv1a(convert(chirp, 44100, 48000)), 6411259603898663626ull);
  EXPECT_EQ(fnv1a(convert(chirp, 48000, 44101)), 1080759587438993885ull);
}

}  // namespace
