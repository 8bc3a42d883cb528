// The render host's channel handling, against a stand-in patch whose channel
// counts can be anything.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "source/render.h"
#include "tests/app/FakeWex.h"

// The allocation-failure case asks for more memory than exists; the
// sanitizer's allocator must then return null as the system's does.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char *__asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

namespace {

constexpr float kUntouched = -777.0f;  // what the engine left in audioOut

class RenderHostFake : public ::testing::Test {
 protected:
  void SetUp() override {
    gFake = FakeWex{};
    gNumAudioChannels = 2;
  }
  void TearDown() override {
    if (gDunlinContext != nullptr) cleanup_render();
  }
  bool init(int frames) { return initialise_render(8, 2, 8, frames, 22050.0f, 44100.0f, nullptr); }
};

TEST_F(RenderHostFake, SetUpReportsCountsAndSizesBuffersFromTheContext) {
  gFake.inputs = 3;
  gFake.outputs = 0;
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(initialise_render(4, 2, 5, 10, 44100.0f, 48000.0f, nullptr));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Starting Dunlin context with 3 input channels and 0 output channels\n");
  EXPECT_EQ(gFake.sampleRate, 48000.0);
  EXPECT_EQ(gInputChannels, 3);
  EXPECT_EQ(gOutputChannels, 0);
  EXPECT_NE(gInputBuffers, nullptr);
  EXPECT_EQ(gOutputBuffers, nullptr);
  EXPECT_EQ(gBufferFrames, 10);
  cleanup_render();
  EXPECT_EQ(gFake.freed, 1);
}

// One arrangement of patch channels, engine interleave and block length.
struct ChannelCase {
  int inputs, outputs, engineChannels, frames;
};

TEST_F(RenderHostFake, CopiesMinOfPatchAndEngineChannelsEachWay) {
  const ChannelCase cases[] = {
      {0, 2, 2, 16},                // this program's arrangement
      {2, 2, 2, 8},                 //
      {1, 1, 2, 8},  {0, 1, 2, 8},  // a mono patch: on both outputs
      {0, 1, 4, 8},                 // on the first two of four, the others untouched
      {4, 4, 2, 8},                 // more patch channels: the extra ones are dropped
      {2, 3, 4, 12},                // fewer patch channels: the extra output untouched
      {3, 1, 1, 4},                 // a mono patch on one output
  };
  for (const ChannelCase &k : cases) {
    SCOPED_TRACE("in " + std::to_string(k.inputs) + " out " + std::to_string(k.outputs) +
                 " engine " + std::to_string(k.engineChannels) + " frames " +
                 std::to_string(k.frames));
    gFake = FakeWex{};
    gFake.inputs = k.inputs;
    gFake.outputs = k.outputs;
    gNumAudioChannels = k.engineChannels;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(init(k.frames));
    testing::internal::GetCapturedStdout();

    const int a = k.engineChannels, n = k.frames;
    std::vector<float> in(a * n), out(a * n, kUntouched);
    for (int i = 0; i < n; i++)
      for (int c = 0; c < a; c++) in[i * a + c] = static_cast<float>(100 * c + i);
    render(8, n, in.data(), out.data(), nullptr, nullptr);

    ASSERT_EQ(gFake.lastFrames, n);
    EXPECT_EQ(gFake.lastInputNull, k.inputs == 0);
    for (int c = 0; c < k.inputs && c < a; c++)
      for (int i = 0; i < n; i++)
        EXPECT_EQ(gFake.lastInput[c * n + i], in[i * a + c]) << "input ch " << c << " frame " << i;
    for (int i = 0; i < n; i++) {
      for (int c = 0; c < a; c++) {
        const int from = c < k.outputs ? c : (k.outputs == 1 && c == 1 ? 0 : -1);
        const float want = from >= 0 ? fakeOutput(from, i, 1) : kUntouched;
        EXPECT_EQ(out[i * a + c], want) << "output ch " << c << " frame " << i;
      }
    }
    cleanup_render();
  }
}

// A patch with inputs is given each block as it is.
TEST_F(RenderHostFake, WithInputsChannelStrideIsTheFrameCountOfTheCall) {
  gFake.inputs = 1;
  gFake.outputs = 2;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(init(16));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gCarryBuffers, nullptr);
  std::vector<float> in(32), out(32, kUntouched);
  render(8, 16, in.data(), out.data(), nullptr, nullptr);
  // 7 frames: the patch writes 4 per channel, channel 1 from element 7 on;
  // the other positions still hold what the 16-frame call left there.
  std::vector<float> out7(14, kUntouched);
  render(8, 7, in.data(), out7.data(), nullptr, nullptr);
  EXPECT_EQ(gFake.lastFrames, 7);
  for (int i = 0; i < 7; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out7[i * 2 + 0], i < 4 ? fakeOutput(0, i, 2) : fakeOutput(0, i, 1));
    EXPECT_EQ(out7[i * 2 + 1], i < 4 ? fakeOutput(1, i, 2) : fakeOutput(0, 7 + i, 1));
  }
}

