// What the load sequence sets up: table sizes, filter coefficients, seeds,
// gains, phases, the delay-d parameters and the delay-line schedules.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "source/dunlin/Dunlin.h"
#include "tests/dunlin/wex/WexFixture.h"

namespace {

std::string sixDigits(float x) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", static_cast<double>(x));
  return text;
}

struct TableSizeCase {
  double rate;
  uint32_t length100, size100;  // the 100 ms tables
  uint32_t length1, size1;      // the 1 ms tables
};

void PrintTo(const TableSizeCase &k, std::ostream *os) {
  *os << k.rate << " Hz";
}

class WexTableSizes : public ::testing::TestWithParam<TableSizeCase> {};

TEST_P(WexTableSizes, AfterTheFirstBlock) {
  const TableSizeCase &k = GetParam();
  WexContext w(k.rate);
  float out[2][4];
  float *outputs[2] = {out[0], out[1]};
  ASSERT_EQ(dn_wex_process(w.base(), nullptr, outputs, 4), 4);
  for (WexTable t : {WEX_DEL_D, WEX_DEL_BAND1, WEX_DEL_BAND2, WEX_DEL_BAND3}) {
    EXPECT_EQ(w.table(t)->length, k.length100) << kWexTableNames[t];
    EXPECT_EQ(w.table(t)->size, k.size100) << kWexTableNames[t];
  }
  for (WexTable t : {WEX_DEL_SEND_FB, WEX_DEL_SEND_BWG_FB}) {
    EXPECT_EQ(w.table(t)->length, k.length1) << kWexTableNames[t];
    EXPECT_EQ(w.table(t)->size, k.size1) << kWexTableNames[t];
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, WexTableSizes,
                         ::testing::Values(TableSizeCase{44100.0, 4410, 4412, 45, 48},
                                           TableSizeCase{48000.0, 4800, 4800, 48, 48},
                                           TableSizeCase{22050.0, 2205, 2208, 23, 24},
                                           TableSizeCase{96000.0, 9600, 9600, 96, 96}),
                         [](const ::testing::TestParamInfo<TableSizeCase> &p) {
                           return std::to_string(static_cast<int>(p.param.rate)) + "Hz";
                         });

// Coefficients after the load sequence, to six significant digits; the
// calculators never touch b2, and b1 and a2 only where listed.
struct CoefficientCase {
  const char *filter;
  SignalBiquad_k Context_wex::*member;
  double rate;
  const char *b0, *b1, *a1, *a2;
};

const CoefficientCase kCoefficients[] = {
    {"band-1", &Context_wex::band1Filter, 44100, "0.000178172", "0", "-1.99349", "0.994309"},
    {"band-1", &Context_wex::band1Filter, 48000, "0.000150427", "0", "-1.99408", "0.994771"},
    {"band-2", &Context_wex::band2Filter, 44100, "0.000520032", "0", "-1.98789", "0.990278"},
    {"band-2", &Context_wex::band2Filter, 48000, "0.000439118", "0", "-1.98905", "0.991066"},
    {"band-3", &Context_wex::band3Filter, 44100, "0.0279288", "0", "-1.8024", "0.928849"},
    {"band-3", &Context_wex::band3Filter, 48000, "0.02364", "0", "-1.82729", "0.934532"},
    {"exciter B", &Context_wex::exciterFilterB, 44100, "0.0284952", "0", "-0.971505", "0"},
    {"exciter B", &Context_wex::exciterFilterB, 48000, "0.02618", "0", "-0.97382", "0"},
    {"send-fb", &Context_wex::sendFeedbackFilter, 44100, "0.0284952", "0", "-0.971505", "0"},
    {"send-fb", &Context_wex::sendFeedbackFilter, 48000, "0.02618", "0", "-0.97382", "0"},
    {"envelope", &Context_wex::envelopeFilter, 44100, "0.0071238", "0", "-0.992876", "0"},
    {"envelope", &Context_wex::envelopeFilter, 48000, "0.00654499", "0", "-0.993455", "0"},
    {"tone level", &Context_wex::toneLevelFilter, 44100, "0.00142476", "0", "-0.998575", "0"},
    {"tone level", &Context_wex::toneLevelFilter, 48000, "0.001309", "0", "-0.998691", "0"},
    {"delay time", &Context_wex::delayTimeFilter, 44100, "0.00142476", "0", "-0.998575", "0"},
    {"delay time", &Context_wex::delayTimeFilter, 48000, "0.001309", "0", "-0.998691", "0"},
    {"delay-time noise", &Context_wex::delayTimeNoiseFilter, 44100, "0.000142476", "0", "-0.999858",
     "0"},
    {"delay-time noise", &Context_wex::delayTimeNoiseFilter, 48000, "0.0001309", "0", "-0.999869",
     "0"},
    {"tone", &Context_wex::toneFilter, 44100, "1", "0", "0", "0"},
    {"tone", &Context_wex::toneFilter, 48000, "1", "0", "0", "0"},
    {"exciter A", &Context_wex::exciterFilterA, 44100, "0.64381", "-0.64381", "-0.28762", "0"},
    {"exciter A", &Context_wex::exciterFilterA, 48000, "0.672751", "-0.672751", "-0.345501", "0"},
    // The high-pass pole clamps at 0: a1 is a negative zero.
    {"exciter A", &Context_wex::exciterFilterA, 22050, "0.5", "-0.5", "-0", "0"},
};

TEST(WexLoad, FilterCoefficients) {
  for (const CoefficientCase &k : kCoefficients) {
    SCOPED_TRACE(std::string(k.filter) + " at " + std::to_string(static_cast<int>(k.rate)));
    WexContext w(k.rate);
    w.runLoadSequence();
    const SignalBiquad_k &f = w.wex()->*k.member;
    EXPECT_EQ(sixDigits(f.b0), k.b0);
    EXPECT_EQ(sixDigits(f.b1), k.b1);
    EXPECT_EQ(f.b2, 0.0f);
    EXPECT_EQ(sixDigits(f.a1), k.a1);
    EXPECT_EQ(sixDigits(f.a2), k.a2);
  }
}

// The seeds, gains and phases do not depend on the sample rate.
TEST(WexLoad, SeedsGainsAndPhases) {
  for (double rate : {22050.0, 44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    WexContext w(rate);
    w.runLoadSequence();
    const Context_wex *o = w.wex();
    const struct {
      const SignalVari *noise;
      int32_t seed;
    } seeds[] = {
        {&o->exciterNoise, 1698524}, {&o->delayTimeNoise, 7532398}, {&o->envelopeNoise, 5845501}};
    for (const auto &s : seeds) {
      for (int k = 0; k < 4; k++) EXPECT_EQ(s.noise->v[k], s.seed + k);
    }
    for (int k = 0; k < 4; k++) {
      EXPECT_EQ(o->band2Gain.v[k], 0.9f * 0.9f);
      EXPECT_EQ(o->band3Gain.v[k], 0.9f * 0.9f);
      EXPECT_EQ(o->band1Gain.v[k], 0.9f);
      // 0.75 of a cycle: 0.75 * (2^32 - 1), truncated.
      EXPECT_EQ(o->carrierPhasor.phase[k], 3221225471u);
      EXPECT_EQ(o->modulatorPhasor.phase[k], 3221225471u);
    }
    EXPECT_EQ(o->band2Gain.v[0], 0.80999994f);
  }
}

TEST(WexLoad, DelayDParameters) {
  const struct {
    double rate;
    float maximum, wrap, perMs;
  } cases[] = {{44100.0, 4412.0f, 4410.0f, 44.099998474121094f},
               {48000.0, 4800.0f, 4798.0f, 48.0f},
               {22050.0, 2208.0f, 2206.0f, 22.049999237060547f}};
  for (const auto &k : cases) {
    SCOPED_TRACE(k.rate);
    WexContext w(k.rate);
    w.runLoadSequence();
    for (int lane = 0; lane < 4; lane++) {
      EXPECT_EQ(w.wex()->delayDMaximumDelay.v[lane], k.maximum);
      EXPECT_EQ(w.wex()->delayDWrapLength.v[lane], k.wrap);
      EXPECT_EQ(w.wex()->samplesPerMillisecond.v[lane], k.perMs);
    }
  }
}

// The delay-line loops: first reader index and first restart of each read
// loop (then every S), and the writers' restarts every S.
struct LoopCase {
  double rate;
  int readLoop;                        // index into Context_wex::readLoop
  SignalTabread Context_wex::*reader;  // its reader
  WexTable table;
  uint32_t size;          // S
  uint32_t firstIndex;    // reader index set at the start
  uint32_t firstRestart;  // due time of the first restart
};

const LoopCase kLoops[] = {
    {44100, 0, &Context_wex::band1Reader, WEX_DEL_BAND1, 4412, 4188, 220},
    {44100, 1, &Context_wex::band2Reader, WEX_DEL_BAND2, 4412, 4280, 128},
    {44100, 2, &Context_wex::band3Reader, WEX_DEL_BAND3, 4412, 4392, 17},
    {44100, 3, &Context_wex::sendFeedbackReader, WEX_DEL_SEND_FB, 48, 0, 44},
    {44100, 4, &Context_wex::bwgFeedbackReader, WEX_DEL_SEND_BWG_FB, 48, 0, 44},
    {48000, 0, &Context_wex::band1Reader, WEX_DEL_BAND1, 4800, 4560, 240},
    {48000, 1, &Context_wex::band2Reader, WEX_DEL_BAND2, 4800, 4656, 140},
    {48000, 2, &Context_wex::band3Reader, WEX_DEL_BAND3, 4800, 4780, 18},
    {48000, 3, &Context_wex::sendFeedbackReader, WEX_DEL_SEND_FB, 48, 0, 48},
    {48000, 4, &Context_wex::bwgFeedbackReader, WEX_DEL_SEND_BWG_FB, 48, 0, 48},
};

int pendingSlots(const ControlDelay &d) {
  int n = 0;
  for (const DnMessage *m : d.scheduled) n += m != nullptr;
  return n;
}

TEST(WexLoops, StateAfterTheLoadSequence) {
  for (const LoopCase &k : kLoops) {
    SCOPED_TRACE("rate " + std::to_string(static_cast<int>(k.rate)) + ", read loop " +
                 std::to_string(k.readLoop));
    WexContext w(k.rate);
    w.runLoadSequence();
    EXPECT_EQ((w.wex()->*k.reader).head, k.firstIndex);
    // The second start of a tuned loop replaced the first: one bang, in
    // the end-of-table delay.
    const WexReadLoop &loop = w.wex()->readLoop[k.readLoop];
    ASSERT_EQ(pendingSlots(loop.endOfTableDelay), 1);
    EXPECT_EQ(pendingSlots(loop.loopDelay), 0);
    for (const DnMessage *m : loop.endOfTableDelay.scheduled) {
      if (m != nullptr) {
        EXPECT_EQ(msg_getTimestamp(m), k.firstRestart);
      }
    }
    EXPECT_EQ(loop.loopDelay.delay, static_cast<int32_t>(k.size));
    // Six write loops and five read loops, one bang each.
    EXPECT_EQ(mq_size(&w.base()->mq), 11);
  }
  for (double rate : {44100.0, 48000.0}) {
    WexContext w(rate);
    w.runLoadSequence();
    for (int i = 0; i < WEX_NUM_WRITE_LOOPS; i++) {
      const ControlDelay &d = w.wex()->writeLoop[i].restartDelay;
      ASSERT_EQ(pendingSlots(d), 1);
      EXPECT_EQ(msg_getTimestamp(d.scheduled[0]), d.delay);
      // Write loops come in table order.
      EXPECT_EQ(static_cast<uint32_t>(d.delay), w.table(static_cast<WexTable>(i))->size);
    }
  }
}

// Runs the load sequence, then the patch one step at a time, and records the
// steps in which a reader or writer was put back to index 0 (it then stands
// at 4 after the step instead of moving on by 4).
std::vector<uint32_t> restartSteps(const WexContext &w, const uint32_t *head, int frames) {
  w.runLoadSequence();
  std::vector<uint32_t> steps;
  float out[2][4];
  float *outputs[2] = {out[0], out[1]};
  for (int f = 0; f < frames; f += 4) {
    const uint32_t before = *head;
    dn_wex_process(w.base(), nullptr, outputs, 4);
    if (*head != before + 4) {
      EXPECT_EQ(*head, 4u) << "step " << f;
      steps.push_back(static_cast<uint32_t>(f));
    }
  }
  return steps;
}

// The step in which a restart due at t takes effect: the one containing t.
std::vector<uint32_t> expectedSteps(uint32_t first, uint32_t every, int frames) {
  std::vector<uint32_t> steps;
  for (uint32_t t = first; t < static_cast<uint32_t>(frames); t += every) steps.push_back(t & ~3u);
  return steps;
}

TEST(WexLoops, ReaderRestartSchedules) {
  for (const LoopCase &k : kLoops) {
    SCOPED_TRACE("rate " + std::to_string(static_cast<int>(k.rate)) + ", read loop " +
                 std::to_string(k.readLoop));
    WexContext w(k.rate);
    const int frames = static_cast<int>(3 * k.size + 600);
    const std::vector<uint32_t> got = restartSteps(w, &(w.wex()->*k.reader).head, frames);
    EXPECT_EQ(got, expectedSteps(k.firstRestart, k.size, frames));
  }
}

TEST(WexLoops, WriterRestartSchedules) {
  const struct {
    double rate;
    SignalTabwrite Context_wex::*writer;
    uint32_t size;
  } cases[] = {
      {44100, &Context_wex::delayDWriter, 4412},     {44100, &Context_wex::band1Writer, 4412},
      {44100, &Context_wex::band2Writer, 4412},      {44100, &Context_wex::band3Writer, 4412},
      {44100, &Context_wex::sendFeedbackWriter, 48}, {44100, &Context_wex::bwgFeedbackWriter, 48},
      {48000, &Context_wex::delayDWriter, 4800},     {48000, &Context_wex::sendFeedbackWriter, 48},
      {22050, &Context_wex::band3Writer, 2208},      {22050, &Context_wex::bwgFeedbackWriter, 24},
      {96000, &Context_wex::band2Writer, 9600},      {96000, &Context_wex::sendFeedbackWriter, 96},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE("rate " + std::to_string(static_cast<int>(k.rate)) + ", S " +
                 std::to_string(k.size));
    WexContext w(k.rate);
    const int frames = static_cast<int>(3 * k.size + 100);
    EXPECT_EQ(restartSteps(w, &(w.wex()->*k.writer).head, frames),
              expectedSteps(k.size, k.size, frames));
  }
}

// A later start of a read loop, once the head is at least D: no wrap, the
// reader goes to H - D aligned down, and the first restart comes
// floor(S - (H - D)) samples after the start; whatever was pending is gone.
TEST(WexLoops, StartWithTheHeadPastTheDelay) {
  WexContext w(44100.0);
  // The 37th load bang starts the band-1 read loop.
  const MessageNode *node = w.base()->mq.head;
  for (int i = 1; i < 37; i++) node = node->next;
  const SendMessageCallback startBand1 = node->sendMessage;

  w.render(1000, 8);  // the band-1 writer now stands at 1000
  ASSERT_EQ(w.table(WEX_DEL_BAND1)->head, 1000u);
  DnMessage *bang = DN_MSG_ON_STACK(1);
  msg_initWithBang(bang, 1000u);
  startBand1(w.base(), 0, bang);

  // D = 220.5: d = p = 779.5, index 776, first restart 1000 + 3632.
  EXPECT_EQ(w.wex()->band1Reader.head, 776u);
  const WexReadLoop &loop = w.wex()->readLoop[0];
  ASSERT_EQ(pendingSlots(loop.endOfTableDelay), 1);
  EXPECT_EQ(pendingSlots(loop.loopDelay), 0);
  EXPECT_EQ(msg_getTimestamp(loop.endOfTableDelay.scheduled[0]), 4632u);
  EXPECT_EQ(mq_size(&w.base()->mq), 11);
}

}  // namespace
