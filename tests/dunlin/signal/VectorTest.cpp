// The vector layer against the board's vector-unit rules: exact-value cases
// that every back end must reproduce bit for bit, and sweeps that compare
// each back end's operations with the single-lane models (on the armhf
// flavour that is the Advanced SIMD unit itself, under emulation). Vector
// operations run in step mode (dn_vRunStep), the models and the checks
// outside it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "source/dunlin/DnVector.h"

namespace {

float F(uint32_t bits) {
  return dn_bitsFloat(bits);
}

uint32_t laneBits(dn_vf4 v, int k) {
  return dn_floatBits(dn_vf_lane(v, k));
}

struct BinaryCase {
  const char *what;
  uint32_t a, b;      // operand bits, the same in all lanes
  uint32_t add, mul;  // expected result bits
  uint32_t max, min;
};

// Subnormals count as signed zeros, in and out; a product that is tiny
// before rounding is flushed even when it rounds up to the smallest normal;
// max and min order -0 below +0.
const BinaryCase kBinaryCases[] = {
    {"ordinary", 0x3fc00000u /*1.5*/, 0x40000000u /*2*/, 0x40600000u, 0x40400000u, 0x40000000u,
     0x3fc00000u},
    {"subnormal operand is zero", 0x00000001u, 0x3f800000u, 0x3f800000u, 0x00000000u, 0x3f800000u,
     0x00000000u},
    {"negative subnormal operand", 0x80400000u, 0x3f800000u, 0x3f800000u, 0x80000000u, 0x3f800000u,
     0x80000000u},
    {"exact subnormal sum flushed", 0x00c00000u /*1.5 * 2^-126*/, 0x80800000u /*-2^-126*/,
     0x00000000u, 0x80000000u, 0x00c00000u, 0x80800000u},
    {"tiny product rounding up to min normal", 0x3f7fffffu /*1 - 2^-24*/, 0x00800000u /*2^-126*/,
     0x3f7fffffu, 0x00000000u, 0x3f7fffffu, 0x00800000u},
    {"negative tiny product", 0xbf7fffffu, 0x00800000u, 0xbf7fffffu, 0x80000000u, 0x00800000u,
     0xbf7fffffu},
    {"product exactly min normal kept", 0x3f000000u /*0.5*/, 0x01000000u /*2^-125*/, 0x3f000000u,
     0x00800000u, 0x3f000000u, 0x01000000u},
    {"subnormal product flushed", 0x1f800000u /*2^-64*/, 0x1f800000u, 0x20000000u, 0x00000000u,
     0x1f800000u, 0x1f800000u},
    {"+0 and -0", 0x00000000u, 0x80000000u, 0x00000000u, 0x80000000u, 0x00000000u, 0x80000000u},
    {"-0 and +0", 0x80000000u, 0x00000000u, 0x00000000u, 0x80000000u, 0x00000000u, 0x80000000u},
    {"-0 and -0", 0x80000000u, 0x80000000u, 0x80000000u, 0x00000000u, 0x80000000u, 0x80000000u},
    {"subnormal against -0", 0x00000005u, 0x80000000u, 0x00000000u, 0x80000000u, 0x00000000u,
     0x80000000u},
};

TEST(DnVector, BinaryOperationsFollowTheVectorUnitRules) {
  for (const BinaryCase &c : kBinaryCases) {
    SCOPED_TRACE(c.what);
    dn_vf4 add, mul, max, min, maxN, minN;
    dn_vi4 gt, gtN;
    dn_vRunStep([&] {
      dn_vf4 a = dn_vf_dup(F(c.a)), b = dn_vf_dup(F(c.b));
      add = dn_vf_add(a, b);
      mul = dn_vf_mul(a, b);
      max = dn_vf_max(a, b);
      min = dn_vf_min(a, b);
      maxN = dn_vf_maxNormal(a, b);
      minN = dn_vf_minNormal(a, b);
      gt = dn_vf_cmpgt(a, b);
      gtN = dn_vf_cmpgtNormal(a, b);
    });
    // The unflushed forms are for operands that are never subnormal.
    auto notSubnormal = [](uint32_t u) { return (u & 0x7F800000u) != 0 || (u & 0x7FFFFFFFu) == 0; };
    const bool normalOperands = notSubnormal(c.a) && notSubnormal(c.b);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(laneBits(add, k), c.add);
      EXPECT_EQ(laneBits(mul, k), c.mul);
      EXPECT_EQ(laneBits(max, k), c.max);
      EXPECT_EQ(laneBits(min, k), c.min);
      if (normalOperands) {
        EXPECT_EQ(laneBits(maxN, k), c.max);
        EXPECT_EQ(laneBits(minN, k), c.min);
        EXPECT_EQ(dn_vi_lane(gtN, k), dn_vi_lane(gt, k));
      }
    }
    // The lane models agree in either mode of the unit.
    EXPECT_EQ(dn_floatBits(dn_addLane(F(c.a), F(c.b))), c.add);
    EXPECT_EQ(dn_floatBits(dn_mulLane(F(c.a), F(c.b))), c.mul);
    EXPECT_EQ(dn_floatBits(dn_maxLane(F(c.a), F(c.b))), c.max);
    EXPECT_EQ(dn_floatBits(dn_minLane(F(c.a), F(c.b))), c.min);
  }
}

// Product by a 16-byte aligned vector in memory, and the gather of lane 0.
TEST(DnVector, ProductByAlignedVectorAndFirstLanes) {
  alignas(16) const float w[4] = {2.0f, -0.5f, 3.0f, 1.0f};
  dn_vf4 p, g;
  dn_vRunStep([&] {
    p = dn_vf_mulNoTinyAt(w, dn_vf_set(1.5f, 4.0f, -2.0f, 7.0f));
    g = dn_vf_firstLanes(dn_vf_set(1.0f, 9.0f, 9.0f, 9.0f), dn_vf_set(2.0f, 9.0f, 9.0f, 9.0f),
                         dn_vf_set(3.0f, 9.0f, 9.0f, 9.0f), dn_vf_set(4.0f, 9.0f, 9.0f, 9.0f));
  });
  const float product[4] = {3.0f, -2.0f, -6.0f, 7.0f};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(dn_vf_lane(p, k), product[k]);
    EXPECT_EQ(dn_vf_lane(g, k), static_cast<float>(k + 1));
  }
}

