// The band-limited sawtooth and square (SignalBlep.h): against a double
// precision model of the same phases (the phase arithmetic is exact, so
// only the waveform's float arithmetic differs), their aliasing against the
// naive waveforms, the values at and away from the jumps, and the same bits
// in every build flavour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "source/dunlin/SignalBlep.h"
#include "tests/dunlin/signal/BlepModel.h"
#include "tests/dunlin/signal/SignalTestSupport.h"
#include "tests/tools/SampleHash.h"

namespace {

// The kernel over frequencies freq[n] (a multiple of 4 frames), from phase 0.
std::vector<float> render(Wave w, const std::vector<float> &freq, double rate = 44100.0) {
  SignalPhasor o;
  sPhasor_init(&o, rate);
  std::vector<float> out(freq.size());
  dn_vRunStep([&] {
    SignalPhasorRun r;
    sPhasor_begin(&o, &r, 1);
    for (size_t i = 0; i + 4 <= freq.size(); i += 4) {
      const dn_vf4 f = dn_vf_load(&freq[i]);
      dn_vf_store(&out[i], w == kSaw ? sBlep_saw(&o, &r, f) : sBlep_square(&o, &r, f));
    }
    sPhasor_end(&o, &r);
  });
  return out;
}

std::vector<float> constant(float f, size_t n) {
  return std::vector<float>(n, f);
}

// Exponential sweep from 20 Hz to 20 kHz, one value per frame.
std::vector<float> sweep(size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; i++) v[i] = static_cast<float>(20.0 * std::pow(1000.0, double(i) / n));
  return v;
}

double maxError(const std::vector<float> &y, const std::vector<double> &m) {
  double e = 0.0;
  for (size_t i = 0; i < y.size(); i++) e = std::max(e, std::fabs(y[i] - m[i]));
  return e;
}

// Documented in docs/library.md.
const double kMaxError = 5e-7;

TEST(SignalBlep, MatchesTheModelOfTheSamePhases) {
  const struct {
    const char *what;
    std::vector<float> freq;
  } cases[] = {
      {"27.5 Hz", constant(27.5f, 8192)},   {"440 Hz", constant(440.0f, 8192)},
      {"5 kHz", constant(5000.0f, 8192)},   {"14 kHz, jumps overlap", constant(14000.0f, 8192)},
      {"-3 kHz", constant(-3000.0f, 8192)}, {"sweep 20 Hz to 20 kHz", sweep(1 << 16)},
  };
  for (const auto &c : cases) {
    for (Wave w : {kSaw, kSquare}) {
      SCOPED_TRACE(std::string(c.what) + (w == kSaw ? " saw" : " square"));
      const double e = maxError(render(w, c.freq), blepModel(w, c.freq));
      std::printf("%-24s %-6s max error %.3g\n", c.what, w == kSaw ? "saw" : "square", e);
      EXPECT_LE(e, kMaxError);
    }
  }
}

// Amplitudes on the 100 Hz grid (a 5 kHz tone at 44100 Hz repeats every
// 441 frames, so all its partials and aliases lie on it) of one second
// through a Blackman-Harris window; the strongest partial that is no
// harmonic below the Nyquist frequency, in dB against the fundamental.
// The harmonics 2 to 4 against the fundamental go to `harmonics`.
double strongestAliasDb(const std::vector<double> &x, double harmonics[3]) {
  const double rate = 44100.0;
  const size_t n = x.size();
  std::vector<double> xw(n);
  for (size_t i = 0; i < n; i++) {
    const double t = 2.0 * M_PI * i / (n - 1);
    xw[i] = x[i] * (0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) -
                    0.01168 * std::cos(3 * t));
  }
  auto amplitude = [&](double f) {
    const double w = 2.0 * M_PI * f / rate, c = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (double v : xw) {
      const double s0 = v + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    return std::hypot(s1 - s2 * std::cos(w), s2 * std::sin(w));
  };
  const double fundamental = amplitude(5000.0);
  double worst = 0.0;
  for (int b = 1; b <= 220; b++) {
    if (b % 50 == 0) continue;  // 5, 10, 15 and 20 kHz
    worst = std::max(worst, amplitude(100.0 * b));
  }
  for (int h = 2; h <= 4; h++)
    harmonics[h - 2] = 20.0 * std::log10(amplitude(5000.0 * h) / fundamental);
  return 20.0 * std::log10(worst / fundamental);
}

