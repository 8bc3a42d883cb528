// Signal functions: sin, tanh, exp, log, pow and sqrt of every lane, built
// only from the operations of the vector layer (DnVector.h). Each of those
// gives the board's bits on every back end, and every function here is a
// fixed sequence of them (each multiply and each add rounded on its own,
// subnormals flushed as the layer does), so the functions give identical
// bits on NEON, SSE2 and the scalar back end. The C library's functions are
// not used: their results differ between libraries and processors.
//
// Each function takes a range reduction to a short interval and a
// polynomial on it. The polynomials' coefficients interpolate the function
// at the Chebyshev nodes of the interval (computed in 40-digit arithmetic,
// then rounded to float), which comes within a fraction of an ulp of the
// best uniform fit at these degrees. Accuracy, measured against a double
// precision reference over a dense sweep (tests/dunlin/signal/FuncTest.cpp,
// docs/patch-format.md), is given in each banner. NaN inputs give
// unspecified results (NaN payloads differ between the back ends).
//
// Every product either has a factor of magnitude at least 1 or a power of
// two, or has been kept away from the tiny range by masking (see each
// banner), so dn_vf_mulNoTiny gives dn_vf_mul's bits; where neither holds
// dn_vf_mul is used.
//
// Every function is real-time safe and may be called from any thread, in
// step mode (DnVector.h).
#pragma once

#include <cstdint>

#include "source/dunlin/DnVector.h"

// x with the lanes whose magnitude is not above `bound` set to +0. x is the
// result of arithmetic (never subnormal). Three operations.
template <uint32_t kBound>
static inline dn_vf4 sFunc_zeroSmall(dn_vf4 x) {
  const dn_vi4 keep = dn_vf_cmpgtNormal(dn_vf_abs(x), DnVfConstant<kBound>{});
  return dn_vi_asFloat(dn_vi_and(keep, dn_vf_asInt(x)));
}

// e^x for x in [-88, 88.7228317] (no clamping). n = round(x / ln 2) and
// r = x - n ln 2 in two parts (n times the 9-bit upper part is exact), so
// |r| <= 0.3466; e^r = 1 + (r + r^2 Q(r)) with Q of degree 4; the result is
// scaled by 2^n as two powers of two (2^n alone leaves the float range at
// both ends), which flushes results below 2^-126 to zero. Lanes with
// |r| <= 2^-24 (where e^r rounds to 1 + r) take the polynomial at 0, so
// the products are at least 2^-48 * 0.0014 in magnitude.
static inline dn_vf4 sFunc_expCore(dn_vf4 x) {
  const DnVfConstant<0x3fb8aa3bu> log2e{};  // 1 / ln 2
  const DnVfConstant<0x3F000000u> half{};
  const DnVfConstant<0x3f318000u> ln2Upper{};  // 0.693359375
  const DnVfConstant<0xb95e8083u> ln2Lower{};  // ln 2 - 0.693359375
  const DnVfConstant<0x3ab6887eu> q4{};        // 0.00139261759
  const DnVfConstant<0x3c0905b1u> q3{};        // 0.00836317334
  const DnVfConstant<0x3d2aaa8du> q2{};        // 0.0416665561
  const DnVfConstant<0x3e2aaa6fu> q1{};        // 0.166665778
  const DnVfConstant<0x3F800000u> one{};
  // x times a factor above 1 is never tiny; n is a whole number.
  const dn_vf4 n = dn_vf_floor(dn_vf_add(dn_vf_mulNoTiny(x, log2e), half));
  dn_vf4 r = dn_vf_sub(x, dn_vf_mulNoTiny(n, ln2Upper));
  r = dn_vf_sub(r, dn_vf_mulNoTiny(n, ln2Lower));
  const dn_vf4 rp = sFunc_zeroSmall<0x33800000u>(r);  // 2^-24
  dn_vf4 q = dn_vf_add(dn_vf_mulNoTiny(rp, q4), q3);
  q = dn_vf_add(dn_vf_mulNoTiny(q, rp), q2);
  q = dn_vf_add(dn_vf_mulNoTiny(q, rp), q1);
  q = dn_vf_add(dn_vf_mulNoTiny(q, rp), half);
  const dn_vf4 p = dn_vf_add(one, dn_vf_add(r, dn_vf_mulNoTiny(dn_vf_mulNoTiny(rp, rp), q)));
  // n in [-127, 128]: h = (n + 128) >> 1 in [0, 128]; 2^(h - 64) * 2^(n - h + 64).
  const dn_vi4 ni = dn_vf_toInt(n);
  const dn_vi4 h = dn_vi_shr<1>(dn_vi_add(ni, dn_vi_dup(128)));
  const dn_vf4 scale1 = dn_vi_asFloat(dn_vi_shl<23>(dn_vi_add(h, dn_vi_dup(63))));
  const dn_vf4 scale2 = dn_vi_asFloat(dn_vi_shl<23>(dn_vi_add(dn_vi_sub(ni, h), dn_vi_dup(191))));
  return dn_vf_mulNoTiny(dn_vf_mulNoTiny(p, scale1), scale2);
}

