// Band-limited interpolation: each output sample is the sum of the input
// samples around its position weighted by a windowed sinc,
//   h(t) = c sinc(c t) w(t / T),  |t| < T = Z / c input samples,
// whose cut-off c / 2 (cycles per input sample) is kRolloff of the lower
// rate's Nyquist frequency, with Z zero crossings on each side and the
// four-term Blackman-Harris window w. The positions k * from / to fall on
// L = to / gcd phases between input samples, exactly (integer steps), and
// each phase's taps are scaled to sum to 1, so a constant passes unchanged.
// Everything is double + - * /: the sine is the converter's own polynomial,
// and the sums run in one fixed order, so every target gives the same bits.
#include "source/dunlin/DnResample.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kZeroCrossings = 64;  // Z: zero crossings of the sinc on each side
constexpr double kRolloff = 0.94;   // cut-off over the lower rate's Nyquist frequency
constexpr double kPi = 3.141592653589793;
// Four-term Blackman-Harris window, centred: w(u) = a0 + a1 cos(pi u) +
// a2 cos(2 pi u) + a3 cos(3 pi u) for |u| < 1.
constexpr double kA0 = 0.35875, kA1 = 0.48829, kA2 = 0.14128, kA3 = 0.01168;
// Phases whose taps are kept in a table (at most 4 MB of doubles); with
// more phases (rates with a small common divisor) each output sample
// computes its own taps, the same values.
constexpr uint64_t kMaxTableTaps = 1u << 19;

uint32_t gcd(uint32_t a, uint32_t b) {
  while (b != 0) {
    const uint32_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// The filter of one conversion: its cut-off, half length and taps.
struct Filter {
  double c;    // cut-off as a fraction of the input rate (twice cycles per sample)
  double T;    // half length, input samples
  int K;       // taps on each side of the position; 2K in all
  uint32_t L;  // phases: output rate over the common divisor
};

double window(double u) {
  const double c1 = dResample_sinPi(u + 0.5);  // cos(pi u)
  const double c2 = 2.0 * c1 * c1 - 1.0;
  const double c3 = (4.0 * c1 * c1 - 3.0) * c1;
  return ((kA0 + kA1 * c1) + kA2 * c2) + kA3 * c3;
}

double kernel(const Filter &f, double t) {
  if (!(t < f.T && t > -f.T)) return 0.0;
  const double x = f.c * t;
  const double sinc = x == 0.0 ? 1.0 : dResample_sinPi(x) / (kPi * x);
  return f.c * sinc * window(t / f.T);
}

// The 2K taps of phase p: tap m weighs input sample i - K + 1 + m for an
// output at i + p / L.
void phaseTaps(const Filter &f, uint32_t p, double *taps) {
  const double frac = static_cast<double>(p) / static_cast<double>(f.L);
  double sum = 0.0;
  for (int m = 0; m < 2 * f.K; m++) {
    taps[m] = kernel(f, frac + static_cast<double>(f.K - 1 - m));
    sum += taps[m];
  }
  for (int m = 0; m < 2 * f.K; m++) taps[m] /= sum;
}

}  // namespace

double dResample_sinPi(double x) {
  // x = n + r with n whole and |r| <= 1/2; sin(pi x) = (-1)^n sin(pi r).
  const int64_t n = static_cast<int64_t>(x >= 0.0 ? x + 0.5 : x - 0.5);
  const double s = kPi * (x - static_cast<double>(n));
  const double s2 = s * s;
  // The Taylor series to s^23: its remainder is below 1e-20 for |s| <= pi / 2.
  double p = -1.0 / 25852016738884976640000.0;  // -1/23!
  p = p * s2 + 1.0 / 51090942171709440000.0;    // 1/21!
  p = p * s2 - 1.0 / 121645100408832000.0;      // 1/19!
  p = p * s2 + 1.0 / 355687428096000.0;         // 1/17!
  p = p * s2 - 1.0 / 1307674368000.0;           // 1/15!
  p = p * s2 + 1.0 / 6227020800.0;              // 1/13!
  p = p * s2 - 1.0 / 39916800.0;                // 1/11!
  p = p * s2 + 1.0 / 362880.0;                  // 1/9!
  p = p * s2 - 1.0 / 5040.0;                    // 1/7!
  p = p * s2 + 1.0 / 120.0;                     // 1/5!
  p = p * s2 - 1.0 / 6.0;                       // 1/3!
  p = p * s2 + 1.0;
  const double v = p * s;
  return (n & 1) != 0 ? -v : v;
}

uint64_t dResample_length(uint64_t n, uint32_t fromRate, uint32_t toRate) {
  const uint32_t g = gcd(fromRate, toRate);
  const uint64_t L = toRate / g, M = fromRate / g;
  const uint64_t q = n / M, r = n % M;
  if (q > (UINT64_MAX - L) / L) return UINT64_MAX;
  return q * L + (r * L + M - 1) / M;
}

int dResample_convert(const double *in, uint32_t n, uint32_t fromRate, uint32_t toRate,
                      float *out) {
  const uint64_t outLength = dResample_length(n, fromRate, toRate);
  if (fromRate == toRate) {
    for (uint32_t k = 0; k < n; k++) out[k] = static_cast<float>(in[k]);
    return 0;
  }
  const uint32_t g = gcd(fromRate, toRate);
  const uint32_t L = toRate / g, M = fromRate / g;
  Filter f;
  f.L = L;
  f.c = kRolloff * (L < M ? static_cast<double>(L) / static_cast<double>(M) : 1.0);
  f.T = static_cast<double>(kZeroCrossings) / f.c;
  f.K = static_cast<int>(f.T) + 1;
  const uint64_t width = 2u * static_cast<uint64_t>(f.K);

  // The taps of every phase when they fit the table, else of one phase at a time.
  const bool table = static_cast<uint64_t>(L) * width <= kMaxTableTaps;
  const uint64_t taps = table ? static_cast<uint64_t>(L) * width : width;
  double *h = static_cast<double *>(std::malloc(static_cast<size_t>(taps) * sizeof(double)));
  if (h == nullptr) return -1;
  if (table) {
    for (uint32_t p = 0; p < L; p++) phaseTaps(f, p, h + p * width);
  }

  // Output k sits at input position i + p / L, i = k M / L whole.
  uint64_t i = 0, p = 0;
  const uint64_t stepWhole = M / L, stepPhase = M % L;
  for (uint64_t k = 0; k < outLength; k++) {
    const double *w = h;
    if (table) {
      w = h + p * width;
    } else {
      phaseTaps(f, p, h);
    }
    double acc = 0.0;
    const int64_t first = static_cast<int64_t>(i) - f.K + 1;
    for (int m = 0; m < 2 * f.K; m++) {
      const int64_t j = first + m;
      if (j >= 0 && j < static_cast<int64_t>(n)) acc += in[j] * w[m];
    }
    out[k] = static_cast<float>(acc);
    i += stepWhole;
    p += stepPhase;
    if (p >= L) {
      p -= L;
      i++;
    }
  }
  std::free(h);
  return 0;
}
