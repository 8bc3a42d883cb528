// The library's filters (patches/lib/filter.dnp) against double-precision
// models of the same designs: each filter's output over noise with its
// cut-off and Q held, the control forms from their arguments and through
// messages, the magnitude response at a few frequencies against the
// analytic one, the signal forms under a cut-off and Q sweep against the
// frame-by-frame model, the clamps of the cut-off and Q, and the same bits
// in every build flavour and block length. The figures printed are those
// of docs/library.md.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"
#include "tests/tools/SampleHash.h"

namespace {

const double kRate = 48000.0;
const double kPi = 3.14159265358979323846;
const int kInputs = 3, kOutputs = 8;

enum Response { kLowPass, kHighPass, kBandPass, kNotch };
const char *const kNames[kOutputs] = {"lowpass",  "highpass",  "bandpass",  "notch",
                                      "slowpass", "shighpass", "sbandpass", "snotch"};

struct Coefficients {
  double b0, b1, b2, a1, a2;
};

// The design in double precision: the bilinear-transform biquad with
// w0 = 2 pi fc / sr and alpha = sin w0 / 2Q, normalised by a0 = 1 + alpha,
// with the library's clamps (fc in [1e-5, 0.49] sr, Q at least 0.01).
Coefficients design(Response r, double fc, double q) {
  const double x = std::fmin(std::fmax(fc / kRate, 1e-5), 0.49);
  q = std::fmax(q, 0.01);
  const double w = 2 * kPi * x, c = std::cos(w), alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
  double b0, b1, b2;
  switch (r) {
    case kLowPass:
      b0 = (1 - c) / 2, b1 = 1 - c, b2 = b0;
      break;
    case kHighPass:
      b0 = (1 + c) / 2, b1 = -(1 + c), b2 = b0;
      break;
    case kBandPass:
      b0 = alpha, b1 = 0, b2 = -alpha;
      break;
    default:
      b0 = 1, b1 = -2 * c, b2 = 1;
      break;
  }
  return {b0 / a0, b1 / a0, b2 / a0, -2 * c / a0, (1 - alpha) / a0};
}

// |H(e^(i 2 pi f / sr))| of the design.
double magnitude(const Coefficients &k, double f) {
  const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / kRate), z2 = z1 * z1;
  return std::abs((k.b0 + k.b1 * z1 + k.b2 * z2) / (1.0 + k.a1 * z1 + k.a2 * z2));
}

// The filter in double precision, with frame n's cut-off and Q for frame n.
std::vector<double> model(Response r, const std::vector<float> &x, const std::vector<float> &fc,
                          const std::vector<float> &q) {
  std::vector<double> y(x.size());
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (size_t n = 0; n < x.size(); n++) {
    const Coefficients k = design(r, fc[n], q[n]);
    y[n] = k.b0 * x[n] + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
    x2 = x1, x1 = x[n], y2 = y1, y1 = y[n];
  }
  return y;
}

// Noise in [-0.5, 0.5).
std::vector<float> noise(int frames, uint32_t seed) {
  std::vector<float> v(frames);
  for (float &s : v) {
    seed = seed * 1664525u + 1013904223u;
    s = static_cast<float>(static_cast<int32_t>(seed)) * 0x1p-32f;
  }
  return v;
}

void sendFloat(DnBase *c, const char *receiver, float value) {
  DnMessage *m = DN_MSG_ON_STACK(1);
  msg_initWithFloat(m, 0, value);
  dn_scheduleMessageForReceiver(c, receiver, m, 0.0);
}

// A message to the control forms before the block that starts at `frame`:
// a cut-off, a Q, or both (NaN: not sent).
struct Change {
  int frame;
  float cutoff, q;
};

// The patch run over x with the signal forms' cut-off and Q channels, in
// blocks of `block` frames, with the control forms' changes; the eight
// output channels.
std::vector<std::vector<float>> render(const std::vector<float> &x, const std::vector<float> &fc,
                                       const std::vector<float> &q,
                                       const std::vector<Change> &changes, int block = 64) {
  DnBase *c = dn_patch.create(kRate);
  const int frames = static_cast<int>(x.size());
  std::vector<std::vector<float>> out(kOutputs, std::vector<float>(frames));
  std::vector<float> in(kInputs * block), outBlock(kOutputs * block);
  for (int f = 0; f < frames; f += block) {
    for (const Change &k : changes) {
      if (k.frame != f) continue;
      if (k.cutoff == k.cutoff) sendFloat(c, "cutoff", k.cutoff);
      if (k.q == k.q) sendFloat(c, "q", k.q);
    }
    for (int i = 0; i < block; i++) {
      in[i] = x[f + i], in[block + i] = fc[f + i], in[2 * block + i] = q[f + i];
    }
    EXPECT_EQ(dn_patch.process(c, in.data(), outBlock.data(), block), block);
    for (int ch = 0; ch < kOutputs; ch++) {
      for (int i = 0; i < block; i++) out[ch][f + i] = outBlock[ch * block + i];
    }
  }
  dn_patch.release(c);
  return out;
}

