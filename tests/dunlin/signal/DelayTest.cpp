// The delay line (SignalDelay.h) driven as the generated step drives it:
// runs of steps, each step running the taps that feed the line before its
// writer and the others after it. Checked frame by frame against a model
// of the line made of the vector unit's single-lane rules, for every mode,
// constant and signal delays, at run lengths from one step to 256; against
// the plain definitions (a whole delay D gives x[n - D] in every mode, the
// interpolations are exact on the polynomials they fit); and hashed over a
// sweep for the same bits in every build flavour.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/SignalDelay.h"
#include "tests/dunlin/signal/DelayModel.h"
#include "tests/tools/SampleHash.h"

namespace {

const double kRate = 44100.0;

struct Tap {
  int mode;       // SignalDelayMode
  bool feedback;  // runs before the writer: reads only earlier steps
  bool constant;  // the delay is `delay`, not a signal
  bool inMs;      // the delay is in milliseconds
  float delay;    // the constant delay
};

// The shortest delay the generator gives a tap.
float shortestOf(const Tap &t) {
  return (t.mode == SIGNAL_DELAY_CUBIC ? 1.0f : 0.0f) + (t.feedback ? 4.0f : 0.0f);
}

// One tap's step, by its mode and order.
template <int kMode>
dn_vf4 tapStepOf(const Tap &t, const SignalDelayTap *o, const SignalDelayTapRun *run,
                 const SignalDelayRun *line, dn_vf4 d) {
  if (t.constant) {
    return t.feedback ? sDelay_tapConstant<kMode, false>(o, run, line)
                      : sDelay_tapConstant<kMode, true>(o, run, line);
  }
  if (t.feedback) {
    return t.inMs ? sDelay_tap<kMode, false, true>(o, run, line, d)
                  : sDelay_tap<kMode, false, false>(o, run, line, d);
  }
  return t.inMs ? sDelay_tap<kMode, true, true>(o, run, line, d)
                : sDelay_tap<kMode, true, false>(o, run, line, d);
}
dn_vf4 tapStep(const Tap &t, const SignalDelayTap *o, const SignalDelayTapRun *run,
               const SignalDelayRun *line, dn_vf4 d) {
  switch (t.mode) {
    case SIGNAL_DELAY_INT:
      return tapStepOf<SIGNAL_DELAY_INT>(t, o, run, line, d);
    case SIGNAL_DELAY_LINEAR:
      return tapStepOf<SIGNAL_DELAY_LINEAR>(t, o, run, line, d);
    default:
      return tapStepOf<SIGNAL_DELAY_CUBIC>(t, o, run, line, d);
  }
}

// The taps' outputs for input x through a line of `longest` samples, each
// tap given its delay signal (ignored for a constant), in runs of
// `runSteps` steps (a length below 1: runs of 1, 2, 3, ... steps in turn).
// The line's input is x, plus, where `gain` is not 0, gain times the
// output of tap 0 (which must then feed the line).
std::vector<std::vector<float>> play(uint32_t longest, const std::vector<float> &x,
                                     const std::vector<Tap> &taps,
                                     const std::vector<std::vector<float>> &delays, int runSteps,
                                     float gain = 0.0f) {
  SignalDelay line;
  sDelay_init(&line, longest);
  std::vector<SignalDelayTap> records(taps.size());
  for (size_t k = 0; k < taps.size(); k++) {
    sDelay_tapInit(&records[k], taps[k].mode, shortestOf(taps[k]), static_cast<float>(longest),
                   taps[k].delay, taps[k].inMs, kRate);
  }
  std::vector<std::vector<float>> out(taps.size(), std::vector<float>(x.size()));
  const int steps = static_cast<int>(x.size() / 4);
  dn_vRunStep([&] {
    int run = 1;
    for (int s = 0; s < steps;) {
      const int n = std::min(runSteps > 0 ? runSteps : run++, steps - s);
      SignalDelayRun r;
      sDelay_begin(&line, &r, n);
      std::vector<SignalDelayTapRun> runs(taps.size());
      for (size_t k = 0; k < taps.size(); k++) sDelay_tapBegin(&records[k], &runs[k], n);
      for (int end = s + n; s < end; s++) {
        dn_vf4 into = dn_vf_load(&x[4 * s]);
        for (int pass = 0; pass < 2; pass++) {
          for (size_t k = 0; k < taps.size(); k++) {
            if (taps[k].feedback != (pass == 0)) continue;
            const bool given = k < delays.size() && !delays[k].empty();
            const dn_vf4 d = given ? dn_vf_load(&delays[k][4 * s]) : dn_vf_zero();
            const dn_vf4 y = tapStep(taps[k], &records[k], &runs[k], &r, d);
            dn_vf_store(&out[k][4 * s], y);
            if (k == 0 && gain != 0.0f) into = dn_vf_add(into, dn_vf_mul(y, dn_vf_dup(gain)));
          }
          if (pass == 0) sDelay_write(&line, &r, into);
        }
      }
      for (size_t k = 0; k < taps.size(); k++) sDelay_tapEnd(&records[k], &runs[k]);
      sDelay_end(&line, &r);
    }
  });
  sDelay_free(&line);
  return out;
}

// The model's frame n of tap t with delay d on the line's frames w.
float modelTap(const std::vector<float> &w, long n, const Tap &t, float d, float longest) {
  return delayModel_tap(w, n, t.mode, shortestOf(t), longest, d);
}

// The delay of frame n of tap t in samples, as the step converts it.
float delayOf(const Tap &t, const std::vector<float> &signal, size_t n) {
  const float d = t.constant ? t.delay : signal[n];
  return t.inMs ? dn_mulLane(d, static_cast<float>(kRate / 1000.0)) : d;
}

// Noise in [-1, 1), with a stretch of subnormals.
std::vector<float> noise(size_t frames, uint32_t seed) {
  std::vector<float> x(frames);
  for (size_t n = 0; n < frames; n++) {
    seed = seed * 1664525u + 1013904223u;
    x[n] = static_cast<float>(static_cast<int32_t>(seed)) * 0x1p-31f;
  }
  for (size_t n = 300; n < 310 && n < frames; n++) x[n] = (n & 1 ? 1e-39f : -3e-40f);
  return x;
}

// Delays that sweep past both ends of a line of `longest` samples, with the
// edges themselves, subnormals and infinities among them.
std::vector<float> sweep(size_t frames, float longest) {
  std::vector<float> d(frames);
  for (size_t n = 0; n < frames; n++) {
    d[n] = static_cast<float>(-3.0 + (longest + 6.0) * (0.5 + 0.5 * std::sin(n * 0.0123)));
  }
  const float edges[] = {0.0f,     -0.0f,     1.0f,   4.0f,    5.0f,           0.5f,
                         3.5f,     4.49f,     1e-40f, longest, longest - 0.5f, longest + 1.0f,
                         INFINITY, -INFINITY, 1e30f,  -1e30f};
  for (size_t k = 0; k < sizeof edges / sizeof edges[0]; k++) d[200 + 7 * k] = edges[k];
  return d;
}

struct Case {
  const char *what;
  uint32_t longest;
  Tap tap;
};

// Lines of 37 samples (a ring of 44: it wraps every 11 steps) and of 1000.
const Case kCases[] = {
    {"int, constant 0", 37, {SIGNAL_DELAY_INT, false, true, false, 0.0f}},
    {"int, constant 3", 37, {SIGNAL_DELAY_INT, false, true, false, 3.0f}},
    {"int, constant 2.5 rounds up", 37, {SIGNAL_DELAY_INT, false, true, false, 2.5f}},
    {"int, constant 2.49 rounds down", 37, {SIGNAL_DELAY_INT, false, true, false, 2.49f}},
    {"int, constant longest", 37, {SIGNAL_DELAY_INT, false, true, false, 37.0f}},
    {"int, signal", 37, {SIGNAL_DELAY_INT, false, false, false, 0.0f}},
    {"int, feedback, constant 4", 37, {SIGNAL_DELAY_INT, true, true, false, 4.0f}},
    {"int, feedback, signal", 37, {SIGNAL_DELAY_INT, true, false, false, 0.0f}},
    {"linear, constant 0", 37, {SIGNAL_DELAY_LINEAR, false, true, false, 0.0f}},
    {"linear, constant 2.25", 37, {SIGNAL_DELAY_LINEAR, false, true, false, 2.25f}},
    {"linear, constant 36.5", 37, {SIGNAL_DELAY_LINEAR, false, true, false, 36.5f}},
    {"linear, signal", 37, {SIGNAL_DELAY_LINEAR, false, false, false, 0.0f}},
    {"linear, feedback, constant 4.75", 37, {SIGNAL_DELAY_LINEAR, true, true, false, 4.75f}},
    {"linear, feedback, signal", 1000, {SIGNAL_DELAY_LINEAR, true, false, false, 0.0f}},
    {"cubic, constant 1", 37, {SIGNAL_DELAY_CUBIC, false, true, false, 1.0f}},
    {"cubic, constant 1.5", 37, {SIGNAL_DELAY_CUBIC, false, true, false, 1.5f}},
    {"cubic, constant longest", 37, {SIGNAL_DELAY_CUBIC, false, true, false, 37.0f}},
    {"cubic, signal", 37, {SIGNAL_DELAY_CUBIC, false, false, false, 0.0f}},
    {"cubic, signal, long line", 1000, {SIGNAL_DELAY_CUBIC, false, false, false, 0.0f}},
    {"cubic, feedback, constant 5.3", 37, {SIGNAL_DELAY_CUBIC, true, true, false, 5.3f}},
    {"cubic, feedback, signal", 37, {SIGNAL_DELAY_CUBIC, true, false, false, 0.0f}},
    {"int, 10 ms", 1000, {SIGNAL_DELAY_INT, false, true, true, 10.0f}},
    {"cubic, 0.3 ms", 1000, {SIGNAL_DELAY_CUBIC, false, true, true, 0.3f}},
    {"linear, ms signal", 1000, {SIGNAL_DELAY_LINEAR, false, false, true, 0.0f}},
    {"linear, feedback, 0.05 ms clamped up", 1000, {SIGNAL_DELAY_LINEAR, true, true, true, 0.05f}},
};

TEST(SignalDelay, EveryFrameReadsItsOwnDelayAtEveryRunLength) {
  const size_t frames = 4096;
  const std::vector<float> x = noise(frames, 7);
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    const float longest = static_cast<float>(c.longest);
    std::vector<float> d = sweep(frames, longest);
    if (c.tap.inMs) {
      for (float &v : d) v = v * static_cast<float>(1000.0 / kRate);
    }
    for (int runSteps : {1, 4, 16, 256, 0}) {
      SCOPED_TRACE(runSteps);
      const std::vector<float> got = play(c.longest, x, {c.tap}, {d}, runSteps)[0];
      int wrong = 0;
      for (size_t n = 0; n < frames && wrong < 5; n++) {
        const float want = modelTap(x, static_cast<long>(n), c.tap, delayOf(c.tap, d, n), longest);
        if (dn_floatBits(got[n]) != dn_floatBits(want)) {
          ADD_FAILURE() << "frame " << n << " delay " << delayOf(c.tap, d, n) << ": " << got[n]
                        << " against " << want;
          wrong++;
        }
      }
    }
  }
}

