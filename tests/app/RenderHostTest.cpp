// The render host with the wex patch: set-up line, channel layout, and the
// interleaved output against the patch run directly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "source/dunlin/DnContext_wex.h"
#include "source/render.h"

namespace {

TEST(RenderHost, HostsWexWithNoInputsAndTwoEqualOutputs) {
  gNumAudioChannels = 2;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(initialise_render(8, 2, 8, 16, 22050.0f, 44100.0f, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Starting Dunlin context with 0 input channels and 2 output channels\n");
  EXPECT_EQ(gInputBuffers, nullptr);
  ASSERT_NE(gOutputBuffers, nullptr);

  // The same patch run directly, block by block, as the reference.
  DnBase *reference = dn_wex_new(44100.0);
  ASSERT_NE(reference, nullptr);
  std::vector<float> refOut(2 * 16);

  // wex uses no matrix channel: it gets no matrix, and its blocks are left
  // as the engine gave them.
  EXPECT_EQ(gDunlinContext->matrix, nullptr);
  EXPECT_EQ(gMatrixChannels, 0);
  std::vector<uint16_t> matrixIn(64, 1234), matrixOut(64, 4321);

  const int blocks = 2000;  // about 0.7 s, past the load-time cascade
  size_t nonZero = 0;
  for (int b = 0; b < blocks; b++) {
    std::vector<float> in(32, 0.5f), out(32, -9.0f);
    render(8, 16, in.data(), out.data(), matrixIn.data(), matrixOut.data());
    ASSERT_EQ(matrixOut, std::vector<uint16_t>(64, 4321));
    dn_wex_process_inline(reference, nullptr, refOut.data(), 16);
    for (int i = 0; i < 16; i++) {
      ASSERT_EQ(out[2 * i], refOut[i]) << "block " << b << " frame " << i;
      ASSERT_EQ(out[2 * i + 1], refOut[16 + i]) << "block " << b << " frame " << i;
      ASSERT_EQ(out[2 * i], out[2 * i + 1]) << "both outputs carry the same signal";
      if (out[2 * i] != 0.0f) nonZero++;
    }
  }
  EXPECT_GT(nonZero, static_cast<size_t>(blocks * 16 / 2)) << "the patch should be sounding";
  dn_wex_free(reference);
  cleanup_render();
  EXPECT_EQ(gDunlinContext, nullptr);
}

}  // namespace