// render with the control forms set to the signal forms' cut-off and Q,
// held, before the first block.
std::vector<std::vector<float>> renderHeld(const std::vector<float> &x, float cutoff, float q,
                                           int block = 64) {
  const int frames = static_cast<int>(x.size());
  return render(x, std::vector<float>(frames, cutoff), std::vector<float>(frames, q),
                {{0, cutoff, q}}, block);
}

// The largest difference from the model, over the model's largest magnitude.
double relativeError(const std::vector<float> &y, const std::vector<double> &m) {
  double worst = 0, peak = 0;
  for (size_t n = 0; n < y.size(); n++) {
    worst = std::fmax(worst, std::fabs(y[n] - m[n]));
    peak = std::fmax(peak, std::fabs(m[n]));
  }
  return worst / peak;
}

TEST(FiltersPatch, EachFilterFollowsItsModelWithCutoffAndQHeld) {
  ASSERT_EQ(dn_patch.numOutputChannels, kOutputs);
  const int frames = 9600;
  const std::vector<float> x = noise(frames, 1);
  // Bounds a few times the largest error measured at each setting
  // (docs/library.md): the float coefficients and state lose precision as
  // the cut-off falls, the poles nearing 1.
  const struct {
    float cutoff, q;
    double bound;
  } kSettings[] = {{60, 0.707f, 5e-3}, {200, 4, 1.5e-3}, {1000, 0.707f, 3e-5},
                   {5000, 0.5f, 2e-6}, {12000, 2, 2e-6}, {18000, 8, 2e-5}};
  for (const auto &s : kSettings) {
    const std::vector<float> fc(frames, s.cutoff), q(frames, s.q);
    const std::vector<std::vector<float>> y = renderHeld(x, s.cutoff, s.q);
    for (int ch = 0; ch < kOutputs; ch++) {
      const double e = relativeError(y[ch], model(static_cast<Response>(ch % 4), x, fc, q));
      std::printf("%-9s cut-off %5g Hz Q %5g: error %.2e of the peak\n", kNames[ch], s.cutoff, s.q,
                  e);
      EXPECT_LE(e, s.bound) << kNames[ch] << " at " << s.cutoff << " Hz, Q " << s.q;
    }
  }
}

// The control forms start from their arguments (1000 Hz, Q 0.707 in the
// test patch) and follow a cut-off alone, a Q alone and both, each from the
// step it arrives in, the filter's state carried on.
TEST(FiltersPatch, ControlFormsStartFromTheirArgumentsAndFollowMessages) {
  const int frames = 8192;
  const std::vector<float> x = noise(frames, 5);
  const std::vector<Change> changes = {{2048, 3000, NAN}, {4096, NAN, 5}, {6144, 300, 0.5f}};
  std::vector<float> fc(frames), q(frames);
  for (int n = 0; n < frames; n++) {
    fc[n] = n < 2048 ? 1000 : n < 6144 ? 3000 : 300;
    q[n] = n < 4096 ? 0.707f : n < 6144 ? 5 : 0.5f;
  }
  const std::vector<std::vector<float>> y = render(x, fc, q, changes);
  for (int ch = 0; ch < 4; ch++) {
    const double e = relativeError(y[ch], model(static_cast<Response>(ch), x, fc, q));
    std::printf("%-9s arguments, then messages: error %.2e of the peak\n", kNames[ch], e);
    EXPECT_LE(e, 6e-5) << kNames[ch];
  }
}

// A sine's amplitude in the output's steady state (its correlations with a
// sine and a cosine over a whole number of half periods), against the
// analytic magnitude response: within 5e-5 of it, relative above 1
// (docs/library.md).
TEST(FiltersPatch, MagnitudeResponseMatchesTheAnalyticOne) {
  const float cutoff = 1000, q = 2;
  const double kFrequencies[] = {125, 500, 900, 1000, 1100, 2000, 8000};
  for (double f : kFrequencies) {
    // 0.2 s to settle, then 0.1 s measured.
    const int settle = 9600, measured = 4800, frames = settle + measured;
    std::vector<float> x(frames);
    for (int n = 0; n < frames; n++)
      x[n] = static_cast<float>(0.5 * std::sin(2 * kPi * f * n / kRate));
    const std::vector<std::vector<float>> y = renderHeld(x, cutoff, q);
    for (int ch = 0; ch < kOutputs; ch++) {
      double sc = 0, cc = 0;
      for (int n = settle; n < frames; n++) {
        sc += y[ch][n] * std::sin(2 * kPi * f * n / kRate);
        cc += y[ch][n] * std::cos(2 * kPi * f * n / kRate);
      }
      const double got = 2 * std::hypot(sc, cc) / measured / 0.5;
      const double want = magnitude(design(static_cast<Response>(ch % 4), cutoff, q), f);
      const double e = std::fabs(got - want) / std::fmax(want, 1.0);
      std::printf("%-9s %6g Hz: |H| %.6f, analytic %.6f, error %.2e\n", kNames[ch], f, got, want,
                  e);
      EXPECT_LE(e, 5e-5) << kNames[ch] << " at " << f << " Hz";
    }
  }
}

