// A generated patch of signal sub-graphs read from included files: two
// instances of one shaper, each with its own state, one fed twice (its inlet
// the sum of both), their outlets summed into a channel, and two more
// shapers in a row inside an instance of another sub-graph; bit for bit
// against the same operations frame by frame, across steps, runs and blocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/Dunlin.h"
#include "source/dunlin/SignalFunc.h"

namespace {

// One shaper, frame by frame: out[n] = (tanh(g in[n]) + in[n - 1]) + k.
struct Shaper {
  float g, k;
  float previous = 0.0f;
  float operator()(float in) {
    const dn_vf4 bend = sFunc_tanh(dn_vf_mul(dn_vf_dup(in), dn_vf_dup(g)));
    const float out = dn_vf_lane(dn_vf_add(dn_vf_add(bend, dn_vf_dup(previous)), dn_vf_dup(k)), 0);
    previous = in;
    return out;
  }
};

TEST(SubgraphPatch, EachInstanceComputesItsOwnSignalsWithItsOwnState) {
  const int frames = 1024;
  std::vector<float> x(frames);
  for (int n = 0; n < frames; n++) x[n] = 0.01f * static_cast<float>(n % 300) - 1.5f;
  std::vector<float> want[4];
  dn_vRunStep([&] {
    Shaper lo{0.5f, 0.25f}, hi{2.0f, -1.0f};
    Shaper first{0.75f, 0.0f}, second{1.5f, 0.125f};  // two.first, two.second
    for (int n = 0; n < frames; n++) {
      const float twice = dn_addLane(x[n], x[n]);  // hi.in: the sum of its two connections
      const float a = lo(x[n]), b = hi(twice);
      want[0].push_back(dn_addLane(a, 0.0f));
      want[1].push_back(dn_addLane(b, 0.0f));
      want[2].push_back(dn_addLane(dn_addLane(a, twice), 0.0f));
      want[3].push_back(dn_addLane(second(first(x[n])), 0.0f));
    }
  });
  for (int block : {16, 4, 64}) {
    SCOPED_TRACE(block);
    DnBase *c = dn_patch.create(48000.0);
    std::vector<float> out(4 * block);
    int wrong = 0;
    for (int f = 0; f < frames; f += block) {
      ASSERT_EQ(dn_patch.process(c, x.data() + f, out.data(), block), block);
      for (int i = 0; i < block && wrong < 5; i++) {
        for (int ch = 0; ch < 4; ch++) {
          const int n = f + i;
          if (dn_floatBits(out[ch * block + i]) != dn_floatBits(want[ch][n])) {
            ADD_FAILURE() << "channel " << ch << " frame " << n << ": " << out[ch * block + i]
                          << " against " << want[ch][n];
            wrong++;
          }
        }
      }
    }
    dn_patch.release(c);
  }
}

}  // namespace
