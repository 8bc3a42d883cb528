// The -f argument of tarn's command line: parsed and held to 0 ... 11025 Hz.
#include <gtest/gtest.h>

float frequencyFromArgument(const char *text);

namespace {

TEST(FrequencyOption, IsHeldToItsRangeAndNonNumbersGiveZero) {
  const struct {
    const char *text;
    float expected;
  } cases[] = {
      {"-3", 0.0f},      {"20000", 11025.0f}, {"11025", 11025.0f}, {"11025.5", 11025.0f},
      {"abc", 0.0f},     {"", 0.0f},          {"2.5", 2.5f},       {"0", 0.0f},
      {"440hz", 440.0f}, {"1e3", 1000.0f},    {"-0.0001", 0.0f},   {"1e400", 11025.0f},
  };
  for (const auto &k : cases) EXPECT_EQ(frequencyFromArgument(k.text), k.expected) << k.text;
}

}  // namespace
