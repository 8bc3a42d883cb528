/*
 * Checks the context-level calls and the dn_msg_ forwarders against a context filled in by hand
 * instead of by a patch. The fixture points the context's two function pointers at recordDelivery
 * and tableForHash, so a message scheduled by receiver name ends up in the deliveries list, where
 * a test reads back its receiver, time and text. Cancelling works on the real message queue inside
 * the base record, and table lookup goes from a name through its hash to the one table held here.
 * SetUp has to fill the record before a call under test reads it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "source/dunlin/Dunlin.h"
#include "tests/dunlin/core/CheckRegex.h"

namespace {

// What the fake patch's receiver dispatch saw.
struct Delivery {
  std::string receiver;
  uint32_t timestamp;
  std::string text;  // msg_toString of the message
};

// A bare context: the base record with a receiver dispatch that records
// every message and a table directory holding one table.
struct FakeContext {
  // Has to stay the first member: owner() gets from the DnBase pointer back to the whole
  // FakeContext by a plain cast, which works only while both share one address.
  DnBase base;
  std::vector<Delivery> deliveries;
  DnTable table;
};

FakeContext *owner(DnBase *c) {
  return reinterpret_cast<FakeContext *>(c);
}

// Renders the message to text at once, because the tests build their messages in short-lived stack
// storage and a stored pointer would dangle. The heap string from msg_toString is copied into the
// Delivery and then freed here.
void recordDelivery(DnBase *c, const char *receiverName, DnMessage *m) {
  char *text = msg_toString(m);
  owner(c)->deliveries.push_back({receiverName, msg_getTimestamp(m), text});
  free(text);
}

DnTable *tableForHash(DnBase *c, uint32_t h) {
  // Any other hash gives null, so a lookup by an unknown name can be told from a hit.
  return h == 0xd157befdu ? &owner(c)->table : nullptr;  // "del-send-fb"
}

class DunlinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DnBase *b = &ctx.base;
    b->numInputChannels = 0;
    b->numOutputChannels = 2;
    b->sampleRate = 44100.0;
    b->blockStartTimestamp = 0;
    b->numBytesAllocated = 0;
    b->scheduleMessageForReceiverFunction = recordDelivery;
    b->getTableForHashFunction = tableForHash;
    // The pool size is in kilobytes: 1 gives 1024 bytes, two slabs of 512, plenty for the two
    // small messages the cancel test queues.
    mq_initWithPoolSize(&b->mq, 1);
    b->printHook = nullptr;
    b->sendHook = nullptr;
    // TearDown frees this pointer, so it must start as null for the tests that never set a path;
    // free(nullptr) does nothing.
    b->basePath = nullptr;
    b->userData = nullptr;
    b->name = "fake";
    dTable_init(&ctx.table, 16);
  }
  void TearDown() override {
    dTable_free(&ctx.table);
    free(ctx.base.basePath);
    mq_free(&ctx.base.mq);
  }
  DnBase *c() { return &ctx.base; }
  FakeContext ctx;
};

TEST_F(DunlinTest, ContextAccessors) {
  EXPECT_EQ(dn_getSampleRate(c()), 44100.0);
  EXPECT_EQ(dn_getNumInputChannels(c()), 0);
  EXPECT_EQ(dn_getNumOutputChannels(c()), 2);
  EXPECT_STREQ(dn_getName(c()), "fake");
  EXPECT_EQ(dn_getCurrentTime(c()), 0.0);
  // The clock counts samples and the result is in seconds: 44100 samples at 44100 Hz make 1.0.
  c()->blockStartTimestamp = 44100;
  EXPECT_EQ(dn_getCurrentTime(c()), 1.0);
  int data = 0;
  dn_setUserData(c(), &data);
  EXPECT_EQ(dn_getUserData(c()), &data);
}

TEST_F(DunlinTest, BasePathIsAPrivateCopy) {
  // A writable array rather than a literal, so the test can change the caller's text afterwards
  // and see that the context's path keeps its old value.
  char path[] = "/patches/one";
  dn_setBasePath(c(), path);
  ASSERT_NE(c()->basePath, nullptr);
  EXPECT_NE(c()->basePath, path);
  path[1] = 'X';
  EXPECT_STREQ(c()->basePath, "/patches/one");
  dn_setBasePath(c(), "/two");
  EXPECT_STREQ(c()->basePath, "/two");
  ctx_setBasePath(c(), nullptr);
  EXPECT_EQ(c()->basePath, nullptr);
}

// The timestamp is the block start plus the delay in whole samples: 10 ms at 44100 Hz is 441
// samples, so 1000 becomes 1441. Negative and NaN delays count as no delay. In the wrap case
// 0xFFFFFF00 + 441 comes out as 185.
TEST_F(DunlinTest, DelayRuleStampsTheMessage) {
  const struct {
    uint32_t blockStart;
    double sampleRate;
    double delayMs;
    uint32_t timestamp;
  } cases[] = {
      {1000, 44100.0, 10.0, 1441},
      {1000, 44100.0, -5.0, 1000},
      {1000, 44100.0, NAN, 1000},
      {1000, 44100.0, 0.0, 1000},
      {0, 44100.0, 0.02, 0},  // 0.882 samples, truncated
      {0, 44100.0, 0.03, 1},  // 1.323 samples
      {0, 48000.0, 1000.0, 48000},
      // Past the wrap of the clock the sum wraps with it.
      {0xFFFFFF00u, 44100.0, 10.0, 0xFFFFFF00u + 441u},
      // A delay too long for the clock stays at the longest orderable one.
      {0, 44100.0, 1e12, 0x7FFFFFFFu},
  };
  for (const auto &k : cases) {
    c()->blockStartTimestamp = k.blockStart;
    c()->sampleRate = k.sampleRate;
    alignas(16) unsigned char storage[32];
    // The odd first stamp, 12345, matches no expected value, so a call that failed to restamp the
    // message would show.
    DnMessage *m = msg_initWithBang(reinterpret_cast<DnMessage *>(storage), 12345);
    ctx.deliveries.clear();
    dn_scheduleMessageForReceiver(c(), "r", m, k.delayMs);
    EXPECT_EQ(msg_getTimestamp(m), k.timestamp) << k.delayMs;
    ASSERT_EQ(ctx.deliveries.size(), 1u);
    EXPECT_EQ(ctx.deliveries[0].timestamp, k.timestamp) << k.delayMs;
    EXPECT_EQ(ctx.deliveries[0].receiver, "r");
  }
}

TEST_F(DunlinTest, FormatSchedulingBuildsTheMessage) {
  c()->blockStartTimestamp = 1000;
  dn_vscheduleMessageForReceiver(c(), "gain", 10.0, "fsb", 0.25, "abc");
  // This variant takes an absolute timestamp, not a delay: 77 arrives as 77 although the block
  // starts at 1000. In the call above, 'b' takes no argument, so three format letters go with two
  // values.
  ctx_scheduleMessageForReceiverV(c(), "other", 77, "sff", "x", 1.0, 2.0);
  ASSERT_EQ(ctx.deliveries.size(), 2u);
  EXPECT_EQ(ctx.deliveries[0].receiver, "gain");
  EXPECT_EQ(ctx.deliveries[0].timestamp, 1441u);
  EXPECT_EQ(ctx.deliveries[0].text, "0.25 abc bang");
  EXPECT_EQ(ctx.deliveries[1].receiver, "other");
  EXPECT_EQ(ctx.deliveries[1].timestamp, 77u);
  EXPECT_EQ(ctx.deliveries[1].text, "x 1 2");
}

TEST_F(DunlinTest, CancelRemovesTheQueuedCopy) {
  alignas(16) unsigned char storage[32];
  DnMessage *m = msg_initWithFloat(reinterpret_cast<DnMessage *>(storage), 5, 1.0f);
  // Static, so the captureless lambdas can reach it; a capture would stop them converting to plain
  // function pointers. Counting in different slots also gives the two callbacks distinct bodies,
  // so their addresses stay different.
  static int sent[2];
  SendMessageCallback sendA = [](DnBase *, int, DnMessage *) { ++sent[0]; };
  SendMessageCallback sendB = [](DnBase *, int, DnMessage *) { ++sent[1]; };
  // The returned pointer is the queued copy, not m, and serves as the handle for cancelling. Both
  // copies come from the same m, so the handle alone tells them apart.
  DnMessage *a = ctx_scheduleMessage(c(), m, sendA, 0);
  DnMessage *b = ctx_scheduleMessage(c(), m, sendB, 0);
  ctx_cancelMessage(c(), a, sendB);  // other callback: stays
  EXPECT_EQ(mq_size(&c()->mq), 2);
  ctx_cancelMessage(c(), a, sendA);
  EXPECT_EQ(mq_size(&c()->mq), 1);
  dn_cancelMessage(c(), b);  // whatever its callback
  EXPECT_EQ(mq_size(&c()->mq), 0);
}

TEST_F(DunlinTest, TablesByName) {
  EXPECT_EQ(dn_getTableForName(c(), "del-send-fb"), &ctx.table);
  EXPECT_EQ(dn_getTableForName(c(), "del-send-fc"), nullptr);
  EXPECT_EQ(dn_table_getLength(&ctx.table), 16u);
  EXPECT_EQ(dn_table_getBuffer(&ctx.table), ctx.table.buffer);

  float *before = ctx.table.buffer;
  dn_table_resize(&ctx.table, 0);  // ignored
  EXPECT_EQ(ctx.table.buffer, before);
  EXPECT_EQ(ctx.table.length, 16u);
  EXPECT_EQ(ctx.table.size, 16u);
  // length keeps the count asked for while size is the padded count: 21 gives a size of 24,
  // whereas 16 above needed no padding.
  dn_table_resize(&ctx.table, 21);
  EXPECT_EQ(dn_table_getLength(&ctx.table), 21u);
  EXPECT_EQ(ctx.table.size, 24u);
}

TEST(DunlinMessages, IndexTestsAreSafeAndForwardersWork) {
  alignas(16) unsigned char storage[64];
  // 4000000000 does not fit a signed 32-bit integer, so the check below would fail if the
  // timestamp passed through one on its way to double.
  DnMessage *m = dn_msg_init(reinterpret_cast<DnMessage *>(storage), 3, 4000000000u);
  EXPECT_EQ(dn_msg_getByteSize(3), msg_getByteSize(3));
  dn_msg_setFloat(m, 0, 3.5f);
  dn_msg_setSymbol(m, 1, "s");
  dn_msg_setBang(m, 2);
  EXPECT_EQ(dn_msg_getNumElements(m), 3);
  EXPECT_EQ(dn_msg_getTimestamp(m), 4000000000.0);
  dn_msg_setTimestamp(m, 8);
  EXPECT_EQ(dn_msg_getTimestamp(m), 8.0);
  // Indices 3 and -1 lie outside the three elements and must give false. The msg_ type tests
  // differ: msg_isFloat with an index past the end fails a check and ends the process.
  const struct {
    int index;
    bool isFloat, isSymbol, isBang;
  } cases[] = {{0, true, false, false},
               {1, false, true, false},
               {2, false, false, true},
               {3, false, false, false},
               {-1, false, false, false}};
  for (const auto &k : cases) {
    EXPECT_EQ(dn_msg_isFloat(m, k.index), k.isFloat) << k.index;
    EXPECT_EQ(dn_msg_isSymbol(m, k.index), k.isSymbol) << k.index;
    EXPECT_EQ(dn_msg_isBang(m, k.index), k.isBang) << k.index;
  }
  EXPECT_EQ(dn_msg_getFloat(m, 0), 3.5f);
  EXPECT_STREQ(dn_msg_getSymbol(m, 1), "s");
  EXPECT_TRUE(dn_msg_hasFormat(m, "fsb"));
  DnMessage *copy = dn_msg_copy(m);
  char *text = dn_msg_toString(copy);
  EXPECT_STREQ(text, "3.5 s bang");
  free(text);
  dn_msg_free(copy);
}

using DunlinDeathTest = DunlinTest;

// An empty format means zero elements, which the size computation refuses, whether the time is
// given as a timestamp or as a delay. EXPECT_DEATH runs the call in a child process, so the
// fixture's context is intact for the second call and for TearDown.
TEST_F(DunlinDeathTest, EmptyFormatFailsTheElementCountCheck) {
  const std::string re = checkRegex("DnMessage", "msg_getByteSize", "numElements > 0");
  EXPECT_DEATH(ctx_scheduleMessageForReceiverV(c(), "r", 0, ""), re);
  EXPECT_DEATH(dn_vscheduleMessageForReceiver(c(), "r", 1.0, ""), re);
}

}  // namespace
