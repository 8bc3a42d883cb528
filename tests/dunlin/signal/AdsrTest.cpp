// The gate-driven envelope (SignalAdsr.h) against a double precision model
// that applies each gate in turn at its frame: every frame within the
// documented bound, and exactly equal wherever the model holds a level or
// ends a segment (so each segment starts and ends at the right frame);
// gates stamped between steps, late and at one frame; parameter messages;
// the same bits in every build flavour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "source/dunlin/SignalAdsr.h"
#include "tests/dunlin/signal/AdsrModel.h"
#include "tests/dunlin/signal/SignalTestSupport.h"
#include "tests/tools/SampleHash.h"

namespace {

// At 1000 Hz a millisecond is a frame.
const double kRate = 1000.0;

struct Gate {
  uint32_t frame;  // the message's timestamp
  float value;
};

// The kernel over `frames` frames (a multiple of 4) from timestamp `start`,
// each gate delivered before the step its frame falls in, as the block loop
// delivers messages; `late` delivers each one step after that instead.
std::vector<float> render(SignalAdsr *o, const std::vector<Gate> &gates, int frames,
                          uint32_t start = 0, bool late = false) {
  FakeContext c;
  c.base.sampleRate = kRate;
  std::vector<float> out(frames);
  size_t next = 0;
  for (int f = 0; f < frames; f += 4) {
    while (next < gates.size() &&
           gates[next].frame - start < static_cast<uint32_t>(f) + 4 - (late ? 4 : 0)) {
      Msg m = Msg::floats({gates[next].value});
      msg_setTimestamp(m.m(), gates[next].frame);
      sAdsr_onMessage(&c.base, o, 0, m.m());
      next++;
    }
    const dn_vf4 y = inStep([&] {
      SignalAdsrRun r;
      sAdsr_begin(o, &r, 1);
      const dn_vf4 v = sAdsr_run(o, &r);
      sAdsr_end(o, &r);
      return v;
    });
    dn_vf_store(&out[f], y);
  }
  return out;
}

// Documented in docs/library.md.
const double kMaxError = 2e-7;

struct Case {
  const char *what;
  float a, d, s, r;         // ms (frames at 1000 Hz) and the sustain level
  int frames;               // frames rendered
  std::vector<Gate> gates;  // in time order
};

const Case kCases[] = {
    {"one note", 10, 20, 0.5f, 30, 100, {{3, 1.0f}, {50, 0.0f}}},
    {"a gate during the release", 8, 12, 0.6f, 40, 140, {{0, 1}, {25, 0}, {37, 0.7f}, {70, 0}}},
    {"zero times: one frame each", 0, 0, 0.25f, 0, 16, {{2, 1.0f}, {9, 0.0f}}},
    {"retriggered while open", 16, 6, 0.3f, 9, 64, {{1, 1}, {7, 2}, {30, 1}, {45, 0}}},
    {"closes while closed", 5, 5, 0.5f, 20, 80, {{2, 0}, {4, 1}, {30, 0}, {36, 0}, {60, -1}}},
    {"gates at one frame", 6, 6, 0.5f, 10, 96, {{5, 1}, {5, 0}, {20, 1}, {40, 0}, {40, 1}}},
    {"three gates at one frame", 6, 6, 0.5f, 10, 40, {{4, 1}, {20, 0}, {20, 1}, {20, 0}}},
    {"long segments", 1000, 2500, 0.125f, 3000, 8800, {{123, 1.0f}, {5000, 0.0f}}},
    {"no sustain", 4, 30, 0.0f, 10, 80, {{0, 1}, {50, 0}, {52, 1}, {54, 0}}},
};

TEST(SignalAdsr, FollowsTheModelAndEndsSegmentsAtTheirFrames) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.what);
    SignalAdsr o;
    sAdsr_init(&o, c.a, c.d, c.s, c.r, kRate, 0u);
    const std::vector<float> y = render(&o, c.gates, c.frames);
    AdsrModel m(c.a, c.d, c.s, c.r);
    size_t next = 0;
    double worst = 0.0;
    int wrong = 0;
    for (int f = 0; f < c.frames && wrong < 5; f++) {
      while (next < c.gates.size() && c.gates[next].frame == static_cast<uint32_t>(f)) {
        m.gate(c.gates[next++].value);
      }
      bool exact;
      const double want = m.frame(&exact);
      worst = std::max(worst, std::fabs(y[f] - want));
      if (exact ? y[f] != static_cast<float>(want) : std::fabs(y[f] - want) > kMaxError) {
        ADD_FAILURE() << "frame " << f << ": " << y[f] << " against " << want
                      << (exact ? " (exact)" : "");
        wrong++;
      }
    }
    std::printf("%-42s max error %.3g\n", c.what, worst);
  }
}

