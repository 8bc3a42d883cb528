// The -f argument of tarn's command line: a number from 0 to 11025 Hz, and
// nothing else.
#include <gtest/gtest.h>

#include <string>

#include "core/RTAudioCommandLine.h"

bool frequencyFromArgument(const char *text, float *frequency);

namespace {

TEST(FrequencyOption, IsANumberWithinItsRange) {
  const struct {
    const char *text;
    float expected;  // -1: refused
  } cases[] = {
      {"0", 0.0f},     {"2.5", 2.5f}, {"11025", 11025.0f}, {"1e3", 1000.0f},
      {"-0", 0.0f},    {"-3", -1},    {"-0.0001", -1},     {"20000", -1},
      {"11025.5", -1}, {"1e400", -1}, {"abc", -1},         {"", -1},
      {"440hz", -1},   {"0x10", -1},  {" 1", -1},          {"nan", -1},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.text);
    // 42 is no row's expected value, so both a missing store on success and a stray store on
    // refusal show up.
    float f = 42.0f;
    const bool ok = frequencyFromArgument(k.text, &f);
    if (k.expected >= 0) {
      EXPECT_TRUE(ok) << Tarn_optionError();
      // Zeros of either sign compare equal, so "-0" passes whether it is stored as 0 or -0.
      EXPECT_EQ(f, k.expected);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(f, 42.0f) << "a refused value is not stored";
      // Searching backwards from position 0 can match only at the start, making this a prefix
      // test.
      EXPECT_EQ(std::string(Tarn_optionError()).rfind("--frequency: ", 0), 0u)
          << Tarn_optionError();
    }
  }
  float f = 0.0f;
  EXPECT_FALSE(frequencyFromArgument("20000", &f));
  // The loop checks only the prefix; here the whole message must match, range and refused text
  // included.
  EXPECT_STREQ(Tarn_optionError(),
               "--frequency: the frequency must be from 0 to 11025 Hz, not 20000");
}

}  // namespace