TEST(SignalBlep, AliasesOfA5kHzToneLieFarBelowTheNaiveOnes) {
  const std::vector<float> f = constant(5000.0f, 44100 + 4);
  for (Wave w : {kSaw, kSquare}) {
    SCOPED_TRACE(w == kSaw ? "saw" : "square");
    std::vector<float> y = render(w, f);
    y.resize(44100);
    std::vector<double> out(y.begin(), y.end()), naive = blepModel(w, f, false);
    naive.resize(44100);
    double h[3], hNaive[3];
    const double blep = strongestAliasDb(out, h), plain = strongestAliasDb(naive, hNaive);
    std::printf(
        "%-6s strongest alias %.1f dB, naive %.1f dB; harmonics 2 to 4 %.1f %.1f %.1f dB, "
        "naive %.1f %.1f %.1f dB\n",
        w == kSaw ? "saw" : "square", blep, plain, h[0], h[1], h[2], hNaive[0], hNaive[1],
        hNaive[2]);
    EXPECT_LT(blep, -33.0);
    EXPECT_GT(plain, -15.0);
  }
}

// Away from a jump (u >= 2 both sides) the waveform is the naive one, bit
// for bit; at a jump it is the midpoint; a phase message moves it.
TEST(SignalBlep, ExactValuesAwayFromAndAtTheJumps) {
  FakeContext c;
  SignalPhasor o;
  sPhasor_init(&o, 44100.0);
  sPhasor_onMessage(&c.base, &o, 1, Msg::floats({0.25f}).m());
  const uint32_t quarter = o.phase[0];
  auto step = [&](Wave w, float f) {
    return inStep([&] {
      SignalPhasorRun r;
      sPhasor_begin(&o, &r, 1);
      const dn_vf4 y =
          w == kSaw ? sBlep_saw(&o, &r, dn_vf_dup(f)) : sBlep_square(&o, &r, dn_vf_dup(f));
      sPhasor_end(&o, &r);
      return y;
    });
  };
  // Frequency 0: the phase stays.
  dn_vf4 y = step(kSaw, 0.0f);
  const float naive = static_cast<float>(static_cast<int32_t>(quarter ^ 0x80000000u)) * 0x1p-31f;
  for (int k = 0; k < 4; k++) EXPECT_EQ(lane(y, k), naive);
  EXPECT_FLOAT_EQ(naive, -0.5f);
  y = step(kSquare, 0.0f);
  for (int k = 0; k < 4; k++) EXPECT_EQ(lane(y, k), 1.0f);
  // At phase 0 exactly, frequency 0: the midpoint of the jump.
  sPhasor_onMessage(&c.base, &o, 1, Msg::floats({0.0f}).m());
  EXPECT_EQ(lane(step(kSaw, 0.0f), 0), 0.0f);
  EXPECT_EQ(lane(step(kSquare, 0.0f), 0), 0.0f);
}

TEST(SignalBlep, SameBitsOnEveryBackEnd) {
  std::printf("back end %s\n", DN_VECTOR_BACKEND_NAME);
  std::vector<float> f = sweep(1 << 16);
  for (size_t i = 0; i < f.size(); i += 7) f[i] = -f[i];  // both directions, jumps both ways
  const uint64_t saw = sampleHash_add(sampleHash_begin(), render(kSaw, f).data(), f.size());
  const uint64_t square = sampleHash_add(sampleHash_begin(), render(kSquare, f).data(), f.size());
  std::printf("saw 0x%016llxull square 0x%016llxull\n", static_cast<unsigned long long>(saw),
              static_cast<unsigned long long>(square));
  EXPECT_EQ(saw, 0xbb4b231e65261fb3ull);
  EXPECT_EQ(square, 0xb48d906d594f875full);
}

}  // namespace
