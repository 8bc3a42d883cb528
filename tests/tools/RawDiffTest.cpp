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
  a[90] = 0.0f;
  writeRaw(dir + "/a.f32", a);
  writeRaw(dir + "/b.f32", b);
  writeRaw(dir + "/c.f32", a);

  ToolResult same = runTool(WEX_RAWDIFF_PATH, {dir + "/a.f32", dir + "/c.f32"});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "identical: 100 samples\n");

  ToolResult diff = runTool(WEX_RAWDIFF_PATH, {dir + "/a.f32", dir + "/b.f32", "--rate", "100"});
  EXPECT_EQ(diff.status, 1);
  EXPECT_EQ(diff.out,
            "first difference at sample 37 (4-frame step 9, 0.370000 s): 0.25 (0x3e800000) vs "
            "0.5 (0x3f000000)\n"
            "2 of 100 common samples differ\n");

  a.resize(60);
  writeRaw(dir + "/short.f32", a);
  ToolResult shorter = runTool(WEX_RAWDIFF_PATH, {dir + "/c.f32", dir + "/short.f32"});
  EXPECT_EQ(shorter.status, 1);
  EXPECT_EQ(shorter.out, "lengths differ: 100 vs 60 samples\n");

  ToolResult missing = runTool(WEX_RAWDIFF_PATH, {dir + "/a.f32", dir + "/none.f32"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

}  // namespace
