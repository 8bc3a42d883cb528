#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "source/dunlin/SignalPhasor.h"
#include "tests/dunlin/signal/SignalTestSupport.h"

namespace {

// One step of each kernel in step mode.
dn_vf4 process(SignalPhasor *o, dn_vf4 f) {
  return inStep([&] { return sPhasor_process(o, f); });
}
dn_vf4 processK(SignalPhasor *o) {
  return inStep([&] { return sPhasor_k_process(o); });
}
dn_vf4 cosine(dn_vf4 p) {
  return inStep([&] { return sPhasor_cosine(p); });
}

uint32_t phaseOf(double cycles) {
  return static_cast<uint32_t>(cycles * 4294967295.0);
}

TEST(SignalPhasor, StepAndIncrements) {
  SignalPhasor o;
  sPhasor_init(&o, 44100.0);
  EXPECT_EQ(o.step, 97391.546875f);
  dn_vf4 out = process(&o, dn_vf_dup(1000.0f));
  const uint32_t inc = 97391544u;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(o.phase[k], 4 * inc);
    EXPECT_EQ(o.inc[k], 0u);
    EXPECT_EQ(lane(out, k), static_cast<float>(((k + 1) * inc) >> 9) * dn_bitsFloat(0x34000001u));
  }
  // Each lane's increment is its own frame's; the phase wraps modulo 2^32.
  o.phase[0] = o.phase[1] = o.phase[2] = o.phase[3] = 0xFFFFFF00u;
  out = process(&o, dn_vf_set(0.0f, -1000.0f, 1000.0f, 2000.0f));
  EXPECT_EQ(lane(out, 0), static_cast<float>(0xFFFFFF00u >> 9) * dn_bitsFloat(0x34000001u));
  EXPECT_EQ(o.phase[3], 0xFFFFFF00u + 2 * inc);
  // The scale is one unit above 2^-23, so the top of the cycle rounds to 1.
  EXPECT_EQ(lane(out, 0), 1.0f);
}

// A cycle is 2^32 - 1 phase units, as for phase messages; at these rates
// and frequencies 2^32 would give other steps.
TEST(SignalPhasor, StepsCountTwoToThe32MinusOneUnitsPerCycle) {
  SignalPhasor o;
  // (2^32 - 1) / 8160 = 526344.03125 rounds to even; 2^32 / 8160, just above,
  // would round to 526344.0625.
  sPhasor_init(&o, 8160.0);
  EXPECT_EQ(o.step, 526344.0f);
  process(&o, dn_vf_dup(1000.0f));
  EXPECT_EQ(o.phase[3], 4u * 526344000u);
  const struct {
    double rate;
    float frequency;
    int32_t step;  // (2^32 - 1) * frequency / rate truncated
  } cases[] = {
      {48000.0, 12000.0f, 1073741823},  // 2^32 would give 1073741824
      {44100.0, 11025.0f, 1073741823},
      {48000.0, 6000.0f, 536870911},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.frequency);
    sPhasor_k_init(&o, c.frequency, c.rate);
    EXPECT_EQ(o.stepInt, c.step);
    EXPECT_EQ(o.inc[0], 4u * static_cast<uint32_t>(c.step));
  }
}

// A frequency far above the sample rate saturates the per-frame increment
// at the int32 limits instead of wrapping to 0x80000000.
TEST(SignalPhasor, IncrementSaturates) {
  SignalPhasor o;
  sPhasor_init(&o, 44100.0);
  process(&o, dn_vf_set(1e6f, 0.0f, 0.0f, 0.0f));
  EXPECT_EQ(o.phase[0], 0x7FFFFFFFu);
  sPhasor_init(&o, 44100.0);
  process(&o, dn_vf_set(-1e6f, -1e6f, 0.0f, 0.0f));
  EXPECT_EQ(o.phase[0], 0u);  // 2 * 0x80000000
  sPhasor_init(&o, 44100.0);
  process(&o, dn_vf_set(1e6f, -1e6f, 0.0f, 0.0f));
  EXPECT_EQ(o.phase[0], 0xFFFFFFFFu);
}

