// A generated patch with the library's noise (patches/lib/noise.dnp): the
// white noise bit for bit against its four generators; its lanes (the
// frames of a step) uncorrelated; the pink noise against the double
// precision model of its filters on that white noise, and its spectrum
// falling 3 dB an octave.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/Dunlin.h"

namespace {

const double kRate = 44100.0;
const int kFrames = 1 << 18;

struct Noises {
  std::vector<float> white, pink;
};

Noises play(int frames = kFrames) {
  DnBase *c = dn_patch.create(kRate);
  Noises n;
  std::vector<float> out(2 * 64);
  for (int f = 0; f < frames; f += 64) {
    EXPECT_EQ(dn_patch.process(c, nullptr, out.data(), 64), 64);
    n.white.insert(n.white.end(), out.begin(), out.begin() + 64);
    n.pink.insert(n.pink.end(), out.begin() + 64, out.end());
  }
  dn_patch.release(c);
  return n;
}

// The white noise of seed 1: lane k of the step is generator k, seeded with
// 1 + k * 2654435768 and multiplied by 16807 (modulo 2^32) each step, read
// as a signed number times 0x2ffffff6 (just under 2^-31).
std::vector<float> whiteModel() {
  uint32_t state[4];
  for (uint32_t k = 0; k < 4; k++) state[k] = 1u + k * 2654435768u;
  std::vector<float> v(kFrames);
  for (int f = 0; f < kFrames; f++) {
    uint32_t &s = state[f % 4];
    s *= 16807u;
    v[f] = dn_mulLane(static_cast<float>(static_cast<int32_t>(s)), dn_bitsFloat(0x2ffffff6u));
  }
  return v;
}

TEST(NoisesPatch, WhiteNoiseIsItsGeneratorsBitForBit) {
  const Noises n = play();
  const std::vector<float> want = whiteModel();
  int wrong = 0;
  for (int f = 0; f < kFrames && wrong < 5; f++) {
    if (dn_floatBits(n.white[f]) != dn_floatBits(want[f])) {
      ADD_FAILURE() << "frame " << f << ": " << n.white[f] << " against " << want[f];
      wrong++;
    }
  }
  // Mean 0, mean square 1/3, and frames 1 to 4 apart (other generators, or
  // the same one a step later) uncorrelated.
  double mean = 0.0, square = 0.0;
  for (float x : n.white) mean += x, square += static_cast<double>(x) * x;
  mean /= kFrames, square /= kFrames;
  std::printf("white: mean %.4f, mean square %.4f\n", mean, square);
  EXPECT_LT(std::fabs(mean), 0.01);
  EXPECT_NEAR(square, 1.0 / 3.0, 0.01);
  for (int lag = 1; lag <= 4; lag++) {
    double r = 0.0;
    for (int f = lag; f < kFrames; f++) r += static_cast<double>(n.white[f]) * n.white[f - lag];
    r /= (kFrames - lag) * square;
    std::printf("white: correlation at lag %d %.4f\n", lag, r);
    EXPECT_LT(std::fabs(r), 0.01) << "lag " << lag;
  }
}

// The library's pink filter: three one-pole low-passes of the white noise,
// gain g and pole p each, plus a share of the white noise itself.
const double kPoles[3][2] = {{0.0198092, 0.99765}, {0.05930328, 0.96300}, {0.21053826, 0.57000}};
const double kDirect = 0.03696;

// Documented in docs/library.md.
const double kPinkBound = 1e-6;

TEST(NoisesPatch, PinkNoiseIsItsFiltersOfTheWhiteNoise) {
  const Noises n = play();
  const std::vector<float> white = whiteModel();
  double y[3] = {0.0, 0.0, 0.0}, worst = 0.0, square = 0.0;
  float peak = 0.0f;
  for (int f = 0; f < kFrames; f++) {
    double want = kDirect * white[f];
    for (int k = 0; k < 3; k++) {
      // The coefficients as the patch has them, in single precision.
      y[k] = static_cast<float>(kPoles[k][0]) * static_cast<double>(white[f]) +
             static_cast<float>(kPoles[k][1]) * y[k];
      want += y[k];
    }
    worst = std::max(worst, std::fabs(n.pink[f] - want));
    square += static_cast<double>(n.pink[f]) * n.pink[f];
    peak = std::max(peak, std::fabs(n.pink[f]));
  }
  std::printf("pink: %.3g from the model, RMS %.3f, peak %.3f\n", worst,
              std::sqrt(square / kFrames), peak);
  EXPECT_LE(worst, kPinkBound);
}

// The filter's response: within its bound of the ideal 3 dB an octave (a
// straight line on a log-frequency scale, its level the mean of the
// deviations) from 20 Hz to 20 kHz, at 48 frequencies an octave.
TEST(NoisesPatch, PinkFilterFallsThreeDecibelsAnOctave) {
  std::vector<double> deviation;
  for (double f = 20.0; f <= 20000.0; f *= std::pow(2.0, 1.0 / 48.0)) {
    const double w = 2.0 * M_PI * f / kRate;
    double re = kDirect, im = 0.0;
    for (const auto &pole : kPoles) {
      // g / (1 - p e^-iw)
      const double g = static_cast<float>(pole[0]), p = static_cast<float>(pole[1]);
      const double dr = 1.0 - p * std::cos(w), di = p * std::sin(w), d2 = dr * dr + di * di;
      re += g * dr / d2, im -= g * di / d2;
    }
    deviation.push_back(10.0 * std::log10(re * re + im * im) + 10.0 * std::log10(f));
  }
  const auto [lo, hi] = std::minmax_element(deviation.begin(), deviation.end());
  std::printf("pink filter: %.3f dB peak to peak about the ideal slope\n", *hi - *lo);
  EXPECT_LE((*hi - *lo) / 2.0, 0.46);
}

// Power in octave bands from 62.5 Hz to 16 kHz, measured with Goertzel
// filters over Hann-windowed blocks of 8192 frames of 24 s of noise: pink
// noise has the same power in every octave. Each band's power is the mean
// of 24 frequencies spread over it.
TEST(NoisesPatch, PinkNoiseHasTheSamePowerInEveryOctave) {
  const int frames = 1 << 20;
  const Noises n = play(frames);
  const int block = 8192;
  std::vector<double> window(block);
  for (int i = 0; i < block; i++) window[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / block);
  auto power = [&](double f) {
    const double w = 2.0 * M_PI * f / kRate, c = 2.0 * std::cos(w);
    double sum = 0.0;
    for (int b = 0; b + block <= frames; b += block) {
      double s1 = 0.0, s2 = 0.0;
      for (int i = 0; i < block; i++) {
        const double s0 = n.pink[b + i] * window[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      sum += s1 * s1 + s2 * s2 - c * s1 * s2;
    }
    return sum;
  };
  std::vector<double> bands;
  for (double lo = 62.5; lo < 16000.0; lo *= 2.0) {
    double sum = 0.0;
    for (int j = 0; j < 24; j++) {
      const double f = lo * std::pow(2.0, (j + 0.5) / 24.0);
      sum += power(f) * f;  // a band's power is the density times the width, which grows as f
    }
    bands.push_back(10.0 * std::log10(sum / 24.0));
  }
  const double mean = [&] {
    double s = 0.0;
    for (double b : bands) s += b;
    return s / bands.size();
  }();
  double spread = 0.0;
  for (size_t i = 0; i < bands.size(); i++) {
    std::printf("pink: octave from %g Hz %+.2f dB\n", 62.5 * std::pow(2.0, i), bands[i] - mean);
    spread = std::max(spread, std::fabs(bands[i] - mean));
  }
  EXPECT_LE(spread, 0.75);
}

}  // namespace
