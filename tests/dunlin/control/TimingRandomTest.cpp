// cDelay through a real queue driven like the block processing, and cRandom.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "source/dunlin/ControlDelay.h"
#include "source/dunlin/ControlRandom.h"
#include "source/dunlin/Dunlin.h"
#include "tests/dunlin/control/FakeContext.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Two delays, each with its own send function as a generated patch has:
// forget the copy under delivery, then pass it on (recorded with the
// delay's index as outlet), then run the test's downstream hook.
struct Delays {
  ControlDelay d[2];                                 // the delays under test
  std::function<void(int, DnMessage *)> downstream;  // runs after each delivery
};

Delays *delaysOf(DnBase *c) {
  return static_cast<Delays *>(FakeContext::of(c)->userPointer);
}

template <int k>
void sendDelay(DnBase *c, int, DnMessage *m) {
  Delays *ds = delaysOf(c);
  cDelay_clearExecutingMessage(&ds->d[k], m);
  FakeContext::record(c, k, m);
  if (ds->downstream) ds->downstream(k, m);
}

const SendMessageCallback kSend[2] = {&sendDelay<0>, &sendDelay<1>};

class ControlDelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_.userPointer = &ds_;
    cDelay_init(ctx_.c(), &ds_.d[0], 10.0f);  // 441 samples
    cDelay_init(ctx_.c(), &ds_.d[1], 10.0f);
  }
  void toDelay(int k, int inlet, Msg &m) {
    cDelay_onMessage(ctx_.c(), &ds_.d[k], inlet, m.m(), kSend[k]);
  }
  int pendingSlots(int k) const {
    int n = 0;
    for (DnMessage *s : ds_.d[k].scheduled) n += (s != nullptr);
    return n;
  }

  FakeContext ctx_;
  Delays ds_;
};

// A loop as a generated patch builds it: a feeding delay passes its copy
// on to the loop delay's inlet 0, and the loop delay's send function records
// its copy and queues it again on its own inlet 0, through cDelay_restart or
// as forget-then-queue (the form it stands for); a 0 ends its loop. A test's
// hook runs after each of the loop's deliveries.
struct LoopRig {
  FakeContext ctx;
  ControlDelay loop;                                 // restarts itself, 1 ms
  ControlDelay feeder;                               // fires once into the loop, 10 ms
  bool fused = false;                                // cDelay_restart, else forget-then-queue
  std::function<void(LoopRig &, DnMessage *)> hook;  // after each of the loop's deliveries

  explicit LoopRig(bool f) : fused(f) {
    ctx.userPointer = this;
    cDelay_init(ctx.c(), &loop, 1.0f);  // 44 samples
    cDelay_init(ctx.c(), &feeder, 10.0f);
  }
  static LoopRig &of(DnBase *c) { return *static_cast<LoopRig *>(FakeContext::of(c)->userPointer); }
  static void sendLoop(DnBase *c, int, DnMessage *m) {
    LoopRig &r = of(c);
    FakeContext::record(c, 0, m);
    if (msg_isFloat(m, 0) && msg_getFloat(m, 0) == 0.0f) {
      cDelay_clearExecutingMessage(&r.loop, m);  // a 0 ends its loop
      return;
    }
    if (r.fused) {
      cDelay_restart(c, &r.loop, m, sendLoop);
    } else {
      cDelay_clearExecutingMessage(&r.loop, m);
      cDelay_onMessage(c, &r.loop, 0, m, sendLoop);
    }
    if (r.hook) r.hook(r, m);
  }
  static void sendFeeder(DnBase *c, int, DnMessage *m) {
    LoopRig &r = of(c);
    cDelay_clearExecutingMessage(&r.feeder, m);
    FakeContext::record(c, 1, m);
    cDelay_onMessage(c, &r.loop, 0, m, sendLoop);
  }
  void toLoop(Msg m) { cDelay_onMessage(ctx.c(), &loop, 0, m.m(), sendLoop); }
  void toFeeder(Msg m) { cDelay_onMessage(ctx.c(), &feeder, 0, m.m(), sendFeeder); }
  // Everything observable: what was sent, the loop's slots, the queue.
  std::string state() const {
    std::string s;
    for (const Sent &e : ctx.sent) {
      s += std::to_string(e.outlet) + ":" + e.text + "@" + std::to_string(e.timestamp) + " ";
    }
    const MessageNode *head = const_cast<LoopRig *>(this)->ctx.mq()->head;
    // A slot shows where its copy is queued, "x" when it is not (stale).
    // The walks stop after kMaxNodes nodes, so a queue linked into a cycle
    // shows as one that goes on, not as a test that never ends.
    constexpr int kMaxNodes = 64;
    s += "| slots";
    for (const DnMessage *m : loop.scheduled) {
      int at = 0;
      const MessageNode *n = head;
      while (n != nullptr && n->message != m && at < kMaxNodes) n = n->next, ++at;
      s += m == nullptr ? " -" : n == nullptr || at == kMaxNodes ? " x" : " " + std::to_string(at);
    }
    s += " | queue";
    int shown = 0;
    for (const MessageNode *n = head; n != nullptr; n = n->next) {
      if (++shown > kMaxNodes) {
        s += " ...";
        break;
      }
      char *text = msg_toString(n->message);
      s += " " + std::string(text) + "@" + std::to_string(n->timestamp) +
           (n->sendMessage == &sendLoop ? "L" : "F") + std::to_string(n->outletIndex);
      std::free(text);
    }
    return s;
  }
};