TEST(SignalDelay, AWholeDelayIsTheFrameThatManySamplesBackInEveryMode) {
  // A ramp, so that every frame differs: frame n - D for every frame n.
  const size_t frames = 512;
  std::vector<float> x(frames);
  for (size_t n = 0; n < frames; n++) x[n] = static_cast<float>(n + 1);
  for (int mode : {SIGNAL_DELAY_INT, SIGNAL_DELAY_LINEAR, SIGNAL_DELAY_CUBIC}) {
    for (bool feedback : {false, true}) {
      for (float delay : {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 13.0f, 37.0f}) {
        const Tap constant = {mode, feedback, true, false, delay};
        Tap signal = constant;
        signal.constant = false;
        if (delay < shortestOf(constant)) continue;
        SCOPED_TRACE(testing::Message()
                     << "mode " << mode << " feedback " << feedback << " delay " << delay);
        const std::vector<float> d(frames, delay);
        for (int runSteps : {1, 16, 0}) {
          const std::vector<std::vector<float>> got =
              play(37, x, {constant, signal}, {{}, d}, runSteps);
          for (size_t n = 0; n < frames; n++) {
            const float want = n >= delay ? x[n - static_cast<size_t>(delay)] : 0.0f;
            ASSERT_EQ(got[0][n], want) << "constant, frame " << n;
            ASSERT_EQ(got[1][n], want) << "signal, frame " << n;
          }
        }
      }
    }
  }
}