// One pair of lane products (the biquad's grouping): weight vectors w and
// w + 4 times lanes ka and kb of b, each product rounded before the sum; the
// weights' pointer ends 8 floats on.
template <int ka, int kb>
void expectPairOfLaneProducts(const float *w, dn_vf4 b) {
  SCOPED_TRACE(testing::Message() << "lanes " << ka << ", " << kb);
  const float *p = w;
  dn_vf4 r;
  dn_vRunStep([&] { r = dn_vf_pairMulLaneNoTinyNext<ka, kb>(p, b); });
  EXPECT_EQ(p, w + 8);
  for (int k = 0; k < 4; ++k) {
    const float expected =
        dn_addLane(dn_mulLane(w[k], dn_vf_lane(b, ka)), dn_mulLane(w[4 + k], dn_vf_lane(b, kb)));
    EXPECT_EQ(dn_floatBits(dn_vf_lane(r, k)), dn_floatBits(expected)) << "lane " << k;
  }
}

// The biquad's four pairs: every lane of b appears once in each position.
// In lane 3 of the pair (2, 3) the sum is -1 plus (1 + 2^-12)^2, which
// rounds to 1 + 2^-11 before the sum: a fused product would show.
TEST(DnVector, PairsOfLaneProductsReadTheirWeightsInOrder) {
  const float e = 1.0f + 0x1p-12f;
  alignas(16) const float w[8] = {2.0f, -3.0f, 5.0f, 0.5f, 7.0f, 11.0f, -13.0f, e};
  const dn_vf4 b = dn_vf_set(0.5f, 4.0f, -2.0f, e);
  expectPairOfLaneProducts<3, 2>(w, b);
  expectPairOfLaneProducts<1, 0>(w, b);
  expectPairOfLaneProducts<0, 1>(w, b);
  expectPairOfLaneProducts<2, 3>(w, b);
}

TEST(DnVector, SubtractionAndComparisonsSeeFlushedInputs) {
  dn_vf4 sub, tiny, abs, neg, flush;
  dn_vi4 gtv, ltv, eqv, gev, lev;
  dn_vRunStep([&] {
    sub = dn_vf_sub(dn_vf_dup(F(0x00c00000u)), dn_vf_dup(F(0x00800000u)));
    tiny = dn_vf_set(F(0x00000001u), F(0x80000001u), F(0x00800000u), -1.0f);
    dn_vf4 zero = dn_vf_zero();
    gtv = dn_vf_cmpgt(tiny, zero);
    ltv = dn_vf_cmplt(zero, tiny);
    eqv = dn_vf_cmpeq(tiny, zero);
    gev = dn_vf_cmpge(tiny, zero);
    lev = dn_vf_cmple(zero, tiny);
    abs = dn_vf_abs(tiny);
    neg = dn_vf_neg(tiny);
    flush = dn_vf_flush(tiny);
  });
  EXPECT_EQ(laneBits(sub, 0), 0x00000000u);  // exact 2^-127, flushed
  const int32_t gt[4] = {0, 0, -1, 0}, eq[4] = {-1, -1, 0, 0}, ge[4] = {-1, -1, -1, 0};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(dn_vi_lane(gtv, k), gt[k]) << k;
    EXPECT_EQ(dn_vi_lane(ltv, k), gt[k]) << k;
    EXPECT_EQ(dn_vi_lane(eqv, k), eq[k]) << k;
    EXPECT_EQ(dn_vi_lane(gev, k), ge[k]) << k;
    EXPECT_EQ(dn_vi_lane(lev, k), ge[k]) << k;
  }
  // Sign-only operations keep subnormals, as the vector unit's VABS/VNEG do.
  EXPECT_EQ(laneBits(abs, 1), 0x00000001u);
  EXPECT_EQ(laneBits(neg, 0), 0x80000001u);
  EXPECT_EQ(laneBits(flush, 1), 0x80000000u);
  EXPECT_EQ(laneBits(flush, 2), 0x00800000u);
}

struct ConversionCase {
  uint32_t in;      // float bits
  int32_t toInt;    // truncating, saturating
  uint32_t toUint;  // truncating, saturating at 0
};

const ConversionCase kConversionCases[] = {
    {0x3fb33333u /*1.4*/, 1, 1},
    {0xbfb33333u /*-1.4*/, -1, 0},
    {0x4f000000u /*2^31*/, INT32_MAX, 0x80000000u},
    {0x4effffffu /*2^31 - 128*/, 2147483520, 2147483520u},
    {0xcf000000u /*-2^31*/, INT32_MIN, 0},
    {0xd0000000u /*-2^33*/, INT32_MIN, 0},
    {0x4f7fffffu /*2^32 - 256*/, INT32_MAX, 4294967040u},
    {0x4f800000u /*2^32*/, INT32_MAX, UINT32_MAX},
    {0x7f800000u /*inf*/, INT32_MAX, UINT32_MAX},
    {0xff800000u /*-inf*/, INT32_MIN, 0},
    {0x7fc00000u /*NaN*/, 0, 0},
    {0x00000001u /*subnormal*/, 0, 0},
};

TEST(DnVector, FloatToIntegerConversionsTruncateAndSaturate) {
  for (const ConversionCase &c : kConversionCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.in);
    dn_vi4 toInt, toUint;
    dn_vRunStep([&] {
      toInt = dn_vf_toInt(dn_vf_dup(F(c.in)));
      toUint = dn_vf_toUint(dn_vf_dup(F(c.in)));
    });
    EXPECT_EQ(dn_vi_lane(toInt, 2), c.toInt);
    EXPECT_EQ(static_cast<uint32_t>(dn_vi_lane(toUint, 1)), c.toUint);
  }
}

