// A generated patch with the library's ADSR and AR, gates sent from outside
// at chosen frames (at 1000 Hz a millisecond is a frame): each output
// against the double precision model of the envelope, exactly equal
// wherever the model holds a level or ends a segment, so every segment
// starts at its gate's frame and ends where its time says, in blocks of
// every size; a release time changed through the ADSR's `release` inlet.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/Dunlin.h"
#include "tests/dunlin/signal/AdsrModel.h"

namespace {

struct Gate {
  int frame;
  float value;
};

// The bound of docs/library.md.
const double kMaxError = 2e-7;

void expectModel(const std::vector<float> &y, AdsrModel m, const std::vector<Gate> &gates) {
  size_t next = 0;
  int wrong = 0;
  for (int f = 0; f < static_cast<int>(y.size()) && wrong < 5; f++) {
    while (next < gates.size() && gates[next].frame == f) m.gate(gates[next++].value);
    bool exact;
    const double want = m.frame(&exact);
    if (exact ? y[f] != static_cast<float>(want) : std::fabs(y[f] - want) > kMaxError) {
      ADD_FAILURE() << "frame " << f << ": " << y[f] << " against " << want
                    << (exact ? " (exact)" : "");
      wrong++;
    }
  }
}

TEST(EnvelopesPatch, SegmentsStartAtTheGatesFramesAndFollowTheModel) {
  ASSERT_EQ(dn_patch.numOutputChannels, 2);
  // Gates inside steps and at their edges, a gate during the release, a
  // close while closed, two gates at one frame.
  const std::vector<Gate> adsr = {{3, 1}, {57, 0}, {70, 0.5f}, {101, 0}, {101, 1}, {150, 0},
                                  {151, 0}, {230, 1}, {233, 0}};
  const std::vector<Gate> ar = {{0, 1}, {4, 0}, {9, 1}, {40, 0}, {41, 1}, {47, 0}, {200, 1}};
  const int frames = 320;
  for (int block : {16, 4, 64, 20}) {
    SCOPED_TRACE(block);
    DnBase *c = dn_patch.create(1000.0);
    DnMessage *m = DN_MSG_ON_STACK(1);
    for (const Gate &g : adsr) {
      msg_initWithFloat(m, 0, g.value);
      dn_scheduleMessageForReceiver(c, "adsr", m, g.frame);
    }
    // A release of 5 ms from frame 40 on, before the first release starts.
    msg_initWithFloat(m, 0, 5.0f);
    dn_scheduleMessageForReceiver(c, "release", m, 40.0);
    for (const Gate &g : ar) {
      msg_initWithFloat(m, 0, g.value);
      dn_scheduleMessageForReceiver(c, "ar", m, g.frame);
    }
    std::vector<float> out(2 * block), y0, y1;
    for (int f = 0; f < frames; f += block) {
      ASSERT_EQ(dn_patch.process(c, nullptr, out.data(), block), block);
      y0.insert(y0.end(), out.begin(), out.begin() + block);
      y1.insert(y1.end(), out.begin() + block, out.end());
    }
    dn_patch.release(c);
    expectModel(y0, AdsrModel(10, 20, 0.5, 5), adsr);
    expectModel(y1, AdsrModel(6, 0, 1, 12), ar);
  }
}

}  // namespace
