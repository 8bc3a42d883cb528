// Measures of a rendered sound, for the behavioural tests of the ported
// instruments: the amplitude of a frequency, the strongest frequency of a
// band, a pitch to a small fraction of a cent, and where a sound starts.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

// Amplitude of the frequency hz (Hz) in x over [from, from + length) at
// `rate` (Hz), through a Hann window: a sinusoid of amplitude A at hz gives
// A, once the window holds a few of its periods.
inline double amplitudeAt(const std::vector<float> &x, size_t from, size_t length, double hz,
                          double rate) {
  const double pi = 3.14159265358979323846;
  double re = 0.0, im = 0.0, weight = 0.0;
  for (size_t i = 0; i < length; i++) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / length);
    const double phase = 2.0 * pi * hz * static_cast<double>(i) / rate;
    re += w * x[from + i] * std::cos(phase);
    im -= w * x[from + i] * std::sin(phase);
    weight += w;
  }
  return 2.0 * std::sqrt(re * re + im * im) / weight;
}

// The frequency in [lowHz, highHz] where amplitudeAt peaks: the best of a
// scan in steps of stepHz, then narrowed down by thirds to a thousandth of
// a step (the peak of a windowed sinusoid is smooth and single near its top).
inline double strongestFrequency(const std::vector<float> &x, size_t from, size_t length,
                                 double rate, double lowHz, double highHz, double stepHz) {
  double best = lowHz, top = -1.0;
  for (double f = lowHz; f <= highHz; f += stepHz) {
    const double a = amplitudeAt(x, from, length, f, rate);
    if (a > top) top = a, best = f;
  }
  double lo = best - stepHz, hi = best + stepHz;
  while (hi - lo > stepHz * 1e-3) {
    const double m1 = lo + (hi - lo) / 3.0, m2 = hi - (hi - lo) / 3.0;
    if (amplitudeAt(x, from, length, m1, rate) < amplitudeAt(x, from, length, m2, rate)) {
      lo = m1;
    } else {
      hi = m2;
    }
  }
  return 0.5 * (lo + hi);
}

// The interval from b to a, in cents.
inline double centsBetween(double a, double b) {
  return 1200.0 * std::log2(a / b);
}

// The first frame at or after `from` whose magnitude is above `threshold`,
// or x.size().
inline size_t firstAbove(const std::vector<float> &x, size_t from, float threshold) {
  for (size_t i = from; i < x.size(); i++) {
    if (std::fabs(x[i]) > threshold) return i;
  }
  return x.size();
}
