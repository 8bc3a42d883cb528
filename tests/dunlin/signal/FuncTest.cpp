// The signal functions (SignalFunc.h): the same bits in every build flavour
// (hashes of their outputs over sweeps, one table for SSE2, NEON under
// emulation and the scalar back end), their accuracy against a double
// precision reference over dense sweeps, and the values fixed by their
// documented edges. Kernels run in step mode, the checks outside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "source/dunlin/DnVector.h"
#include "source/dunlin/SignalFunc.h"
#include "tests/tools/SampleHash.h"

namespace {

using Unary = dn_vf4 (*)(dn_vf4);

// f applied to inputs, four at a time, in step mode.
std::vector<float> applyUnary(Unary f, const std::vector<float> &in) {
  std::vector<float> out(in.size());
  dn_vRunStep([&] {
    for (size_t i = 0; i + 4 <= in.size(); i += 4) dn_vf_store(&out[i], f(dn_vf_load(&in[i])));
  });
  return out;
}
std::vector<float> applyPow(const std::vector<float> &x, const std::vector<float> &y) {
  std::vector<float> out(x.size());
  dn_vRunStep([&] {
    for (size_t i = 0; i + 4 <= x.size(); i += 4) {
      dn_vf_store(&out[i], sFunc_pow(dn_vf_load(&x[i]), dn_vf_load(&y[i])));
    }
  });
  return out;
}

// n evenly spaced floats over [lo, hi] (n a multiple of 4).
std::vector<float> linear(double lo, double hi, size_t n) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<float>(lo + (hi - lo) * i / (n - 1));
  return v;
}
// Every float bit pattern in steps of `stride` (an odd number, so every
// exponent and both signs come round with many fractions), NaNs left out:
// zeros, subnormals, infinities and the extremes are in.
std::vector<float> allPatterns(uint32_t stride) {
  std::vector<float> v;
  for (uint64_t u = 0; u <= 0xFFFFFFFFull; u += stride) {
    const uint32_t b = static_cast<uint32_t>(u);
    if ((b & 0x7F800000u) == 0x7F800000u && (b & 0x007FFFFFu) != 0) continue;
    v.push_back(dn_bitsFloat(b));
  }
  v.push_back(dn_bitsFloat(0x80000000u));
  while (v.size() % 4 != 0) v.push_back(0.0f);
  return v;
}

uint64_t hashOf(const std::vector<float> &v) {
  return sampleHash_add(sampleHash_begin(), v.data(), v.size());
}

struct UnaryCase {
  const char *name;
  Unary f;
  double lo, hi;  // the dense linear sweep
  uint64_t linearHash, patternHash;
};

// ORDER FUNCS: the functions of SignalFunc.h.
const UnaryCase kUnary[] = {
    {"sin", sFunc_sin, -20.0, 20.0, 0x637ffb3d4341c009ull, 0x2e183c821fa51254ull},
    {"tanh", sFunc_tanh, -10.0, 10.0, 0x95475d67b55fc9e9ull, 0xb6dfc49d772b7c23ull},
    {"exp", sFunc_exp, -90.0, 90.0, 0x5c0b69d7b98f949bull, 0x6f527c1f59a79258ull},
    {"log", sFunc_log, -1.0, 1000.0, 0xdf3012805d9b9133ull, 0xadaf8779ee689dcfull},
    {"sqrt", sFunc_sqrt, -1.0, 1000.0, 0x8d0b54bf7e3ccd3full, 0x523ecd633da14dc9ull},
};
const uint64_t kPowHash = 0x1100497235e3cfe9ull;

// Bases and exponents for pow: a grid of bases over decades, exponents
// over [-8, 8], and zero, negative and subnormal bases.
void powInputs(std::vector<float> *x, std::vector<float> *y) {
  const float special[] = {0.0f, -0.0f, -2.0f, 1e-40f, 1.0f, 2.0f};
  for (int i = 0; i < 2048; ++i) {
    const float base = static_cast<float>(std::pow(10.0, -6.0 + 12.0 * i / 2047.0));
    for (int j = 0; j < 64; ++j) {
      x->push_back(base);
      y->push_back(static_cast<float>(-8.0 + 16.0 * j / 63.0));
    }
  }
  for (float s : special) {
    for (int j = 0; j < 64; ++j) {
      x->push_back(s);
      y->push_back(static_cast<float>(-8.0 + 16.0 * j / 63.0));
    }
  }
}

// Error of y against the reference r, in units in the last place of r as a
// float (the spacing of floats at r, at least that of the normal range),
// and absolute.
double ulps(float y, double r) {
  int e;
  std::frexp(r, &e);
  const double ulp = std::ldexp(1.0, std::max(e - 24, -149 + 23));
  return std::fabs(static_cast<double>(y) - r) / ulp;
}

struct AccuracyCase {
  const char *what;
  Unary f;                      // the kernel, or null for pow
  double (*reference)(double);  // in double precision
  double lo, hi;                // dense linear sweep of the input
  double maxUlps, maxAbsolute;  // documented bounds (either may be unused: infinity)
};