// e^x. Inputs are clamped to [-88, 88.7228317]: below about -87.34 the
// result is 0 (flushed), above 88.7228317 it stays at 3.4028e38, never
// infinite. Measured error: 1.03 ulp at most over [-87, 88.7]. Subnormal
// inputs count as zero.
static inline dn_vf4 sFunc_exp(dn_vf4 x) {
  const DnVfConstant<0xc2b00000u> low{};   // -88
  const DnVfConstant<0x42b17217u> high{};  // 88.7228317, just below ln of the largest float
  return sFunc_expCore(dn_vf_minNormal(dn_vf_max(x, low), high));
}

// ln x. x is clamped to [2^-126, 3.4028e38] (zero, negatives and
// subnormals give ln 2^-126 = -87.3365). x = 2^e m with m in
// [sqrt(1/2), sqrt(2)) from the bits (integer operations); with f = m - 1
// (exact), ln m = f - f^2 / 2 + f^3 P(f), P of degree 7; the result adds
// e ln 2 in two parts (e times the upper part is exact). Nonzero |f| is at
// least 2^-24, so no product is tiny. Measured error: 1.00 ulp at most
// over [0.5, 2], 0.56 ulp over (0, 1e6].
static inline dn_vf4 sFunc_log(dn_vf4 x) {
  const DnVfConstant<0x00800000u> smallest{};  // 2^-126
  const DnVfConstant<0x7f7fffffu> largest{};
  const DnVfConstant<0xbda1d923u> p7{};  // -0.0790274367
  const DnVfConstant<0x3e0140a7u> p6{};  // 0.126223192
  const DnVfConstant<0xbe0519f5u> p5{};  // -0.129981831
  const DnVfConstant<0x3e118e73u> p4{};  // 0.142144963
  const DnVfConstant<0xbe2a681fu> p3{};  // -0.166412815
  const DnVfConstant<0x3e4ccf8au> p2{};  // 0.200010449
  const DnVfConstant<0xbe800067u> p1{};  // -0.25000307
  const DnVfConstant<0x3eaaaaaau> p0{};  // 0.333333313
  const DnVfConstant<0x3F000000u> half{};
  const DnVfConstant<0x3F800000u> one{};
  const DnVfConstant<0x3f318000u> ln2Upper{};  // 0.693359375
  const DnVfConstant<0xb95e8083u> ln2Lower{};  // ln 2 - 0.693359375
  x = dn_vf_minNormal(dn_vf_max(x, smallest), largest);
  // The bits less those of sqrt(1/2): the exponent, off by 256 once the
  // sign bit is flipped (a logical shift then gives e + 256), and the
  // fraction, which with sqrt(1/2)'s bits added back is m.
  const dn_vi4 ix = dn_vi_sub(dn_vf_asInt(x), dn_vi_dup(0x3f3504f3));
  const dn_vi4 e = dn_vi_sub(dn_vi_shr<23>(dn_vi_xor(ix, dn_vi_dup(INT32_MIN))), dn_vi_dup(256));
  const dn_vf4 m =
      dn_vi_asFloat(dn_vi_add(dn_vi_and(ix, dn_vi_dup(0x007fffff)), dn_vi_dup(0x3f3504f3)));
  const dn_vf4 f = dn_vf_sub(m, one);
  const dn_vf4 ef = dn_vi_toFloat(e);
  dn_vf4 p = dn_vf_add(dn_vf_mulNoTiny(f, p7), p6);
  p = dn_vf_add(dn_vf_mulNoTiny(p, f), p5);
  p = dn_vf_add(dn_vf_mulNoTiny(p, f), p4);
  p = dn_vf_add(dn_vf_mulNoTiny(p, f), p3);
  p = dn_vf_add(dn_vf_mulNoTiny(p, f), p2);
  p = dn_vf_add(dn_vf_mulNoTiny(p, f), p1);
  p = dn_vf_add(dn_vf_mulNoTiny(p, f), p0);
  const dn_vf4 f2 = dn_vf_mulNoTiny(f, f);
  const dn_vf4 tail =
      dn_vf_sub(dn_vf_mulNoTiny(dn_vf_mulNoTiny(f2, f), p), dn_vf_mulNoTiny(f2, half));
  const dn_vf4 lower = dn_vf_add(tail, dn_vf_mulNoTiny(ef, ln2Lower));
  return dn_vf_add(dn_vf_add(f, lower), dn_vf_mulNoTiny(ef, ln2Upper));
}