TEST_F(RenderHostFake, WithInputsFreshBufferTailIsZero) {
  gFake.inputs = 1;
  gFake.outputs = 2;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(init(8));
  testing::internal::GetCapturedStdout();
  std::vector<float> in(12), out(12, kUntouched);
  render(8, 6, in.data(), out.data(), nullptr, nullptr);
  for (int c = 0; c < 2; c++) {
    for (int i = 0; i < 4; i++) EXPECT_EQ(out[i * 2 + c], fakeOutput(c, i, 1));
    for (int i = 4; i < 6; i++) EXPECT_EQ(out[i * 2 + c], 0.0f) << "ch " << c << " frame " << i;
  }
}

// A run of blocks of the given lengths against a patch without inputs.
struct AheadCase {
  int outputs, engineChannels, period;
  std::vector<int> blocks;  // frames of each render call, in order
};

// Without inputs every frame the patch computes comes out once, in order, at
// any block length: the step that runs past a block opens the next one.
TEST_F(RenderHostFake, WithoutInputsEveryFrameComesOutOnceAndInOrder) {
  const AheadCase cases[] = {
      {2, 2, 16, {16, 16, 16}},                // whole steps: nothing carried
      {2, 2, 2, {2, 2, 2, 2, 2, 2, 2}},        // half a step per block
      {2, 2, 1, {1, 1, 1, 1, 1, 1, 1, 1, 1}},  // a quarter
      {2, 2, 3, {3, 3, 3, 3, 3, 3, 3}},
      {2, 2, 5, {5, 5, 5, 5, 5, 5}},
      {2, 2, 6, {6, 6, 6, 6, 6}},
      {2, 2, 16, {7, 1, 3, 16, 2, 5, 0, 9, 1, 13}},  // mixed, with an empty block
      {3, 2, 6, {6, 5, 6}},                          // a patch channel beyond the engine's
      {1, 2, 6, {6, 5, 6}},                          // a mono patch: on both outputs
      {1, 3, 5, {5, 3, 5}},                          // on the first two of three
  };
  for (const AheadCase &k : cases) {
    std::string name = "outputs " + std::to_string(k.outputs) + " engine " +
                       std::to_string(k.engineChannels) + " blocks";
    for (int b : k.blocks) name += " " + std::to_string(b);
    SCOPED_TRACE(name);
    gFake = FakeWex{};
    gFake.outputs = k.outputs;
    gNumAudioChannels = k.engineChannels;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(init(k.period));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(gCarryBuffers, nullptr);

    const int a = k.engineChannels;
    std::vector<std::vector<float>> heard(a);  // what came out, per interleaved channel
    for (int n : k.blocks) {
      std::vector<float> in(a * (n + 1)), out(a * (n + 1), kUntouched);
      const int callsBefore = gFake.calls;
      render(8, n, in.data(), out.data(), nullptr, nullptr);
      if (gFake.calls != callsBefore) {
        EXPECT_EQ(gFake.lastFrames % 4, 0) << "the patch is asked for whole steps only";
        EXPECT_LE(gFake.lastFrames, (k.period + 3) / 4 * 4);
      }
      for (int i = 0; i < n; i++)
        for (int c = 0; c < a; c++) heard[c].push_back(out[i * a + c]);
      for (int c = 0; c < a; c++) EXPECT_EQ(out[n * a + c], kUntouched) << "past the block";
    }

    size_t total = 0;
    for (int n : k.blocks) total += static_cast<size_t>(n);
    ASSERT_EQ(gFake.produced.size(), static_cast<size_t>(k.outputs));
    ASSERT_GE(gFake.produced[0].size(), total);
    EXPECT_LT(gFake.produced[0].size(), total + 4) << "at most one step ahead";
    for (int c = 0; c < a; c++) {
      for (size_t i = 0; i < total; i++) {
        const int from = c < k.outputs ? c : (k.outputs == 1 && c == 1 ? 0 : -1);
        const float want = from >= 0 ? gFake.produced[from][i] : kUntouched;
        ASSERT_EQ(heard[c][i], want) << "channel " << c << " frame " << i;
      }
    }
    cleanup_render();
  }
}