TEST(DnVector, IntegerToFloatConversionsRoundToNearest) {
  dn_vf4 uf, sf;
  dn_vRunStep([&] {
    dn_vi4 u = dn_vi_set(static_cast<int32_t>(0xFFFFFFFFu), static_cast<int32_t>(0x80000081u),
                         0x01000001, 0x00ABCDEF);
    uf = dn_vu_toFloat(u);
    sf = dn_vi_toFloat(u);
  });
  EXPECT_EQ(laneBits(uf, 0), 0x4f800000u);  // 2^32
  EXPECT_EQ(laneBits(uf, 1), 0x4f000001u);  // 2^31 + 256
  EXPECT_EQ(laneBits(uf, 2), 0x4b800000u);  // tie to even: 2^24
  EXPECT_EQ(dn_vf_lane(uf, 3), 11259375.0f);
  EXPECT_EQ(laneBits(sf, 0), 0xbf800000u);  // -1
  EXPECT_EQ(laneBits(sf, 1), 0xceffffffu);  // -2147483519 to -(2^31 - 128)
  // The value at a pointer converted into all lanes: the same rounding, for
  // values with the top bit set, ties, and ones that round up to 2^32.
  const uint32_t loaded[] = {0xFFFFFFFFu, 0x80000081u, 0x80000180u, 0x01000001u, 0x01000003u,
                             0x00ABCDEFu, 0u, 48u};
  for (const uint32_t v : loaded) {
    dn_vf4 d;
    dn_vRunStep([&] { d = dn_vf_loadDupUint(&v); });
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(laneBits(d, k), dn_floatBits(static_cast<float>(v))) << std::hex << v << " " << k;
    }
  }
}

TEST(DnVector, IntegerLaneOperations) {
  dn_vi4 a = dn_vi_set(1, -2, 0x7FFFFFFF, static_cast<int32_t>(0x80000000u));
  dn_vi4 p = dn_vi_prefixSum(a);
  const int32_t prefix[4] = {1, -1, 0x7FFFFFFE, -2};  // modulo 2^32
  dn_vi4 m = dn_vi_mul(dn_vi_set(16807, 282475249, -7, 65536), dn_vi_dup(16807));
  const int32_t prod[4] = {282475249, 1622647863, -117649, 1101463552};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(dn_vi_lane(p, k), prefix[k]) << k;
    EXPECT_EQ(dn_vi_lane(m, k), prod[k]) << k;
  }
  EXPECT_EQ(dn_vi_lane(dn_vi_shr<9>(dn_vi_dup(-1)), 0), 0x007FFFFF);
  EXPECT_EQ(dn_vi_lane(dn_vi_shl<4>(dn_vi_dup(0x10000001)), 3), 0x00000010);
  dn_vf4 s = dn_vf_set(1.0f, 2.0f, 3.0f, 4.0f);
  EXPECT_EQ(dn_vf_lane(dn_vf_splat<2>(s), 0), 3.0f);
  EXPECT_EQ(dn_vf_lane(dn_vf_splat<3>(s), 1), 4.0f);
  dn_vf4 sel = dn_vf_select(dn_vi_set(-1, 0, -1, 0), s, dn_vf_dup(9.0f));
  EXPECT_EQ(dn_vf_lane(sel, 0), 1.0f);
  EXPECT_EQ(dn_vf_lane(sel, 1), 9.0f);
}

// Lane moves: broadcasts of each lane, the state shuffle of the biquads,
// loads into all lanes, lanes out to an array and a gather by index.
TEST(DnVector, LaneMoves) {
  const dn_vf4 s = dn_vf_set(1.0f, 2.0f, 3.0f, 4.0f);
  const dn_vi4 v = dn_vi_set(-7, 8, 0x7FFFFFFF, INT32_MIN);
  const int32_t iv[4] = {-7, 8, 0x7FFFFFFF, INT32_MIN};
  const dn_vf4 fs[4] = {dn_vf_splat<0>(s), dn_vf_splat<1>(s), dn_vf_splat<2>(s), dn_vf_splat<3>(s)};
  const dn_vi4 is[4] = {dn_vi_splat<0>(v), dn_vi_splat<1>(v), dn_vi_splat<2>(v), dn_vi_splat<3>(v)};
  for (int j = 0; j < 4; ++j) {
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(dn_vf_lane(fs[j], k), 1.0f + j) << j << k;
      EXPECT_EQ(dn_vi_lane(is[j], k), iv[j]) << j << k;
    }
  }
  const dn_vf4 u = dn_vf_upperLanesReversed(s, dn_vf_set(5.0f, 6.0f, 7.0f, 8.0f));
  const float upper[4] = {4.0f, 3.0f, 8.0f, 7.0f};
  const uint32_t word = 0xFFFFFFF0u;
  const float half = -0.5f;
  const dn_vi4 d = dn_vu_loadDup(&word);
  const dn_vf4 h = dn_vf_loadDup(&half);
  int32_t out[4];
  dn_vi_toCore(out, v);
  const float table[9] = {10, 11, 12, 13, 14, 15, 16, 17, 18};
  const int32_t index[4] = {8, 0, 3, 3};
  const dn_vf4 g = dn_vf_gather(table, index);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(dn_vf_lane(u, k), upper[k]) << k;
    EXPECT_EQ(static_cast<uint32_t>(dn_vi_lane(d, k)), word) << k;
    EXPECT_EQ(dn_vf_lane(h, k), -0.5f) << k;
    EXPECT_EQ(out[k], iv[k]) << k;
    EXPECT_EQ(dn_vf_lane(g, k), table[index[k]]) << k;
  }
}

