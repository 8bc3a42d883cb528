/*
 * Runs the built wex-rawdiff program on small sample files and compares its exit status and text
 * with exact expectations. writeRaw puts the files into a new temporary folder, runTool starts the
 * program on them, and the status tells the outcome: 0 for equal files or help, 1 for a
 * difference, 2 for bad arguments or a file that cannot be opened.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/SampleHash.h"
#include "tests/tools/ToolRunner.h"

namespace {

TEST(RawDiff, NamesTheFirstDifferingSampleAndCountsTheRest) {
  const std::string dir = makeTempDir();
  ASSERT_FALSE(dir.empty());
  std::vector<float> a(100, 0.25f), b(100, 0.25f);
  b[37] = 0.5f;
  b[90] = -0.0f;  // differs from 0.25 too; signed zero counts as a difference
  // +0.0 against -0.0: equal as numbers, so only a comparison of bits brings the count below to 2.
  a[90] = 0.0f;
  writeRaw(dir + "/a.f32", a);
  writeRaw(dir + "/b.f32", b);
  writeRaw(dir + "/c.f32", a);

  ToolResult same = runTool(WEX_RAWDIFF_PATH, {dir + "/a.f32", dir + "/c.f32"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "identical: 100 samples\n");

  // Sample 37 lies in step 37 / 4 = 9 and, at 100 Hz, at 37 / 100 = 0.37 s.
  ToolResult diff = runTool(WEX_RAWDIFF_PATH, {dir + "/a.f32", dir + "/b.f32", "--rate", "100"});
  EXPECT_EQ(diff.status, 1);
  EXPECT_EQ(diff.out,
            "first difference at sample 37 (4-frame step 9, 0.370000 s): 0.25 (0x3e800000) vs "
            "0.5 (0x3f000000)\n"
            "2 of 100 common samples differ\n");

  // c.f32 on disk keeps its 100 samples, so it serves as the longer file from here on.
  a.resize(60);
  writeRaw(dir + "/short.f32", a);
  ToolResult shorter = runTool(WEX_RAWDIFF_PATH, {dir + "/c.f32", dir + "/short.f32"});
  EXPECT_EQ(shorter.status, 1);
  EXPECT_EQ(shorter.out,
            "the 60 common samples are identical\n"
            "lengths differ: 100 vs 60 samples\n");
  // Without --rate the message gives no time; sample 10 falls in step 10 / 4 = 2.
  a[10] = 1.0f;
  writeRaw(dir + "/short.f32", a);
  ToolResult both = runTool(WEX_RAWDIFF_PATH, {dir + "/c.f32", dir + "/short.f32"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.out,
            "first difference at sample 10 (4-frame step 2): 0.25 (0x3e800000) vs 1 "
            "(0x3f800000)\n"
            "1 of 60 common samples differ\n"
            "lengths differ: 100 vs 60 samples\n");

  ToolResult missing = runTool(WEX_RAWDIFF_PATH, {dir + "/a.f32", dir + "/none.f32"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

TEST(RawDiff, HelpAndBadArguments) {
  ToolResult help = runTool(WEX_RAWDIFF_PATH, {"--help"});
  EXPECT_EQ(help.status, 0);
  // rfind from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(help.out.rfind("usage: wex-rawdiff A.f32 B.f32 [--rate HZ]\n", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");

  const std::string dir = makeTempDir();
  writeRaw(dir + "/a.f32", std::vector<float>(8, 0.5f));
  const std::string a = dir + "/a.f32";
  const struct {
    std::vector<std::string> args;
    const char *err;  // start of the message on standard error
  } cases[] = {
      {{a, a, "--rate", "abc"}, "wex-rawdiff: --rate: 'abc' is not a rate above 0 Hz\n"},
      {{a, a, "--rate", "0"}, "wex-rawdiff: --rate: '0' is not a rate above 0 Hz\n"},
      {{a, a, "--rate", "-5"}, "wex-rawdiff: --rate: '-5' is not a rate above 0 Hz\n"},
      {{a, a, "--rate", "0x10"}, "wex-rawdiff: --rate: '0x10' is not a rate above 0 Hz\n"},
      {{a, a, "--rate", "44100Hz"}, "wex-rawdiff: --rate: '44100Hz' is not a rate above 0 Hz\n"},
      {{a, a, "--rate"}, "usage: wex-rawdiff"},
      {{a}, "usage: wex-rawdiff"},
      {{a, a, a}, "usage: wex-rawdiff"},
      {{a, a, "--bogus"}, "usage: wex-rawdiff"},
  };
  for (const auto &c : cases) {
    std::string joined;
    for (const std::string &arg : c.args) joined += "[" + arg + "] ";
    SCOPED_TRACE(joined);
    ToolResult r = runTool(WEX_RAWDIFF_PATH, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
  // The same pair with a valid rate passes, so the refusals above come from the arguments and not
  // from the file.
  ToolResult ok = runTool(WEX_RAWDIFF_PATH, {a, a, "--rate", "44100"});
  EXPECT_EQ(ok.status, 0) << ok.err;
}

}  // namespace
