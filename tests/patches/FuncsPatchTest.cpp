// A generated patch with the signal function kinds and the division: each
// channel is its function of the input, bit for bit, lane by lane in every
// step (the kernels themselves are tested in tests/dunlin/signal/FuncTest.cpp
// and DivTest.cpp).

#include <gtest/gtest.h>

#include <vector>

#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/Dunlin.h"
#include "source/dunlin/SignalDiv.h"
#include "source/dunlin/SignalFunc.h"

namespace {

TEST(FuncsPatch, EachChannelIsItsFunctionOfTheInput) {
  ASSERT_EQ(dn_patch.numOutputChannels, 8);
  DnBase *c = dn_patch.create(48000.0);
  const int frames = 64;
  std::vector<float> in(frames), out(8 * frames);
  // Inputs of both signs and a wide range of magnitudes, a subnormal and zeros.
  for (int i = 0; i < frames; i++)
    in[i] = (i % 2 ? -1.0f : 1.0f) * 0.01f * static_cast<float>(i * i);
  in[5] = 1e-40f;
  in[6] = -0.0f;
  ASSERT_EQ(dn_patch.process(c, in.data(), out.data(), frames), frames);
  std::vector<float> want(8 * frames);
  dn_vRunStep([&] {
    for (int s = 0; s < frames; s += 4) {
      const dn_vf4 x = dn_vf_load(&in[s]);
      const dn_vf4 y[8] = {sFunc_sin(x),
                           sFunc_tanh(x),
                           sFunc_exp(x),
                           sFunc_log(x),
                           sFunc_sqrt(x),
                           sFunc_pow(x, dn_vf_dup(2.5f)),
                           sFunc_pow(x, sFunc_sin(x)),
                           sDiv_run(sDiv_run(x, dn_vf_dup(4.0f)), sFunc_exp(x))};
      for (int ch = 0; ch < 8; ch++) dn_vf_store(&want[ch * frames + s], y[ch]);
    }
  });
  for (int ch = 0; ch < 8; ch++) {
    for (int i = 0; i < frames; i++) {
      EXPECT_EQ(dn_floatBits(out[ch * frames + i]),
                dn_floatBits(dn_addLane(want[ch * frames + i], 0.0f)))
          << "channel " << ch << " frame " << i;
    }
  }
  dn_patch.release(c);
}

}  // namespace