// Floor per lane is the IEEE floor in step mode too: negative values just
// below an integer, signed zeros, negative subnormals (floor -1), the
// largest non-integers, and values that are whole already.
TEST(DnVector, FloorIsTheIeeeFloor) {
  const uint32_t in[] = {
      0xbf000000u /*-0.5*/, 0x40200000u /*2.5*/, 0xc0400000u /*-3*/,    0x00000000u,
      0x80000000u /*-0*/,   0x3e99999au /*0.3*/, 0x80000001u,           0x00400000u /*subnormal*/,
      0xcaffffffu,          0x4affffffu,         0xcb000000u /*-2^23*/, 0xcb000001u,
      0xff800000u /*-inf*/, 0x7f800000u,         0x3f7fffffu,           0xbf7fffffu,
      0x4f000000u /*2^31*/, 0xcf000000u /*-2^31*/, 0x4effffffu,         0xceffffffu,
      0x4f800000u /*2^32*/, 0xd0000000u /*-2^33*/, 0xcb7fffffu,         0xff7fffffu,
  };
  const uint32_t expected[] = {
      0xbf800000u, 0x40000000u, 0xc0400000u, 0x00000000u, 0x80000000u, 0x00000000u,
      0xbf800000u, 0x00000000u, 0xcb000000u, 0x4afffffeu, 0xcb000000u, 0xcb000001u,
      0xff800000u, 0x7f800000u, 0x00000000u, 0xbf800000u, 0x4f000000u, 0xcf000000u,
      0x4effffffu, 0xceffffffu, 0x4f800000u, 0xd0000000u, 0xcb7fffffu, 0xff7fffffu,
  };
  float out[24];
  dn_vRunStep([&] {
    for (int i = 0; i < 24; i += 4) {
      dn_vf_store(out + i,
                  dn_vf_floor(dn_vf_set(F(in[i]), F(in[i + 1]), F(in[i + 2]), F(in[i + 3]))));
    }
  });
  for (int i = 0; i < 24; ++i) {
    EXPECT_EQ(dn_floatBits(out[i]), expected[i]) << std::hex << in[i];
    EXPECT_EQ(dn_floatBits(std::floor(F(in[i]))), expected[i]) << std::hex << in[i];
  }
}

// Formula cases of the reciprocal estimate: the 1.0 example, the ends of the
// mantissa buckets, and the special values.
TEST(DnVector, ReciprocalEstimateCases) {
  struct Case {
    uint32_t in, out;
  } cases[] = {
      {0x3f800000u /*1.0*/, 0x3f7f8000u /*0.998046875*/},
      {0xbf800000u /*-1.0*/, 0xbf7f8000u},
      {0x40000000u /*2.0*/, 0x3eff8000u},
      {0x3fffffffu /*just under 2*/, 0x3f000000u},  // a = 511: b = 512, r = 256
      {0x3f400000u /*0.75*/, 0x3faa8000u},          // 1.33203125
      {0x7fc00000u /*NaN*/, 0x7fc00000u},
      {0xffc12345u /*negative NaN*/, 0x7fc00000u},
      {0x7f800001u /*signalling NaN*/, 0x7fc00000u},
      {0x7f800000u /*inf*/, 0x00000000u},
      {0xff800000u /*-inf*/, 0x80000000u},
      {0x00000000u /*+0*/, 0x7f800000u},
      {0x80000000u /*-0*/, 0xff800000u},
      {0x00400000u /*subnormal*/, 0x7f800000u},
      {0x80000001u /*negative subnormal*/, 0xff800000u},
      {0x7e800000u /*2^126*/, 0x00000000u},
      {0xfe800000u /*-2^126*/, 0x80000000u},
      {0x7e7fffffu /*just under 2^126*/, 0x00800000u},
      {0x00800000u /*2^-126*/, 0x7e7f8000u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.in);
    EXPECT_EQ(dn_recipEstimateBits(c.in), c.out);
    dn_vf4 r;
    dn_vRunStep([&] { r = dn_vf_recipEstimate(dn_vf_dup(F(c.in))); });
    EXPECT_EQ(laneBits(r, 3), c.out);
    // The case in one lane among ordinary values (1.0, 0.75, 2.0).
    for (int k = 0; k < 4; ++k) {
      uint32_t in[4] = {0x3f800000u, 0x3f400000u, 0x40000000u, 0x3f800000u};
      in[k] = c.in;
      dn_vRunStep([&] { r = dn_vf_recipEstimate(dn_vi_asFloat(dn_vi_load(
                            reinterpret_cast<const int32_t *>(in)))); });
      for (int j = 0; j < 4; ++j) EXPECT_EQ(laneBits(r, j), dn_recipEstimateBits(in[j])) << k << j;
    }
  }
}