// Frequencies whose product with the step lies around the smallest normal
// (a step below 1, from a sample rate above 2^32 Hz, is the only way to such
// products): products that round up to +-2^-126 (the board flushes them),
// products next to them, subnormal products, and a subnormal frequency.
// Every such increment truncates to 0, as the lane models give it, and an
// ordinary lane's increment is still summed into the lanes after it.
TEST(SignalPhasor, TinyIncrementsTruncateToZero) {
  const double rate = 7e9;  // a step whose products hit the rounding window
  SignalPhasor o;
  sPhasor_init(&o, rate);
  const float step = o.step;
  const uint32_t edge = dn_floatBits(0x1p-126f / step);
  int roundedUp = 0;
  for (uint32_t offset = 0; offset < 16; ++offset) {
    const float near = dn_bitsFloat(edge + offset - 8);
    const float f[4] = {near, -near, 1e6f,
                        offset % 2 ? dn_bitsFloat(0x00000400u) : 0x1p-140f / step};
    sPhasor_init(&o, rate);
    const uint32_t start = 0x80000000u + 12345u;
    for (uint32_t &p : o.phase) p = start;
    const dn_vf4 out = process(&o, dn_vf_load(f));
    uint32_t phase = start;
    for (int k = 0; k < 4; ++k) {
      phase += static_cast<uint32_t>(dn_toIntLane(dn_mulLane(f[k], step)));
      EXPECT_EQ(dn_floatBits(lane(out, k)),
                dn_floatBits(static_cast<float>(phase >> 9) * dn_bitsFloat(0x34000001u)))
          << offset << " " << k;
    }
    EXPECT_EQ(o.phase[3], phase) << offset;
    // An exact product below 2^-126 that rounds up to it at float precision.
    const double exact = static_cast<double>(near) * step;
    if (exact < 0x1p-126 && exact >= 0x1p-126 * (1.0 - 0x1p-25)) ++roundedUp;
  }
  EXPECT_GT(roundedUp, 0);  // the fixture holds such products
}

struct PhaseCase {
  float in;
  uint32_t phase;
};

TEST(SignalPhasor, PhaseMessages) {
  const PhaseCase cases[] = {
      {1.25f, phaseOf(0.25)},
      {-0.25f, phaseOf(0.75)},
      {1.0f, 4294967295u},
      {0.0f, 0u},
      {2.0f, 4294967295u},
      {-1.0f, 0u},
      {-1.5f, phaseOf(0.5)},
      {8388607.5f, phaseOf(0.5)},
      {-8388607.5f, phaseOf(0.5)},
      {16777216.0f, 4294967295u},
      {-16777216.0f, 0u},
      {1e30f, 4294967295u},  // too large for the steps to change it
      {-3e7f, 0u},
      {INFINITY, 4294967295u},
      {-INFINITY, 0u},
      {-1e-30f, 4294967295u},  // -1e-30 + 1 rounds to 1
  };
  FakeContext c;
  for (const PhaseCase &pc : cases) {
    SCOPED_TRACE(pc.in);
    SignalPhasor o;
    sPhasor_init(&o, 44100.0);
    sPhasor_onMessage(&c.base, &o, 1, Msg::floats({pc.in}).m());
    for (int k = 0; k < 4; ++k) EXPECT_EQ(o.phase[k], pc.phase);
  }
}