// The signal forms with the cut-off swept by an exponential LFO between
// 100 Hz and 10 kHz (2 Hz) and Q between 0.6 and 8 (0.7 Hz), frame by frame
// against the model with each frame's own cut-off and Q: within 4e-4 of the
// peak (a few times the error measured, docs/library.md).
TEST(FiltersPatch, SignalFormsFollowACutoffAndQSweepFrameByFrame) {
  const int frames = 48000;
  const std::vector<float> x = noise(frames, 2);
  std::vector<float> fc(frames), q(frames);
  for (int n = 0; n < frames; n++) {
    fc[n] =
        static_cast<float>(100 * std::pow(100.0, 0.5 + 0.5 * std::sin(2 * kPi * 2 * n / kRate)));
    q[n] = static_cast<float>(0.6 + 3.7 * (1 + std::sin(2 * kPi * 0.7 * n / kRate)));
  }
  for (int block : {64, 16}) {
    const std::vector<std::vector<float>> y = render(x, fc, q, {}, block);
    for (int ch = 4; ch < kOutputs; ch++) {
      const double e = relativeError(y[ch], model(static_cast<Response>(ch % 4), x, fc, q));
      std::printf("%-9s block %d: sweep error %.2e of the peak\n", kNames[ch], block, e);
      EXPECT_LE(e, 4e-4) << kNames[ch];
    }
  }
}

// Cut-offs at and beyond the ends (0, negative, above half the sample rate)
// and Q at and below 0 are clamped: settings beyond the same end give the
// same bits, bounded; at the upper end and at Q's floor, where the design is
// well conditioned, they follow the model of the clamped design.
TEST(FiltersPatch, CutoffAndQAreClamped) {
  const int frames = 4800;
  const std::vector<float> x = noise(frames, 3);
  const struct {
    float cutoff[2], q[2];
    double bound;  // against the model; 0: not compared
  } kCases[] = {{{0, -500}, {0.707f, 0.707f}, 0},
                {{0.1f, -1e9f}, {2, 2}, 0},
                {{30000, 1e9f}, {1, 1}, 2e-4},
                {{23999, 24000}, {0, -1}, 2e-4},
                {{1000, 1000}, {-3, 0.005f}, 2e-4}};
  for (const auto &c : kCases) {
    std::vector<std::vector<float>> y[2];
    for (int i = 0; i < 2; i++) {
      y[i] = renderHeld(x, c.cutoff[i], c.q[i]);
    }
    for (int ch = 0; ch < kOutputs; ch++) {
      SCOPED_TRACE(kNames[ch]);
      EXPECT_EQ(y[0][ch], y[1][ch])
          << c.cutoff[0] << " and " << c.cutoff[1] << " Hz, Q " << c.q[0] << " and " << c.q[1];
      for (float v : y[0][ch]) ASSERT_LT(std::fabs(v), 100.0f);
      if (c.bound == 0) continue;
      const std::vector<float> fc(frames, c.cutoff[0]), q(frames, c.q[0]);
      const double e = relativeError(y[0][ch], model(static_cast<Response>(ch % 4), x, fc, q));
      std::printf("%-9s cut-off %g Hz Q %g: error %.2e of the peak\n", kNames[ch], c.cutoff[0],
                  c.q[0], e);
      EXPECT_LE(e, c.bound);
    }
  }
}

// One render of all eight filters, the signal forms under the sweep: the
// same bits in every build flavour, and whatever the block length.
TEST(FiltersPatch, SameBitsInEveryFlavour) {
  const int frames = 4800;
  const std::vector<float> x = noise(frames, 4);
  std::vector<float> fc(frames), q(frames);
  for (int n = 0; n < frames; n++) {
    fc[n] = static_cast<float>(300 + 250 * n / 4.8);
    q[n] = static_cast<float>(0.5 + n / 1000.0);
  }
  uint64_t first = 0;
  for (int block : {64, 16, 4}) {
    const std::vector<std::vector<float>> y = render(x, fc, q, {{0, 2500, 3}}, block);
    uint64_t h = sampleHash_begin();
    for (const std::vector<float> &ch : y) h = sampleHash_add(h, ch.data(), ch.size());
    std::printf("block %d: 0x%016llxull\n", block, static_cast<unsigned long long>(h));
    if (block == 64) first = h;
    EXPECT_EQ(h, first) << "block " << block;
  }
  EXPECT_EQ(first, 0xa4ee8350367c0823ull);
}

}  // namespace
