// wex-render built on small patches of its own: of three output channels
// and of one, whose WAV has every channel of the patch, and a mono patch's
// channel on both of two (the raw output is channel 0); and one whose delay
// loop runs at no time, which the runtime stops.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/tools/ToolRunner.h"

namespace {

TEST(WexRenderChannels, TheWavHoldsEveryOutputChannelAndAMonoPatchOnBoth) {
  const struct {
    const char *tool;
    int wavChannels;
    std::vector<int> from;  // the patch channel of each WAV channel
  } cases[] = {
      {WEX_RENDER_THREEOUT_PATH, 3, {0, 1, 2}},
      {WEX_RENDER_MONOOUT_PATH, 2, {0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tool);
    for (const char *format : {"float", "pcm16"}) {
      SCOPED_TRACE(format);
      const std::string dir = makeTempDir();
      std::vector<std::string> args = {"--frames", "10",      "--block", "8",
                                       "--wav",    "out.wav", "--raw",   "out.raw"};
      if (std::strcmp(format, "pcm16") == 0) args.push_back("--pcm16");
      const ToolResult r = runTool(c.tool, args, dir);
      ASSERT_EQ(r.status, 0) << r.err;
      SF_INFO info;
      std::memset(&info, 0, sizeof info);
      SNDFILE *f = sf_open((dir + "/out.wav").c_str(), SFM_READ, &info);
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(info.channels, c.wavChannels);
      ASSERT_EQ(info.frames, 10);
      // Read as floats: a 16-bit sample v reads back as v / 32768.
      std::vector<float> wav(static_cast<size_t>(info.frames) * info.channels);
      ASSERT_EQ(sf_readf_float(f, wav.data(), info.frames), info.frames);
      sf_close(f);
      for (int i = 0; i < 10; ++i) {
        for (int ch = 0; ch < c.wavChannels; ++ch) {
          const float want = static_cast<float>(8 * c.from[ch] + 1 + i % 4) / 64.0f;
          EXPECT_EQ(wav[static_cast<size_t>(i) * c.wavChannels + ch], want)
              << "frame " << i << " channel " << ch;
        }
      }
      const std::string raw = readFile(dir + "/out.raw");
      ASSERT_EQ(raw.size(), 40u);
      for (int i = 0; i < 10; ++i) {
        float v;
        std::memcpy(&v, raw.data() + 4 * i, 4);
        EXPECT_EQ(v, static_cast<float>(1 + i % 4) / 64.0f) << "raw frame " << i;
      }
    }
  }
}

// The runtime stops the loop at no time with its check, where wex-render
// would otherwise run for ever, and the files the run began are removed.
TEST(WexRenderStops, ALoopAtNoTimeStopsWithTheRuntimesCheckAndLeavesNoFile) {
  const std::string dir = makeTempDir();
  const ToolResult r = runTool(WEX_RENDER_SPIN_PATH,
                               {"--seconds", "1", "--wav", "out.wav", "--raw", "out.raw"}, dir);
  EXPECT_EQ(r.status, -1) << "ended by the runtime's abort";
  EXPECT_EQ(r.err.rfind("MessageQueue: mq_deliverHead: check failed: q->deliveriesAtTime <= "
                        "kMqMaxDeliveriesAtOneTime\n",
                        0),
            0u)
      << r.err;
  bool wav = true, raw = true;
  readFile(dir + "/out.wav", &wav);
  readFile(dir + "/out.raw", &raw);
  EXPECT_FALSE(wav);
  EXPECT_FALSE(raw);
}

}  // namespace