// Below 2^24 the bounded wrap gives exactly the float of the repeated
// single-precision steps.
TEST(SignalPhasor, PhaseWrapEqualsRepeatedSteps) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> wide(-70000.0f, 70000.0f), narrow(-3.0f, 3.0f);
  FakeContext c;
  for (int i = 0; i < 4000; ++i) {
    float v = (i % 2) ? wide(rng) : narrow(rng);
    float w = v;
    while (w < 0.0f) w += 1.0f;
    while (w > 1.0f) w -= 1.0f;
    SignalPhasor o;
    sPhasor_init(&o, 44100.0);
    sPhasor_onMessage(&c.base, &o, 1, Msg::floats({v}).m());
    ASSERT_EQ(o.phase[0], phaseOf(w)) << std::hexfloat << v;
  }
}

TEST(SignalPhasor, IgnoredMessages) {
  FakeContext c;
  SignalPhasor o;
  sPhasor_init(&o, 44100.0);
  sPhasor_onMessage(&c.base, &o, 1, Msg::floats({0.5f}).m());
  const uint32_t p = o.phase[0];
  sPhasor_onMessage(&c.base, &o, 0, Msg::floats({0.25f}).m());
  sPhasor_onMessage(&c.base, &o, 1, Msg::bang().m());
  sPhasor_onMessage(&c.base, &o, 1, Msg::symbol("x").m());
  sPhasor_onMessage(&c.base, &o, 1, Msg::floats({NAN}).m());
  EXPECT_EQ(o.phase[0], p);
  EXPECT_EQ(o.phase[3], p);
}

TEST(SignalPhasor_k, FrequencyPhaseAndKernel) {
  FakeContext c;
  SignalPhasor o;
  sPhasor_k_init(&o, 1000.0f, 44100.0);
  const int32_t step = static_cast<int32_t>(1000.0 * (4294967295.0 / 44100.0));
  EXPECT_EQ(o.stepInt, step);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(o.phase[k], static_cast<uint32_t>(k * step));
    EXPECT_EQ(o.inc[k], static_cast<uint32_t>(4 * step));
  }
  // Like sPhasor, each output includes its own frame's increment.
  for (int s = 0; s < 3; ++s) {
    dn_vf4 out = processK(&o);
    for (int k = 0; k < 4; ++k) {
      uint32_t p = static_cast<uint32_t>((4 * s + k + 1) * step);
      EXPECT_EQ(lane(out, k), static_cast<float>(p >> 9) * dn_bitsFloat(0x34000001u));
    }
  }
  // Inlet 0 changes the step at the context's rate and keeps the phases.
  c.base.sampleRate = 48000.0;
  const uint32_t before = o.phase[2];
  sPhasor_k_onMessage(&c.base, &o, 0, Msg::floats({-250.0f}).m());
  EXPECT_EQ(o.stepInt, static_cast<int32_t>(-250.0 * (4294967295.0 / 48000.0)));
  EXPECT_EQ(o.inc[1], 4u * static_cast<uint32_t>(o.stepInt));
  EXPECT_EQ(o.phase[2], before);
  // Inlet 1 sets the four phases from p.
  sPhasor_k_onMessage(&c.base, &o, 1, Msg::floats({1.25f}).m());
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(o.phase[k], phaseOf(0.25) + k * static_cast<uint32_t>(o.stepInt));
  }
}

TEST(SignalPhasor, CosineApproximation) {
  dn_vf4 r = cosine(dn_vf_set(0.0f, 0.25f, 0.5f, 0.75f));
  EXPECT_NEAR(lane(r, 0), 0.9998358f, 2e-7f);
  EXPECT_EQ(lane(r, 1), 0.0f);
  EXPECT_NEAR(lane(r, 2), -0.9998358f, 2e-7f);
  EXPECT_EQ(lane(r, 3), 0.0f);
  EXPECT_EQ(lane(r, 0), -lane(r, 2));
  // Close to cos(2 pi p) over the cycle.
  for (int i = 0; i < 1000; ++i) {
    float p = i / 1000.0f;
    EXPECT_NEAR(lane(cosine(dn_vf_dup(p)), 0), std::cos(6.283185307179586 * p), 5e-3) << p;
  }
}

}  // namespace