TEST(SignalDelay, InterpolationIsExactOnThePolynomialsItFits) {
  // Linear interpolation of a line, Lagrange of a cubic: the value between
  // the frames is the polynomial's own, within the rounding of its terms.
  const size_t frames = 256;
  std::vector<float> line(frames), cubic(frames);
  auto poly = [](double t) { return 0.002 * t * t * t - 0.05 * t * t + 0.3 * t - 1.0; };
  for (size_t n = 0; n < frames; n++) {
    line[n] = static_cast<float>(0.25 * n - 7.0);
    cubic[n] = static_cast<float>(poly(0.1 * n));
  }
  for (float delay : {1.125f, 2.5f, 6.75f, 20.0625f, 35.9f}) {
    SCOPED_TRACE(delay);
    const Tap lin = {SIGNAL_DELAY_LINEAR, false, true, false, delay};
    const Tap lag = {SIGNAL_DELAY_CUBIC, false, true, false, delay};
    const std::vector<float> a = play(37, line, {lin}, {{}}, 16)[0];
    const std::vector<float> b = play(37, cubic, {lag}, {{}}, 16)[0];
    for (size_t n = 40; n < frames; n++) {
      const double t = static_cast<double>(n) - delay;
      EXPECT_NEAR(a[n], 0.25 * t - 7.0, 1e-5) << n;
      EXPECT_NEAR(b[n], poly(0.1 * t), 2e-6 * (1.0 + std::fabs(poly(0.1 * t)))) << n;
    }
  }
}

