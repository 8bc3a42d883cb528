// A generated patch with products by 1 of values that may be subnormal: a
// product flushes a subnormal operand to a signed zero, so floor of it is a
// zero, where floor of the unflushed value would be -1 for a negative one.
// (The output channels add their connections to zero, so a -0 comes out as
// +0: the values are compared as floats, which take the two zeros as one.)

#include <gtest/gtest.h>

#include <cfloat>
#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

struct FloorCase {
  float sample;    // in the table
  float expected;  // floor(sample * 1)
};

TEST(FlushOnePatch, ProductsByOneFlushSubnormals) {
  ASSERT_STREQ(dn_patch.name, "flushone");
  const FloorCase cases[] = {
      {-1e-40f, -0.0f},   {-1e-45f, -0.0f},        // negative subnormals: -0, not -1
      {1e-40f, 0.0f},     {-FLT_MIN, -1.0f},       // a positive one; the smallest normal
      {-1.5f, -2.0f},     {0.75f, 0.0f},           // ordinary values
      {-0.0f, -0.0f},     {-FLT_MIN / 2, -0.0f},   // zero; half the smallest normal
  };
  const int n = sizeof cases / sizeof cases[0];
  DnBase *c = dn_patch.create(48000.0);
  float *table = dn_table_getBuffer(dn_getTableForName(c, "buf"));
  ASSERT_GE(dn_table_getLength(dn_getTableForName(c, "buf")), 32u);
  for (int i = 0; i < 32; i++) table[i] = cases[i % n].sample;

  std::vector<float> out(3 * 32);
  ASSERT_EQ(dn_patch.process(c, nullptr, out.data(), 32), 32);
  // The constant -1e-40 and the lanes -1e-40 -1e-45 1e-40 -1.5.
  const float lanes[4] = {-0.0f, -0.0f, 0.0f, -2.0f};
  for (int i = 0; i < 32; i++) {
    EXPECT_EQ(out[i], cases[i % n].expected) << "table sample " << cases[i % n].sample << " at " << i;
    EXPECT_EQ(out[32 + i], 0.0f) << "constant at " << i;
    EXPECT_EQ(out[64 + i], lanes[i % 4]) << "lanes at " << i;
  }
  dn_patch.release(c);
}

}  // namespace