TEST_F(RenderHostFake, ZeroOrNegativeFramesCopyNothingButStillCallThePatch) {
  gFake.inputs = 2;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(init(8));
  testing::internal::GetCapturedStdout();
  for (int frames : {0, -3}) {
    std::vector<float> in(4, 1.0f), out(4, kUntouched);
    int before = gFake.calls;
    render(0, frames, in.data(), out.data(), nullptr, nullptr);
    EXPECT_EQ(gFake.calls, before + 1);
    EXPECT_EQ(gFake.lastFrames, frames);
    for (float v : out) EXPECT_EQ(v, kUntouched);
  }
}

TEST_F(RenderHostFake, FailedContextCreationFailsSetUp) {
  gFake.failCreate = true;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(init(16));
  std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("Dunlin context"), std::string::npos) << text;
  EXPECT_EQ(gDunlinContext, nullptr);
}

TEST_F(RenderHostFake, NoFramesPerPeriodFailsSetUp) {
  testing::internal::CaptureStdout();
  EXPECT_FALSE(init(0));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(gFake.created, 0);
}

TEST_F(RenderHostFake, HugeBufferThatCannotBeAllocatedFailsSetUpAndReleasesTheContext) {
  gFake.outputs = 1 << 20;  // 2^20 channels x 2^30 frames cannot be allocated
  testing::internal::CaptureStdout();
  EXPECT_FALSE(init(1 << 30));
  std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find("couldn't allocate"), std::string::npos) << text;
  EXPECT_EQ(gFake.freed, gFake.created);
  EXPECT_EQ(gDunlinContext, nullptr);
  EXPECT_EQ(gOutputBuffers, nullptr);
}

// One matrix arrangement: channels C, matrix frames per block P (the audio
// frames per block are C x P / 4), and whether the patch has an input.
struct MatrixCase {
  int channels, period, inputs;
};

// The sample the test's converters give matrix input channel c in matrix
// frame j of block b.
uint16_t matrixSample(int b, int j, int c) {
  return static_cast<uint16_t>(b * 64 + j * 8 + c);
}