TEST(SignalDelay, AFeedbackLoopThroughTheLineIsTheRecursionFrameByFrame) {
  // y[n] = x[n] + g tap(y)[n], the tap reading the line it feeds.
  const size_t frames = 2048;
  const std::vector<float> x = noise(frames, 99);
  const float gain = -0.7f;
  for (int mode : {SIGNAL_DELAY_INT, SIGNAL_DELAY_LINEAR, SIGNAL_DELAY_CUBIC}) {
    const Tap fixed = {mode, true, true, false, 6.5f};
    Tap moving = fixed;
    moving.constant = false;
    std::vector<float> d(frames);
    for (size_t n = 0; n < frames; n++) d[n] = static_cast<float>(4.0 + 30.0 * (n % 97) / 96.0);
    for (const Tap &t : {fixed, moving}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " constant " << t.constant);
      std::vector<float> y(frames), tap(frames);
      for (size_t n = 0; n < frames; n++) {
        tap[n] = modelTap(y, static_cast<long>(n), t, delayOf(t, d, n), 37.0f);
        y[n] = dn_addLane(x[n], dn_mulLane(tap[n], gain));
      }
      for (int runSteps : {1, 16, 256, 0}) {
        const std::vector<float> got = play(37, x, {t}, {d}, runSteps, gain)[0];
        for (size_t n = 0; n < frames; n++) {
          ASSERT_EQ(dn_floatBits(got[n]), dn_floatBits(tap[n])) << "frame " << n;
        }
      }
    }
  }
}

