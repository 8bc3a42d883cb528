#include <gtest/gtest.h>

#include "source/dunlin/SignalVar.h"
#include "tests/dunlin/signal/SignalTestSupport.h"

namespace {

// One noise step in step mode.
dn_vf4 noiseStep(SignalVari *o) {
  return inStep([&] { return sVari_noiseStep(o); });
}

struct VarfCase {
  const char *what;
  Msg message;
  float lanes[4];
};

TEST(SignalVarf, InitAndMessages) {
  SignalVarf o;
  sVarf_init(&o, 1.0f, 0.1f, false);
  // k + 2s is k + (s + s) and k + 3s is k + s * 3, each rounded.
  EXPECT_EQ(o.v[2], 1.0f + (0.1f + 0.1f));
  EXPECT_EQ(o.v[3], 1.0f + 0.1f * 3.0f);
  sVarf_init(&o, 1.0f, 0.5f, true);
  EXPECT_EQ(o.v[0], 2.5f);
  EXPECT_EQ(o.v[3], 1.0f);

  Msg four;
  msg_init(four.m(), 4, 0);
  msg_setFloat(four.m(), 0, 2.0f);
  msg_setFloat(four.m(), 1, 0.5f);
  msg_setFloat(four.m(), 2, 0.0f);
  msg_setBang(four.m(), 3);
  Msg symbolStep;
  msg_init(symbolStep.m(), 2, 0);
  msg_setFloat(symbolStep.m(), 0, 7.0f);
  msg_setSymbol(symbolStep.m(), 1, "x");
  const VarfCase cases[] = {
      {"k, s", Msg::floats({2.0f, 0.5f}), {2.0f, 2.5f, 3.0f, 3.5f}},
      {"three elements reverse", Msg::floats({2.0f, 0.5f, 0.0f}), {3.5f, 3.0f, 2.5f, 2.0f}},
      {"four elements do not", four, {2.0f, 2.5f, 3.0f, 3.5f}},
      {"one element", Msg::floats({-4.0f}), {-4.0f, -4.0f, -4.0f, -4.0f}},
      {"non-float step is 0", symbolStep, {7.0f, 7.0f, 7.0f, 7.0f}},
  };
  FakeContext c;
  for (const VarfCase &vc : cases) {
    SCOPED_TRACE(vc.what);
    Msg m = vc.message;
    sVarf_onMessage(&c.base, &o, m.m());
    for (int k = 0; k < 4; ++k) EXPECT_EQ(o.v[k], vc.lanes[k]) << k;
  }
  sVarf_onMessage(&c.base, &o, Msg::symbol("set").m());
  sVarf_onMessage(&c.base, &o, Msg::bang().m());
  EXPECT_EQ(o.v[0], 7.0f);
  EXPECT_EQ(lane(sVarf_get(&o), 3), 7.0f);
}

// A float whose product with 0.81 is just below 2^-126 and rounds up to it:
// the board flushes it, the SSE2 unit's plain product keeps 2^-126.
float edgeOperandOf081() {
  const float near = 0x1p-126f / 0.81f;
  for (int d = -4; d <= 4; ++d) {
    const float v = dn_bitsFloat(dn_floatBits(near) + d);
    const double p = static_cast<double>(v) * 0.81f;
    if (p < 0x1p-126 && p >= 0x1p-126 - 0x1p-151) return v;
  }
  return 0.0f;
}

// The variable's lanes decide, whenever they are set, whether their products
// may skip the edge test; a lane whose products can reach it keeps the test.
TEST(SignalVarf, ProductsSkipTheEdgeTestOnlyForLanesThatNeverReachIt) {
  const float v = edgeOperandOf081();
  ASSERT_NE(v, 0.0f);
  FakeContext c;
  SignalVarf o;
  sVarf_init(&o, 1000.0f, 0.0f, false);
  EXPECT_TRUE(o.plainProducts);
  struct Case {
    const char *what;
    Msg message;
    bool plain;
    int edgeLane;  // the lane holding 0.81, or -1
  } cases[] = {
      {"0.9", Msg::floats({0.9f}), true, -1},
      {"0.81", Msg::floats({0.81f}), false, 0},
      {"44.1", Msg::floats({44.1f}), true, -1},
      {"0.9, step -0.09: 0.81 in lane 1", Msg::floats({0.9f, 0.9f * -0.1f}), false, 1},
      {"the same reversed: lane 2", Msg::floats({0.9f, 0.9f * -0.1f, 0.0f}), false, 2},
      {"0.7, step 0.1: every lane plain", Msg::floats({0.7f, 0.1f}), true, -1},
      {"0.1, step 0.1: lane 2 is 0.3, whose products can", Msg::floats({0.1f, 0.1f}), false, -1},
  };
  for (const Case &vc : cases) {
    SCOPED_TRACE(vc.what);
    Msg m = vc.message;
    sVarf_onMessage(&c.base, &o, m.m());
    if (vc.edgeLane >= 0) {
      ASSERT_EQ(o.v[vc.edgeLane], 0.81f);
    }
    EXPECT_EQ(o.plainProducts, vc.plain);
    SignalVarfRun r;
    sVarf_begin(&o, &r, 1);
    // The edge operand in every lane, on either side of the product.
    const dn_vf4 x = dn_vf_dup(v);
    const dn_vf4 left = inStep([&] { return sVarf_mulRun<false>(&o, &r, sVarf_run(&o, &r), x); });
    const dn_vf4 right =
        inStep([&] { return sVarf_mulRun<false, 1>(&o, &r, x, sVarf_run(&o, &r)); });
    for (int k = 0; k < 4; ++k) {
      const uint32_t board = dn_floatBits(dn_mulLane(o.v[k], v));
      EXPECT_EQ(dn_floatBits(lane(left, k)), board) << k;
      EXPECT_EQ(dn_floatBits(lane(right, k)), board) << k;
      if (k == vc.edgeLane) {
        EXPECT_EQ(board, 0u) << k;
      }
    }
  }
#if defined(DN_VECTOR_SSE)
  // Without its test the product of the edge operand comes out as 2^-126.
  const dn_vf4 plain = inStep([&] { return dn_vf_mulNoTiny(dn_vf_dup(0.81f), dn_vf_dup(v)); });
  EXPECT_EQ(dn_floatBits(lane(plain, 0)), 0x00800000u);
#endif
}

// A run reads the lanes as they were when it started, as they are and
// flushed: a message between two runs reaches both copies of the next.
TEST(SignalVarf, RunKeepsTheLanesAndTheirFlushedCopy) {
  SignalVarf o;
  sVarf_init(&o, 1.0f, 0.0f, false);
  FakeContext c;
  // Lanes -2^-130, 3, 7 and 11 times 2^-130: all subnormal.
  sVarf_onMessage(&c.base, &o, Msg::floats({-0x1p-130f, 0x1p-128f}).m());
  SignalVarfRun r;
  dn_vf4 v, flushed;
  inStep([&] {
    sVarf_begin(&o, &r, 4);
    v = sVarf_run(&o, &r);
    flushed = sVarf_runFlushed(&o, &r);
    return v;
  });
  const float raw[4] = {-0x1p-130f, 0x3p-130f, 0x7p-130f, 0xbp-130f};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(dn_floatBits(lane(v, k)), dn_floatBits(raw[k]));
    EXPECT_EQ(dn_floatBits(lane(flushed, k)), k == 0 ? 0x80000000u : 0u);
  }
  sVarf_onMessage(&c.base, &o, Msg::floats({-2.0f}).m());
  inStep([&] {
    sVarf_begin(&o, &r, 4);
    flushed = sVarf_runFlushed(&o, &r);
    return flushed;
  });
  EXPECT_EQ(lane(flushed, 2), -2.0f);
}