// cDelay_restart in place of forget-then-queue changes nothing anyone can
// see: the same deliveries at the same times, slots and queue, whether the
// copy under delivery is in slot 0 (its node queued again in place) or not,
// fed by another delay's reused node, or a symbol, or sent by a flush.
TEST(ControlDelayRestart, ActsAsForgetThenQueue) {
  const struct {
    const char *name;
    std::function<void(LoopRig &)> run;
    size_t delivered = 3;  // at least this many of the loop's deliveries
  } cases[] = {
      {"a bang loop tied with other messages",
       [](LoopRig &r) {
         r.toLoop(Msg::bang(1000));
         for (uint32_t t : {1044u, 1088u, 1100u, 1132u}) {
           Msg other = Msg::f(static_cast<float>(t), t);
           mq_addMessageByTimestamp(r.ctx.mq(), other.m(), 2, FakeContext::record);
         }
         r.ctx.deliverBefore(1400);
       }},
      {"a float loop in slot 0, a symbol loop in slot 1",
       [](LoopRig &r) {
         r.toLoop(Msg::f(1.5f, 1000));
         r.toLoop(Msg::sym("go", 1010));
         r.ctx.deliverBefore(1300);
       }},
      {"the second of two loops, after the first was cancelled",
       [](LoopRig &r) {
         r.toLoop(Msg::f(1.0f, 1000));
         r.toLoop(Msg::f(2.0f, 1010));
         dn_cancelMessage(r.ctx.c(), r.loop.scheduled[0]);
         r.ctx.deliverBefore(1300);
       }},
      {"the second of two loops, after the first ended: it moves to slot 0",
       [](LoopRig &r) {
         r.toLoop(Msg::f(0.0f, 1000));
         r.toLoop(Msg::f(2.0f, 1010));
         r.ctx.deliverBefore(1300);
       }},
      {"fed by another delay, whose node the loop takes over",
       [](LoopRig &r) {
         r.toFeeder(Msg::bang(1000));
         r.ctx.deliverBefore(1700);
       }},
      {"flushed from its own delivery",
       [](LoopRig &r) {
         r.toLoop(Msg::bang(1000));
         r.toLoop(Msg::f(2.0f, 1020));
         bool once = true;
         r.hook = [&once](LoopRig &rr, DnMessage *m) {
           if (!once) return;
           once = false;
           Msg flush = Msg::sym("flush", msg_getTimestamp(m));
           cDelay_onMessage(rr.ctx.c(), &rr.loop, 0, flush.m(), LoopRig::sendLoop);
         };
         r.ctx.deliverBefore(1300);
       }},
      {"restarted twice from one delivery: the second queues a copy of its own",
       [](LoopRig &r) {
         bool once = true;
         r.hook = [&once](LoopRig &rr, DnMessage *m) {
           if (!once) return;
           once = false;
           if (rr.fused) {
             cDelay_restart(rr.ctx.c(), &rr.loop, m, LoopRig::sendLoop);
           } else {
             cDelay_clearExecutingMessage(&rr.loop, m);
             cDelay_onMessage(rr.ctx.c(), &rr.loop, 0, m, LoopRig::sendLoop);
           }
         };
         r.toLoop(Msg::bang(1000));
         r.ctx.deliverBefore(1048);  // the first delivery only: the queue is then compared
       },
       1},
      {"cleared from its third delivery",
       [](LoopRig &r) {
         int n = 0;
         r.hook = [&n](LoopRig &rr, DnMessage *m) {
           if (++n != 3) return;
           Msg clear = Msg::sym("clear", msg_getTimestamp(m));
           cDelay_onMessage(rr.ctx.c(), &rr.loop, 0, clear.m(), LoopRig::sendLoop);
         };
         r.toLoop(Msg::bang(1000));
         r.ctx.deliverBefore(1400);
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig reference(false), fused(true);
    c.run(reference);
    c.run(fused);
    EXPECT_GE(reference.ctx.sent.size(), c.delivered);  // the loop did go round
    EXPECT_EQ(fused.state(), reference.state());
  }
}

TEST_F(ControlDelayTest, MillisecondsBecomeWholeSamples) {
  struct Case {
    double sampleRate;
    float ms;
    int32_t expected;
  };
  const Case cases[] = {
      {44100.0, 10.0f, 441}, {44100.0, 0.01f, 0}, {48000.0, 2.5f, 120},        {44100.0, 1.0f, 44},
      {44100.0, -5.0f, 0},   {44100.0, kNaN, 0},  {44100.0, 1e30f, INT32_MAX},
  };
  for (const Case &c : cases) {
    FakeContext ctx(c.sampleRate);
    ControlDelay o;
    EXPECT_EQ(cDelay_init(ctx.c(), &o, c.ms), 0u);
    EXPECT_EQ(o.delay, c.expected) << c.ms << " ms at " << c.sampleRate;
    for (DnMessage *s : o.scheduled) EXPECT_EQ(s, nullptr);
    Msg viaInlet = Msg::f(c.ms);
    o.delay = 7;
    cDelay_onMessage(ctx.c(), &o, 1, viaInlet.m(), kSend[0]);
    EXPECT_EQ(o.delay, c.expected) << c.ms << " ms on inlet 1";
  }
}

TEST_F(ControlDelayTest, SampleInletTruncatesAndClampsAtZero) {
  const struct {
    float samples;
    int32_t expected;
  } cases[] = {{2.5f, 2}, {-3.0f, 0}, {kNaN, 0}, {100.0f, 100}, {1e12f, INT32_MAX}};
  for (const auto &c : cases) {
    Msg m = Msg::f(c.samples);
    toDelay(0, 2, m);
    EXPECT_EQ(ds_.d[0].delay, c.expected) << c.samples;
  }
  Msg bang = Msg::bang();
  toDelay(0, 2, bang);  // ignored
  toDelay(0, 1, bang);  // ignored
  toDelay(0, 3, bang);  // other inlet: nothing
  EXPECT_EQ(ds_.d[0].delay, INT32_MAX);
  EXPECT_EQ(mq_size(ctx_.mq()), 0);
}

TEST_F(ControlDelayTest, DeliversInTheStepContainingTheDueSample) {
  Msg bang = Msg::bang(1000);
  toDelay(0, 0, bang);
  EXPECT_EQ(msg_getTimestamp(bang.m()), 1000u);  // restored
  EXPECT_TRUE(ctx_.sent.empty());
  ASSERT_EQ(mq_size(ctx_.mq()), 1);
  EXPECT_EQ(msg_getTimestamp(mq_peek(ctx_.mq())), 1441u);
  EXPECT_EQ(ds_.d[0].scheduled[0], mq_peek(ctx_.mq()));

  ctx_.deliverBefore(1440);  // step 1436..1439
  EXPECT_TRUE(ctx_.sent.empty());
  ctx_.deliverBefore(1444);  // step 1440..1443
  ASSERT_EQ(ctx_.sent.size(), 1u);
  EXPECT_EQ(ctx_.sent[0].text, "bang");
  EXPECT_EQ(ctx_.sent[0].timestamp, 1441u);
  EXPECT_EQ(pendingSlots(0), 0);
  EXPECT_EQ(mq_size(ctx_.mq()), 0);
}

TEST_F(ControlDelayTest, EachMessageKeepsItsOwnTimeAndDelayChangesSpareThePending) {
  Msg a = Msg::f(1.0f, 1000), b = Msg::f(2.0f, 1100), shorter = Msg::f(0.0f);
  toDelay(0, 0, a);
  toDelay(0, 2, shorter);  // 0 samples from now on
  Msg c = Msg::f(3.0f, 1100);
  toDelay(0, 0, c);
  Msg back = Msg::f(441.0f);
  toDelay(0, 2, back);
  toDelay(0, 0, b);
  ctx_.deliverBefore(2000);
  ASSERT_EQ(ctx_.sent.size(), 3u);
  EXPECT_EQ(ctx_.sent[0].text, "3");
  EXPECT_EQ(ctx_.sent[0].timestamp, 1100u);
  EXPECT_EQ(ctx_.sent[1].text, "1");
  EXPECT_EQ(ctx_.sent[1].timestamp, 1441u);
  EXPECT_EQ(ctx_.sent[2].text, "2");
  EXPECT_EQ(ctx_.sent[2].timestamp, 1541u);
}

TEST_F(ControlDelayTest, FlushDeliversPendingCopiesNowInSlotOrder) {
  Msg first = Msg::f(1.0f, 1000), second = Msg::f(2.0f, 900), others = Msg::f(9.0f, 1000);
  toDelay(0, 0, first);   // slot 0, due 1441
  toDelay(0, 0, second);  // slot 1, due 1341
  toDelay(1, 0, others);
  Msg flush = Msg::sym("flush", 1200);
  toDelay(0, 0, flush);

  ASSERT_EQ(ctx_.sent.size(), 2u);
  EXPECT_EQ(ctx_.sent[0].text, "1");
  EXPECT_EQ(ctx_.sent[1].text, "2");
  for (const Sent &s : ctx_.sent) {
    EXPECT_EQ(s.timestamp, 1200u);
    EXPECT_EQ(s.outlet, 0);
  }
  EXPECT_EQ(pendingSlots(0), 0);
  ASSERT_EQ(mq_size(ctx_.mq()), 1);  // only the other delay's copy is left
  ctx_.deliverBefore(5000);
  ASSERT_EQ(ctx_.sent.size(), 3u);
  EXPECT_EQ(ctx_.sent[2].text, "9");
  EXPECT_EQ(ctx_.sent[2].outlet, 1);
}

TEST_F(ControlDelayTest, ClearDropsOnlyThisDelaysCopies) {
  Msg a = Msg::f(1.0f, 1000), b = Msg::f(2.0f, 1010), others = Msg::f(9.0f, 1000);
  toDelay(0, 0, a);
  toDelay(1, 0, others);
  toDelay(0, 0, b);
  Msg clear = Msg::hash(msg_symbolToHash("clear"), 1005);  // the hash form works too
  toDelay(0, 0, clear);
  EXPECT_TRUE(ctx_.sent.empty());
  EXPECT_EQ(pendingSlots(0), 0);
  EXPECT_EQ(mq_size(ctx_.mq()), 1);
  ctx_.deliverBefore(5000);
  ASSERT_EQ(ctx_.sent.size(), 1u);
  EXPECT_EQ(ctx_.sent[0].text, "9");
}

TEST_F(ControlDelayTest, SchedulesAnyMessageWholeAndNineSlotsAreNotNeededAfterDelivery) {
  // Eight pending fill every slot; the first delivery frees one, which a
  // message scheduled by that same delivery takes.
  for (int i = 0; i < 8; ++i) {
    Msg m = Msg::ff(static_cast<float>(i), 0.5f, static_cast<uint32_t>(1000 + i));
    toDelay(0, 0, m);
  }
  EXPECT_EQ(pendingSlots(0), 8);
  bool again = true;
  ds_.downstream = [&](int, DnMessage *m) {
    if (!again) return;
    again = false;
    Msg next = Msg::bang(msg_getTimestamp(m));
    toDelay(0, 0, next);
  };
  ctx_.deliverBefore(1442);
  ASSERT_EQ(ctx_.sent.size(), 1u);
  EXPECT_EQ(ctx_.sent[0].text, "0 0.5");
  EXPECT_EQ(pendingSlots(0), 8);
  ctx_.deliverBefore(3000);
  ASSERT_EQ(ctx_.sent.size(), 9u);
  EXPECT_EQ(ctx_.sent[8].text, "bang");
  EXPECT_EQ(ctx_.sent[8].timestamp, 1441u + 441u);
  EXPECT_EQ(pendingSlots(0), 0);
}

TEST_F(ControlDelayTest, ClearFromADeliverySparesTheMessageUnderDelivery) {
  Msg a = Msg::f(1.0f, 1000), b = Msg::f(2.0f, 1001);
  toDelay(0, 0, a);
  toDelay(0, 0, b);
  ds_.downstream = [&](int, DnMessage *m) {
    Msg clear = Msg::sym("clear", msg_getTimestamp(m));
    toDelay(0, 0, clear);
  };
  ctx_.deliverBefore(1444);
  ASSERT_EQ(ctx_.sent.size(), 1u);
  EXPECT_EQ(ctx_.sent[0].text, "1");
  EXPECT_EQ(mq_size(ctx_.mq()), 0);
  ctx_.deliverBefore(5000);
  EXPECT_EQ(ctx_.sent.size(), 1u);
}

TEST_F(ControlDelayTest, NegativeDelayNeverQueuesBeforeTheMessageUnderDelivery) {
  Msg a = Msg::f(1.0f, 1000);
  toDelay(0, 0, a);
  Msg negative = Msg::f(-5.0f);
  toDelay(1, 1, negative);
  EXPECT_EQ(ds_.d[1].delay, 0);
  bool once = true;  // bounds the run if the copy were popped in place of its cause
  ds_.downstream = [&](int k, DnMessage *m) {
    if (k == 0 && once) {
      once = false;
      Msg onward = Msg::f(2.0f, msg_getTimestamp(m));
      toDelay(1, 0, onward);
    }
  };
  ctx_.deliverBefore(1444);
  ASSERT_EQ(ctx_.sent.size(), 2u);
  EXPECT_EQ(ctx_.sent[0].text, "1");
  EXPECT_EQ(ctx_.sent[1].text, "2");
  EXPECT_EQ(ctx_.sent[1].timestamp, 1441u);
  EXPECT_EQ(mq_size(ctx_.mq()), 0);
}

TEST_F(ControlDelayTest, CopiesCancelledFromOutsideLeaveNoStaleSlot) {
  for (int i = 0; i < 8; ++i) {
    Msg m = Msg::f(static_cast<float>(i), 1000);
    toDelay(0, 0, m);
  }
  dn_cancelMessage(ctx_.c(), ds_.d[0].scheduled[2]);
  dn_cancelMessage(ctx_.c(), ds_.d[0].scheduled[5]);
  // Another delay's message may now sit in a released copy's storage.
  Msg others = Msg::f(9.0f, 1000);
  toDelay(1, 0, others);
  // A full-looking delay still takes a new message.
  Msg extra = Msg::f(8.0f, 1000);
  toDelay(0, 0, extra);
  EXPECT_EQ(pendingSlots(0), 7);

  Msg flush = Msg::sym("flush", 1100);
  toDelay(0, 0, flush);
  ASSERT_EQ(ctx_.sent.size(), 7u);
  const char *expected[] = {"0", "1", "8", "3", "4", "6", "7"};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(ctx_.sent[i].text, expected[i]) << "delivery " << i;
    EXPECT_EQ(ctx_.sent[i].outlet, 0);
  }
  ASSERT_EQ(mq_size(ctx_.mq()), 1);
  EXPECT_EQ(msg_getFloat(mq_peek(ctx_.mq()), 0), 9.0f);
}

TEST_F(ControlDelayTest, ClearedQueueLeavesNothingToFlushOrClear) {
  Msg a = Msg::f(1.0f, 1000), b = Msg::f(2.0f, 1000);
  toDelay(0, 0, a);
  toDelay(0, 0, b);
  mq_clear(ctx_.mq());
  Msg others = Msg::f(9.0f, 1000);
  toDelay(1, 0, others);  // reuses released storage
  Msg clear = Msg::sym("clear", 1000), flush = Msg::sym("flush", 1000);
  toDelay(0, 0, flush);
  toDelay(0, 0, clear);
  EXPECT_TRUE(ctx_.sent.empty());
  EXPECT_EQ(mq_size(ctx_.mq()), 1);
}

TEST_F(ControlDelayTest, FlushedDeliveryMayClearAndRestartTheSameDelay) {
  // The "keep only the newest" pattern run from inside a flush: the copy
  // under delivery stays intact, and the restart is tracked by the delay.
  Msg a = Msg::f(1.0f, 1000), b = Msg::f(2.0f, 1010);
  toDelay(0, 0, a);
  toDelay(0, 0, b);
  int elementsSeenAfterClear = -1;
  bool once = true;
  ds_.downstream = [&](int, DnMessage *m) {
    if (!once) return;
    once = false;
    Msg clear = Msg::sym("clear", msg_getTimestamp(m));
    toDelay(0, 0, clear);
    elementsSeenAfterClear = msg_getNumElements(m);
    Msg restart = Msg::bang(msg_getTimestamp(m));
    toDelay(0, 0, restart);
  };
  Msg flush = Msg::sym("flush", 1200);
  toDelay(0, 0, flush);
  ASSERT_EQ(ctx_.sent.size(), 1u);
  EXPECT_EQ(ctx_.sent[0].text, "1");
  EXPECT_EQ(elementsSeenAfterClear, 1);
  ASSERT_EQ(mq_size(ctx_.mq()), 1);
  EXPECT_EQ(msg_getTimestamp(mq_peek(ctx_.mq())), 1200u + 441u);
  EXPECT_EQ(pendingSlots(0), 1);

  Msg clear = Msg::sym("clear", 1300);
  toDelay(0, 0, clear);
  EXPECT_EQ(mq_size(ctx_.mq()), 0);
}

using ControlDelayDeathTest = ControlDelayTest;

TEST_F(ControlDelayDeathTest, NinthPendingMessageFailsTheSlotCheck) {
  for (int i = 0; i < 8; ++i) {
    Msg m = Msg::bang(static_cast<uint32_t>(i));
    toDelay(0, 0, m);
  }
  Msg ninth = Msg::bang(8);
  EXPECT_DEATH(toDelay(0, 0, ninth), "ControlDelay: cDelay_onMessage: check failed: i < 8");
}

TEST(ControlRandom, SequencesFromEachSeed) {
  struct Case {
    int32_t initSeed;
    float inlet1Seed;  // NaN: not sent
    float expected[3];
  };
  const Case cases[] = {
      {1, kNaN, {0.06506919860839844f, 0.2785142660140991f, 0.4181586503982544f}},
      {0, kNaN, {0.06506919860839844f, 0.2785142660140991f, 0.4181586503982544f}},
      {99, 1.9f, {0.06506919860839844f, 0.2785142660140991f, 0.4181586503982544f}},
      {1, 0.0f, {0.0f, 0.0f, 0.0f}},
      {1, -0.5f, {0.0f, 0.0f, 0.0f}},
  };
  for (const Case &c : cases) {
    FakeContext ctx;
    ControlRandom o;
    EXPECT_EQ(cRandom_init(&o, c.initSeed), 0u);
    if (!std::isnan(c.inlet1Seed)) {
      Msg seed = Msg::f(c.inlet1Seed);
      cRandom_onMessage(ctx.c(), &o, 1, seed.m(), &FakeContext::record);
    }
    for (int i = 0; i < 3; ++i) {
      Msg bang = Msg::bang(static_cast<uint32_t>(10 + i));
      cRandom_onMessage(ctx.c(), &o, 0, bang.m(), &FakeContext::record);
    }
    ASSERT_EQ(ctx.sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ctx.sent[i].f0, c.expected[i]) << "seed " << c.initSeed << " output " << i;
      EXPECT_EQ(ctx.sent[i].timestamp, static_cast<uint32_t>(10 + i));
    }
  }
}