// The estimate depends on the sign, the exponent, the top eight fraction
// bits and, for the largest exponent, on whether the fraction is zero: every
// such class, with the lowest fraction bits all clear, all set and mixed,
// against the model.
TEST(DnVector, ReciprocalEstimateEveryBucketAndExponent) {
  std::vector<uint32_t> in;
  for (uint32_t sign = 0; sign < 2; ++sign) {
    for (uint32_t e = 0; e < 256; ++e) {
      for (uint32_t top = 0; top < 256; ++top) {
        for (uint32_t low : {0u, 0x7FFFu, 0x2A5Au})
          in.push_back((sign << 31) | (e << 23) | (top << 15) | low);
      }
    }
  }
  std::vector<uint32_t> out(in.size());
  dn_vRunStep([&] {
    for (size_t i = 0; i < in.size(); i += 4) {
      dn_vi_store(reinterpret_cast<int32_t *>(&out[i]),
                  dn_vf_asInt(dn_vf_recipEstimate(
                      dn_vi_asFloat(dn_vi_load(reinterpret_cast<const int32_t *>(&in[i]))))));
    }
  });
  size_t mismatches = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (out[i] != dn_recipEstimateBits(in[i]) && mismatches++ < 10) {
      ADD_FAILURE() << std::hex << "input " << in[i] << ": vector " << out[i] << ", model "
                    << dn_recipEstimateBits(in[i]);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

// The operand test of the biquads, with the key built for a bound: a lane
// is reported when it is nonzero, not subnormal and below the bound, in
// either vector and any lane, with either sign; zeros, subnormals, values
// well above the bound, infinities and NaN are not. Back ends whose
// products need no such test report nothing.
TEST(DnVector, SmallOperandTestFollowsItsBound) {
  struct Case {
    const char *what;
    float bound;
    uint32_t value;  // bits of the one lane that differs from 1.0
    bool small;
  } cases[] = {
      {"below the bound", 1e-30f, dn_floatBits(0.5e-30f), true},
      {"negative below the bound", 1e-30f, dn_floatBits(-0.5e-30f), true},
      {"smallest normal", 1e-30f, 0x00800000u, true},
      {"twice the bound", 1e-30f, dn_floatBits(2e-30f), false},
      {"ordinary, lower bits 0x4000", 1e-30f, 0x3F804000u, false},
      {"zero", 1e-30f, 0x00000000u, false},
      {"negative zero", 1e-30f, 0x80000000u, false},
      {"subnormal", 1e-30f, 0x00400001u, false},
      {"negative subnormal", 1e-30f, 0x807FFFFFu, false},
      {"infinity", 1e-30f, 0x7F800000u, false},
      {"NaN", 1e-30f, 0xFFC00001u, false},
      {"bound 1: just below", 1.0f, 0x3F7FFFFFu, true},
      {"bound 1: two", 1.0f, dn_floatBits(2.0f), false},
      {"bound 2^-126: twice", 0x1p-126f, dn_floatBits(0x1p-125f), false},
      {"bound 0: ordinary", 0.0f, dn_floatBits(0.25f), false},
  };
  const float big = 1.0f;
  // Whether this back end tests at all: a value below its bound.
  DnSmallKey probe;
  dn_vSetSmallKey(&probe, 1.0f);
  bool tests = false;
  dn_vRunStep([&] { tests = dn_vf_anySmallAt(&probe, dn_vf_dup(0.5f)); });
  for (const Case &c : cases) {
    DnSmallKey key;
    dn_vSetSmallKey(&key, c.bound);
    for (int k = 0; k < 8; ++k) {
      float lanes[8] = {big, big, big, big, big, big, big, big};
      if (c.bound >= 1.0f) {
        for (float &l : lanes) l = 4.0f;  // above a bound of 1 as well
      }
      lanes[k] = F(c.value);
      bool reported = true;
      dn_vRunStep([&] {
        reported = dn_vf_anySmallAt(&key, dn_vf_load(lanes), dn_vf_load(lanes + 4));
      });
      EXPECT_EQ(reported, tests && c.small) << c.what << ", lane " << k;
    }
  }
#if defined(DN_VECTOR_SSE)
  EXPECT_TRUE(tests);  // the SSE2 unit judges tininess after rounding
#endif
}

// Step mode holds only between the switches: outside it, and inside an
// IEEE section within a step, scalar arithmetic keeps its subnormals.
TEST(DnVector, StepModeIsRestoredAfterTheStep) {
  volatile float tiny = 0x1p-70f;  // tiny * tiny = 2^-140, a subnormal
  // The mode without the unit's sticky exception flags (MXCSR bits 0-5).
  auto control = [](DnVectorMode m) { return m & ~0x3Fu; };
  const DnVectorMode before = control(dn_vSaveMode());
  float inStepVector = 1.0f, inIeee = 0.0f;
  dn_vRunStep([&] {
    inStepVector = dn_vf_lane(dn_vf_mul(dn_vf_dup(tiny), dn_vf_dup(tiny)), 0);
    const DnVectorMode step = dn_vBeginIeee();
    inIeee = tiny * tiny;
    dn_vEndStep(step);
  });
  EXPECT_EQ(control(dn_vSaveMode()), before);
  EXPECT_EQ(dn_floatBits(inStepVector), 0u);
  EXPECT_EQ(inIeee, 0x1p-140f);
  EXPECT_EQ(tiny * tiny, 0x1p-140f);
  // A caller already in step mode gets it back.
  const DnVectorMode outer = dn_vBeginStep();
  volatile float subnormal = 0x1p-140f;
  dn_vRunStep([&] { inStepVector = dn_vf_lane(dn_vf_add(dn_vf_dup(subnormal), dn_vf_zero()), 0); });
  const DnVectorMode inner = dn_vSaveMode();
  dn_vEndStep(outer);
  EXPECT_EQ(control(inner), dn_vStepMode(before));
  EXPECT_EQ(control(dn_vSaveMode()), before);
  EXPECT_EQ(dn_floatBits(inStepVector), 0u);
}

// Input values for the sweeps: uniform bit patterns, subnormals, values
// around the smallest normal, small integers and large magnitudes.
std::vector<float> sweepValues(uint32_t seed, size_t n) {
  std::mt19937 rng(seed);
  std::vector<float> v;
  v.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t r = rng();
    switch (r % 6) {
      case 0:
        v.push_back(F(rng()));
        break;
      case 1:
        v.push_back(F((rng() & 0x807FFFFFu)));
        break;  // subnormal or zero
      case 2:
        v.push_back(F((rng() & 0x80000000u) | (0x00800000u + (rng() % 64) - 32)));
        break;
      case 3:
        v.push_back(static_cast<float>(static_cast<int32_t>(rng() % 2001) - 1000));
        break;
      case 4:
        v.push_back(F((rng() & 0x80FFFFFFu) | (0x4e000000u + (rng() % 3) * 0x00800000u)));
        break;
      default:
        v.push_back(F((rng() & 0x807FFFFFu) | ((rng() % 254 + 1) << 23)));
        break;
    }
  }
  return v;
}

bool sameFloat(float x, float y) {
  return dn_floatBits(x) == dn_floatBits(y) || (x != x && y != y);
}

// Products whose exact value lies around the smallest normal, where flushing
// before or after rounding differ.
TEST(DnVector, MultiplicationNearTheSmallestNormalMatchesTheModel) {
  std::mt19937 rng(7);
  const int n = 20000;
  std::vector<float> a(n), b(n), r(4 * n);
  for (int i = 0; i < n; ++i) {
    a[i] = F(0x3f800000u | (rng() & 0x007FFFFFu));  // [1, 2)
    b[i] = F(dn_floatBits(0x1p-126f / a[i]) + (rng() % 5) - 2);
  }
  dn_vRunStep([&] {
    for (int i = 0; i < n; ++i) {
      dn_vf_store(&r[4 * i], dn_vf_mul(dn_vf_set(a[i], -a[i], b[i], a[i]),
                                       dn_vf_set(b[i], b[i], a[i], -b[i])));
    }
  });
  int edges = 0;
  for (int i = 0; i < n; ++i) {
    const float x = a[i], y = b[i];
    const float ex[4] = {dn_mulLane(x, y), dn_mulLane(-x, y), dn_mulLane(y, x), dn_mulLane(x, -y)};
    for (int k = 0; k < 4; ++k) {
      ASSERT_EQ(dn_floatBits(r[4 * i + k]), dn_floatBits(ex[k]))
          << std::hexfloat << x << " * " << y;
    }
    // Exact products below 2^-126 that round up to it at float precision:
    // the case where the x86 unit's flush-to-zero differs from the board's.
    const double p = std::fabs(static_cast<double>(x) * y);
    if (p < 0x1p-126 && p >= 0x1p-126 * (1.0 - 0x1p-25)) ++edges;
  }
  EXPECT_GT(edges, 100);
}

// Whether some normal float v has an exact product v * c whose magnitude
// lies in [2^-126 - 2^-150, 2^-126), found by searching the 129 floats
// around the float nearest 2^-126 / |c| (the band, in v, is narrower than
// one float's spacing) in integer arithmetic: with significands m and
// biased exponents e, |v * c| = mv * mc * 2^(ev + ec - 300), and the band is
// [(2^24 - 1) * 2^-150, 2^24 * 2^-150).
bool someProductInTheBand(float c) {
  const uint32_t cb = dn_floatBits(c) & 0x7FFFFFFFu;
  const uint32_t ec = cb >> 23;
  if (ec == 0 || ec == 255) return false;  // zero or subnormal (zero), infinity or NaN
  const uint64_t mc = (cb & 0x007FFFFFu) | 0x00800000u;
  const float t = 0x1p-126f / F(cb);
  if (!(t < 0x1p127f)) return false;
  const uint32_t near = dn_floatBits(t);
  for (uint32_t vb = near - 64; vb <= near + 64; ++vb) {
    const uint32_t ev = vb >> 23;
    if (ev == 0 || ev >= 255) continue;  // only normal floats count
    const uint64_t p = ((vb & 0x007FFFFFu) | 0x00800000u) * mc;
    const int shift = 300 - static_cast<int>(ev + ec) - 150;  // p * 2^-shift against the band
    if (shift < 0 || shift > 24) continue;  // p, in [2^46, 2^48), is outside the band's bounds
    if (p >= ((1ull << 24) - 1) << shift && p < (1ull << 24) << shift) return true;
  }
  return false;
}

// The decision of a factor whose products need no edge test, against the
// search above and, on a back end with such a test, against the unit
// itself: for a factor found free of the edge, the plain product of every
// float around 2^-126 / |c| must equal the model.
TEST(DnVector, FactorsWhoseProductsNeverNeedTheEdgeTest) {
  struct Case {
    const char *what;
    float c;
    bool neverEdge;
  } cases[] = {
      {"0.1", 0.1f, true},
      {"-0.7", -0.7f, true},
      {"0.8", 0.8f, true},
      {"0.9", 0.9f, true},
      {"0.99", 0.99f, false},
      {"0.81", 0.81f, false},
      {"-0.81", -0.81f, false},
      {"just below 1", F(0x3F7FFFFFu), false},
      {"smallest normal", 0x1p-126f, true},  // a power of two
      {"0.5", 0.5f, true},
      {"1", 1.0f, true},
      {"44.1", 44.1f, true},
      {"48", 48.0f, true},
      {"1000", 1000.0f, true},
      {"-3", -3.0f, true},
      {"zero", 0.0f, true},
      {"negative zero", -0.0f, true},
      {"subnormal", F(0x00400001u), true},
      {"negative subnormal", F(0x807FFFFFu), true},
      {"infinity", INFINITY, true},
      {"negative infinity", -INFINITY, true},
      {"NaN", F(0x7FC00001u), true},
  };
  std::vector<float> factors;
  for (const Case &c : cases) {
    EXPECT_EQ(dn_productsNeverEdge(c.c), c.neverEdge) << c.what;
    factors.push_back(c.c);
  }
  std::mt19937 rng(13);
  for (int i = 0; i < 3000; ++i) {
    // Normal magnitudes below 1, either sign: where the answer is not given.
    factors.push_back(F((rng() & 0x80000000u) | (0x00800000u + rng() % (0x3F800000u - 0x00800000u))));
  }
  int safe = 0, unsafe = 0, differing = 0;
  for (float c : factors) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c);
    const bool never = dn_productsNeverEdge(c);
    const bool power = (dn_floatBits(c) & 0x007FFFFFu) == 0;  // an exact product is never an edge
    if (!power) {
      ASSERT_EQ(never, !someProductInTheBand(c));
    }
    never ? ++safe : ++unsafe;
    const float t = 0x1p-126f / std::fabs(c);
    if (!(t < 0x1p127f) || !(t >= 0x1p-126f)) continue;
    float v[132], plain[132];
    for (int k = 0; k < 132; ++k) v[k] = F(dn_floatBits(t) - 66 + k);
    dn_vRunStep([&] {
      for (int k = 0; k < 132; k += 4) {
        dn_vf_store(plain + k, dn_vf_mulNoTiny(dn_vf_load(v + k), dn_vf_dup(c)));
      }
    });
    for (int k = 0; k < 132; ++k) {
      const bool same = sameFloat(plain[k], dn_mulLane(v[k], c));
      if (never) {
        ASSERT_TRUE(same) << std::hexfloat << v[k];
      }
      differing += !same;
    }
  }
  EXPECT_GT(safe, 500);
  EXPECT_GT(unsafe, 500);