// The clock follows the steps from the start time, across the 32-bit wrap;
// a gate delivered after its step acts at the first frame of the next.
TEST(SignalAdsr, GatesAtTheirTimestampsAcrossTheWrapAndLate) {
  const std::vector<Gate> at = {{5, 1.0f}, {42, 0.0f}};
  SignalAdsr o;
  sAdsr_init(&o, 10, 10, 0.5f, 10, kRate, 0u);
  const std::vector<float> base = render(&o, at, 64);
  EXPECT_EQ(base[4], 0.0f);
  EXPECT_GT(base[5], 0.0f);
  EXPECT_EQ(base[14], 1.0f);  // the attack's tenth frame
  const uint32_t start = 0xFFFFFFF0u;
  std::vector<Gate> shifted;
  for (Gate g : at) shifted.push_back({start + g.frame, g.value});
  sAdsr_init(&o, 10, 10, 0.5f, 10, kRate, start);
  EXPECT_EQ(render(&o, shifted, 64, start), base);
  // Each gate one step late: at frames 8 and 44 instead of 5 and 42.
  sAdsr_init(&o, 10, 10, 0.5f, 10, kRate, 0u);
  const std::vector<float> late = render(&o, at, 64, 0u, true);
  sAdsr_init(&o, 10, 10, 0.5f, 10, kRate, 0u);
  EXPECT_EQ(late, render(&o, {{8, 1.0f}, {44, 0.0f}}, 64));
}

TEST(SignalAdsr, ParametersByMessage) {
  FakeContext c;
  c.base.sampleRate = kRate;
  SignalAdsr o;
  sAdsr_init(&o, 4, 4, 0.5f, 4, kRate, 0u);
  // Times for segments that start later: an attack of 8 frames; a sustain
  // level out of range is clamped; NaN and symbols change nothing.
  sAdsr_onMessage(&c.base, &o, 1, Msg::floats({8.0f}).m());
  sAdsr_onMessage(&c.base, &o, 3, Msg::floats({2.0f}).m());
  sAdsr_onMessage(&c.base, &o, 4, Msg::floats({NAN}).m());
  sAdsr_onMessage(&c.base, &o, 4, Msg::symbol("x").m());
  EXPECT_EQ(o.attackFrames, 8);
  EXPECT_EQ(o.sustain, 1.0f);
  EXPECT_EQ(o.releaseFrames, 4);
  sAdsr_onMessage(&c.base, &o, 2, Msg::floats({-5.0f}).m());
  EXPECT_EQ(o.decayFrames, 1);
  sAdsr_onMessage(&c.base, &o, 3, Msg::floats({0.25f}).m());
  std::vector<float> y = render(&o, {{0, 1.0f}}, 16);
  EXPECT_EQ(y[7], 1.0f);
  EXPECT_EQ(y[8], 0.25f);
  // In the sustain stage a new level applies at once.
  sAdsr_onMessage(&c.base, &o, 3, Msg::floats({0.75f}).m());
  y = render(&o, {}, 4);
  EXPECT_EQ(y[0], 0.75f);
}

TEST(SignalAdsr, SameBitsOnEveryBackEnd) {
  std::printf("back end %s\n", DN_VECTOR_BACKEND_NAME);
  uint64_t h = sampleHash_begin();
  for (const Case &c : kCases) {
    SignalAdsr o;
    sAdsr_init(&o, c.a, c.d, c.s, c.r, kRate, 0u);
    const std::vector<float> y = render(&o, c.gates, c.frames);
    h = sampleHash_add(h, y.data(), y.size());
  }
  std::printf("envelopes 0x%016llxull\n", static_cast<unsigned long long>(h));
  EXPECT_EQ(h, 0x6e88d77c0cfce2fbull);
}

}  // namespace
