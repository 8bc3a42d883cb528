#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "source/dunlin/MessageQueue.h"
#include "tests/dunlin/core/CheckRegex.h"

namespace {

// Two distinct delivery callbacks (distinct bodies, so never folded into one).
int gSentA = 0;
int gSentB = 0;
void sendA(DnBase *, int, DnMessage *) {
  ++gSentA;
}
void sendB(DnBase *, int, DnMessage *) {
  ++gSentB;
}

// Each queued message carries its scheduling index as its float, so the
// order of delivery can be read back.
class MessageQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { mq_initWithPoolSize(&q, 4); }
  void TearDown() override { mq_free(&q); }

  DnMessage *add(uint32_t timestamp, float tag, SendMessageCallback cb = sendA) {
    alignas(16) unsigned char storage[32];
    DnMessage *m = msg_initWithFloat(reinterpret_cast<DnMessage *>(storage), timestamp, tag);
    return mq_addMessageByTimestamp(&q, m, 0, cb);
  }

  // Tags from head to tail, after checking both link directions agree.
  std::vector<float> tags() {
    std::vector<float> forward;
    const MessageNode *last = nullptr;
    for (const MessageNode *n = q.head; n != nullptr; n = n->next) {
      EXPECT_EQ(n->prev, last);
      forward.push_back(msg_getFloat(n->message, 0));
      last = n;
    }
    EXPECT_EQ(q.tail, last);
    EXPECT_EQ(mq_size(&q), static_cast<int>(forward.size()));
    return forward;
  }

  int idleNodes() const {
    int n = 0;
    for (const MessageNode *f = q.freeNodes; f != nullptr; f = f->next) {
      EXPECT_EQ(f->message, nullptr);
      EXPECT_EQ(f->sendMessage, nullptr);
      ++n;
    }
    return n;
  }

  MessageQueue q;
};

TEST_F(MessageQueueTest, EmptyQueue) {
  EXPECT_EQ(mq_size(&q), 0);
  EXPECT_FALSE(mq_hasMessage(&q));
  mq_pop(&q);  // nothing to pop
  alignas(16) unsigned char storage[32];
  mq_removeMessage(&q, msg_initWithBang(reinterpret_cast<DnMessage *>(storage), 0), nullptr);
  mq_clearAfter(&q, 0.0);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
}

TEST_F(MessageQueueTest, OrdersByTimestampWithTiesInSchedulingOrder) {
  const struct {
    const char *name;
    std::vector<uint32_t> times;  // scheduled in this order, tag = index
    std::vector<float> order;     // tags from head to tail
  } cases[] = {
      {"mixed", {10, 5, 10, 7, 12}, {1, 3, 0, 2, 4}},
      {"tie with tail appends", {5, 9, 9}, {0, 1, 2}},
      {"tie with head goes after it", {5, 9, 5, 5}, {0, 2, 3, 1}},
      {"before head", {7, 8, 6, 1}, {3, 2, 0, 1}},
      {"ties inside keep scheduling order", {1, 5, 5, 9, 5, 7, 5}, {0, 1, 2, 4, 6, 5, 3}},
      {"ties near the head and near the tail", {1, 100, 2, 2, 99, 99, 2}, {0, 2, 3, 6, 4, 5, 1}},
      {"across the clock wrap",
       {0xFFFFFFF0u, 0x10u, 0xFFFFFFF8u, 0x0u, 0xFFFFFFFFu, 0x8u, 0x10u},
       {0, 2, 4, 3, 5, 1, 6}},
      {"new head before the wrap", {0x10u, 0x5u, 0xFFFFFFF0u}, {2, 1, 0}},
      {"tie across the wrap", {0xFFFFFFFEu, 0x2u, 0xFFFFFFFEu}, {0, 2, 1}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.times.size(); ++i) add(c.times[i], static_cast<float>(i));
    EXPECT_EQ(tags(), c.order);
    mq_clear(&q);
    EXPECT_EQ(mq_size(&q), 0);
  }
}