#if defined(DN_VECTOR_SSE)
  EXPECT_GT(differing, 100);  // the unit's plain product does reach the edge
#endif
}

// Operands that meet the constant c at its edges: c itself and its
// neighbours, -c, signed zeros and subnormals, the floats whose product with
// c lies around the smallest normal, and large values and infinities.
std::vector<float> operandsAround(uint32_t c) {
  std::vector<uint32_t> bits = {c,           c ^ 0x80000000u, 0x00000000u, 0x80000000u,
                                0x00000001u, 0x80400000u,     0x00800000u, 0x3f800000u,
                                0xbf800000u, 0x7f7fffffu,     0x7f800000u, 0xff800000u};
  const uint32_t mag = c & 0x7FFFFFFFu;
  if (mag != 0 && mag < 0x7F800000u) {
    bits.push_back(c + 1);
    bits.push_back(c - 1);
    const uint32_t q = dn_floatBits(0x1p-126f / std::fabs(F(c)));
    if ((q & 0x7F800000u) != 0 && q < 0x7F800000u) {
      for (uint32_t d = 0; d < 5; ++d) bits.push_back(q + d - 2);
    }
  }
  std::vector<float> v;
  for (uint32_t u : bits) v.push_back(F(u));
  return v;
}

// Each operation with a uniform constant operand (DnVfConstant, on SSE2 the
// instruction's memory operand, and the one-instruction min and max against
// a normal constant) against the lane models, with the constant on either
// side where the layer offers it. NaN is left out as in the sweep below.
template <uint32_t kBits>
void expectConstantOperations() {
  SCOPED_TRACE(testing::Message() << "constant " << std::hex << kBits);
  const DnVfConstant<kBits> c{};
  const float cf = F(kBits);
  const std::vector<float> a = operandsAround(kBits);
  const size_t n = a.size();
  std::vector<float> lanes(4), add(n), sub(n), mul(n), mulNoTiny(n), mx(n), mn(n);
  std::vector<int32_t> gtAfter(n), gtBefore(n);
  dn_vRunStep([&] {
    dn_vf_store(lanes.data(), c);
    for (size_t i = 0; i < n; ++i) {
      const dn_vf4 x = dn_vf_dup(a[i]);
      add[i] = dn_vf_lane(dn_vf_add(x, c), i % 4);
      sub[i] = dn_vf_lane(dn_vf_sub(x, c), i % 4);
      mul[i] = dn_vf_lane(dn_vf_mul(x, c), i % 4);
      mulNoTiny[i] = dn_vf_lane(dn_vf_mulNoTiny(x, c), i % 4);
      mx[i] = dn_vf_lane(dn_vf_maxNormal(x, c), i % 4);
      mn[i] = dn_vf_lane(dn_vf_minNormal(x, c), i % 4);
      gtAfter[i] = dn_vi_lane(dn_vf_cmpgtNormal(x, c), i % 4);
      gtBefore[i] = dn_vi_lane(dn_vf_cmpgtNormal(c, x), i % 4);
    }
  });
  for (int k = 0; k < 4; ++k) EXPECT_EQ(dn_floatBits(lanes[k]), kBits);
  for (size_t i = 0; i < n; ++i) {
    const float x = a[i];
    SCOPED_TRACE(testing::Message() << "operand " << std::hex << dn_floatBits(x));
    EXPECT_EQ(dn_floatBits(add[i]), dn_floatBits(dn_addLane(x, cf)));
    EXPECT_EQ(dn_floatBits(sub[i]), dn_floatBits(dn_subLane(x, cf)));
    EXPECT_EQ(dn_floatBits(mul[i]), dn_floatBits(dn_mulLane(x, cf)));
    // Without the tininess check only products that are zero or at least
    // 2^-126 before rounding are promised.
    const double exact = std::fabs(static_cast<double>(dn_flushLane(x)) * dn_flushLane(cf));
    if (exact == 0 || exact >= 0x1p-126) {
      EXPECT_EQ(dn_floatBits(mulNoTiny[i]), dn_floatBits(dn_mulLane(x, cf)));
    }
    // The unflushed forms take operands that are never subnormal.
    if ((dn_floatBits(x) & 0x7F800000u) != 0 || (dn_floatBits(x) & 0x7FFFFFFFu) == 0) {
      EXPECT_EQ(dn_floatBits(mx[i]), dn_floatBits(dn_maxLane(x, cf)));
      EXPECT_EQ(dn_floatBits(mn[i]), dn_floatBits(dn_minLane(x, cf)));
      // A subnormal constant compares as the board reads it: flushed.
      EXPECT_EQ(gtAfter[i], x > dn_flushLane(cf) ? -1 : 0);
      EXPECT_EQ(gtBefore[i], dn_flushLane(cf) > x ? -1 : 0);
    }
  }
}