// The patch reads every matrix input at audio rate, each sample held over
// the audio frames its matrix frame covers (frames computed ahead of the
// block hold its last one), and each matrix output frame takes what the
// patch wrote at the first audio frame it covers, also across the frames
// computed ahead in the previous block.
TEST_F(RenderHostFake, MatrixBlocksReachThePatchAtAudioRate) {
  const MatrixCase cases[] = {
      {8, 8, 0},  // the defaults: two audio frames per matrix frame
      {4, 3, 0},  // one each, three frames a block: steps run past the blocks
      {2, 5, 0},  // five matrix frames in two audio frames
      {8, 1, 0},  // two audio frames a block
      {8, 8, 1},  // a patch with an input: the block as it is
      {2, 8, 1},
  };
  for (const MatrixCase &k : cases) {
    SCOPED_TRACE("channels " + std::to_string(k.channels) + " period " + std::to_string(k.period) +
                 " inputs " + std::to_string(k.inputs));
    gFake = FakeWex{};
    gFake.inputs = k.inputs;
    const int C = k.channels, P = k.period, F = C * P / 4;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(initialise_render(C, 2, P, F, 176400.0f / C, 44100.0f, nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_NE(gFake.matrix, nullptr);
    ASSERT_EQ(gFake.matrix->inChannels, 8);  // the patch's; those beyond C read 0
    ASSERT_EQ(gFake.matrix->outChannels, 8);

    std::vector<std::vector<float>> want(8);  // what each input should read, frame by frame
    for (int b = 0; b < 9; b++) {
      SCOPED_TRACE("block " + std::to_string(b));
      std::vector<uint16_t> mIn(C * P), mOut(C * P, 0xDEAD);
      for (int j = 0; j < P; j++)
        for (int c = 0; c < C; c++) mIn[j * C + c] = matrixSample(b, j, c);
      std::vector<float> in(2 * F), out(2 * F);
      const long before = gFake.framesDone;
      const int callsBefore = gFake.calls;
      render(P, F, in.data(), out.data(), mIn.data(), mOut.data());
      if (gFake.calls != callsBefore) {
        ASSERT_EQ(gFake.matrix->frames, gFake.lastFrames);
        for (int c = 0; c < 8; c++)
          EXPECT_EQ(gFake.latestSeen[c],
                    c < C ? dMatrix_fromSample(matrixSample(b, P - 1, c)) : 0.0f);
      }
      for (long g = before; g < gFake.framesDone; g++) {
        const long a = g - static_cast<long>(b) * F;  // audio frame in this block
        const int j = a < F ? static_cast<int>(a * P / F) : P - 1;
        for (int c = 0; c < 8; c++)
          want[c].push_back(c < C ? dMatrix_fromSample(matrixSample(b, j, c)) : 0.0f);
      }
      if (k.inputs > 0 && F % 4 != 0) continue;  // frames past whole steps are not written
      for (int j = 0; j < P; j++) {
        const long g = static_cast<long>(b) * F + j * F / P;
        for (int c = 0; c < C; c++)
          ASSERT_EQ(mOut[j * C + c], static_cast<uint16_t>(g * 8 + c))
              << "matrix frame " << j << " channel " << c;
      }
    }
    ASSERT_EQ(gFake.matrixSeen.size(), 8u);
    for (int c = 0; c < 8; c++) {
      ASSERT_EQ(gFake.matrixSeen[c].size(), want[c].size());
      for (size_t g = 0; g < want[c].size(); g++)
        ASSERT_EQ(gFake.matrixSeen[c][g], want[c][g]) << "channel " << c << " frame " << g;
    }
    cleanup_render();
    EXPECT_EQ(gMatrixChannels, 0);
  }
}

// Without the matrix the patch still gets the channels it uses, reading 0
// for blocks of any length up to the longest, and render takes no matrix
// block.
TEST_F(RenderHostFake, WithoutTheMatrixThePatchsChannelsReadZero) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(initialise_render(0, 2, 0, 16, 22050.0f, 44100.0f, nullptr));
  testing::internal::GetCapturedStdout();
  ASSERT_NE(gFake.matrix, nullptr);
  EXPECT_EQ(gMatrixChannels, 0);
  EXPECT_GE(gFake.matrix->frames, 16);
  std::vector<float> in(32), out(32);
  render(0, 16, in.data(), out.data(), nullptr, nullptr);
  render(0, 12, in.data(), out.data(), nullptr, nullptr);
  ASSERT_EQ(gFake.matrixSeen.size(), 8u);
  for (const std::vector<float> &channel : gFake.matrixSeen) {
    ASSERT_EQ(channel.size(), 28u);
    for (float v : channel) EXPECT_EQ(v, 0.0f);
  }
}

TEST_F(RenderHostFake, BlockLongerThanTheBuffersIsRefused) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(init(8));
  testing::internal::GetCapturedStdout();
  std::vector<float> in(64), out(64);
  EXPECT_DEATH(render(8, 32, in.data(), out.data(), nullptr, nullptr),
               "render: render: check failed: audioFrames <= audioFramesPerPeriod");
  std::vector<uint16_t> matrix(8 * 16);
  EXPECT_DEATH(render(16, 8, in.data(), out.data(), matrix.data(), matrix.data()),
               "render: render: check failed: matrixFrames <= matrixFramesPerPeriod");
}

}  // namespace