const double kAny = INFINITY;
const AccuracyCase kAccuracy[] = {
    {"sin, |x| <= 100", sFunc_sin, [](double x) { return std::sin(x); }, -100.0, 100.0, kAny,
     1.3e-7},
    {"sin, |x| <= 12868", sFunc_sin, [](double x) { return std::sin(x); }, -12868.0, 12868.0, kAny,
     1.3e-7},
    {"tanh", sFunc_tanh, [](double x) { return std::tanh(x); }, -10.0, 10.0, 1.8, 1.1e-7},
    {"tanh near 0", sFunc_tanh, [](double x) { return std::tanh(x); }, -1e-3, 1e-3, 0.51, kAny},
    {"exp", sFunc_exp, [](double x) { return std::exp(x); }, -87.0, 88.7, 1.05, kAny},
    {"exp near 0", sFunc_exp, [](double x) { return std::exp(x); }, -1e-3, 1e-3, 0.51, kAny},
    {"log, [0.5, 2]", sFunc_log, [](double x) { return std::log(x); }, 0.5, 2.0, 1.01, kAny},
    {"log, (0, 1e6]", sFunc_log, [](double x) { return std::log(x); }, 1e-30, 1e6, 1.01, kAny},
    {"sqrt, [0, 4]", sFunc_sqrt, [](double x) { return std::sqrt(x); }, 0.0, 4.0, 2.6, kAny},
    {"sqrt, [0, 1e30]", sFunc_sqrt, [](double x) { return std::sqrt(x); }, 0.0, 1e30, 2.6, kAny},
};

TEST(SignalFunc, AccuracyAgainstDouble) {
  for (const AccuracyCase &c : kAccuracy) {
    SCOPED_TRACE(c.what);
    const std::vector<float> in = linear(c.lo, c.hi, 1u << 20);
    const std::vector<float> out = applyUnary(c.f, in);
    double worstUlps = 0.0, worstAbsolute = 0.0, at = 0.0;
    for (size_t i = 0; i < in.size(); ++i) {
      const double r = c.reference(static_cast<double>(in[i]));
      const double u = ulps(out[i], r);
      if (u > worstUlps) worstUlps = u, at = in[i];
      worstAbsolute = std::max(worstAbsolute, std::fabs(static_cast<double>(out[i]) - r));
    }
    std::printf("%-18s max %.3f ulp (at %.9g), max absolute %.3g\n", c.what, worstUlps, at,
                worstAbsolute);
    EXPECT_LE(worstUlps, c.maxUlps);
    EXPECT_LE(worstAbsolute, c.maxAbsolute);
  }
}

// pow: the error in ulps is within 1.7 (2 + |y ln x|), the second term
// from rounding the product y ln x.
TEST(SignalFunc, PowAccuracyGrowsOnlyWithTheExponent) {
  std::vector<float> x, y;
  for (int i = 0; i < 4096; ++i) {
    for (int j = 0; j < 64; ++j) {
      x.push_back(static_cast<float>(std::pow(10.0, -4.0 + 8.0 * i / 4095.0)));
      y.push_back(static_cast<float>(-4.0 + 8.0 * j / 63.0));
    }
  }
  const std::vector<float> out = applyPow(x, y);
  double worst = 0.0, worstPlain = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(y[i]) * std::log(static_cast<double>(x[i]));
    if (std::fabs(t) > 87.0) continue;  // outside the float range
    const double u = ulps(out[i], std::exp(t));
    worst = std::max(worst, u / (2.0 + std::fabs(t)));
    worstPlain = std::max(worstPlain, u);
  }
  std::printf("pow max %.3f ulp, max %.3f of the bound\n", worstPlain, worst);
  EXPECT_LE(worst, 1.7);
}

TEST(SignalFunc, SameBitsOnEveryBackEnd) {
  std::printf("back end %s\n", DN_VECTOR_BACKEND_NAME);
  const std::vector<float> patterns = allPatterns(65537u);
  for (const UnaryCase &c : kUnary) {
    SCOPED_TRACE(c.name);
    const uint64_t lin = hashOf(applyUnary(c.f, linear(c.lo, c.hi, 1u << 18)));
    const uint64_t pat = hashOf(applyUnary(c.f, patterns));
    std::printf("%-5s linear 0x%016llxull patterns 0x%016llxull\n", c.name,
                static_cast<unsigned long long>(lin), static_cast<unsigned long long>(pat));
    EXPECT_EQ(lin, c.linearHash);
    EXPECT_EQ(pat, c.patternHash);
  }
  std::vector<float> x, y;
  powInputs(&x, &y);
  const uint64_t h = hashOf(applyPow(x, y));
  std::printf("pow   0x%016llxull\n", static_cast<unsigned long long>(h));
  EXPECT_EQ(h, kPowHash);
}

}  // namespace