TEST(DnVector, ConstantOperandsFollowTheLaneModels) {
  expectConstantOperations<0x3f800000u>();  // 1
  expectConstantOperations<0xbf800000u>();  // -1
  expectConstantOperations<0x3f7d70a4u>();  // 0.99: one float times it rounds up to 2^-126
  expectConstantOperations<0xbf333333u>();  // -0.7
  expectConstantOperations<0x2ffffff6u>();  // the noise factor, just under 2^-31
  expectConstantOperations<0x00800000u>();  // the smallest normal
  expectConstantOperations<0x7f7fffffu>();  // the largest float
  expectConstantOperations<0x00000000u>();  // +0: min and max against -0
  expectConstantOperations<0x80000000u>();  // -0
  // Subnormal constants, which a patch may declare: read as signed zeros.
  expectConstantOperations<0x000116c2u>();  // 1e-40: min and max against -0
  expectConstantOperations<0x800116c2u>();  // -1e-40
}

// Every lane operation of the back end against the lane models, over a
// large mixed set of inputs. NaN inputs are left out of min and max, whose
// NaN results the layer does not normalise.
TEST(DnVector, OperationsMatchTheLaneModels) {
  std::vector<float> a = sweepValues(1, 40000), b = sweepValues(2, 40000);
  const size_t n = a.size();
  std::vector<float> add(n), sub(n), mul(n), mx(n), mn(n), re(n), uf(n), sf(n), fl(n);
  std::vector<int32_t> ti(n), tu(n), gt(n);
  dn_vRunStep([&] {
    for (size_t i = 0; i + 4 <= n; i += 4) {
      dn_vf4 va = dn_vf_load(&a[i]), vb = dn_vf_load(&b[i]);
      dn_vf_store(&add[i], dn_vf_add(va, vb));
      dn_vf_store(&sub[i], dn_vf_sub(va, vb));
      dn_vf_store(&mul[i], dn_vf_mul(va, vb));
      dn_vf_store(&mx[i], dn_vf_max(va, vb));
      dn_vf_store(&mn[i], dn_vf_min(va, vb));
      dn_vf_store(&re[i], dn_vf_recipEstimate(va));
      dn_vi_store(&ti[i], dn_vf_toInt(va));
      dn_vi_store(&tu[i], dn_vf_toUint(va));
      dn_vi_store(&gt[i], dn_vf_cmpgt(va, vb));
      dn_vf_store(&uf[i], dn_vu_toFloat(dn_vf_asInt(va)));
      dn_vf_store(&sf[i], dn_vi_toFloat(dn_vf_asInt(va)));
      dn_vf_store(&fl[i], dn_vf_floor(va));
    }
  });
  for (size_t i = 0; i < n; ++i) {
    const float x = a[i], y = b[i];
    SCOPED_TRACE(testing::Message() << std::hex << dn_floatBits(x) << " " << dn_floatBits(y));
    ASSERT_TRUE(sameFloat(add[i], dn_addLane(x, y)));
    ASSERT_TRUE(sameFloat(sub[i], dn_subLane(x, y)));
    ASSERT_TRUE(sameFloat(mul[i], dn_mulLane(x, y)));
    if (x == x && y == y) {
      ASSERT_EQ(dn_floatBits(mx[i]), dn_floatBits(dn_maxLane(x, y)));
      ASSERT_EQ(dn_floatBits(mn[i]), dn_floatBits(dn_minLane(x, y)));
    }
    ASSERT_EQ(dn_floatBits(re[i]), dn_recipEstimateBits(dn_floatBits(x)));
    ASSERT_EQ(ti[i], dn_toIntLane(x));
    ASSERT_EQ(static_cast<uint32_t>(tu[i]), dn_toUintLane(x));
    ASSERT_EQ(gt[i], dn_flushLane(x) > dn_flushLane(y) ? -1 : 0);
    ASSERT_EQ(uf[i], static_cast<float>(dn_floatBits(x)));
    ASSERT_EQ(sf[i], static_cast<float>(static_cast<int32_t>(dn_floatBits(x))));
    ASSERT_TRUE(sameFloat(fl[i], std::floor(x)));
  }
}

