#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "source/dunlin/SignalBiquad.h"
#include "source/dunlin/SignalVar.h"
#include "tests/dunlin/core/CheckRegex.h"
#include "tests/dunlin/signal/SignalTestSupport.h"

namespace {

// One step of each kernel in step mode.
dn_vf4 processK(SignalBiquad_k *o, dn_vf4 x) {
  return inStep([&] { return sBiquad_k_process(o, x); });
}
void biquadF(SignalBiquad *o, dn_vf4 x, dn_vf4 b0, dn_vf4 b1, dn_vf4 b2, dn_vf4 a1, dn_vf4 a2,
             dn_vf4 *out) {
  dn_vRunStep([&] { __dn_biquad_f(o, x, b0, b1, b2, a1, a2, out); });
}

// A biquad record (16-byte aligned in every back end) and a float variable
// (16-byte aligned on SSE2, where a step reads its lanes as a memory
// operand) placed off their alignment stop at init with the check, instead
// of faulting in a step; at their alignment they work.
TEST(SignalRecordDeathTest, RecordsOffTheirAlignmentStopAtInit) {
  alignas(16) unsigned char storage[sizeof(SignalBiquad_k) + 16];
  for (const size_t offset : {size_t{0}, size_t{4}, size_t{8}}) {
    SCOPED_TRACE(offset);
    void *at = storage + offset;
    if (offset % alignof(SignalBiquad_k) != 0) {
      EXPECT_DEATH(sBiquad_k_init(static_cast<SignalBiquad_k *>(at), 1.0f, 0.0f, 0.0f, 0.0f, 0.0f),
                   checkRegex("SignalBiquad", "sBiquad_k_init",
                              "((uintptr_t)o % alignof(SignalBiquad_k)) == 0"));
    } else {
      SignalBiquad_k *o = static_cast<SignalBiquad_k *>(at);
      sBiquad_k_init(o, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
      EXPECT_EQ(lane(processK(o, dn_vf_dup(0.5f)), 3), 0.5f);
    }
    if (offset % alignof(SignalVarf) != 0) {
      EXPECT_DEATH(
          sVarf_init(static_cast<SignalVarf *>(at), 1.0f, 1.0f, false),
          checkRegex("SignalVar", "sVarf_init", "((uintptr_t)o % alignof(SignalVarf)) == 0"));
    } else {
      SignalVarf *v = static_cast<SignalVarf *>(at);
      sVarf_init(v, 1.0f, 1.0f, false);
      EXPECT_EQ(lane(sVarf_get(v), 3), 4.0f);
    }
  }
}

TEST(SignalBiquad_k, IdentityAndSilence) {
  SignalBiquad_k id;
  sBiquad_k_init(&id, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  const float *weights[8] = {id.coeffXp3, id.coeffXp2, id.coeffXp1, id.coeffX0,
                             id.coeffXm1, id.coeffXm2, id.coeffYm1, id.coeffYm2};
  for (int j = 0; j < 8; ++j) {
    for (int k = 0; k < 4; ++k) EXPECT_EQ(weights[j][k], (j == 3 - k) ? 1.0f : 0.0f) << j << k;
  }
  SignalBiquad_k zero;
  sBiquad_k_init(&zero, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  dn_vf4 x = dn_vf_set(0.25f, -3.0f, 7.5f, 1e-3f);
  for (int step = 0; step < 3; ++step) {
    dn_vf4 y = processK(&id, x), z = processK(&zero, x);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(lane(y, k), lane(x, k));
      EXPECT_EQ(lane(z, k), 0.0f);
    }
  }
}

TEST(SignalBiquad_k, ImpulseResponseOfOnePole) {
  SignalBiquad_k o;
  sBiquad_k_init(&o, 1.0f, 0.0f, 0.0f, -0.5f, 0.0f);
  dn_vf4 y = processK(&o, dn_vf_set(1.0f, 0.0f, 0.0f, 0.0f));
  const float first[4] = {1.0f, 0.5f, 0.25f, 0.125f};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(lane(y, k), first[k]);
  y = processK(&o, dn_vf_zero());
  EXPECT_EQ(lane(y, 0), 0.0625f);
  EXPECT_EQ(lane(y, 3), 0.0078125f);
}

// The block form against the frame-by-frame recursion in double precision
// for a resonant filter with all five coefficients, over many steps.
TEST(SignalBiquad_k, FollowsTheRecursion) {
  const float b0 = 0.2f, b1 = -0.35f, b2 = 0.15f, a1 = -1.6f, a2 = 0.81f;
  SignalBiquad_k o;
  sBiquad_k_init(&o, b0, b1, b2, a1, a2);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  uint32_t s = 1;
  for (int step = 0; step < 500; ++step) {
    float in[4];
    for (float &v : in) v = static_cast<float>(static_cast<int32_t>(s *= 16807)) * 0x1p-31f;
    dn_vf4 y = processK(&o, dn_vf_load(in));
    for (int k = 0; k < 4; ++k) {
      double ref = b0 * in[k] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = in[k], y2 = y1, y1 = ref;
      ASSERT_NEAR(lane(y, k), ref, 1e-4) << step << " " << k;
    }
  }
}

TEST(SignalBiquad_k, CoefficientMessages) {
  SignalBiquad_k o;
  sBiquad_k_init(&o, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  // Wrong inlet or shape: nothing changes.
  Msg f = Msg::floats({0.5f});
  sBiquad_k_onMessage(&o, 0, f.m());
  sBiquad_k_onMessage(&o, 6, f.m());
  Msg s = Msg::symbol("b0");
  sBiquad_k_onMessage(&o, 1, s.m());
  EXPECT_EQ(o.b0, 0.0f);
  EXPECT_EQ(o.coeffX0[0], 0.0f);
  // Inlets 1..5 set b0, b1, b2, a1, a2; the state is kept.
  sBiquad_k_onMessage(&o, 1, f.m());
  EXPECT_EQ(o.coeffX0[0], 0.5f);
  processK(&o, dn_vf_dup(2.0f));
  EXPECT_EQ(o.state[2], 1.0f);  // y[n-1]
  Msg a1 = Msg::floats({-0.5f});
  sBiquad_k_onMessage(&o, 4, a1.m());
  EXPECT_EQ(o.a1, -0.5f);
  EXPECT_EQ(o.coeffYm1[0], 0.5f);
  EXPECT_EQ(o.state[2], 1.0f);  // y[n-1]
  for (int in = 2; in <= 5; ++in) sBiquad_k_onMessage(&o, in, Msg::floats({0.25f}).m());
  EXPECT_EQ(o.b1, 0.25f);
  EXPECT_EQ(o.b2, 0.25f);
  EXPECT_EQ(o.a1, 0.25f);
  EXPECT_EQ(o.a2, 0.25f);
}

// An impulse through y[n] = x[n] + 0.5 y[n-1] gives 2^-n exactly. 2^-126 is
// the last normal value; the product giving 2^-127 is flushed, so the
// output is exactly zero from frame 127 on, on every back end.
TEST(SignalBiquad_k, DecayIsFlushedAtTheSubnormalRange) {
  SignalBiquad_k o;
  sBiquad_k_init(&o, 1.0f, 0.0f, 0.0f, -0.5f, 0.0f);
  dn_vf4 x = dn_vf_set(1.0f, 0.0f, 0.0f, 0.0f);
  for (int step = 0; step < 40; ++step) {
    dn_vf4 y = processK(&o, x);
    x = dn_vf_zero();
    for (int k = 0; k < 4; ++k) {
      int n = 4 * step + k;
      float expected = n <= 126 ? std::ldexp(1.0f, -n) : 0.0f;
      ASSERT_EQ(dn_floatBits(lane(y, k)), dn_floatBits(expected)) << n;
    }
  }
  // A subnormal input and a subnormal weight both count as zero.
  SignalBiquad_k tiny;
  sBiquad_k_init(&tiny, 1e-39f, 0.0f, 0.0f, 0.0f, 0.0f);
  SignalBiquad_k id;
  sBiquad_k_init(&id, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  dn_vf4 a = processK(&tiny, dn_vf_dup(1.0f));
  dn_vf4 b = processK(&id, dn_vf_dup(1e-39f));
  EXPECT_EQ(dn_floatBits(lane(a, 0)), 0u);
  EXPECT_EQ(dn_floatBits(lane(b, 2)), 0u);
}

// The block step against the lane models in the same grouping, bit for bit,
// at ordinary magnitudes and with inputs and states around 2^-126 / w for
// the filter's weights w, where products round up to the smallest normal
// and the step must take its checked path.
TEST(SignalBiquad_k, BlockStepMatchesTheLaneModelsAtAnyMagnitude) {
  SignalBiquad_k o;
  sBiquad_k_init(&o, 0.2f, -0.35f, 0.15f, -1.6f, 0.81f);
  const float *w[8] = {o.coeffXp3, o.coeffXp2, o.coeffXp1, o.coeffX0,
                       o.coeffXm1, o.coeffXm2, o.coeffYm1, o.coeffYm2};
  std::mt19937 rng(11);
  int tinyProducts = 0;
  for (int step = 0; step < 4000; ++step) {
    float in[4];
    for (float &v : in) {
      const float c = w[rng() % 8][rng() % 4];
      const bool small = step % 2 == 1 && c != 0.0f;
      v = small ? dn_bitsFloat(dn_floatBits(0x1p-126f / std::fabs(c)) + rng() % 5 - 2)
                : static_cast<float>(static_cast<int32_t>(rng())) * 0x1p-31f;
      if (rng() % 2) v = -v;
    }
    if (step % 3 == 2) {  // small states too
      const float c = w[rng() % 8][rng() % 4];
      const float v = c == 0.0f ? 0.0f : 0x1p-126f / std::fabs(c);
      o.state[2] = o.state[1] = v;  // y[n-1], x[n-2]
    }
    const float x[4] = {in[0], in[1], in[2], in[3]};
    const float s[4] = {o.state[0], o.state[1], o.state[2], o.state[3]};
    float expected[4];
    for (int k = 0; k < 4; ++k) {
      float p[8] = {dn_mulLane(w[0][k], x[3]), dn_mulLane(w[1][k], x[2]), dn_mulLane(w[2][k], x[1]),
                    dn_mulLane(w[3][k], x[0]), dn_mulLane(w[4][k], s[0]), dn_mulLane(w[5][k], s[1]),
                    dn_mulLane(w[6][k], s[2]), dn_mulLane(w[7][k], s[3])};
      for (int j = 0; j < 8; ++j) {
        const double exact = static_cast<double>(w[j][k]) * (j < 4 ? x[3 - j] : s[j - 4]);
        if (exact != 0.0 && std::fabs(exact) < 0x1p-126 && std::fabs(exact) >= 0x1p-127) {
          ++tinyProducts;
        }
      }
      expected[k] = dn_addLane(dn_addLane(dn_addLane(p[0], p[1]), dn_addLane(p[2], p[3])),
                               dn_addLane(dn_addLane(p[4], p[5]), dn_addLane(p[6], p[7])));
    }
    dn_vf4 y = processK(&o, dn_vf_load(in));
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(dn_floatBits(lane(y, k)), dn_floatBits(expected[k])) << step << " " << k;
    }
    ASSERT_EQ(dn_floatBits(o.state[2]), dn_floatBits(expected[3]));  // y[n-1]
    ASSERT_EQ(dn_floatBits(o.state[1]), dn_floatBits(x[2]));         // x[n-2]
  }
  EXPECT_GT(tinyProducts, 1000);  // the checked path was exercised
}

// A run keeps the state in a register across its steps and stores it once:
// the same bits as single steps, through the checked path too (inputs
// around the filter's tininess bound), and the same state afterwards.
TEST(SignalBiquad_k, RunOfStepsMatchesSingleSteps) {
  SignalBiquad_k single, run;
  sBiquad_k_init(&single, 0.2f, -0.35f, 0.15f, -1.6f, 0.81f);
  run = single;
  std::mt19937 rng(5);
  const int steps = 64;
  float in[steps][4], out[steps][4];
  for (int step = 0; step < steps; ++step) {
    for (float &x : in[step]) {
      x = step % 4 == 3 ? dn_bitsFloat(dn_floatBits(0x1p-126f / 0.15f) + rng() % 5 - 2)
                        : static_cast<float>(static_cast<int32_t>(rng())) * 0x1p-31f;
    }
  }
  inStep([&] {
    SignalBiquad_kRun r;
    sBiquad_k_begin(&run, &r, steps);
    for (int s = 0; s < steps; ++s) dn_vf_store(out[s], sBiquad_k_run(&run, &r, dn_vf_load(in[s])));
    sBiquad_k_end(&run, &r);
    return 0;
  });
  for (int s = 0; s < steps; ++s) {
    const dn_vf4 y = processK(&single, dn_vf_load(in[s]));
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(dn_floatBits(out[s][k]), dn_floatBits(lane(y, k))) << s << " " << k;
    }
  }
  for (int k = 0; k < 4; ++k) EXPECT_EQ(dn_floatBits(run.state[k]), dn_floatBits(single.state[k]));
}

// The weight from which the products with every nonzero noise value are
// safe: noise values are at least c = sVari_noiseSmallest() in magnitude,
// so weights w with w * c >= 2^-126 exactly need no input test; the weight
// just below makes a product with c that is below 2^-126 but rounds to it.
TEST(SignalBiquad_k, NoiseInputsNeedNoTestOnlyFromTheExactBound) {
  const float c = sVari_noiseSmallest();
  float safe = static_cast<float>(0x1p-126 / c);
  while (static_cast<double>(safe) * c < 0x1p-126) safe = std::nextafter(safe, 1.0f);
  const float unsafe = std::nextafter(safe, 0.0f);
  ASSERT_LT(static_cast<double>(unsafe) * c, 0x1p-126);
  ASSERT_EQ(dn_mulLane(unsafe, c), 0.0f);  // the board flushes it
  ASSERT_EQ(static_cast<float>(static_cast<double>(unsafe) * c), 0x1p-126f);  // rounds up to it

  struct Case {
    const char *what;
    float b0, b1, a1;  // every weight is one of these, a product of them or 0
    float from;
    bool safe;
  };
  const Case cases[] = {
      {"bound on the edge", safe, 0.0f, 0.0f, c, true},
      {"weight just below", unsafe, 0.0f, 0.0f, c, false},
      {"powers of two on the edge", 0x1p-95f, 0.0f, 0.0f, 0x1p-31f, true},
      {"input bound just below", 0x1p-95f, 0.0f, 0.0f, std::nextafter(0x1p-31f, 0.0f), false},
      {"ordinary weights", 0.2f, -0.35f, -0.5f, c, true},
      {"one small weight among them", 0.2f, unsafe, -0.5f, c, false},
      {"no weight", 0.0f, 0.0f, 0.0f, c, false},
  };
  for (const Case &t : cases) {
    SignalBiquad_k o;
    sBiquad_k_init(&o, t.b0, t.b1, 0.0f, t.a1, 0.0f);
    EXPECT_EQ(sBiquad_k_safeInputsFrom(&o, t.from), t.safe) << t.what;
  }

  // Runs that test only the state give the bits of the lane models (single
  // steps testing everything), with noise values from the smallest on, and
  // in silence states around 2^-126 / w for the weights w of y[n-1], where
  // products round up to the smallest normal and the state test must take
  // the checked step.
  SignalBiquad_k single, run;
  sBiquad_k_init(&single, 0.2f, -0.35f, 0.15f, -1.6f, 0.81f);
  ASSERT_TRUE(sBiquad_k_safeInputsFrom(&single, c));
  run = single;
  std::mt19937 rng(3);
  int tinyProducts = 0;
  for (int step = 0; step < 2000; ++step) {
    float in[4];
    for (float &x : in) {
      const int32_t n =
          step % 2 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 7) - 3;
      x = dn_mulLane(static_cast<float>(n), c);
    }
    if (step % 3 == 2) {
      const float w = std::fabs(single.coeffYm1[rng() % 4]);
      const float v = dn_bitsFloat(dn_floatBits(0x1p-126f / w) + rng() % 5 - 2);
      const double exact = static_cast<double>(v) * w;
      // Below 2^-126, but rounded to 24 bits it is 2^-126: the unit keeps it.
      if (exact < 0x1p-126 && exact >= 0x1p-126 - 0x1p-151) ++tinyProducts;
      // Silence around it, so that the product alone makes the output.
      for (float &x : in) x = 0.0f;
      const float state[4] = {0.0f, 0.0f, v, 0.0f};  // y[n-1] = v
      for (int k = 0; k < 4; ++k) single.state[k] = run.state[k] = state[k];
    }
    float out[4];
    inStep([&] {
      SignalBiquad_kRun r;
      sBiquad_k_begin(&run, &r, 1);
      dn_vf_store(out, sBiquad_k_run<true>(&run, &r, dn_vf_load(in)));
      sBiquad_k_end(&run, &r);
      return 0;
    });
    const dn_vf4 y = processK(&single, dn_vf_load(in));
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(dn_floatBits(out[k]), dn_floatBits(lane(y, k))) << step << " " << k;
      ASSERT_EQ(dn_floatBits(run.state[k]), dn_floatBits(single.state[k])) << step << " " << k;
    }
  }
  EXPECT_GT(tinyProducts, 10);  // states the test had to catch (31 with this seed)
}

TEST(SignalBiquad, RecursionAndFeedForwardForm) {
  SignalBiquad o;
  sBiquad_init(&o);
  dn_vf4 out;
  // y[n] = x[n] + 0.5 y[n-1]: the recursion runs frame by frame.
  dn_vf4 one = dn_vf_dup(1.0f), zero = dn_vf_zero(), half = dn_vf_dup(-0.5f);
  biquadF(&o, dn_vf_set(1.0f, 0.0f, 0.0f, 0.0f), one, zero, zero, half, zero, &out);
  const float first[4] = {1.0f, 0.5f, 0.25f, 0.125f};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(lane(out, k), first[k]);
  biquadF(&o, zero, one, zero, zero, half, zero, &out);
  EXPECT_EQ(lane(out, 0), 0.0625f);
  // The feed-forward terms take lane k of the previous steps: with b1 = 1
  // an impulse in lane 1 returns in lane 1 of the next step, with b2 = 1 in
  // lane 1 of the step after next.
  sBiquad_init(&o);
  biquadF(&o, dn_vf_set(0.0f, 1.0f, 0.0f, 0.0f), zero, one, zero, zero, zero, &out);
  EXPECT_EQ(lane(out, 1), 0.0f);
  biquadF(&o, zero, zero, one, zero, zero, zero, &out);
  EXPECT_EQ(lane(out, 1), 1.0f);
  EXPECT_EQ(lane(out, 0) + lane(out, 2) + lane(out, 3), 0.0f);
  biquadF(&o, zero, zero, one, zero, zero, zero, &out);
  EXPECT_EQ(lane(out, 1), 0.0f);  // x1 is now the zero step
  sBiquad_init(&o);
  biquadF(&o, dn_vf_set(0.0f, 1.0f, 0.0f, 0.0f), zero, zero, one, zero, zero, &out);
  EXPECT_EQ(lane(out, 1), 0.0f);
  biquadF(&o, zero, zero, zero, one, zero, zero, &out);
  EXPECT_EQ(lane(out, 1), 0.0f);
  biquadF(&o, zero, zero, zero, one, zero, zero, &out);
  EXPECT_EQ(lane(out, 1), 1.0f);
  // The scalar recursion is ordinary IEEE arithmetic: the subnormal product
  // a2 * Y0 = 2^-130 counts.
  sBiquad_init(&o);
  biquadF(&o, dn_vf_dup(0x1p-120f), one, zero, zero, zero, dn_vf_dup(0x1p-10f), &out);
  EXPECT_EQ(lane(out, 2), 0x1p-120f - 0x1p-130f);
  EXPECT_EQ(o.y2, lane(out, 2));
}

}  // namespace
