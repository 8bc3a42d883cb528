// A generated patch on the analog matrix: an analog-in object reads its
// channel at audio rate, an analog-out object writes its channel and no
// other, an analog control sends its channel's newest value once per block
// when it has moved by more than its step, taking effect at the block's
// first frame, after the load sequence; without the matrix it needs, the
// block stops with its check.

#include <gtest/gtest.h>

#include <vector>

#include "source/dunlin/DnMatrix.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"

namespace {

constexpr int kFrames = 16;
constexpr float kUntouched = -5.0f;

// A host's matrix of four channels each way for blocks of kFrames frames.
struct Matrix {
  std::vector<float> in = std::vector<float>(4 * kFrames, 0.0f);
  std::vector<float> out = std::vector<float>(4 * kFrames, kUntouched);
  std::vector<float> latest = std::vector<float>(4, 0.0f);
  DnMatrix record{in.data(), out.data(), latest.data(), 4, 4, kFrames};
};

TEST(AnalogPatch, ReportsTheMatrixChannelsItUses) {
  EXPECT_EQ(dn_patch.numMatrixInputs, 4);   // analog-in 2 and the control on 3
  EXPECT_EQ(dn_patch.numMatrixOutputs, 2);  // analog-out 1
}

TEST(AnalogPatch, InputReachesTheStepAndTheOutputChannelIsWritten) {
  DnBase *c = dn_patch.create(44100.0);
  Matrix mx;
  dn_setMatrix(c, &mx.record);
  std::vector<float> audio(kFrames);
  for (int block = 0; block < 3; block++) {
    for (int i = 0; i < kFrames; i++) mx.in[2 * kFrames + i] = static_cast<float>(block * 100 + i);
    ASSERT_EQ(dn_patch.process(c, nullptr, audio.data(), kFrames), kFrames);
    for (int i = 0; i < kFrames; i++) {
      EXPECT_EQ(mx.out[1 * kFrames + i], 0.5f * static_cast<float>(block * 100 + i)) << i;
      for (int ch : {0, 2, 3}) EXPECT_EQ(mx.out[ch * kFrames + i], kUntouched) << "channel " << ch;
    }
  }
  dn_patch.release(c);
}

TEST(AnalogPatch, ControlSendsMovesBeyondItsStepAtTheBlocksFirstFrame) {
  DnBase *c = dn_patch.create(44100.0);
  Matrix mx;
  dn_setMatrix(c, &mx.record);
  struct Block {
    float latest;  // channel 3's newest value in the block
    float level;   // the audio output over the whole block
  } blocks[] = {
      {0.5f, 0.5f},      // the first value is sent, after the load sequence's 0.25
      {0.505f, 0.5f},    // within the step of the value sent
      {0.509f, 0.5f},    // still within it: the step counts from the value sent
      {0.511f, 0.511f},  // beyond it
      {0.0f, 0.0f},      // down to 0
      {0.0f, 0.0f},      // no move
      {1.0f, 1.0f},
  };
  std::vector<float> audio(kFrames);
  for (const Block &b : blocks) {
    SCOPED_TRACE(b.latest);
    mx.latest[3] = b.latest;
    ASSERT_EQ(dn_patch.process(c, nullptr, audio.data(), kFrames), kFrames);
    for (int i = 0; i < kFrames; i++) ASSERT_EQ(audio[i], b.level) << "frame " << i;
  }
  dn_patch.release(c);
}

TEST(AnalogPatch, WithoutTheMatrixTheControlReadsZero) {
  // The control needs no buffers; the analog-in and analog-out objects do.
  DnBase *c = dn_patch.create(44100.0);
  std::vector<float> audio(kFrames);
  EXPECT_DEATH(dn_patch.process(c, nullptr, audio.data(), kFrames),
               "DnContext_analog: processBlock: check failed: "
               "dMatrix_covers\\(context->matrix, 3, 2, frames\\)");
  Matrix mx;
  mx.record.inChannels = 2;  // too few inputs for analog-in 2
  dn_setMatrix(c, &mx.record);
  EXPECT_DEATH(dn_patch.process(c, nullptr, audio.data(), kFrames), "dMatrix_covers");
  mx.record.inChannels = 4;
  EXPECT_DEATH(dn_patch.process(c, nullptr, audio.data(), 2 * kFrames), "dMatrix_covers")
      << "a block longer than the matrix's";
  mx.record.latest = nullptr;
  ASSERT_EQ(dn_patch.process(c, nullptr, audio.data(), kFrames), kFrames);
  for (int i = 0; i < kFrames; i++) EXPECT_EQ(audio[i], 0.0f) << "no newest values: 0";
  dn_patch.release(c);
}

}  // namespace