#if defined(DN_VECTOR_NEON)
// The software estimate against the VRECPE instruction: every one of the 512
// mantissa buckets (fraction bits 22..15, both halves of bit 15's bucket
// pair) at many exponents and both signs, the special values, and a large
// pseudo-random set.
TEST(DnVector, SoftwareReciprocalEstimateMatchesTheInstruction) {
  std::vector<uint32_t> inputs;
  for (uint32_t e = 0; e < 256; e += (e < 4 || e > 248) ? 1 : 3) {
    for (uint32_t bucket = 0; bucket < 512; ++bucket) {
      for (uint32_t low : {0u, 1u, 0x3FFFu, 0x2A5Au}) {
        uint32_t f = ((bucket & 0xFFu) << 15) | ((bucket >> 8) << 14) | low;
        inputs.push_back((e << 23) | (f & 0x007FFFFFu));
        inputs.push_back(0x80000000u | (e << 23) | (f & 0x007FFFFFu));
      }
    }
  }
  for (uint32_t u : {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u, 0x7E7FFFFFu,
                     0x7E800000u, 0x7F7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFFFFFFFu,
                     0x7F800001u, 0x3F800000u}) {
    inputs.push_back(u);
  }
  std::mt19937 rng(12345);
  for (int i = 0; i < 1000000; ++i) inputs.push_back(rng());
  while (inputs.size() % 4) inputs.push_back(0x3F800000u);

  size_t mismatches = 0;
  for (size_t i = 0; i < inputs.size(); i += 4) {
    uint32x4_t hw =
        vreinterpretq_u32_f32(vrecpeq_f32(vreinterpretq_f32_u32(vld1q_u32(&inputs[i]))));
    uint32_t out[4];
    vst1q_u32(out, hw);
    for (int k = 0; k < 4; ++k) {
      if (out[k] != dn_recipEstimateBits(inputs[i + k]) && mismatches++ < 10) {
        ADD_FAILURE() << std::hex << "input " << inputs[i + k] << ": instruction " << out[k]
                      << ", software " << dn_recipEstimateBits(inputs[i + k]);
      }
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << inputs.size() << " inputs";
}
#endif

}  // namespace
