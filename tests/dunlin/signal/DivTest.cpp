// The signal division (SignalDiv.h): the same bits in every build flavour
// (one hash over bit patterns for SSE2, NEON under emulation and the scalar
// back end), correct rounding against double precision, the lane model on
// every back end, and the documented edges. Kernels run in step mode, the
// checks outside it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "source/dunlin/DnVector.h"
#include "source/dunlin/SignalDiv.h"
#include "tests/tools/SampleHash.h"

namespace {

// a[i] / b[i], four at a time, in step mode.
std::vector<float> divide(const std::vector<float> &a, const std::vector<float> &b) {
  std::vector<float> out(a.size());
  dn_vRunStep([&] {
    for (size_t i = 0; i + 4 <= a.size(); i += 4) {
      dn_vf_store(&out[i], sDiv_run(dn_vf_load(&a[i]), dn_vf_load(&b[i])));
    }
  });
  return out;
}

bool isNan(float x) {
  return (dn_floatBits(x) & 0x7FFFFFFFu) > 0x7F800000u;
}

// Pairs of bit patterns: every exponent and both signs for the dividend and
// the divisor (zeros, subnormals, infinities and the extremes included, NaNs
// left out), with many fractions.
void patternPairs(std::vector<float> *a, std::vector<float> *b) {
  std::vector<float> v;
  for (uint64_t u = 0; u <= 0xFFFFFFFFull; u += 4194319u) {
    const uint32_t bits = static_cast<uint32_t>(u);
    if ((bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0) continue;
    v.push_back(dn_bitsFloat(bits));
  }
  for (uint32_t bits : {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                        0x007FFFFFu, 0x00800000u, 0x7F7FFFFFu, 0x3F800000u}) {
    v.push_back(dn_bitsFloat(bits));
  }
  for (float x : v) {
    for (float y : v) {
      a->push_back(x);
      b->push_back(y);
    }
  }
  while (a->size() % 4 != 0) a->push_back(1.0f), b->push_back(1.0f);
}

TEST(SignalDiv, SameBitsOnEveryBackEnd) {
  std::printf("back end %s\n", DN_VECTOR_BACKEND_NAME);
  std::vector<float> a, b;
  patternPairs(&a, &b);
  std::vector<float> q = divide(a, b);
  // NaN bits are the back end's own: counted as one value.
  int nans = 0;
  for (float &x : q) {
    if (isNan(x)) x = dn_bitsFloat(0x7FC00000u), nans++;
  }
  const uint64_t h = sampleHash_add(sampleHash_begin(), q.data(), q.size());
  std::printf("div %zu pairs (%d NaN) 0x%016llxull\n", q.size(), nans,
              static_cast<unsigned long long>(h));
  EXPECT_EQ(h, 0x3de6aa5d2869eb6eull);
}

// Every quotient is the lane model's, and a normal one is the exact
// quotient rounded to nearest: within half a unit in the last place of a
// double precision reference (itself within 2^-53 of exact).
TEST(SignalDiv, RoundsCorrectlyAsTheLaneModel) {
  std::vector<float> a, b;
  uint32_t s = 7;
  auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return s;
  };
  for (int i = 0; i < (1 << 20); ++i) {
    // Exponents over the whole range (subnormal dividends too), so
    // quotients overflow, flush and everything between.
    a.push_back(dn_bitsFloat((next() & 0x807FFFFFu) | ((next() % 255u) << 23)));
    b.push_back(dn_bitsFloat((next() & 0x807FFFFFu) | ((next() % 254u + 1u) << 23)));
  }
  const std::vector<float> q = divide(a, b);
  double worst = 0.0;
  int normal = 0, mismatches = 0;
  for (size_t i = 0; i < q.size(); ++i) {
    const float model = sDiv_lane(a[i], b[i]);
    if (!(isNan(model) && isNan(q[i])) && dn_floatBits(model) != dn_floatBits(q[i])) {
      if (++mismatches <= 5) {
        ADD_FAILURE() << a[i] << " / " << b[i] << ": " << q[i] << " against the model's " << model;
      }
    }
    const double r = static_cast<double>(dn_flushLane(a[i])) / dn_flushLane(b[i]);
    if (std::fabs(r) < 0x1p-126 || std::fabs(r) > 0x1.fffffep127 || r != r) continue;
    int e;
    std::frexp(r, &e);
    worst = std::fmax(worst, std::fabs(static_cast<double>(q[i]) - r) / std::ldexp(1.0, e - 24));
    normal++;
  }
  std::printf("div max %.4f ulp over %d normal quotients\n", worst, normal);
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(normal, 1 << 18);
  EXPECT_LE(worst, 0.5 + 1e-8);
}

TEST(SignalDiv, Edges) {
  const float kSub = dn_bitsFloat(0x00400000u);  // 2^-127, subnormal
  const struct {
    float a, b;
    uint32_t want;
    const char *what;
  } kCases[] = {
      {1.0f, 3.0f, 0x3eaaaaabu, "rounded to nearest"},
      {2.0f, 3.0f, 0x3f2aaaabu, "rounded to nearest, upwards"},
      {-6.0f, 3.0f, 0xc0000000u, "exact"},
      {1.0f, 0.0f, 0x7f800000u, "zero divisor"},
      {-1.0f, 0.0f, 0xff800000u, "zero divisor, negative"},
      {1.0f, -0.0f, 0xff800000u, "negative zero divisor"},
      {1.0f, kSub, 0x7f800000u, "subnormal divisor: a zero"},
      {kSub, 1.0f, 0x00000000u, "subnormal dividend: a zero"},
      {-kSub, 1.0f, 0x80000000u, "negative subnormal dividend"},
      {0.5f, 0x1p126f, 0x00000000u, "exact quotient 2^-127, subnormal: flushed"},
      {-0.5f, 0x1p126f, 0x80000000u, "flushed with its sign"},
      {1.0f, 0x1p126f, 0x00800000u, "2^-126 kept"},
      {0x1p-126f, 0x1.000002p0f, 0x00000000u, "just below 2^-126: flushed"},
      {0x1.fffffep-126f, 2.0f, 0x00000000u, "2^-126 - 2^-150, a tie in the subnormals: flushed"},
      {-0x1.fffffep-126f, 2.0f, 0x80000000u, "the same, negative"},
      {0x1.8p-125f, 3.0f, 0x00800000u, "exactly 2^-126, kept"},
      {0x1p-126f, 0x1.fffffep-1f, 0x00800001u, "2^-126 over just below 1: normal"},
      {0x1.fffffep127f, 0.5f, 0x7f800000u, "overflow"},
      {0.0f, 5.0f, 0x00000000u, "zero"},
      {-0.0f, 5.0f, 0x80000000u, "negative zero"},
      {3.0f, INFINITY, 0x00000000u, "over an infinity"},
  };
  std::vector<float> a, b;
  for (const auto &c : kCases) a.push_back(c.a), b.push_back(c.b);
  while (a.size() % 4 != 0) a.push_back(1.0f), b.push_back(1.0f);
  const std::vector<float> q = divide(a, b);
  for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
    EXPECT_EQ(dn_floatBits(q[i]), kCases[i].want) << kCases[i].what;
    EXPECT_EQ(dn_floatBits(sDiv_lane(kCases[i].a, kCases[i].b)), kCases[i].want)
        << kCases[i].what << " (lane model)";
  }
  // 0 / 0 is a NaN.
  const std::vector<float> z = divide({0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, kSub, -0.0f, 0.0f});
  for (float x : z) EXPECT_TRUE(isNan(x));
}

}  // namespace
