// Delivery into the patch: the message each record becomes, its timestamp,
// the bound per block, and the applied records for the events log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/dunlin/DnMessage.h"
#include "source/live/LiveDelivery.h"

namespace {

// What capture() keeps of one delivered message, held by value so that it can be checked after the
// message is gone.
struct Delivered {
  int receiver;
  uint32_t timestamp;
  std::string text;  // msg_toString
};
// The receiving function gets no pointer to the test, so its results go into this global. It
// outlives each test, which is why SetUp empties it.
std::vector<Delivered> gDelivered;

void capture(DnBase *, int receiver, DnMessage *m) {
  char *text = msg_toString(m);
  // The std::string takes its own copy of the text, so the buffer can be freed right after.
  gDelivered.push_back({receiver, msg_getTimestamp(m), text});
  free(text);
}

class LiveDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    gDelivered.clear();
    // Zeroing the context also sets blockStartTimestamp to 0, which live_drainIntoPatch takes as
    // before the first step. A test that drains has to set a later time first.
    context = DnBase{};
  }
  DnBase context;
};

TEST_F(LiveDelivery, EachRecordBecomesItsMessageStampedWithTheBlocksFirstFrame) {
  LiveEvent bang, one, list;
  live_initEvent(&bang, 2);
  // The three records go to receivers 2, 0 and 1, so a receiver mixed up with the order of
  // delivery would show.
  live_initEvent(&one, 0);
  ASSERT_TRUE(live_addSymbol(&one, "saw", 3));
  live_initEvent(&list, 1);
  live_addFloat(&list, 1.5f);
  ASSERT_TRUE(live_addSymbol(&list, "ab", 2));
  live_addFloat(&list, -3.0f);
  context.blockStartTimestamp = 1234;
  live_deliver(&bang, &context, 1234, capture);
  live_deliver(&one, &context, 1234, capture);
  live_deliver(&list, &context, 1234, capture);
  ASSERT_EQ(gDelivered.size(), 3u);
  EXPECT_EQ(gDelivered[0].receiver, 2);
  EXPECT_EQ(gDelivered[0].text, "bang");
  EXPECT_EQ(gDelivered[1].receiver, 0);
  EXPECT_EQ(gDelivered[1].text, "saw");
  EXPECT_EQ(gDelivered[2].receiver, 1);
  EXPECT_EQ(gDelivered[2].text, "1.5 ab -3");
  for (const Delivered &d : gDelivered) EXPECT_EQ(d.timestamp, 1234u);
}

TEST_F(LiveDelivery, AFullMessageOfEightArgumentsAndAllItsTextArrivesWhole) {
  LiveEvent e;
  live_initEvent(&e, 0);
  // Each short symbol takes 2 bytes with its NUL, 14 for the seven. The long one and its own NUL
  // take all the rest, so the text space is exactly full.
  const std::string longText(kLiveTextBytes - 1 - 7 * 2, 'x');  // seven 1-byte symbols, then this
  // Adding i moves the pointer along the literal, and the length 1 takes a single letter: i = 2
  // gives "c".
  for (int i = 0; i < 7; i++) ASSERT_TRUE(live_addSymbol(&e, "abcdefg" + i, 1));
  ASSERT_TRUE(live_addSymbol(&e, longText.data(), static_cast<uint32_t>(longText.size())));
  EXPECT_FALSE(live_addFloat(&e, 1.0f));  // a ninth argument
  live_deliver(&e, &context, 0, capture);
  ASSERT_EQ(gDelivered.size(), 1u);
  EXPECT_EQ(gDelivered[0].text, "a b c d e f g " + longText);

  LiveEvent full;
  live_initEvent(&full, 0);
  const std::string tooLong(kLiveTextBytes, 'y');
  // With its NUL this text needs one byte more than there is. The next call then fills the whole
  // space, which also shows that a refused symbol uses none of it.
  EXPECT_FALSE(live_addSymbol(&full, tooLong.data(), kLiveTextBytes - 1 + 1));
  EXPECT_TRUE(live_addSymbol(&full, tooLong.data(), kLiveTextBytes - 1));
  EXPECT_FALSE(live_addSymbol(&full, "", 0));  // no byte left for a NUL
  LiveEvent nul;
  live_initEvent(&nul, 0);
  EXPECT_FALSE(live_addSymbol(&nul, "a\0b", 3));  // a NUL inside
  EXPECT_EQ(nul.numArgs, 0);
}

TEST_F(LiveDelivery, DrainDeliversAtMostTheBoundPerBlockInOrderAndLogsEachWithItsFrame) {
  LiveHandOver h;
  ASSERT_TRUE(live_handOverInit(&h, true));
  // Five more than one block may take, so the first drain stops at its bound and the second finds
  // exactly five left.
  const int total = kLiveMaxPerBlock + 5;
  for (int i = 0; i < total; i++) {
    LiveEvent e;
    live_initEvent(&e, 0);
    live_addFloat(&e, static_cast<float>(i));
    ASSERT_TRUE(live_ringPush(&h.incoming, &e));
  }
  context.blockStartTimestamp = 64;
  EXPECT_EQ(live_drainIntoPatch(&h, &context, capture), kLiveMaxPerBlock);
  context.blockStartTimestamp = 80;
  EXPECT_EQ(live_drainIntoPatch(&h, &context, capture), 5);
  // The ring is empty by now, so a further drain in the same block delivers nothing.
  EXPECT_EQ(live_drainIntoPatch(&h, &context, capture), 0);
  ASSERT_EQ(gDelivered.size(), static_cast<size_t>(total));
  for (int i = 0; i < total; i++) {
    EXPECT_EQ(gDelivered[i].text, std::to_string(i));
    EXPECT_EQ(gDelivered[i].timestamp, i < kLiveMaxPerBlock ? 64u : 80u);
    // Applied records come out in the order of delivery. The record is read through a pointer into
    // the ring, so its slot is released only after the checks.
    const LiveEvent *applied = live_ringPeek(&h.applied);
    ASSERT_NE(applied, nullptr);
    EXPECT_EQ(applied->values[0], static_cast<float>(i));
    EXPECT_EQ(applied->frame, i < kLiveMaxPerBlock ? 64u : 80u);
    live_ringRelease(&h.applied);
  }
  EXPECT_EQ(h.delivered, static_cast<uint64_t>(total));
  EXPECT_EQ(h.appliedLost, 0u);
  live_handOverFree(&h);
}

TEST_F(LiveDelivery, NothingBeforeTheFirstStepAndWithoutAnEventsLogNothingKept) {
  LiveHandOver h;
  ASSERT_TRUE(live_handOverInit(&h, false));
  // Without an events log the applied ring gets no slots, and the drain below must still deliver.
  EXPECT_EQ(h.applied.slots, nullptr);
  LiveEvent e;
  live_initEvent(&e, 3);
  ASSERT_TRUE(live_ringPush(&h.incoming, &e));
  // Nothing before the patch's first step, which delivers its load sequence.
  EXPECT_EQ(live_drainIntoPatch(&h, &context, capture), 0);
  EXPECT_TRUE(gDelivered.empty());
  // The record refused at time 0 has stayed in the incoming ring, so the same drain delivers it
  // once the time is past 0.
  context.blockStartTimestamp = 4;
  EXPECT_EQ(live_drainIntoPatch(&h, &context, capture), 1);
  ASSERT_EQ(gDelivered.size(), 1u);
  EXPECT_EQ(gDelivered[0].receiver, 3);
  live_handOverFree(&h);
}

}  // namespace
