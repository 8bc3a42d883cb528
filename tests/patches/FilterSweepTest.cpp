// The filter sweep (patches/filtersweep.dnp): noise through a resonant
// low-pass (Q 5) whose cut-off an LFO sweeps over four octaves and back
// every 4 s, fc(t) = 1000 x 2^(2 sin(2 pi t / 4)) Hz. Its first seconds
// hash the same in every build; the resonance of short windows stands
// well above the pass band and sits at the cut-off of their time, moving
// with the LFO.

#include <cmath>
#include <vector>

#include "tests/patches/PatchRender.h"
#include "tests/patches/SoundMeasures.h"

namespace {

const struct {
  int rate;       // Hz
  uint64_t hash;  // FNV-1a 64 of channel 0, 3 s
} kGolden[] = {
    {44100, 0x086148e8c7ae764full},
    {48000, 0xa79ef1c84d4ae670ull},
};

TEST(FilterSweep, FirstSecondsHashTheSameInEveryBuild) {
  ASSERT_STREQ(dn_patch.name, "filtersweep");
  for (const auto &g : kGolden) {
    SCOPED_TRACE(testing::Message() << g.rate << " Hz");
    expectGoldenHash(renderPatch(g.rate, 3 * g.rate), g.rate, g.hash);
  }
}

struct Resonance {
  double hz;      // where the spectrum peaks
  double height;  // the peak's amplitude over the pass band's, a quarter of hz
};

// The resonance of the `segments` windows of `length` frames that start at
// `from`: their amplitudes averaged in power, on a grid of 1/24 octave from
// 125 Hz to 8 kHz, each point also averaged with its two neighbours on
// either side (the spectrum of filtered noise is rough).
Resonance resonance(const std::vector<float> &x, size_t from, int segments, size_t length,
                    double rate) {
  std::vector<double> grid, power;
  for (double f = 125.0; f <= 8000.0; f *= std::pow(2.0, 1.0 / 24.0)) {
    double p = 0.0;
    for (int s = 0; s < segments; s++) {
      const double a = amplitudeAt(x, from + s * length, length, f, rate);
      p += a * a;
    }
    grid.push_back(f);
    power.push_back(p);
  }
  auto smooth = [&](size_t i) {
    double s = 0.0;
    int n = 0;
    for (size_t j = i < 2 ? 0 : i - 2; j <= i + 2 && j < power.size(); j++, n++) s += power[j];
    return s / n;
  };
  size_t best = 0;
  for (size_t i = 1; i < power.size(); i++) {
    if (smooth(i) > smooth(best)) best = i;
  }
  size_t band = best;  // the grid point two octaves down
  while (band > 0 && grid[band] > grid[best] / 4.0) band--;
  return {grid[best], std::sqrt(smooth(best) / smooth(band))};
}

TEST(FilterSweep, TheResonanceFollowsTheLfo) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    const std::vector<float> x = renderPatch(rate, 5 * rate);
    const double pi = 3.14159265358979323846;
    struct Case {
      double at;  // s: the windows' centre
      double span;  // s: their length together
      int segments;
    } cases[] = {
        {1.0, 0.18, 4},    // the LFO's top: 4 kHz
        {3.0, 0.18, 4},    // its bottom: 250 Hz
        {2.0, 0.05, 2},    // on the way down, an octave in 0.3 s: 1 kHz
        {4.0, 0.05, 2},    // on the way up: 1 kHz
        {0.5, 0.05, 2},    // 2.83 kHz
        {2.5, 0.05, 2},    // 354 Hz
    };
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << "at " << k.at << " s");
      const double cutoff = 1000.0 * std::pow(2.0, 2.0 * std::sin(2.0 * pi * k.at / 4.0));
      const size_t length = static_cast<size_t>(k.span * rate / k.segments);
      const size_t from = static_cast<size_t>((k.at - k.span / 2) * rate);
      const Resonance r = resonance(x, from, k.segments, length, rate);
      EXPECT_NEAR(std::log2(r.hz / cutoff), 0.0, 0.25) << "the peak at " << r.hz << " Hz";
      EXPECT_GT(r.height, 2.5) << "the peak at " << r.hz << " Hz is low";
    }
  }
}

}  // namespace
