// Construction, release and the directories of the wex patch context.

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "source/dunlin/DnMessage.h"
#include "source/dunlin/Dunlin.h"
#include "tests/dunlin/wex/WexFixture.h"

namespace {

// No block is processed here, so each value read is the one dn_wex_new leaves behind. The null
// hooks, base path and user data are the state a host starts from before it sets its own.
TEST(WexContext, BaseValuesAfterConstruction) {
  WexContext w(44100.0);
  DnBase *c = w.base();
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(dn_getName(c), "wex");
  EXPECT_EQ(dn_getNumInputChannels(c), 0);
  EXPECT_EQ(dn_getNumOutputChannels(c), 2);
  EXPECT_EQ(dn_getSampleRate(c), 44100.0);
  EXPECT_EQ(c->blockStartTimestamp, 0u);
  EXPECT_EQ(dn_getCurrentTime(c), 0.0);
  EXPECT_EQ(c->scheduleMessageForReceiverFunction, &ctx_intern_wex_scheduleMessageForReceiver);
  EXPECT_EQ(c->getTableForHashFunction, &ctx_intern_wex_getTableForHash);
  EXPECT_EQ(c->mq.mp.bufferSize, 10240u);
  EXPECT_EQ(c->printHook, nullptr);
  EXPECT_EQ(c->sendHook, nullptr);
  EXPECT_EQ(c->basePath, nullptr);
  EXPECT_EQ(c->userData, nullptr);
}

// The record plus 1024 bytes for each 256-sample table; the queue is not an
// object and the later growth of the tables is not counted.
TEST(WexContext, NumBytesAllocatedCountsRecordAndInitialTables) {
  WexContext w(44100.0);
  // Six tables of 256 four-byte floats come to 6 * 1024 = 6144 bytes. Taking sizeof for the record
  // lets its fields change without touching this test.
  const uint32_t expected = static_cast<uint32_t>(sizeof(Context_wex)) + 6u * 1024u;
  EXPECT_EQ(w.base()->numBytesAllocated, expected);
  float out[2][16];
  float *outputs[2] = {out[0], out[1]};
  ASSERT_EQ(dn_wex_process(w.base(), nullptr, outputs, 16), 16);
  // 4410 samples are a tenth of a second at 44100 Hz, up from the initial 256. This shows that a
  // table really grew in the block above; without it the unchanged byte count below would prove
  // nothing.
  EXPECT_EQ(dn_table_getLength(w.table(WEX_DEL_D)), 4410u);
  EXPECT_EQ(w.base()->numBytesAllocated, expected);
}

TEST(WexContext, BuiltButNotRun) {
  WexContext w(48000.0);
  for (int t = 0; t < WEX_NUM_TABLES; t++) {
    SCOPED_TRACE(kWexTableNames[t]);
    const DnTable *table = w.table(static_cast<WexTable>(t));
    EXPECT_EQ(table->length, 256u);
    EXPECT_EQ(table->size, 256u);
    EXPECT_EQ(table->head, 0u);
    // ASSERT stops at the first non-zero sample instead of reporting up to 256 failures for one
    // table.
    for (uint32_t i = 0; i < table->size; i++) ASSERT_EQ(table->buffer[i], 0.0f) << i;
  }
  // Exactly the 37 load bangs, all at timestamp 0, each with its own callback.
  const MessageQueue *q = &w.base()->mq;
  EXPECT_EQ(mq_size(q), 37);
  std::set<SendMessageCallback> callbacks;
  // The list is walked from its head without removing anything, so the bangs stay queued until the
  // context is released.
  for (const MessageNode *n = q->head; n != nullptr; n = n->next) {
    EXPECT_EQ(msg_getTimestamp(n->message), 0u);
    EXPECT_EQ(msg_getNumElements(n->message), 1);
    EXPECT_TRUE(msg_isBang(n->message, 0));
    EXPECT_EQ(n->outletIndex, 0);
    callbacks.insert(n->sendMessage);
  }
  // A set drops duplicates, so 37 entries from 37 messages mean that no callback was queued twice.
  EXPECT_EQ(callbacks.size(), 37u);
  // Every biquad still has all coefficients 0 and passes nothing.
  const SignalBiquad_k *filters[] = {
      &w.wex()->exciterFilterA,     &w.wex()->exciterFilterB,       &w.wex()->envelopeFilter,
      &w.wex()->sendFeedbackFilter, &w.wex()->delayTimeNoiseFilter, &w.wex()->delayTimeFilter,
      &w.wex()->toneLevelFilter,    &w.wex()->toneFilter,           &w.wex()->band2Filter,
      &w.wex()->band1Filter,        &w.wex()->band3Filter};
  for (const SignalBiquad_k *f : filters) {
    EXPECT_EQ(f->b0, 0.0f);
    EXPECT_EQ(f->b1, 0.0f);
    EXPECT_EQ(f->b2, 0.0f);
    EXPECT_EQ(f->a1, 0.0f);
    EXPECT_EQ(f->a2, 0.0f);
  }
  // Construction values that no message changes.
  for (int k = 0; k < 4; k++) {
    // These constants are stored four lanes wide, and each lane has to carry the value.
    EXPECT_EQ(w.wex()->carrierNumerator.v[k], 1000.0f);
    EXPECT_EQ(w.wex()->outputCeiling.v[k], 1.0f);
    EXPECT_EQ(w.wex()->outputFloor.v[k], -1.0f);
  }
  EXPECT_TRUE(w.wex()->sendFeedbackReader.alignedReads);
  EXPECT_FALSE(w.wex()->delayDUpperTap.alignedReads);
  EXPECT_FALSE(w.wex()->delayDLowerTap.alignedReads);
}

// Under the sanitizer build this also proves that the tables, the queued
// bangs and the pool are all released.
TEST(WexContext, ReleaseRightAfterConstruction) {
  // The context is made by hand so that dn_wex_free runs with the load bangs still queued and the
  // tables at their first size.
  DnBase *c = dn_wex_new(44100.0);
  ASSERT_NE(c, nullptr);
  // The base path is null after construction; setting one makes the release run with a path
  // present.
  dn_setBasePath(c, "/some/where");
  dn_wex_free(c);
}

TEST(WexContext, TableDirectoryHoldsTheSixTablesOnly) {
  WexContext w(44100.0);
  struct Case {
    const char *name;
    uint32_t hash;
    WexTable table;
  };
  const Case cases[] = {
      {"del-d", 0x090ccd2fu, WEX_DEL_D},
      {"del-band2", 0x0150c733u, WEX_DEL_BAND2},
      {"del-send-fb", 0xd157befdu, WEX_DEL_SEND_FB},
      {"del-send-bwg-fb", 0x104736fau, WEX_DEL_SEND_BWG_FB},
      {"del-band3", 0x3493c99bu, WEX_DEL_BAND3},
      {"del-band1", 0x1566ab8eu, WEX_DEL_BAND1},
  };
  std::set<const DnTable *> distinct;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Ties each literal hash to its name, so the lookup by name and the lookup by hash below are
    // asked for the same table.
    EXPECT_EQ(msg_symbolToHash(k.name), k.hash);
    EXPECT_EQ(dn_getTableForName(w.base(), k.name), w.table(k.table));
    EXPECT_EQ(ctx_intern_wex_getTableForHash(w.base(), k.hash), w.table(k.table));
    distinct.insert(w.table(k.table));
  }
  // If two table ids led to one table, the lookups above could still agree with w.table; six
  // different addresses rule that out.
  EXPECT_EQ(distinct.size(), 6u);
  // Near misses: a bare prefix, a trailing space, an unused band number and other letter case must
  // all give null.
  for (const char *other : {"", "del", "del-d ", "del-band4", "DEL-D", "samplerate"}) {
    EXPECT_EQ(dn_getTableForName(w.base(), other), nullptr) << '"' << other << '"';
  }
  EXPECT_EQ(ctx_intern_wex_getTableForHash(w.base(), 0u), nullptr);
}

