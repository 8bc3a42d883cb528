/*
 * Holds pcm16_fromFloat to a table of inputs and exact results: plain values, the steps next to
 * zero and full scale, values far outside it, infinities and NaN.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Pcm16.h"

namespace {

TEST(Pcm16, ScalesTruncatesTowardZeroAndClamps) {
  const float inf = std::numeric_limits<float>::infinity();
  // The scale is 32768: 0.5 gives 16384 and -1.0 gives -32768, but 1.0 would give 32768 and is
  // held at 32767.
  const struct {
    float in;
    int out;
  } cases[] = {
      {0.0f, 0},
      {-0.0f, 0},
      {1.0f, 32767},
      {-1.0f, -32768},
      {0.99999f, 32767},
      {-0.00001f, 0},
      {2.5f, 32767},
      {-7.0f, -32768},
      {0.5f, 16384},
      {-0.5f, -16384},
      // 1.5 and -1.5 steps of 1/32768: truncation, not rounding.
      {1.5f / 32768.0f, 1},
      {-1.5f / 32768.0f, -1},
      {0.99999994f, 32767},
      {-0.99999994f, -32767},
      // 32767.5 / 32768 sits between the last step and full scale.
      {32767.5f / 32768.0f, 32767},
      {inf, 32767},
      {-inf, -32768},
      {std::nanf(""), 0},
      {1.0e30f, 32767},
      {-1.0e30f, -32768},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(pcm16_fromFloat(c.in), c.out) << "input " << c.in;
  }
}

}  // namespace
