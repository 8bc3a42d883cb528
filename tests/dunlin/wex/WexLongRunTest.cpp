// Long runs of the wex patch: minutes of audio at each sample rate, with
// every reader and writer kept inside its table by the delay-line loops (a
// bound check firing would stop the test program), a bounded queue and a
// bounded, finite output.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "tests/dunlin/wex/WexFixture.h"

namespace {

struct LongRunCase {
  double rate;
  int block;
  int seconds;
};

void PrintTo(const LongRunCase &k, std::ostream *os) {
  *os << k.rate << " Hz, blocks of " << k.block << ", " << k.seconds << " s";
}

class WexLongRun : public ::testing::TestWithParam<LongRunCase> {};

TEST_P(WexLongRun, StaysInsideItsTables) {
  const LongRunCase &k = GetParam();
  WexContext w(k.rate);
  std::vector<float> left(static_cast<size_t>(k.block)), right(static_cast<size_t>(k.block));
  float *outputs[2] = {left.data(), right.data()};
  const long long total = static_cast<long long>(k.rate) * k.seconds;
  const Context_wex *o = w.wex();
  const SignalTabread *readers[] = {&o->sendFeedbackReader, &o->bwgFeedbackReader, &o->band1Reader,
                                    &o->band2Reader, &o->band3Reader};
  double energy = 0.0;
  for (long long done = 0; done < total; done += k.block) {
    ASSERT_EQ(dn_wex_process(w.base(), nullptr, outputs, k.block), k.block);
    for (int i = 0; i < k.block; i++) {
      ASSERT_TRUE(left[i] >= -1.0f && left[i] <= 1.0f) << "frame " << done + i << ": " << left[i];
      ASSERT_EQ(left[i], right[i]);
      energy += static_cast<double>(left[i]) * left[i];
    }
    // Only the eleven loop bangs are ever pending.
    ASSERT_EQ(mq_size(&w.base()->mq), 11) << "frame " << done;
    for (const SignalTabread *r : readers) ASSERT_LE(r->head, r->table->size);
  }
  EXPECT_EQ(w.base()->blockStartTimestamp, static_cast<uint32_t>(total));
  // A quiet patch (its level falls with the rate), but never silent: an RMS
  // of at least 1e-4.
  EXPECT_GT(energy / static_cast<double>(total), 1e-8) << "silent for " << k.seconds << " s";
}

INSTANTIATE_TEST_SUITE_P(Rates, WexLongRun,
                         ::testing::Values(LongRunCase{22050.0, 16, 120},
                                           LongRunCase{44100.0, 16, 120},
                                           LongRunCase{48000.0, 64, 120},
                                           LongRunCase{96000.0, 32, 60}),
                         [](const ::testing::TestParamInfo<LongRunCase> &p) {
                           return std::to_string(static_cast<int>(p.param.rate)) + "Hz";
                         });

}  // namespace