TEST(WexContext, MessagesForReceiversHaveNoEffect) {
  WexContext w(44100.0);
  for (const char *name : {"", "del-d", "wex", "anything"}) {
    // The names include a real table and the context's own name, to show that neither acts as a
    // receiver.
    dn_vscheduleMessageForReceiver(w.base(), name, 0.0, "f", 1.0);
    dn_vscheduleMessageForReceiver(w.base(), name, 10.0, "sb", "resize");
  }
  // Still the 37 load bangs: the eight messages were not even queued, whatever their delay.
  EXPECT_EQ(mq_size(&w.base()->mq), 37);
  float out[2][8];
  float *outputs[2] = {out[0], out[1]};
  dn_wex_process(w.base(), nullptr, outputs, 8);
  // The patch went on as usual: 6 write loops and 5 read loops pending.
  EXPECT_EQ(mq_size(&w.base()->mq), 11);
}

using WexContextDeathTest = ::testing::Test;

// NaN compares false with everything, so a check written as sampleRate > 0.0 stops it along with
// zero and negative rates; the inverted test, sampleRate <= 0.0, would let it through.
TEST(WexContextDeathTest, SampleRateMustBePositive) {
  for (double rate : {0.0, -44100.0, std::nan("")}) {
    EXPECT_DEATH(dn_wex_new(rate), "DnContext_wex: dn_wex_new: check failed: sampleRate > 0\\.0")
        << rate;
    // The expected text names dn_wex_newAtTime, so each constructor has to report a bad rate under
    // its own name.
    EXPECT_DEATH(dn_wex_newAtTime(rate, 5u),
                 "DnContext_wex: dn_wex_newAtTime: check failed: sampleRate > 0\\.0")
        << rate;
  }
}

}  // namespace
