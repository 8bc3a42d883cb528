// A generated patch with one-sample feedback: y[n] = sin(x[n] + 0.7 y[n-1])
// computed frame by frame inside each step, the z1 in the loop giving y one
// frame late, and a z1 in no loop giving its input one frame late; bit for
// bit against the same operations frame by frame, across steps, runs and
// blocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/Dunlin.h"
#include "source/dunlin/SignalFunc.h"

namespace {

TEST(FmPatch, FeedbackTakesTheFrameBeforeInsideTheStep) {
  const int frames = 1024;
  std::vector<float> x(frames);
  for (int n = 0; n < frames; n++) x[n] = 0.05f * static_cast<float>(n % 200);
  // The model: each frame in all lanes, the frames in turn.
  std::vector<float> y(frames);
  dn_vRunStep([&] {
    float previous = 0.0f;
    for (int n = 0; n < frames; n++) {
      const dn_vf4 amount = dn_vf_mul(dn_vf_dup(previous), dn_vf_dup(0.7f));
      previous = dn_vf_lane(sFunc_sin(dn_vf_add(dn_vf_dup(x[n]), amount)), 0);
      y[n] = previous;
    }
  });
  for (int block : {16, 4, 64}) {
    SCOPED_TRACE(block);
    DnBase *c = dn_patch.create(48000.0);
    std::vector<float> out(3 * block);
    int wrong = 0;
    for (int f = 0; f < frames; f += block) {
      ASSERT_EQ(dn_patch.process(c, x.data() + f, out.data(), block), block);
      for (int i = 0; i < block && wrong < 5; i++) {
        const int n = f + i;
        // Each output is its signal added into silence.
        const float want[3] = {y[n], n > 0 ? y[n - 1] : 0.0f, n > 0 ? x[n - 1] : 0.0f};
        for (int ch = 0; ch < 3; ch++) {
          if (dn_floatBits(out[ch * block + i]) != dn_floatBits(dn_addLane(want[ch], 0.0f))) {
            ADD_FAILURE() << "channel " << ch << " frame " << n << ": " << out[ch * block + i]
                          << " against " << want[ch];
            wrong++;
          }
        }
      }
    }
    dn_patch.release(c);
  }
}

}  // namespace