// x^y = e^(y ln x) with the functions above, so bases below 2^-126
// (zero and negatives included) count as 2^-126: 0^y is 1 for y = 0, 0 for
// y >= 1 and a large finite value for y < 0. The product y ln x is
// rounded, so the relative error grows with |y ln x|: measured at most
// 1.62 (2 + |y ln x|) ulp for bases 1e-4 to 1e4 and exponents -4 to 4.
static inline dn_vf4 sFunc_pow(dn_vf4 x, dn_vf4 y) {
  return sFunc_exp(dn_vf_mul(y, sFunc_log(x)));
}

// sqrt x, negatives, zeros and subnormals giving +0, x clamped at the
// largest float. The reciprocal square root starts from the exponent
// halved in the bits (an integer subtraction from 0x5f3759df, within 3.5 %)
// and takes three Newton steps y <- y (1.5 - 0.5 (x y) y); then sqrt x = x y.
// For normal x the products x y, (x y) y and y times a value near 1 are
// near sqrt x, 1 and y, never tiny; for x = 0 they are 0. Measured error:
// 2.51 ulp at most over [0, 1e30].
static inline dn_vf4 sFunc_sqrt(dn_vf4 x) {
  const DnVfConstant<0x7f7fffffu> largest{};
  const DnVfConstant<0x3F000000u> half{};
  const DnVfConstant<0x3fc00000u> threeHalves{};
  x = dn_vf_minNormal(dn_vf_max(x, dn_vf_zero()), largest);
  dn_vf4 y = dn_vi_asFloat(dn_vi_sub(dn_vi_dup(0x5f3759df), dn_vi_shr<1>(dn_vf_asInt(x))));
  for (int i = 0; i < 3; ++i) {
    const dn_vf4 xyy = dn_vf_mulNoTiny(dn_vf_mulNoTiny(x, y), y);
    y = dn_vf_mulNoTiny(y, dn_vf_sub(threeHalves, dn_vf_mulNoTiny(xyy, half)));
  }
  return dn_vf_mulNoTiny(x, y);
}

// sin x, x in radians. k = round(x / pi) and r = x - k pi in three parts
// (k times each of the upper two, 12 bits each, is exact for |k| < 2^12),
// so |r| <= pi / 2 for |x| up to about 12868; then sin x = (-1)^k sin r,
// sin r = r + r^3 S(r^2) with S of degree 4. Lanes with |r| <= 2^-12
// (where sin r rounds to r) take S at 0, so no product is tiny. The
// product x / pi may be tiny, but only its sum with 0.5 is used, which is
// 0.5 either way. Measured error: 1.28e-7 absolute at most for |x| <= 100,
// 1.26e-7 for |x| <= 12868; beyond, the reduction loses precision (the
// result stays finite and identical on every back end).
static inline dn_vf4 sFunc_sin(dn_vf4 x) {
  const DnVfConstant<0x3ea2f983u> invPi{};  // 1 / pi
  const DnVfConstant<0x3F000000u> half{};
  const DnVfConstant<0x40491000u> piUpper{};   // 3.1416015625
  const DnVfConstant<0xb7157000u> piMiddle{};  // -8.9071691e-06
  const DnVfConstant<0xb0ef4b9fu> piLower{};   // -1.74110315e-09
  const DnVfConstant<0xb2ced8e6u> s4{};        // -2.40801903e-08
  const DnVfConstant<0x3638cb49u> s3{};        // 2.75364641e-06
  const DnVfConstant<0xb9500c83u> s2{};        // -0.000198410868
  const DnVfConstant<0x3c088888u> s1{};        // 0.00833333284
  const DnVfConstant<0xbe2aaaabu> s0{};        // -0.166666672
  const dn_vf4 k = dn_vf_floor(dn_vf_add(dn_vf_mulNoTiny(x, invPi), half));
  dn_vf4 r = dn_vf_sub(x, dn_vf_mulNoTiny(k, piUpper));
  r = dn_vf_sub(r, dn_vf_mulNoTiny(k, piMiddle));
  r = dn_vf_sub(r, dn_vf_mulNoTiny(k, piLower));
  const dn_vf4 rp = sFunc_zeroSmall<0x39800000u>(r);  // 2^-12
  const dn_vf4 r2 = dn_vf_mulNoTiny(rp, rp);
  dn_vf4 s = dn_vf_add(dn_vf_mulNoTiny(r2, s4), s3);
  s = dn_vf_add(dn_vf_mulNoTiny(s, r2), s2);
  s = dn_vf_add(dn_vf_mulNoTiny(s, r2), s1);
  s = dn_vf_add(dn_vf_mulNoTiny(s, r2), s0);
  const dn_vf4 y = dn_vf_add(r, dn_vf_mulNoTiny(rp, dn_vf_mulNoTiny(r2, s)));
  // An odd k flips the sign (k whole, |k| far below 2^31 where it matters).
  const dn_vi4 flip = dn_vi_shl<31>(dn_vf_toInt(k));
  return dn_vi_asFloat(dn_vi_xor(dn_vf_asInt(y), flip));
}