TEST_F(MessageQueueTest, AddMessageAppendsWhateverTheTimestamp) {
  add(10, 0);
  alignas(16) unsigned char storage[32];
  DnMessage *m = msg_initWithFloat(reinterpret_cast<DnMessage *>(storage), 5, 1.0f);
  mq_addMessage(&q, m, 3, sendB);
  EXPECT_EQ(tags(), (std::vector<float>{0, 1}));
  EXPECT_EQ(q.tail->outletIndex, 3);
  EXPECT_EQ(q.tail->sendMessage, sendB);
}

// A timed insert into a queue that plain appends left out of order: before
// the head it becomes the head, not before the tail it becomes the tail,
// otherwise it goes after the last node reached from the head whose
// successor is not later.
TEST_F(MessageQueueTest, TimedInsertAfterPlainAppendsWalksFromTheHead) {
  const struct {
    std::vector<uint32_t> appended;  // by mq_addMessage, tags 0, 1, ...
    uint32_t timed;                  // then by mq_addMessageByTimestamp, tag 9
    std::vector<float> order;
  } cases[] = {
      {{100, 50}, 70, {9, 0, 1}},
      {{10, 40, 20, 30}, 25, {0, 9, 1, 2, 3}},
      {{100, 50}, 100, {0, 1, 9}},
      {{10, 40, 20, 30}, 30, {0, 1, 2, 3, 9}},
      {{10, 20, 50, 25, 60}, 30, {0, 1, 9, 2, 3, 4}},
      {{10, 40, 20, 30}, 10, {0, 9, 1, 2, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.appended) + " then " + std::to_string(c.timed));
    for (size_t i = 0; i < c.appended.size(); ++i) {
      alignas(16) unsigned char storage[32];
      mq_addMessage(&q,
                    msg_initWithFloat(reinterpret_cast<DnMessage *>(storage), c.appended[i],
                                      static_cast<float>(i)),
                    0, sendA);
    }
    add(c.timed, 9);
    EXPECT_EQ(tags(), c.order);
    mq_clear(&q);
  }
}

TEST_F(MessageQueueTest, HeadIsTheHandleAndPopReleasesItsChunk) {
  DnMessage *first = add(4, 0, sendB);
  add(9, 1);
  EXPECT_EQ(mq_peek(&q), first);
  EXPECT_EQ(q.head->sendMessage, sendB);
  EXPECT_EQ(q.head->outletIndex, 0);
  EXPECT_EQ(msg_getTimestamp(first), 4u);
  mq_pop(&q);
  EXPECT_EQ(tags(), (std::vector<float>{1}));
  // The released chunk is the next one handed out.
  EXPECT_EQ(add(20, 2), first);
  mq_pop(&q);
  mq_pop(&q);
  EXPECT_EQ(q.head, nullptr);
  EXPECT_EQ(q.tail, nullptr);
}