TEST(SignalDelay, ConstantsAreConvertedAndSplitAsTheStepDoes) {
  struct Want {
    int mode;
    float shortest, delay;
    bool inMs;
    int32_t whole;
    float fraction;
  };
  const Want cases[] = {
      {SIGNAL_DELAY_INT, 0.0f, 300.0f, true, 13230, 0.0f},  // 300 ms at 44100 Hz
      {SIGNAL_DELAY_INT, 0.0f, 2.5f, false, 3, 0.0f},
      {SIGNAL_DELAY_INT, 0.0f, 2.4999998f, false, 2, 0.0f},
      {SIGNAL_DELAY_LINEAR, 0.0f, 10.75f, false, 10, 0.75f},
      {SIGNAL_DELAY_LINEAR, 4.0f, 1.0f, false, 4, 0.0f},         // clamped up
      {SIGNAL_DELAY_CUBIC, 1.0f, 30000.5f, false, 20000, 0.0f},  // clamped down
      {SIGNAL_DELAY_CUBIC, 1.0f, 1.0f, true, 44, 0.099998474f},  // 1 ms: 44.1 as a float
  };
  for (const Want &w : cases) {
    SignalDelayTap o;
    EXPECT_EQ(sDelay_tapInit(&o, w.mode, w.shortest, 20000.0f, w.delay, w.inMs, kRate), 0u);
    EXPECT_EQ(o.whole, w.whole) << w.delay;
    EXPECT_FLOAT_EQ(o.fraction, w.fraction) << w.delay;
  }
  SignalDelay line;
  EXPECT_EQ(sDelay_init(&line, 37), (44u + kDelayGuard) * 4u);
  EXPECT_EQ(line.size, 44);
  sDelay_free(&line);
}

TEST(SignalDelay, ADelaySetByMessageIsTheTapBuiltWithItFromTheNextRun) {
  // Tap 0 starts at 7 samples; after step 40 a message (between runs, as a
  // message ends a run) sets it to `value`. Tap 1 is built with 7 and tap 2
  // with `built`: the constant a value in range is, the bound it is clamped
  // to otherwise. Tap 0 gives tap 1's samples before the message and tap
  // 2's from its step on, with the same record; bangs and other inlets are
  // ignored.
  struct Set {
    int mode;
    bool feedback, inMs;
    float value, built;
  };
  const Set cases[] = {
      {SIGNAL_DELAY_INT, false, false, 12.5f, 12.5f},  // halves up: 13
      {SIGNAL_DELAY_LINEAR, false, false, 3.25f, 3.25f},
      {SIGNAL_DELAY_CUBIC, true, false, 30.7f, 30.7f},
      {SIGNAL_DELAY_CUBIC, false, true, 0.5f, 0.5f},   // 22.05 samples
      {SIGNAL_DELAY_LINEAR, true, false, 2.0f, 4.0f},  // below the loop's shortest
      {SIGNAL_DELAY_INT, false, false, -3.0f, 0.0f},
      {SIGNAL_DELAY_CUBIC, false, false, NAN, 1.0f},
      {SIGNAL_DELAY_LINEAR, false, true, 3.0f, 90.0f},  // 132.3 samples: beyond the line
      {SIGNAL_DELAY_INT, true, false, INFINITY, 90.0f},
  };
  const uint32_t longest = 90;
  const std::vector<float> x = noise(1024, 11);
  for (const Set &c : cases) {
    SCOPED_TRACE(c.value);
    const Tap t = {c.mode, c.feedback, true, c.inMs, 7.0f};
    const bool clamped = c.built != c.value;
    const Tap built = {c.mode, c.feedback, true, c.inMs && !clamped, c.built};
    const std::vector<Tap> taps = {t, t, built};
    SignalDelay line;
    sDelay_init(&line, longest);
    SignalDelayTap records[3];
    for (int k = 0; k < 3; k++) {
      sDelay_tapInit(&records[k], taps[k].mode, shortestOf(taps[k]), static_cast<float>(longest),
                     taps[k].delay, taps[k].inMs, kRate);
    }
    std::vector<std::vector<float>> out(3, std::vector<float>(x.size()));
    DnMessage *m = DN_MSG_ON_STACK(1);
    dn_vRunStep([&] {
      for (int s = 0; s < 256; s += 8) {
        if (s == 40) {
          msg_initWithBang(m, 0);
          sDelay_tapOnMessage(nullptr, &records[0], 0, m);
          msg_initWithFloat(m, 0, 60.0f);
          sDelay_tapOnMessage(nullptr, &records[0], 1, m);
          EXPECT_EQ(records[0].whole, records[1].whole);
          msg_initWithFloat(m, 0, c.value);
          sDelay_tapOnMessage(nullptr, &records[0], 0, m);
          EXPECT_EQ(records[0].whole, records[2].whole);
          EXPECT_EQ(dn_floatBits(records[0].fraction), dn_floatBits(records[2].fraction));
        }
        SignalDelayRun r;
        sDelay_begin(&line, &r, 8);
        SignalDelayTapRun runs[3];
        for (int k = 0; k < 3; k++) sDelay_tapBegin(&records[k], &runs[k], 8);
        for (int end = s + 8, i = s; i < end; i++) {
          for (int pass = 0; pass < 2; pass++) {
            for (int k = 0; k < 3; k++) {
              if (taps[k].feedback != (pass == 0)) continue;
              dn_vf_store(&out[k][4 * i],
                          tapStep(taps[k], &records[k], &runs[k], &r, dn_vf_zero()));
            }
            if (pass == 0) sDelay_write(&line, &r, dn_vf_load(&x[4 * i]));
          }
        }
        sDelay_end(&line, &r);
      }
    });
    sDelay_free(&line);
    for (size_t n = 0; n < x.size(); n++) {
      const std::vector<float> &want = out[n < 4 * 40 ? 1 : 2];
      ASSERT_EQ(dn_floatBits(out[0][n]), dn_floatBits(want[n])) << "frame " << n;
    }
  }
}

