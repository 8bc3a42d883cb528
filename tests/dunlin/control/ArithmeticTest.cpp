// cBinop, cUnop and the float-to-integer conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "source/dunlin/ControlBinop.h"
#include "source/dunlin/ControlUnop.h"
#include "tests/dunlin/control/FakeContext.h"

namespace {

// Both constants must stand ahead of the tables below, whose rows use them as operands.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// A plain cast is undefined in C++ for NaN and for values out of range, so the function has to
// settle those cases itself. The rows close in on both limits: floats just below 2^31 are 128
// apart, making 2147483520 the last one that fits, while -2^31 is itself a valid result and the
// next float down must saturate.
TEST(ControlIntConversion, TruncatesSaturatesAndMapsNaNToZero) {
  struct Case {
    double x;
    int32_t expected;
  };
  const Case cases[] = {
      {0.0, 0},
      {2.9, 2},
      {-2.9, -2},
      {-0.5, 0},
      {2147483520.0f, 2147483520},  // largest float below 2^31
      {2147483648.0f, INT32_MAX},   // 2^31 saturates
      {3.0e9, INT32_MAX},
      {-2147483648.0f, INT32_MIN},  // exactly representable
      {-2147483904.0f, INT32_MIN},  // next float below -2^31
      {-3.0e9, INT32_MIN},
      {kInf, INT32_MAX},
      {-kInf, INT32_MIN},
      {kNaN, 0},
      {-kNaN, 0},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(cBinop_toInt32(c.x), c.expected) << "x = " << c.x;
  }
}

// Negative inputs must clamp to 0 and not wrap round to large values, so -3 gives 0. 4294967040 is
// 2^32 - 256, the largest float below 2^32, and must pass through unchanged.
TEST(ControlIntConversion, UnsignedClampsNegativeAndSaturates) {
  struct Case {
    double x;
    uint32_t expected;
  };
  const Case cases[] = {
      {2.5, 2u},           {-3.0, 0u},         {-0.5, 0u}, {4294967040.0f, 4294967040u},
      {5.0e9, UINT32_MAX}, {kInf, UINT32_MAX}, {kNaN, 0u}, {-kInf, 0u},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(cBinop_toUint32(c.x), c.expected) << "x = " << c.x;
  }
}

// One call of cBinop_perform_op with its expected result. The code is kept as a plain int so that
// the table can also hold values outside the listed operations, 24 and -1, which must give 0.
struct BinopCase {
  int op;
  float a, b;
  float expected;  // compared bit for bit (NaN never expected)
};

// Each code's normal case, then the edges: zero and fractional divisors,
// NaN operands, saturation, shift counts and integer-to-float rounding.
const BinopCase kBinopCases[] = {
    {BINOP_ADD, 1.5f, 2.25f, 3.75f},
    {BINOP_ADD, 0.1f, 0.2f, 0.1f + 0.2f},
    {BINOP_SUB, 1.0f, 3.5f, -2.5f},
    {BINOP_MUL, -3.0f, 0.5f, -1.5f},
    {BINOP_DIV, 1.0f, 4.0f, 0.25f},
    {BINOP_DIV, 5.0f, 0.0f, 0.0f},
    {BINOP_DIV, 5.0f, -0.0f, 0.0f},
    {BINOP_INT_DIV, 7.9f, 2.1f, 3.0f},
    {BINOP_INT_DIV, -7.0f, 2.0f, -3.0f},
    {BINOP_INT_DIV, 7.0f, 0.0f, 0.0f},
    {BINOP_INT_DIV, 7.0f, 0.5f, 0.0f},
    {BINOP_INT_DIV, 7.0f, kNaN, 0.0f},
    {BINOP_INT_DIV, -3.0e9f, -1.0f, 2147483648.0f},  // INT32_MIN / -1 does not overflow
    {BINOP_REM, -7.0f, 3.0f, -1.0f},
    {BINOP_REM, 7.0f, -3.0f, 1.0f},
    {BINOP_REM, 7.0f, 0.0f, 0.0f},
    {BINOP_REM, 7.0f, -0.9f, 0.0f},
    {BINOP_REM, -3.0e9f, -1.0f, 0.0f},
    {BINOP_MOD, -7.0f, 3.0f, 2.0f},
    {BINOP_MOD, 7.0f, 3.0f, 1.0f},
    {BINOP_MOD, -1.0f, 2.5f, 1.5f},  // adds the float magnitude of b
    {BINOP_MOD, -7.0f, -3.0f, 2.0f},
    {BINOP_MOD, 7.0f, 0.0f, 0.0f},
    {BINOP_MOD, 7.0f, 0.5f, 0.0f},
    {BINOP_MOD, 7.0f, -0.5f, 0.0f},
    {BINOP_MOD, 7.0f, kNaN, 0.0f},
    {BINOP_SHL, 3.0f, 2.0f, 12.0f},
    {BINOP_SHL, 1.0f, 31.0f, -2147483648.0f},
    {BINOP_SHL, -1.0f, 1.0f, -2.0f},
    {BINOP_SHL, 1.0f, 32.0f, 0.0f},
    {BINOP_SHL, 1.0f, 300.0f, 0.0f},  // low byte 44
    {BINOP_SHL, 1.0f, 256.0f, 1.0f},  // low byte 0
    {BINOP_SHL, 1.0f, 288.0f, 0.0f},  // low byte 32
    {BINOP_SHL, 1.0f, -1.0f, 0.0f},   // low byte 255
    {BINOP_SHR, -8.0f, 1.0f, -4.0f},
    {BINOP_SHR, 8.0f, 2.0f, 2.0f},
    {BINOP_SHR, -8.0f, 40.0f, -1.0f},
    {BINOP_SHR, 8.0f, 40.0f, 0.0f},
    {BINOP_SHR, -8.0f, 32.0f, -1.0f},
    {BINOP_SHR, 8.0f, 33.0f, 0.0f},
    {BINOP_SHR, -8.0f, 288.0f, -1.0f},  // low byte 32
    {BINOP_SHR, -8.0f, 256.0f, -8.0f},
    {BINOP_AND, 12.0f, 10.0f, 8.0f},
    {BINOP_AND, 3.0e9f, 255.0f, 255.0f},  // a saturates to INT32_MAX
    {BINOP_AND, -1.0f, 6.7f, 6.0f},
    {BINOP_XOR, 12.0f, 10.0f, 6.0f},
    {BINOP_OR, 12.0f, 10.0f, 14.0f},
    {BINOP_OR, 16777216.0f, 1.0f, 16777216.0f},  // 2^24 + 1 rounds to nearest even
    {BINOP_OR, 33554432.0f, 3.0f, 33554436.0f},  // 2^25 + 3 rounds up, not truncated
    {BINOP_OR, kNaN, 5.0f, 5.0f},
    {BINOP_EQ, 2.0f, 2.0f, 1.0f},
    {BINOP_EQ, 0.0f, -0.0f, 1.0f},
    {BINOP_EQ, 2.0f, 3.0f, 0.0f},
    {BINOP_EQ, kNaN, kNaN, 0.0f},
    {BINOP_NE, 2.0f, 3.0f, 1.0f},
    {BINOP_NE, 2.0f, 2.0f, 0.0f},
    {BINOP_NE, kNaN, kNaN, 1.0f},
    {BINOP_LAND, 1.0f, 2.0f, 1.0f},
    {BINOP_LAND, 1.0f, 0.0f, 0.0f},
    {BINOP_LAND, kNaN, 1.0f, 1.0f},
    {BINOP_LOR, 0.0f, 0.0f, 0.0f},
    {BINOP_LOR, 0.0f, -3.0f, 1.0f},
    {BINOP_LOR, kNaN, 0.0f, 1.0f},
    {BINOP_LT, 1.0f, 2.0f, 1.0f},
    {BINOP_LT, 2.0f, 2.0f, 0.0f},
    {BINOP_LT, kNaN, 2.0f, 0.0f},
    {BINOP_LE, 2.0f, 2.0f, 1.0f},
    {BINOP_LE, 2.0f, kNaN, 0.0f},
    {BINOP_GT, 3.0f, 2.0f, 1.0f},
    {BINOP_GT, 2.0f, 2.0f, 0.0f},
    {BINOP_GT, kNaN, 2.0f, 0.0f},
    {BINOP_GE, 2.0f, 2.0f, 1.0f},
    {BINOP_GE, 1.0f, 2.0f, 0.0f},
    {BINOP_GE, 2.0f, kNaN, 0.0f},
    {BINOP_MAX, -1.0f, 3.0f, 3.0f},
    {BINOP_MAX, kNaN, 3.0f, 3.0f},
    {BINOP_MAX, 3.0f, kNaN, 3.0f},
    {BINOP_MIN, -1.0f, 3.0f, -1.0f},
    {BINOP_MIN, kNaN, -3.0f, -3.0f},
    {BINOP_POW, 2.0f, 10.0f, 1024.0f},
    {BINOP_POW, 2.0f, 0.5f, 1.41421354f},  // sqrt(2), correctly rounded
    {BINOP_POW, 4.0f, -0.5f, 0.5f},
    {BINOP_POW, -2.0f, 2.0f, 0.0f},
    {BINOP_POW, 0.0f, 2.0f, 0.0f},
    {BINOP_POW, kNaN, 2.0f, 0.0f},
    {BINOP_ATAN2, 0.0f, 0.0f, 0.0f},
    {BINOP_ATAN2, 1.0f, 0.0f, 1.57079637f},   // pi / 2
    {BINOP_ATAN2, 0.0f, -1.0f, 3.14159274f},  // pi: a is the y operand
    {BINOP_ATAN2, 1.0f, 1.0f, 0.785398185f},  // pi / 4
    {24, 1.0f, 2.0f, 0.0f},
    {-1, 1.0f, 2.0f, 0.0f},
};

// Integer operations convert both operands first, so 7.9 over 2.1 is 7 / 2 = 3. MOD lifts a
// negative remainder by the magnitude of b as a float: -1 and 2.5 give -1 % 2 = -1, then 1.5.
// Shifts use the low byte of the count: 300 becomes 44, which is past 31 and gives 0 for SHL,
// while 256 becomes 0 and shifts nothing.
TEST(ControlBinop, PerformOpTable) {
  for (const BinopCase &c : kBinopCases) {
    const float r = cBinop_perform_op(static_cast<BinopOperation>(c.op), c.a, c.b);
    uint32_t rb, eb;
    // Copying the bytes compares representations without breaking aliasing rules. The zero clause
    // in the check accepts either sign of zero, so exact bits are enforced for the other results.
    // A NaN result fails, since no row expects one.
    std::memcpy(&rb, &r, 4);
    std::memcpy(&eb, &c.expected, 4);
    // Bit comparison, so -0 and +0 differ; results of 0 are +0 except where noted.
    EXPECT_TRUE(rb == eb || (r == 0.0f && c.expected == 0.0f))
        << "op " << c.op << " (" << c.a << ", " << c.b << ") gave " << r << ", expected "
        << c.expected;
  }
}

// Subtraction is used because it shows operand order. The pair 5, 3 stores 3 on the right and
// sends 5 - 3 = 2; the lone 10 then sends 10 - 3 = 7, proving that the stored operand outlives its
// message.
TEST(ControlBinop, LeftInletUsesOptionalSecondFloatAsRightOperand) {
  FakeContext ctx;
  ControlBinop o;
  EXPECT_EQ(cBinop_init(&o, 0.0f), 0u);

  Msg pair = Msg::ff(5.0f, 3.0f, 123);
  cBinop_onMessage(ctx.c(), &o, BINOP_SUB, 0, pair.m(), &FakeContext::record);
  EXPECT_EQ(o.right, 3.0f);
  Msg ten = Msg::f(10.0f, 124);
  cBinop_onMessage(ctx.c(), &o, BINOP_SUB, 0, ten.m(), &FakeContext::record);

  // A second element that is not a float leaves the stored operand alone.
  Msg mixed(2, 125);
  // The first element is still a usable left operand, so the message must send 4 - 3 = 1 with the
  // stored 3 and not be dropped because of the symbol after it.
  msg_setFloat(mixed.m(), 0, 4.0f);
  msg_setSymbol(mixed.m(), 1, "x");
  cBinop_onMessage(ctx.c(), &o, BINOP_SUB, 0, mixed.m(), &FakeContext::record);

  ASSERT_EQ(ctx.sent.size(), 3u);
  EXPECT_EQ(ctx.sent[0].text, "2");
  // Each result carries the timestamp of the message that caused it, so 123 and 124 also show that
  // the outputs are in order.
  EXPECT_EQ(ctx.sent[0].timestamp, 123u);
  EXPECT_EQ(ctx.sent[0].outlet, 0);
  EXPECT_EQ(ctx.sent[1].text, "7");
  EXPECT_EQ(ctx.sent[1].timestamp, 124u);
  EXPECT_EQ(ctx.sent[2].text, "1");
}

// The first four messages must neither send nor store: a bang and a symbol on the left, a bang on
// the right, and a float on inlet 2. Had the last one been taken as an operand, the right value
// would no longer be 2.
TEST(ControlBinop, RightInletStoresAndNonFloatsAreIgnored) {
  FakeContext ctx;
  ControlBinop o;
  cBinop_init(&o, 2.0f);
  Msg bang = Msg::bang(), sym = Msg::sym("x"), four = Msg::f(4.0f), six = Msg::f(6.0f);

  cBinop_onMessage(ctx.c(), &o, BINOP_MUL, 0, bang.m(), &FakeContext::record);
  cBinop_onMessage(ctx.c(), &o, BINOP_MUL, 0, sym.m(), &FakeContext::record);
  cBinop_onMessage(ctx.c(), &o, BINOP_MUL, 1, bang.m(), &FakeContext::record);
  cBinop_onMessage(ctx.c(), &o, BINOP_MUL, 2, four.m(), &FakeContext::record);
  EXPECT_TRUE(ctx.sent.empty());
  EXPECT_EQ(o.right, 2.0f);

  // A float on the right inlet is stored silently. Only the following 6 on the left sends a
  // result, 6 * 4 = 24, which proves that the new operand replaced the initial 2.
  cBinop_onMessage(ctx.c(), &o, BINOP_MUL, 1, four.m(), &FakeContext::record);
  EXPECT_TRUE(ctx.sent.empty());
  cBinop_onMessage(ctx.c(), &o, BINOP_MUL, 0, six.m(), &FakeContext::record);
  ASSERT_EQ(ctx.sent.size(), 1u);
  EXPECT_EQ(ctx.sent[0].f0, 24.0f);
}

// This variant takes its right operand as an argument and is called with a null object, so it has
// nowhere to keep an override. The pair gives 5 + 3 = 8, and the next lone 5 gives 105 again from
// the constant 100. Inlets 0, 1 and 3 all send here, so the inlet number does not gate the output;
// the bang sends nothing.
TEST(ControlBinop, ConstantOperandIsOverriddenForOneMessageOnly) {
  FakeContext ctx;
  Msg five = Msg::f(5.0f, 9), pair = Msg::ff(5.0f, 3.0f, 10), bang = Msg::bang();
  cBinop_k_onMessage(ctx.c(), nullptr, BINOP_ADD, 100.0f, 0, five.m(), &FakeContext::record);
  cBinop_k_onMessage(ctx.c(), nullptr, BINOP_ADD, 100.0f, 1, pair.m(), &FakeContext::record);
  cBinop_k_onMessage(ctx.c(), nullptr, BINOP_ADD, 100.0f, 3, five.m(), &FakeContext::record);
  cBinop_k_onMessage(ctx.c(), nullptr, BINOP_ADD, 100.0f, 0, bang.m(), &FakeContext::record);
  ASSERT_EQ(ctx.sent.size(), 3u);
  EXPECT_EQ(ctx.sent[0].f0, 105.0f);
  EXPECT_EQ(ctx.sent[0].timestamp, 9u);
  EXPECT_EQ(ctx.sent[1].f0, 8.0f);
  EXPECT_EQ(ctx.sent[1].timestamp, 10u);
  EXPECT_EQ(ctx.sent[2].f0, 105.0f);
}

// One call of cUnop_onMessage with its expected result. The reference is held in double so that it
// is rounded to float only once, at the comparison.
struct UnopCase {
  int op;
  float x;
  double expected;  // the exact value, rounded once to float by the check
  // Set for rounding functions, absolute value, square root and the fixed results such as 0 for
  // the logarithm of a non-positive number. It stays false where the float and double library
  // functions may differ in the last bits.
  bool exact;       // bit-exact result, or within a few units in the last place
};

// Arguments differ per code so that a code mapped to the wrong function shows.
const UnopCase kUnopCases[] = {
    {UNOP_ASIN, 0.5f, std::asin(0.5), false},
    {UNOP_ASINH, 0.5f, std::asinh(0.5), false},
    {UNOP_ACOS, 0.5f, std::acos(0.5), false},
    {UNOP_ACOSH, 2.0f, std::acosh(2.0), false},
    {UNOP_ATAN, 0.5f, std::atan(0.5), false},
    {UNOP_ATANH, 0.5f, std::atanh(0.5), false},
    {UNOP_SIN, 0.5f, std::sin(0.5), false},
    {UNOP_SINH, 0.5f, std::sinh(0.5), false},
    {UNOP_COS, 0.5f, std::cos(0.5), false},
    {UNOP_COSH, 0.5f, std::cosh(0.5), false},
    {UNOP_TAN, 0.5f, std::tan(0.5), false},
    {UNOP_TANH, 0.5f, std::tanh(0.5), false},
    {UNOP_EXP, 0.5f, std::exp(0.5), false},
    {UNOP_ABS, -2.5f, 2.5, true},
    {UNOP_SQRT, 2.0f, std::sqrt(2.0), true},
    {UNOP_SQRT, 0.0f, 0.0, true},
    {UNOP_SQRT, -4.0f, 0.0, true},
    {UNOP_SQRT, kNaN, 0.0, true},
    {UNOP_LOG, 0.5f, std::log(0.5), false},
    {UNOP_LOG, 0.0f, 0.0, true},
    {UNOP_LOG, -1.0f, 0.0, true},
    {UNOP_LOG2, 8.0f, 3.0, true},
    {UNOP_LOG2, kNaN, 0.0, true},
    {UNOP_LOG10, 1000.0f, 3.0, false},
    {UNOP_LOG10, -10.0f, 0.0, true},
    {UNOP_CEIL, -2.5f, -2.0, true},
    {UNOP_FLOOR, -2.5f, -3.0, true},
    {UNOP_ROUND, -2.5f, -3.0, true},  // halves away from zero
    {UNOP_ROUND, 2.5f, 3.0, true},
    {UNOP_ROUND, 2.4f, 2.0, true},
};

TEST(ControlUnop, FunctionTable) {
  for (const UnopCase &c : kUnopCases) {
    // A new context for every row keeps the count of sent messages at one, so a code that sends
    // nothing or sends twice is caught at its own row.
    FakeContext ctx;
    Msg in = Msg::f(c.x, 77);
    cUnop_onMessage(ctx.c(), static_cast<UnopOperation>(c.op), in.m(), &FakeContext::record);
    ASSERT_EQ(ctx.sent.size(), 1u) << "op " << c.op;
    EXPECT_EQ(ctx.sent[0].timestamp, 77u);
    EXPECT_EQ(ctx.sent[0].type0, FLOAT);
    const float expected = static_cast<float>(c.expected);
    if (c.exact) {
      EXPECT_EQ(ctx.sent[0].f0, expected) << "op " << c.op << " x " << c.x;
    } else {
      // EXPECT_FLOAT_EQ allows a difference of up to 4 units in the last place.
      EXPECT_FLOAT_EQ(ctx.sent[0].f0, expected) << "op " << c.op << " x " << c.x;
    }
  }
}

// Unknown codes differ here from the binary operations: cBinop_perform_op returns 0 for them,
// whereas the unary object must send no message at all. A bang or a symbol is likewise dropped
// even when the code is valid.
TEST(ControlUnop, UnknownCodesAndNonFloatsEmitNothing) {
  FakeContext ctx;
  Msg one = Msg::f(1.0f), bang = Msg::bang(), sym = Msg::sym("x");
  cUnop_onMessage(ctx.c(), static_cast<UnopOperation>(21), one.m(), &FakeContext::record);
  cUnop_onMessage(ctx.c(), static_cast<UnopOperation>(-1), one.m(), &FakeContext::record);
  cUnop_onMessage(ctx.c(), UNOP_ABS, bang.m(), &FakeContext::record);
  cUnop_onMessage(ctx.c(), UNOP_ABS, sym.m(), &FakeContext::record);
  EXPECT_TRUE(ctx.sent.empty());
}

}  // namespace