TEST_F(MessageQueueTest, RemoveMessageMatchesCopyAndCallback) {
  const struct {
    const char *name;
    int target;  // 0, 1, 2 queued; 3 a message that is not queued
    SendMessageCallback cb;
    std::vector<float> remaining;
  } cases[] = {
      {"middle, its callback", 1, sendB, {0, 2}},
      {"middle, other callback", 1, sendA, {0, 1, 2}},
      {"middle, any callback", 1, nullptr, {0, 2}},
      {"head, its callback", 0, sendA, {1, 2}},
      {"head, other callback", 0, sendB, {0, 1, 2}},
      {"head, any callback", 0, nullptr, {1, 2}},
      {"tail, any callback", 2, nullptr, {0, 1}},
      {"tail, other callback", 2, sendB, {0, 1, 2}},
      {"not queued", 3, nullptr, {0, 1, 2}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DnMessage *handles[4] = {add(1, 0, sendA), add(2, 1, sendB), add(3, 2, sendA), nullptr};
    alignas(16) unsigned char storage[32];
    handles[3] = msg_initWithFloat(reinterpret_cast<DnMessage *>(storage), 2, 1.0f);
    mq_removeMessage(&q, handles[c.target], c.cb);
    EXPECT_EQ(tags(), c.remaining);
    // The list stays usable at both ends.
    add(0, 10);
    add(99, 11);
    std::vector<float> expected = c.remaining;
    expected.insert(expected.begin(), 10);
    expected.push_back(11);
    EXPECT_EQ(tags(), expected);
    mq_clear(&q);
  }
}

TEST_F(MessageQueueTest, ClearAfterRemovesFromTheEnd) {
  const struct {
    double t;
    std::vector<float> remaining;
  } cases[] = {
      {10.0, {}},
      {0.0, {}},
      {30.0, {0, 1}},
      {30.5, {0, 1, 2}},
      {40.0, {0, 1, 2}},
      {41.0, {0, 1, 2, 3}},
      {4294967296.0, {0, 1, 2, 3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.t);
    add(10, 0);
    add(20, 1);
    add(30, 2);
    add(40, 3);
    mq_clearAfter(&q, c.t);
    EXPECT_EQ(tags(), c.remaining);
    EXPECT_EQ(idleNodes(), 4 - static_cast<int>(c.remaining.size()));
    for (size_t i = 0; i < c.remaining.size(); ++i) mq_pop(&q);
    EXPECT_EQ(q.head, nullptr);
    EXPECT_EQ(q.tail, nullptr);
    EXPECT_EQ(idleNodes(), 4);
  }
}

TEST_F(MessageQueueTest, NodesAreRecycled) {
  for (int i = 0; i < 3; ++i) add(i, static_cast<float>(i));
  std::set<const MessageNode *> nodes;
  for (const MessageNode *n = q.head; n != nullptr; n = n->next) nodes.insert(n);
  mq_clear(&q);
  EXPECT_EQ(idleNodes(), 3);
  for (int round = 0; round < 50; ++round) {
    for (int i = 0; i < 3; ++i) add(100 - i, static_cast<float>(i));
    for (const MessageNode *n = q.head; n != nullptr; n = n->next) {
      ASSERT_EQ(nodes.count(n), 1u);  // no new node was allocated
    }
    EXPECT_EQ(idleNodes(), 0);
    mq_clear(&q);
  }
  EXPECT_EQ(q.mp.bufferIndex, 512u);  // and no pool slab beyond the first
}

TEST_F(MessageQueueTest, AddAtStampsTheCopyAndLeavesTheMessage) {
  add(10, 0);
  add(20, 1);
  alignas(16) unsigned char storage[32];
  DnMessage *m = msg_initWithFloat(reinterpret_cast<DnMessage *>(storage), 5, 2.0f);
  DnMessage *tie = mq_addMessageAt(&q, m, 20, 2, sendB);
  DnMessage *first = mq_addMessageAt(&q, m, 3, 0, sendA);
  EXPECT_EQ(msg_getTimestamp(m), 5u);
  EXPECT_EQ(tags(), (std::vector<float>{2, 0, 1, 2}));  // the tie at 20 after the earlier one
  EXPECT_EQ(q.tail->message, tie);
  EXPECT_EQ(q.tail->outletIndex, 2);
  EXPECT_EQ(q.tail->sendMessage, sendB);
  EXPECT_EQ(mq_peek(&q), first);
  for (const MessageNode *n = q.head; n != nullptr; n = n->next) {
    EXPECT_EQ(msg_getTimestamp(n->message), n->timestamp);
  }
  EXPECT_EQ(q.head->timestamp, 3u);
  EXPECT_EQ(mq_peekTimestamp(&q), 3u);
}

// How a delivered copy's send queues it again: the copy restamped, queued,
// then restored; queued with its new time given; or its node under delivery
// queued again in place (the first time only, later ones are new copies).
enum RequeueWay { kRestamped, kAddAt, kRequeueNode };
const char *const kWayNames[] = {"restamped", "mq_addMessageAt", "mq_requeueDelivered"};

// What a delivered copy's send does with the queue, in the ways the delay
// objects restart themselves.
struct Delivery {
  MessageQueue *q = nullptr;
  RequeueWay way = kRestamped;        // how the send queues its copy
  int requeues = 0;                   // times the send queues its own copy, 5 samples later each
  bool cancelAfter = false;           // then cancels its own copy
  std::vector<DnMessage *> returned;  // what each scheduling returned
  std::vector<uint32_t> seenTimes;    // the copy's time at the end of the send
  std::vector<float> seenTags;        // the copy's float at the end of the send
};
Delivery gDelivery;
void sendDelivery(DnBase *, int, DnMessage *m) {
  Delivery &d = gDelivery;
  const uint32_t t = msg_getTimestamp(m);
  for (int i = 0; i < d.requeues; ++i) {
    const uint32_t due = t + 5u * static_cast<uint32_t>(i + 1);
    if (d.way == kRequeueNode && i == 0) {
      ASSERT_EQ(d.q->delivering->message, m);
      mq_requeueDelivered(d.q, d.q->delivering, due, 1, sendDelivery);
      d.returned.push_back(m);
    } else if (d.way != kRestamped) {
      d.returned.push_back(mq_addMessageAt(d.q, m, due, 1, sendDelivery));
    } else {
      msg_setTimestamp(m, due);
      d.returned.push_back(mq_addMessageByTimestamp(d.q, m, 1, sendDelivery));
      msg_setTimestamp(m, t);
    }
  }
  if (d.cancelAfter) mq_removeMessage(d.q, m, nullptr);
  d.seenTimes.push_back(msg_getTimestamp(m));
  d.seenTags.push_back(msg_getFloat(m, 0));
}

TEST_F(MessageQueueTest, DeliveredCopyQueuedAgainKeepsItsNodeAndTakesItsNewTime) {
  const struct {
    const char *name;
    int requeues;
    bool cancelAfter;
    std::vector<float> order;  // tags after the delivery of tag 0 (at 10)
    std::vector<uint32_t> times;
    bool reused;  // the delivered node and copy went back in, else it is idle
  } cases[] = {
      // The restart at 15 ties with tag 1, queued first: it goes after it.
      {"queued again", 1, false, {1, 0, 2}, {15, 15, 20}, true},
      {"queued twice: the second is a copy", 2, false, {1, 0, 2, 0}, {15, 15, 20, 20}, true},
      {"queued again then cancelled", 1, true, {1, 2}, {15, 20}, false},
      // Its own copy is off the queue while sent: the cancel finds nothing.
      {"cancelled only", 0, true, {1, 2}, {15, 20}, false},
      {"left alone", 0, false, {1, 2}, {15, 20}, false},
  };
  for (const auto &c : cases) {
    for (const RequeueWay way : {kRestamped, kAddAt, kRequeueNode}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(kWayNames[way]);
      gDelivery = Delivery{};
      gDelivery.q = &q;
      gDelivery.way = way;
      gDelivery.requeues = c.requeues;
      gDelivery.cancelAfter = c.cancelAfter;
      DnMessage *first = add(10, 0, sendDelivery);
      add(15, 1);
      add(20, 2);
      const MessageNode *node = q.head;
      const uint32_t slabs = q.mp.bufferIndex;
      mq_deliverHead(&q, nullptr);
      EXPECT_EQ(q.delivering, nullptr);
      // During the send the copy kept its time and contents.
      EXPECT_EQ(gDelivery.seenTimes, (std::vector<uint32_t>{10}));
      EXPECT_EQ(gDelivery.seenTags, (std::vector<float>{0}));
      EXPECT_EQ(tags(), c.order);
      std::vector<uint32_t> times;
      bool reused = false;
      for (const MessageNode *n = q.head; n != nullptr; n = n->next) {
        times.push_back(n->timestamp);
        EXPECT_EQ(msg_getTimestamp(n->message), n->timestamp);
        if (n == node) {
          reused = true;
          EXPECT_EQ(n->message, first);
          EXPECT_EQ(n->outletIndex, 1);
        }
      }
      EXPECT_EQ(times, c.times);
      EXPECT_EQ(reused, c.reused);
      bool idle = false;
      for (const MessageNode *f = q.freeNodes; f != nullptr; f = f->next) idle = idle || f == node;
      EXPECT_NE(idle, reused);
      idleNodes();  // checks the idle nodes are blank
      ASSERT_EQ(gDelivery.returned.size(), static_cast<size_t>(c.requeues));
      if (c.requeues > 0) {
        EXPECT_EQ(gDelivery.returned[0], first);
      }
      if (c.requeues > 1) {
        EXPECT_NE(gDelivery.returned[1], first);
      }
      EXPECT_EQ(q.mp.bufferIndex, slabs);
      mq_clear(&q);
    }
  }
}

// A restart delivered again and again stays on one node and one copy.
TEST_F(MessageQueueTest, RepeatedRestartsUseNoNewNodeOrCopy) {
  gDelivery = Delivery{};
  gDelivery.q = &q;
  gDelivery.requeues = 1;
  DnMessage *copy = add(0, 7, sendDelivery);
  const MessageNode *node = q.head;
  for (int i = 0; i < 20; ++i) mq_deliverHead(&q, nullptr);
  ASSERT_EQ(mq_size(&q), 1);
  EXPECT_EQ(q.head, node);
  EXPECT_EQ(mq_peek(&q), copy);
  EXPECT_EQ(msg_getTimestamp(copy), 100u);
  EXPECT_EQ(msg_getFloat(copy, 0), 7.0f);
  EXPECT_EQ(idleNodes(), 0);
}

// A copy whose delivery queues it again `later` samples on, `left` more
// times, as a delay loop restarting itself.
uint32_t gLater = 0;
uint32_t gLeft = 0;
MessageQueue *gQueue = nullptr;
void sendAgain(DnBase *, int, DnMessage *m) {
  if (gLeft == 0) return;
  --gLeft;
  mq_requeueDelivered(gQueue, gQueue->delivering, msg_getTimestamp(m) + gLater, 0, sendAgain);
}

// Deliveries at one logical time are bounded: a loop that restarts itself
// with no delay stops the program instead of running for ever; as many
// deliveries as the bound allows, or any number spread over times, go on.
TEST_F(MessageQueueTest, DeliveriesAtOneTimeAreBounded) {
  const struct {
    const char *what;
    uint32_t later;
    uint32_t deliveries;
    bool stops;
  } cases[] = {
      {"at one time, the bound", 0, kMqMaxDeliveriesAtOneTime, false},
      {"at one time, one more", 0, kMqMaxDeliveriesAtOneTime + 1, true},
      {"a sample apart, three times the bound", 1, 3 * kMqMaxDeliveriesAtOneTime, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    mq_free(&q);  // a fresh queue: the count goes on from one case to the next
    mq_initWithPoolSize(&q, 4);
    auto run = [&] {
      gQueue = &q;
      gLater = c.later;
      gLeft = c.deliveries - 1;
      add(7, 0, sendAgain);
      uint32_t delivered = 0;
      while (mq_hasMessage(&q)) {
        mq_deliverHead(&q, nullptr);
        ++delivered;
      }
      return delivered;
    };
    if (c.stops) {
      EXPECT_DEATH(run(), checkRegex("MessageQueue", "mq_deliverHead",
                                     "q->deliveriesAtTime <= kMqMaxDeliveriesAtOneTime"));
    } else {
      EXPECT_EQ(run(), c.deliveries);
    }
  }
}

// A long mixed sequence of adds, deliveries that queue their copy again,
// pops and cancels, across the wrap of the clock, against a reference list
// kept in (time, scheduling order). Times cluster, so ties and every walk
// direction occur.
TEST_F(MessageQueueTest, OrderMatchesAReferenceThroughMixedOperations) {
  struct Entry {
    uint32_t offset;  // time minus a base before every time used
    int seq;
    float tag;
  };
  std::vector<Entry> ref;
  const uint32_t wrapAt = 512;  // offset at which the clock wraps to 0
  const uint32_t base = 0u - wrapAt;
  uint32_t now = 0;  // offset of the latest delivery
  uint32_t rng = 12345;
  auto next = [&rng](uint32_t n) {
    rng = rng * 1664525u + 1013904223u;
    return (rng >> 8) % n;
  };
  int seq = 0;
  float tagCount = 0;
  // The timed insert as described: before the head it becomes the head; not
  // before the tail, the tail; otherwise after the last entry reached from
  // the head whose successor is not later. Plain appends leave the queue out
  // of order, where this differs from a sorted insert.
  auto refInsert = [&](uint32_t offset, float tag) {
    const Entry e{offset, seq++, tag};
    if (!ref.empty() && offset < ref.front().offset) {
      ref.insert(ref.begin(), e);
    } else if (ref.empty() || offset >= ref.back().offset) {
      ref.push_back(e);
    } else {
      size_t at = 1;
      while (offset >= ref[at].offset) ++at;
      ref.insert(ref.begin() + static_cast<long>(at), e);
    }
  };
  // Requeues its copy 3..40 samples later, as a loop restarting itself, in
  // any of the ways.
  static MessageQueue *sq;
  static uint32_t sLater;
  static RequeueWay sWay;
  sq = &q;
  auto restart = [](DnBase *, int, DnMessage *m) {
    const uint32_t t = msg_getTimestamp(m);
    if (sWay == kRequeueNode) {
      mq_requeueDelivered(sq, sq->delivering, t + sLater, 0, sendA);
      return;
    }
    if (sWay == kAddAt) {
      mq_addMessageAt(sq, m, t + sLater, 0, sendA);
      return;
    }
    msg_setTimestamp(m, t + sLater);
    mq_addMessageByTimestamp(sq, m, 0, sendA);
    msg_setTimestamp(m, t);
  };
  for (int op = 0; op < 3000; ++op) {
    SCOPED_TRACE(op);
    // Every other stretch of 500 operations also appends plainly, then ends
    // by emptying the queue, which is in order again afterwards.
    const bool plainAppends = (op / 500) % 2 == 1;
    if (op % 500 == 0) {
      while (!ref.empty()) {
        mq_pop(&q);
        ref.erase(ref.begin());
      }
    }
    const uint32_t kind = next(10);
    // Between 4 and 40 queued: within the pool.
    if (ref.size() < 4 || (kind < 4 && ref.size() < 40)) {
      const uint32_t offset = now + next(60);
      const float tag = tagCount++;
      const SendMessageCallback cb = next(2) == 0 ? sendA : sendB;
      if (plainAppends && next(3) == 0) {
        alignas(16) unsigned char storage[32];
        mq_addMessage(&q,
                      msg_initWithFloat(reinterpret_cast<DnMessage *>(storage), base + offset, tag),
                      0, cb);
        ref.push_back(Entry{offset, seq++, tag});
      } else {
        add(base + offset, tag, cb);
        refInsert(offset, tag);
      }
    } else if (kind < 8) {
      // Deliver the head; most deliveries queue their copy again.
      const Entry head = ref.front();
      ref.erase(ref.begin());
      now = head.offset;
      const bool again = kind < 7;
      sLater = 3 + next(38);
      sWay = static_cast<RequeueWay>(next(3));
      q.head->sendMessage = again ? static_cast<SendMessageCallback>(restart) : sendB;
      mq_deliverHead(&q, nullptr);
      if (again) refInsert(head.offset + sLater, head.tag);
    } else if (kind == 8) {
      mq_pop(&q);
      ref.erase(ref.begin());
    } else {
      const size_t i = next(static_cast<uint32_t>(ref.size()));
      MessageNode *n = q.head;
      for (size_t k = 0; k < i; ++k) n = n->next;
      mq_removeMessage(&q, n->message, nullptr);
      ref.erase(ref.begin() + static_cast<long>(i));
    }
    std::vector<float> expected;
    for (const Entry &e : ref) expected.push_back(e.tag);
    ASSERT_EQ(tags(), expected);
    for (const MessageNode *n = q.head; n != nullptr; n = n->next) {
      ASSERT_EQ(n->timestamp, msg_getTimestamp(n->message));
    }
  }
  EXPECT_GT(now, wrapAt);  // the run crossed the wrap
}

}  // namespace