TEST(ControlRandom, StatesFollowTheGeneratorAndOtherMessagesAdvanceToo) {
  FakeContext ctx;
  ControlRandom o;
  cRandom_init(&o, 1);
  Msg f = Msg::f(5.0f), s = Msg::sym("x"), bang = Msg::bang();
  cRandom_onMessage(ctx.c(), &o, 0, f.m(), &FakeContext::record);
  EXPECT_EQ(o.state, 279470273u);
  cRandom_onMessage(ctx.c(), &o, 0, s.m(), &FakeContext::record);
  EXPECT_EQ(o.state, 1196210100u);
  cRandom_onMessage(ctx.c(), &o, 1, bang.m(), &FakeContext::record);  // ignored
  cRandom_onMessage(ctx.c(), &o, 2, f.m(), &FakeContext::record);     // ignored
  EXPECT_EQ(o.state, 1196210100u);
  cRandom_onMessage(ctx.c(), &o, 0, bang.m(), &FakeContext::record);
  EXPECT_EQ(o.state, 1795977874u);
  EXPECT_EQ(ctx.sent.size(), 3u);

  // A negative seed is kept as its 32-bit pattern: 0xFFFFFFFF, above the
  // modulus; the 64-bit product still reduces it.
  Msg neg = Msg::f(-1.0f);
  cRandom_onMessage(ctx.c(), &o, 1, neg.m(), &FakeContext::record);
  EXPECT_EQ(o.state, 0xFFFFFFFFu);
  cRandom_onMessage(ctx.c(), &o, 0, bang.m(), &FakeContext::record);
  EXPECT_EQ(o.state, static_cast<uint32_t>((0xFFFFFFFFull * 279470273ull) % 4294967291ull));
  EXPECT_LT(ctx.sent.back().f0, 1.0f);
}

}  // namespace