TEST(SignalDelay, NoDelayReadsOutsideTheLine) {
  // Delays beyond anything a patch should send, NaN among them: an int tap
  // gives only samples the line holds (ASan sees any read outside it).
  const size_t frames = 1024;
  std::vector<float> x(frames), d(frames);
  for (size_t n = 0; n < frames; n++) x[n] = static_cast<float>(n % 50 + 1);
  const float wild[] = {NAN,    -NAN,          INFINITY,       -INFINITY, 3e38f,
                        -3e38f, 2147483648.0f, -2147483648.0f, 1e-45f,    8388608.5f};
  for (size_t n = 0; n < frames; n++) d[n] = wild[n % (sizeof wild / sizeof wild[0])];
  for (int mode : {SIGNAL_DELAY_INT, SIGNAL_DELAY_LINEAR, SIGNAL_DELAY_CUBIC}) {
    for (bool feedback : {false, true}) {
      const Tap t = {mode, feedback, false, false, 0.0f};
      const std::vector<float> got = play(37, x, {t}, {d}, 4)[0];
      if (mode != SIGNAL_DELAY_INT) continue;
      for (size_t n = 0; n < frames; n++) {
        EXPECT_TRUE(got[n] == 0.0f || (got[n] >= 1.0f && got[n] <= 50.0f)) << n << ": " << got[n];
      }
    }
  }
}

uint64_t hashOf(const std::vector<float> &v, uint64_t h = sampleHash_begin()) {
  return sampleHash_add(h, v.data(), v.size());
}

TEST(SignalDelay, SameBitsOnEveryBackEnd) {
  // A line of 1000 samples, a feedback tap of each mode closing a loop in
  // turn, and signal taps of each mode sweeping past both ends.
  const size_t frames = 1u << 15;
  const std::vector<float> x = noise(frames, 12345);
  const std::vector<float> d = sweep(frames, 1000.0f);
  struct HashCase {
    int mode;
    uint64_t hash;
  };
  // ORDER DELAY MODES.
  const HashCase cases[] = {
      {SIGNAL_DELAY_INT, 0xdd8f4045cf2c3be1ull},
      {SIGNAL_DELAY_LINEAR, 0xc1846342e3d86015ull},
      {SIGNAL_DELAY_CUBIC, 0x615f2d163ad42273ull},
  };
  for (const HashCase &c : cases) {
    std::vector<float> loop(frames);
    for (size_t n = 0; n < frames; n++)
      loop[n] = static_cast<float>(4.0 + 700.0 * (n % 4099) / 4098.0);
    const Tap feedback = {c.mode, true, false, false, 0.0f};
    const Tap forward = {c.mode, false, false, false, 0.0f};
    const Tap constant = {c.mode, false, true, false, 333.3f};
    const std::vector<std::vector<float>> got =
        play(1000, x, {feedback, forward, constant}, {loop, d, {}}, 0, 0.6f);
    uint64_t h = sampleHash_begin();
    for (const std::vector<float> &v : got) h = hashOf(v, h);
    EXPECT_EQ(h, c.hash) << "mode " << c.mode << ": 0x" << std::hex << h;
  }
}

}  // namespace
