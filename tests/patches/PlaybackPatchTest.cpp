// The library's sample player (patches/lib/sampler.dnp) against a model of
// what its description computes, frame by frame in float: a start at the
// first frame of the step it is delivered in, the position 0 there and the
// last one plus the speed (not below 0) after, the two samples on either
// side of it inside the table and the line between them, 0 past the end.
// At the table's rate that is the table itself, which the test also checks.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnPatch.h"
#include "source/dunlin/DnTable.h"
#include "source/dunlin/Dunlin.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr int kFrames = 384;
constexpr int kLength = 37;  // the table's length in playback.dnp

// A message into the patch at an absolute frame: a bang, a note or a speed.
struct Event {
  int frame;             // when it is due
  const char *receiver;  // goA, noteB or speedB
  float a, b;            // note and velocity, or the speed
};

const Event kEvents[] = {
    {64, "noteB", 60.0f, 100.0f},  // b starts at 64, at its speed of 0.75
    {70, "goA", 0.0f, 0.0f},       // a starts at the step of frame 70: 68
    {90, "goA", 0.0f, 0.0f},       // and again at 88, before its end
    {100, "speedB", 1.5f, 0.0f},   // b faster from 100
    {130, "noteB", 60.0f, 0.0f},   // a note off: no start
    {200, "noteB", 62.0f, 90.0f},  // b again from 200
    {250, "speedB", -1.0f, 0.0f},  // a speed below 0 holds b where it is
    {300, "speedB", 0.3f, 0.0f},   // and moves it on slowly
};

// One player as the model sees it.
struct Player {
  float last = 0.0f;    // the position of the frame before
  float length = 0.0f;  // the table's length, read at each start
  float speed;          // samples a frame
  bool start = false;   // a start is due at this step's first frame
};

float modelFrame(Player *p, bool first, const std::vector<float> &table) {
  const float pos = first && p->start ? 0.0f : p->last + std::fmax(p->speed, 0.0f);
  p->last = pos;
  const float top = p->length - 1.0f;
  const float whole = std::floor(pos);
  const float low = std::fmax(std::fmin(whole, top), 0.0f);
  const float high = std::fmax(std::fmin(low + 1.0f, top), 0.0f);
  const float s0 = table[static_cast<int>(low)], s1 = table[static_cast<int>(high)];
  const float value = s0 + (pos - whole) * (s1 - s0);
  return pos < p->length ? value : 0.0f;
}

void send(DnBase *c, const Event &e, int blockStart) {
  const double ms = (e.frame - blockStart) * 1000.0 / kRate;
  DnMessage *m = DN_MSG_ON_STACK(2);
  if (std::string(e.receiver) == "goA") {
    msg_initWithBang(m, 0);
  } else if (std::string(e.receiver) == "noteB") {
    msg_init(m, 2, 0);
    msg_setFloat(m, 0, e.a);
    msg_setFloat(m, 1, e.b);
  } else {
    msg_initWithFloat(m, 0, e.a);
  }
  dn_scheduleMessageForReceiver(c, e.receiver, m, ms);
}

TEST(PlaybackPatch, PlayersFollowTheModelAndPlayTheTableAtItsRate) {
  ASSERT_STREQ(dn_patch.name, "playback");
  DnBase *c = dn_patch.create(kRate);
  ASSERT_NE(c, nullptr);
  DnTable *t = dn_getTableForName(c, "smp");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(dTable_getLength(t), static_cast<uint32_t>(kLength));
  std::vector<float> table(kLength);
  for (int k = 0; k < kLength; k++) {
    table[k] = 0.5f + 0.25f * static_cast<float>(k % 7) - 0.03125f * static_cast<float>(k);
    dTable_getBuffer(t)[k] = table[k];
  }

  std::vector<float> outA, outB, block(2 * kBlock);
  for (int start = 0; start < kFrames; start += kBlock) {
    for (const Event &e : kEvents) {
      if (e.frame >= start && e.frame < start + kBlock) send(c, e, start);
    }
    ASSERT_EQ(dn_patch.process(c, nullptr, block.data(), kBlock), kBlock);
    outA.insert(outA.end(), block.begin(), block.begin() + kBlock);
    outB.insert(outB.end(), block.begin() + kBlock, block.end());
  }
  dn_patch.release(c);

  Player a, b;
  a.speed = 1.0f;
  b.speed = 0.75f;
  for (int step = 0; step < kFrames; step += 4) {
    for (const Event &e : kEvents) {
      if (e.frame < step || e.frame >= step + 4) continue;
      Player *p = std::string(e.receiver) == "goA" ? &a : &b;
      if (std::string(e.receiver) == "speedB") {
        p->speed = e.a;
      } else if (std::string(e.receiver) == "goA" || e.b > 0.0f) {
        p->start = true;
        p->length = kLength;
      }
    }
    for (int j = 0; j < 4; j++) {
      const int f = step + j;
      ASSERT_EQ(outA[f], modelFrame(&a, j == 0, table)) << "a at frame " << f;
      ASSERT_EQ(outB[f], modelFrame(&b, j == 0, table)) << "b at frame " << f;
    }
    a.start = b.start = false;
  }

  // At its own rate the player is the table: 20 samples from 68, all of it
  // from 88, then silence; silence before the first start too.
  for (int f = 0; f < kFrames; f++) {
    const int k = f >= 88 ? f - 88 : f >= 68 ? f - 68 : -1;
    const float expected = k >= 0 && k < kLength ? table[k] : 0.0f;
    ASSERT_EQ(outA[f], expected) << "a at frame " << f;
  }
  for (int f = 0; f < 64; f++) ASSERT_EQ(outB[f], 0.0f) << "b at frame " << f;
}

}  // namespace