TEST(SignalVari, InitAndMessagesWrapAndSaturate) {
  SignalVari o;
  sVari_init(&o, INT32_MAX, 1, false);
  EXPECT_EQ(o.v[1], INT32_MIN);
  EXPECT_EQ(o.v[3], INT32_MIN + 2);
  sVari_init(&o, 10, -3, true);
  EXPECT_EQ(o.v[0], 1);
  EXPECT_EQ(o.v[3], 10);
  FakeContext c;
  sVari_onMessage(&c.base, &o, Msg::floats({3e9f, -2.9f}).m());
  // k saturates to INT32_MAX, s truncates to -2.
  EXPECT_EQ(o.v[0], INT32_MAX);
  EXPECT_EQ(o.v[1], INT32_MAX - 2);
  EXPECT_EQ(o.v[3], INT32_MAX - 6);
  sVari_onMessage(&c.base, &o, Msg::floats({-3e9f, 1.0f, 0.0f}).m());
  EXPECT_EQ(o.v[3], INT32_MIN);
  EXPECT_EQ(o.v[0], INT32_MIN + 3);
  sVari_onMessage(&c.base, &o, Msg::floats({NAN}).m());
  EXPECT_EQ(o.v[2], 0);
}

// The noise generator: state * 16807 modulo 2^32 per lane, output the state
// as a signed int32 times just under 2^-31.
TEST(SignalVari, NoiseStates) {
  FakeContext c;
  SignalVari o;
  sVari_init(&o, 0, 0, false);
  dn_vf4 silent = noiseStep(&o);
  EXPECT_EQ(lane(silent, 0), 0.0f);
  sVari_onMessage(&c.base, &o, Msg::floats({1.0f, 1.0f}).m());
  EXPECT_EQ(o.v[3], 4);
  const int32_t states[3] = {16807, 282475249, 1622647863};
  const float outputs[3] = {7.8263647e-06f, 0.13153772f, 0.7556038f};
  for (int s = 0; s < 3; ++s) {
    dn_vf4 out = noiseStep(&o);
    EXPECT_EQ(o.v[0], states[s]);
    EXPECT_FLOAT_EQ(lane(out, 0), outputs[s]);
    EXPECT_EQ(lane(out, 0), static_cast<float>(states[s]) * dn_bitsFloat(0x2ffffff6u));
  }
  EXPECT_EQ(o.v[1], static_cast<int32_t>(2u * 16807u * 16807u * 16807u));
  // Every lane follows the 32-bit product, from states whose 16-bit halves
  // are all ones, all zeros or mixed, so carries between the halves occur.
  const uint32_t seeds[4] = {0xFFFFFFFFu, 0x0000FFFFu, 0xFFFF0000u, 0x8000FFFEu};
  uint32_t model[4];
  for (int k = 0; k < 4; ++k) o.v[k] = static_cast<int32_t>(model[k] = seeds[k]);
  for (int s = 0; s < 2000; ++s) {
    dn_vf4 out = noiseStep(&o);
    for (int k = 0; k < 4; ++k) {
      model[k] *= 16807u;
      ASSERT_EQ(static_cast<uint32_t>(o.v[k]), model[k]) << s << " " << k;
      ASSERT_EQ(lane(out, k),
                static_cast<float>(static_cast<int32_t>(model[k])) * dn_bitsFloat(0x2ffffff6u));
    }
  }
  // Negative states give negative outputs, never below -1.
  o.v[0] = INT32_MIN / 16807 - 1;
  for (int s = 0; s < 1000; ++s) {
    dn_vf4 out = noiseStep(&o);
    for (int k = 0; k < 4; ++k) {
      ASSERT_GE(lane(out, k), -1.0f);
      ASSERT_LT(lane(out, k), 1.0f);
    }
  }
}

}  // namespace
