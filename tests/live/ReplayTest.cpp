// wex-render --events: each message reaches the patch at its frame (at the
// start of the step that holds it), whatever the block size; a bad line
// stops it with the line's number and status 2.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/ToolRunner.h"

namespace {

std::string writeEvents(const std::string &text) {
  const std::string path = makeTempDir() + "/perf.events";
  std::ofstream(path) << text;
  return path;
}

// Channel 0 of the probe (the last "level") from raw float32 output.
std::vector<float> render(const std::vector<std::string> &args, ToolResult *r) {
  const std::string raw = makeTempDir() + "/out.f32";
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--raw", raw});
  *r = runTool(WEX_RENDER_PROBE, all);
  const std::string bytes = readFile(raw);
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

TEST(Replay, EachMessageTakesEffectAtTheStepOfItsFrameAtEveryBlockSize) {
  // Out of order on purpose; two lines of one frame keep their order.
  const std::string events = writeEvents(
      "# frame receiver arguments\n"
      "1 level 0.375\n"
      "100 level 0.5\n"
      "8 level 0.25\n"
      "\n"
      "203 level 0.125 9\n"
      "300 level 1\n"
      "300 level -1\n"
      "301 pair 0 7\n");
  for (const char *block : {"16", "4", "64", "1024"}) {
    SCOPED_TRACE(block);
    ToolResult r;
    const std::vector<float> left =
        render({"--events", events, "--frames", "400", "--block", block}, &r);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(left.size(), 400u);
    for (size_t i = 0; i < left.size(); i++) {
      // The load sets 0.0625 in the first step; frame 1's message follows it
      // at frame 4. Frame 203 is in the step from 200; the frame-300 pair ends at -1.
      const float want = i < 4     ? 0.0625f
                         : i < 8   ? 0.375f
                         : i < 100 ? 0.25f
                         : i < 200 ? 0.5f
                         : i < 300 ? 0.125f
                                   : -1.0f;
      ASSERT_EQ(left[i], want) << "frame " << i;
    }
  }
}

TEST(Replay, ABadLineStopsWithItsNumberAndStatus2BeforeAnythingIsWritten) {
  struct Bad {
    const char *text;
    const char *error;
  };
  const Bad cases[] = {
      {"0 level 1\n# fine\n12 gait 1\n", ":3: error: the patch has no receiver 'gait'\n"},
      {"x level\n", ":1: error: a line starts with its frame, a whole number of samples\n"},
      {"0 level 1\n\n5 level \"open\n", ":3: error: a symbol's closing quote is missing\n"},
  };
  for (const Bad &k : cases) {
    SCOPED_TRACE(k.text);
    const std::string events = writeEvents(k.text);
    const std::string raw = makeTempDir() + "/out.f32";
    const ToolResult r = runTool(WEX_RENDER_PROBE, {"--events", events, "--raw", raw});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "wex-render: " + events + k.error);
    bool exists = true;
    readFile(raw, &exists);
    EXPECT_FALSE(exists);
  }
  const ToolResult missing =
      runTool(WEX_RENDER_PROBE, {"--events", "/nonexistent/perf.events", "--raw", "-"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.err,
            "wex-render: cannot read '/nonexistent/perf.events': No such file or directory\n");
}

}  // namespace
