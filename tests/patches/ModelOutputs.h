// Compares a patch's output channels with a model's signals, bit for bit.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "source/dunlin/DnVector.h"

// Expects each of the first `channels` outputs, over `frames` frames, to be
// its model signal added into silence (an output object sums into a cleared
// channel, which turns -0 into +0); reports at most three frames a channel.
inline void expectOutputsAreTheModel(const std::vector<std::vector<float>> &got,
                                     const std::vector<std::vector<float>> &want, int channels,
                                     int frames) {
  for (int ch = 0; ch < channels; ch++) {
    int wrong = 0;
    for (int n = 0; n < frames && wrong < 3; n++) {
      if (dn_floatBits(got[ch][n]) != dn_floatBits(dn_addLane(want[ch][n], 0.0f))) {
        ADD_FAILURE() << "channel " << ch << " frame " << n << ": " << got[ch][n] << " against "
                      << want[ch][n];
        wrong++;
      }
    }
  }
}