// tanh x. With a = min(|x|, 9) (tanh 9 rounds to 1): for a < 0.625,
// tanh a = a + a^3 T(a^2), T of degree 4 (lanes with a <= 2^-12 take T at
// 0); above, tanh a = 1 - 2 / (e^(2a) + 1), the quotient from the
// reciprocal estimate and two Newton steps (its products are near 1 or near
// the reciprocal, never tiny). The sign of x is put back on the result, so
// tanh -0 = -0 and a subnormal gives a signed zero. Measured error: 1.75 ulp
// and 1.04e-7 absolute at most over [-10, 10].
static inline dn_vf4 sFunc_tanh(dn_vf4 x) {
  const DnVfConstant<0x41100000u> clampAt{};  // 9
  const DnVfConstant<0x3f200000u> split{};    // 0.625
  const DnVfConstant<0xbbc7c6f2u> t4{};       // -0.00609671418
  const DnVfConstant<0x3cac0247u> t3{};       // 0.0209971797
  const DnVfConstant<0xbd5c92c5u> t2{};       // -0.0538509078
  const DnVfConstant<0x3e08870eu> t1{};       // 0.133327693
  const DnVfConstant<0xbeaaaaa9u> t0{};       // -0.333333284
  const DnVfConstant<0x3F800000u> one{};
  const DnVfConstant<0x40000000u> two{};
  const dn_vf4 a = dn_vf_min(dn_vf_abs(x), clampAt);
  // Small inputs: the odd polynomial.
  const dn_vf4 ap = sFunc_zeroSmall<0x39800000u>(a);  // 2^-12
  const dn_vf4 a2 = dn_vf_mulNoTiny(ap, ap);
  dn_vf4 t = dn_vf_add(dn_vf_mulNoTiny(a2, t4), t3);
  t = dn_vf_add(dn_vf_mulNoTiny(t, a2), t2);
  t = dn_vf_add(dn_vf_mulNoTiny(t, a2), t1);
  t = dn_vf_add(dn_vf_mulNoTiny(t, a2), t0);
  const dn_vf4 small = dn_vf_add(a, dn_vf_mulNoTiny(ap, dn_vf_mulNoTiny(a2, t)));
  // Larger inputs: d = e^(2a) + 1 in [2, 6.6e7], q = 2 / d.
  const dn_vf4 d = dn_vf_add(sFunc_expCore(dn_vf_add(a, a)), one);
  dn_vf4 inv = dn_vf_recipEstimate(d);
  for (int i = 0; i < 2; ++i) {
    inv = dn_vf_mulNoTiny(inv, dn_vf_sub(two, dn_vf_mulNoTiny(d, inv)));
  }
  const dn_vf4 large = dn_vf_sub(one, dn_vf_add(inv, inv));
  const dn_vf4 y = dn_vf_select(dn_vf_cmpgtNormal(split, a), small, large);
  const dn_vi4 sign = dn_vi_and(dn_vf_asInt(x), dn_vi_dup(INT32_MIN));
  return dn_vi_asFloat(dn_vi_or(dn_vf_asInt(y), sign));
}
