#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "source/dunlin/SignalTabread.h"
#include "source/dunlin/SignalTabwrite.h"
#include "tests/dunlin/core/CheckRegex.h"
#include "tests/dunlin/signal/SignalTestSupport.h"

namespace {

// A context with a 48-sample table "t48" holding 0, 1, 2, ... and an
// 8-sample table "t8".
class SignalTable : public testing::Test {
 protected:
  void SetUp() override {
    dTable_init(&t48, 48);
    dTable_init(&t8, 8);
    for (uint32_t i = 0; i < 48; ++i) t48.buffer[i] = static_cast<float>(i);
    c.add("t48", &t48);
    c.add("t8", &t8);
  }
  void TearDown() override {
    dTable_free(&t48);
    dTable_free(&t8);
  }
  FakeContext c;
  DnTable t48, t8;
};

struct PositionCase {
  const char *what;
  Msg message;
  uint32_t head, alignedHead;
};

TEST_F(SignalTable, ReaderPositionMessages) {
  const PositionCase cases[] = {
      {"5.7", Msg::floats({5.7f}), 5, 4},
      {"-10 counts back from the end", Msg::floats({-10.0f}), 38, 36},
      {"bang", Msg::bang(), 0, 0},
      {"47", Msg::floats({47.0f}), 47, 44},
      {"-48", Msg::floats({-48.0f}), 0, 0},
      {"too large saturates", Msg::floats({1e12f}), 0xFFFFFFFFu, 0xFFFFFFFCu},
  };
  for (const PositionCase &pc : cases) {
    SCOPED_TRACE(pc.what);
    SignalTabread plain, aligned;
    sTabread_init(&plain, &t48, false);
    sTabread_init(&aligned, &t48, true);
    plain.head = aligned.head = 20;
    Msg m = pc.message;
    sTabread_onMessage(&c.base, &plain, 0, m.m());
    sTabread_onMessage(&c.base, &aligned, 0, m.m());
    EXPECT_EQ(plain.head, pc.head);
    EXPECT_EQ(aligned.head, pc.alignedHead);
  }
  // Other shapes and inlets are ignored.
  SignalTabread o;
  sTabread_init(&o, &t48, false);
  o.head = 20;
  sTabread_onMessage(&c.base, &o, 0, Msg::symbol("x").m());
  sTabread_onMessage(&c.base, &o, 0, Msg::floats({NAN}).m());
  sTabread_onMessage(&c.base, &o, 2, Msg::floats({3.0f}).m());
  sTabread_onMessage(&c.base, &o, 1, Msg::bang().m());
  sTabread_onMessage(&c.base, &o, 2, Msg::bang().m());
  EXPECT_EQ(o.head, 20u);
  EXPECT_EQ(o.table, &t48);
}

TEST_F(SignalTable, ReaderBinding) {
  SignalTabread o;
  sTabread_init(&o, &t48, false);
  o.head = 12;
  sTabread_onMessage(&c.base, &o, 1, Msg::symbol("t8").m());
  EXPECT_EQ(o.table, &t8);
  EXPECT_EQ(o.head, 12u);  // rebinding keeps the position
  sTabread_onMessage(&c.base, &o, 1, Msg::hash("t48").m());
  EXPECT_EQ(o.table, &t48);
  sTabread_onMessage(&c.base, &o, 1, Msg::floats({1.0f}).m());
  EXPECT_EQ(o.table, &t48);
  sTabread_onMessage(&c.base, &o, 1, Msg::symbol("no-such-table").m());
  EXPECT_EQ(o.table, nullptr);
  // Without a table: positions are ignored, reads give zeros and move nothing.
  sTabread_onMessage(&c.base, &o, 0, Msg::floats({4.0f}).m());
  sTabread_onMessage(&c.base, &o, 0, Msg::bang().m());
  EXPECT_EQ(o.head, 12u);
  dn_vf4 v = __dn_tabread_f(&o);
  EXPECT_EQ(lane(v, 0), 0.0f);
  EXPECT_EQ(o.head, 12u);
  v = __dn_tabread_if(&o, dn_vi_set(-1, 100000, 0, 1));
  EXPECT_EQ(lane(v, 1), 0.0f);
  SignalTabhead h;
  sTabhead_init(&h, &t48);
  sTabhead_onMessage(&c.base, &h, Msg::symbol("t8").m());
  EXPECT_EQ(h.table, &t8);
  sTabhead_onMessage(&c.base, &h, Msg::symbol("none").m());
  EXPECT_EQ(h.table, nullptr);
  EXPECT_EQ(lane(__dn_tabhead_f(&h), 2), 0.0f);
}

TEST_F(SignalTable, StreamingReadToTheEnd) {
  SignalTabread o;
  sTabread_init(&o, &t48, false);
  sTabread_onMessage(&c.base, &o, 0, Msg::floats({3.0f}).m());
  dn_vf4 v = __dn_tabread_f(&o);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(lane(v, k), 3.0f + k);
  EXPECT_EQ(o.head, 7u);
  o.head = 44;
  v = __dn_tabread_f(&o);
  EXPECT_EQ(lane(v, 3), 47.0f);
  EXPECT_EQ(o.head, 48u);
  const std::string re =
      checkRegex("SignalTabread", "__dn_tabread_f", "(o->head + 4) <= dTable_getSize(o->table)");
  EXPECT_DEATH(__dn_tabread_f(&o), re);
  // A position near 2^32 must not wrap past the check.
  o.head = 0xFFFFFFFEu;
  EXPECT_DEATH(__dn_tabread_f(&o), re);
}

TEST_F(SignalTable, IndexedRead) {
  SignalTabread o;
  sTabread_init(&o, &t48, false);
  dn_vf4 v = __dn_tabread_if(&o, dn_vi_set(0, 1, 47, 2));
  EXPECT_EQ(lane(v, 0), 0.0f);
  EXPECT_EQ(lane(v, 1), 1.0f);
  EXPECT_EQ(lane(v, 2), 47.0f);
  EXPECT_EQ(lane(v, 3), 2.0f);
  for (int bad = 0; bad < 4; ++bad) {
    const std::string text = "(bIn[" + std::to_string(bad) + "] >= 0) && (bIn[" +
                             std::to_string(bad) + "] < dTable_getSize(o->table))";
    const std::string re = checkRegex("SignalTabread", "__dn_tabread_if", text.c_str());
    // Just past the end, negative, and the ends of the int32 range (as
    // unsigned values, the largest index below 2^31 and the first above).
    for (const int32_t outside : {48, -1, INT32_MAX, INT32_MIN}) {
      int32_t idx[4] = {0, 1, 2, 3};
      idx[bad] = outside;
      EXPECT_DEATH(__dn_tabread_if(&o, dn_vi_load(idx)), re) << bad << " " << outside;
    }
  }
  // The lanes are checked in order: lane 1 is reported before lane 3.
  EXPECT_DEATH(__dn_tabread_if(&o, dn_vi_set(0, 48, 1, -1)),
               checkRegex("SignalTabread", "__dn_tabread_if",
                          "(bIn[1] >= 0) && (bIn[1] < dTable_getSize(o->table))"));
}

// The two taps of an interpolating read: indexed readers at i + 1 (upper)
// and i (lower), read separately as a step reads them, or as one pair.
struct TapPair {
  SignalTabread upper, lower;
  SignalTabreadIndexRun upperRun, lowerRun;
  SignalTabreadPairRun pair;
  bool together;

  TapPair(DnTable *upperTable, DnTable *lowerTable) {
    sTabread_init(&upper, upperTable, false);
    sTabread_init(&lower, lowerTable, false);
    sTabread_indexBegin(&upper, &upperRun, 1);
    sTabread_indexBegin(&lower, &lowerRun, 1);
    together = sTabread_pairBegin(&pair, &upperRun, &lowerRun);
  }
  // The separate reads, in the readers' order; upper at i + 1 as the step
  // adds it (wrapping).
  SignalTabreadPair apart(dn_vi4 i, bool upperFirst) const {
    const dn_vi4 up = dn_vi_add(i, dn_vi_dup(1));
    SignalTabreadPair r;
    if (upperFirst) r.upper = sTabread_indexRun(&upper, &upperRun, up);
    r.lower = sTabread_indexRun(&lower, &lowerRun, i);
    if (!upperFirst) r.upper = sTabread_indexRun(&upper, &upperRun, up);
    return r;
  }
  template <bool kTogether>
  SignalTabreadPair fused(dn_vi4 i, bool upperFirst) const {
    return upperFirst ? sTabread_indexPairRun<kTogether, true>(&upperRun, &lowerRun, &pair, i)
                      : sTabread_indexPairRun<kTogether, false>(&upperRun, &lowerRun, &pair, i);
  }
};

uint32_t laneBits(dn_vf4 v, int k) {
  const float f = lane(v, k);
  uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

void expectSameBits(const SignalTabreadPair &got, const SignalTabreadPair &want) {
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(laneBits(got.lower, k), laneBits(want.lower, k)) << "lower lane " << k;
    EXPECT_EQ(laneBits(got.upper, k), laneBits(want.upper, k)) << "upper lane " << k;
  }
}

TEST_F(SignalTable, TapPairReadsWhatTheTwoReadsRead) {
  // Samples whose bits a float copy could change: a subnormal, -0, a NaN.
  const uint32_t bits[8] = {0x3f800000u, 0x00000001u, 0x80000000u, 0x7fc01234u,
                            0xc0400000u, 0x007fffffu, 0x41200000u, 0xbf000000u};
  std::memcpy(t8.buffer, bits, sizeof bits);
  struct Case {
    const char *what;
    int32_t i[4];
  } const inside[] = {
      {"the middle", {2, 3, 4, 5}},
      {"the first and the last two samples", {0, 6, 5, 0}},
      {"one sample in every lane", {1, 1, 1, 1}},
  };
  for (const Case &tc : inside) {
    SCOPED_TRACE(tc.what);
    const dn_vi4 i = dn_vi_load(tc.i);
    TapPair p(&t8, &t8);
    ASSERT_TRUE(p.together);
    for (const bool upperFirst : {true, false}) {
      const SignalTabreadPair want = p.apart(i, upperFirst);
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(laneBits(want.lower, k), bits[tc.i[k]]);
        EXPECT_EQ(laneBits(want.upper, k), bits[tc.i[k] + 1]);
      }
      expectSameBits(p.fused<true>(i, upperFirst), want);
      expectSameBits(p.fused<false>(i, upperFirst), want);
    }
  }
  // Readers that are not together read apart: no table for one or both
  // (zeros), or two tables.
  struct Apart {
    const char *what;
    DnTable *upper, *lower;
  } const apart[] = {
      {"no upper table", nullptr, &t8},
      {"no lower table", &t8, nullptr},
      {"no tables", nullptr, nullptr},
      {"two tables", &t48, &t8},
  };
  for (const Apart &a : apart) {
    SCOPED_TRACE(a.what);
    TapPair p(a.upper, a.lower);
    EXPECT_FALSE(p.together);
    const dn_vi4 i = dn_vi_set(0, 6, 3, 2);
    for (const bool upperFirst : {true, false}) {
      expectSameBits(p.fused<false>(i, upperFirst), p.apart(i, upperFirst));
    }
  }
  EXPECT_EQ(laneBits(TapPair(&t48, &t8).fused<false>(dn_vi_set(0, 6, 3, 2), true).upper, 1),
            0x40e00000u);  // 7.0f: the upper reads its own table
}

TEST_F(SignalTable, TapPairStopsAsTheTwoReadsStop) {
  // The lane each order reports: the first read's first outside lane.
  struct Case {
    const char *what;
    int32_t i[4];
    int upperFirstLane, lowerFirstLane;
  } const cases[] = {
      {"upper just past the end", {0, 7, 1, 2}, 1, 1},
      {"lower at -1, upper at 0", {1, 2, -1, 3}, 2, 2},
      {"upper past the end in one lane, lower at -1 in another", {0, 7, -1, 1}, 1, 2},
      {"INT_MAX: upper wraps to INT_MIN", {1, 2, 3, INT32_MAX}, 3, 3},
      {"INT_MIN", {INT32_MIN, 0, 0, 0}, 0, 0},
      {"far past the end", {0, 1, 100000, 2}, 2, 2},
  };
  for (const Case &tc : cases) {
    SCOPED_TRACE(tc.what);
    const dn_vi4 i = dn_vi_load(tc.i);
    TapPair p(&t8, &t8);
    for (const bool upperFirst : {true, false}) {
      const int bad = upperFirst ? tc.upperFirstLane : tc.lowerFirstLane;
      const std::string text = "(bIn[" + std::to_string(bad) + "] >= 0) && (bIn[" +
                               std::to_string(bad) + "] < dTable_getSize(o->table))";
      const std::string re = checkRegex("SignalTabread", "__dn_tabread_if", text.c_str());
      EXPECT_DEATH(p.apart(i, upperFirst), re) << upperFirst;
      EXPECT_DEATH(p.fused<true>(i, upperFirst), re) << upperFirst;
      EXPECT_DEATH(p.fused<false>(i, upperFirst), re) << upperFirst;
    }
  }
  // A one-sample table: every pair leaves it, as its upper read does. An
  // empty one is no pair's table: its reads go apart and stop.
  float one[1] = {5.0f};
  DnTable t1, t0;
  dTable_initWithFinalData(&t1, 1, one);
  dTable_initWithFinalData(&t0, 0, one);
  const dn_vi4 zeros = dn_vi_set(0, 0, 0, 0);
  const std::string re = checkRegex("SignalTabread", "__dn_tabread_if",
                                    "(bIn[0] >= 0) && (bIn[0] < dTable_getSize(o->table))");
  TapPair single(&t1, &t1);
  EXPECT_TRUE(single.together);
  EXPECT_DEATH(single.apart(zeros, true), re);
  EXPECT_DEATH(single.fused<true>(zeros, true), re);
  TapPair empty(&t0, &t0);
  EXPECT_FALSE(empty.together);
  EXPECT_DEATH(empty.apart(zeros, false), re);
  EXPECT_DEATH(empty.fused<false>(zeros, false), re);
}

TEST_F(SignalTable, WriterAndHead) {
  SignalTabwrite w;
  sTabwrite_init(&w, &t48);
  SignalTabhead h;
  sTabhead_init(&h, &t48);
  sTabwrite_onMessage(&c.base, &w, 1, Msg::floats({8.0f}).m());
  __dn_tabwrite_f(&w, dn_vf_set(1.0f, 2.0f, 3.0f, 4.0f));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(t48.buffer[8 + k], 1.0f + k);
  EXPECT_EQ(t48.buffer[7], 7.0f);
  EXPECT_EQ(t48.buffer[12], 12.0f);
  EXPECT_EQ(w.head, 12u);
  EXPECT_EQ(t48.head, 12u);
  dn_vf4 hv = __dn_tabhead_f(&h);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(lane(hv, k), 12.0f);
  // Unaligned positions write where they say.
  sTabwrite_onMessage(&c.base, &w, 1, Msg::floats({45.9f}).m());
  EXPECT_DEATH(
      __dn_tabwrite_f(&w, dn_vf_zero()),
      checkRegex("SignalTabwrite", "__dn_tabwrite_f", "(o->head + 4) <= dTable_getSize(o->table)"));
  sTabwrite_onMessage(&c.base, &w, 1, Msg::floats({44.0f}).m());
  __dn_tabwrite_f(&w, dn_vf_dup(-1.0f));
  EXPECT_EQ(t48.buffer[47], -1.0f);
  EXPECT_EQ(t48.head, 48u);
}

// A run of steps: a writer feeding a reader of the same table a step
// behind, and a head reader after each write. The bounds of a whole run are
// checked at its start, with the message of the step that would leave the
// table.
TEST_F(SignalTable, RunsOfSteps) {
  SignalTabwrite w;
  sTabwrite_init(&w, &t48);
  SignalTabread o;
  sTabread_init(&o, &t48, true);
  SignalTabhead h;
  sTabhead_init(&h, &t48);
  w.head = 8;
  o.head = 4;
  SignalTabwriteRun wr;
  SignalTabreadRun rr;
  SignalTabheadRun hr;
  sTabwrite_begin(&w, &wr, 6);
  sTabread_begin(&o, &rr, 6);
  sTabhead_begin(&h, &hr, 6);
  for (int s = 0; s < 6; ++s) {
    const dn_vf4 v = inStep([&] { return sTabread_run(&o, &rr, s); });
    // Step 0 reads what was there; later steps what the step before wrote.
    const float first = s == 0 ? 4.0f : 100.0f + 4 * (s - 1);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(lane(v, k), first + k) << s;
    sTabwrite_runPublished(
        &w, &wr, s, dn_vf_set(100.0f + 4 * s, 101.0f + 4 * s, 102.0f + 4 * s, 103.0f + 4 * s));
    ASSERT_EQ(lane(inStep([&] { return sTabhead_run(&h, &hr); }), 3), 12.0f + 4 * s) << s;
  }
  sTabwrite_end(&w, &wr);
  sTabread_end(&o, &rr);
  sTabhead_end(&h, &hr);
  EXPECT_EQ(w.head, 32u);
  EXPECT_EQ(t48.head, 32u);
  EXPECT_EQ(o.head, 28u);
  EXPECT_EQ(t48.buffer[31], 123.0f);
  EXPECT_EQ(t48.buffer[32], 32.0f);

  // 28 + 4 * 5 = 48 fits, one more step does not: a run of 6 reads its
  // first 5 steps and stops at the sixth, as that step on its own would;
  // the same for the writer from 36, at its fourth step.
  sTabread_begin(&o, &rr, 6);
  for (int s = 0; s < 5; ++s)
    ASSERT_EQ(lane(sTabread_run(&o, &rr, s), 3), t48.buffer[28 + 4 * s + 3]) << s;
  EXPECT_DEATH(sTabread_run(&o, &rr, 5), checkRegex("SignalTabread", "__dn_tabread_f",
                                                    "(o->head + 4) <= dTable_getSize(o->table)"));
  w.head = 36;
  sTabwrite_begin(&w, &wr, 4);
  for (int s = 0; s < 3; ++s) sTabwrite_run(&w, &wr, s, dn_vf_dup(7.0f));
  EXPECT_EQ(t48.buffer[47], 7.0f);
  EXPECT_DEATH(
      sTabwrite_run(&w, &wr, 3, dn_vf_dup(7.0f)),
      checkRegex("SignalTabwrite", "__dn_tabwrite_f", "(o->head + 4) <= dTable_getSize(o->table)"));
  EXPECT_DEATH(
      sTabwrite_runPublished(&w, &wr, 3, dn_vf_dup(7.0f)),
      checkRegex("SignalTabwrite", "__dn_tabwrite_f", "(o->head + 4) <= dTable_getSize(o->table)"));
  // With no table: zeros, no move; a stopped writer writes nothing.
  SignalTabread none;
  sTabread_init(&none, nullptr, false);
  sTabread_begin(&none, &rr, 1000);
  for (int s = 0; s < 3; ++s) ASSERT_EQ(lane(sTabread_run(&none, &rr, s), 2), 0.0f);
  sTabread_end(&none, &rr);
  EXPECT_EQ(none.head, 0u);
  w.head = kTabwriteStopped;
  sTabwrite_begin(&w, &wr, 1000);
  sTabwrite_run(&w, &wr, 0, dn_vf_dup(-5.0f));
  sTabwrite_end(&w, &wr);
  EXPECT_EQ(w.head, kTabwriteStopped);
  EXPECT_EQ(t48.head, 32u);
}

// A writer whose head no step reads writes every step where the published
// one does, but moves the table's head only at the end of its run; a run of
// no steps moves nothing.
TEST_F(SignalTable, WriterHeadMovesAtTheEndOfItsRun) {
  SignalTabwrite w;
  sTabwrite_init(&w, &t48);
  w.head = 8;
  t48.head = 5;  // as another writer of the table left it
  SignalTabwriteRun wr;
  sTabwrite_begin(&w, &wr, 0);
  sTabwrite_end(&w, &wr);
  EXPECT_EQ(w.head, 8u);
  EXPECT_EQ(t48.head, 5u);
  sTabwrite_begin(&w, &wr, 3);
  for (int s = 0; s < 3; ++s) {
    sTabwrite_run(&w, &wr, s,
                  dn_vf_set(200.0f + 4 * s, 201.0f + 4 * s, 202.0f + 4 * s, 203.0f + 4 * s));
    ASSERT_EQ(t48.head, 5u) << s;
  }
  sTabwrite_end(&w, &wr);
  EXPECT_EQ(w.head, 20u);
  EXPECT_EQ(t48.head, 20u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(t48.buffer[8 + i], 200.0f + i) << i;
  EXPECT_EQ(t48.buffer[20], 20.0f);
}

// The usual begins start exactly the runs in which a writer writes or a
// reader has its table and every step stays inside it, with the same run
// record as the begins that test each case; the others they leave to those
// begins. A run that would leave the table (kStops) is one of those: its
// first `fit` steps go through and the next stops the program.
enum class Begins { kUsual, kOther, kStops };
struct UsualBeginCase {
  const char *what;
  DnTable *table;
  uint32_t head;
  int steps;
  Begins expect;
  int fit = 0;  // kStops: the steps before the one that stops
};

TEST_F(SignalTable, WriterUsualBegin) {
  // A table whose size is 2^32 - 1 (never touched): the largest a stopped
  // writer's position can meet.
  float none[4] = {};
  DnTable huge;
  dTable_initWithFinalData(&huge, 0xFFFFFFFFu, none);
  const UsualBeginCase cases[] = {
      {"the whole table", &t48, 0, 12, Begins::kUsual},
      {"up to the end", &t48, 36, 3, Begins::kUsual},
      {"one step past the end", &t48, 36, 4, Begins::kStops, 3},
      {"an unaligned start past the end", &t48, 45, 1, Begins::kStops, 0},
      {"an unaligned start, the third step leaves", &t48, 37, 5, Begins::kStops, 2},
      {"a start beyond the end", &t48, 52, 2, Begins::kStops, 0},
      {"the largest position that is not stopped", &t48, 0xFFFFFFFEu, 1, Begins::kStops, 0},
      {"stopped", &t48, kTabwriteStopped, 1, Begins::kOther},
      {"stopped, a long run", &t48, kTabwriteStopped, 1000, Begins::kOther},
      {"no table", nullptr, 0, 1, Begins::kOther},
      {"stopped, size 2^32 - 1", &huge, kTabwriteStopped, 1, Begins::kOther},
      {"the largest position, size 2^32 - 1", &huge, 0xFFFFFFFEu, 1, Begins::kStops, 0},
  };
  const std::string re =
      checkRegex("SignalTabwrite", "__dn_tabwrite_f", "(o->head + 4) <= dTable_getSize(o->table)");
  for (const UsualBeginCase &bc : cases) {
    SCOPED_TRACE(bc.what);
    SignalTabwrite w;
    sTabwrite_init(&w, bc.table);
    w.head = bc.head;
    SignalTabwriteRun usual, tested;
    if (bc.expect == Begins::kStops) {
      EXPECT_FALSE(sTabwrite_beginWrites(&w, w.table, &usual, bc.steps));
      sTabwrite_begin(&w, &tested, bc.steps);
      for (int s = 0; s < bc.fit; ++s) sTabwrite_run(&w, &tested, s, dn_vf_dup(9.0f));
      if (bc.fit > 0) {
        EXPECT_EQ(bc.table->buffer[bc.head + 4 * bc.fit - 1], 9.0f);
      }
      EXPECT_DEATH(sTabwrite_run(&w, &tested, bc.fit, dn_vf_dup(9.0f)), re);
      continue;
    }
    sTabwrite_begin(&w, &tested, bc.steps);
    EXPECT_EQ(sTabwrite_beginWrites(&w, w.table, &usual, bc.steps), bc.expect == Begins::kUsual);
    EXPECT_EQ(sTabwrite_writes(&tested), bc.expect == Begins::kUsual);
    if (bc.expect != Begins::kUsual) continue;
    EXPECT_EQ(usual.p, tested.p);
    EXPECT_EQ(usual.table, tested.table);
    EXPECT_EQ(usual.head, tested.head);
    bc.table->head = 5;
    sTabwrite_endWrites(&w, &usual, bc.steps);
    EXPECT_EQ(w.head, bc.head + 4u * static_cast<uint32_t>(bc.steps));
    EXPECT_EQ(bc.table->head, w.head);
  }
}

TEST_F(SignalTable, ReaderUsualBegin) {
  const UsualBeginCase cases[] = {
      {"the whole table", &t48, 0, 12, Begins::kUsual},
      {"up to the end, unaligned", &t48, 43, 1, Begins::kUsual},
      {"one step past the end", &t48, 44, 2, Begins::kStops, 1},
      {"an unaligned start, the fourth step leaves", &t48, 33, 6, Begins::kStops, 3},
      {"a start beyond the end", &t48, 60, 1, Begins::kStops, 0},
      {"a position near 2^32", &t48, 0xFFFFFFFEu, 1, Begins::kStops, 0},
      {"no table", nullptr, 0, 1, Begins::kOther},
      {"no table, a long run", nullptr, 40, 1000, Begins::kOther},
  };
  const std::string re =
      checkRegex("SignalTabread", "__dn_tabread_f", "(o->head + 4) <= dTable_getSize(o->table)");
  for (const UsualBeginCase &bc : cases) {
    SCOPED_TRACE(bc.what);
    SignalTabread o;
    sTabread_init(&o, bc.table, false);
    o.head = bc.head;
    SignalTabreadRun usual, tested;
    if (bc.expect == Begins::kStops) {
      EXPECT_FALSE(sTabread_beginReads(&o, o.table, &usual, bc.steps));
      sTabread_begin(&o, &tested, bc.steps);
      for (int s = 0; s < bc.fit; ++s) {
        ASSERT_EQ(lane(sTabread_run(&o, &tested, s), 0), bc.table->buffer[bc.head + 4 * s]) << s;
      }
      EXPECT_DEATH(sTabread_run(&o, &tested, bc.fit), re);
      continue;
    }
    sTabread_begin(&o, &tested, bc.steps);
    EXPECT_EQ(sTabread_beginReads(&o, o.table, &usual, bc.steps), bc.expect == Begins::kUsual);
    EXPECT_EQ(sTabread_reads(&tested), bc.expect == Begins::kUsual);
    if (bc.expect != Begins::kUsual) continue;
    EXPECT_EQ(usual.p, tested.p);
    SignalTabread viaTested = o;
    sTabread_end(&viaTested, &tested);
    sTabread_endReads(&o, &usual, bc.steps);
    EXPECT_EQ(o.head, bc.head + 4u * static_cast<uint32_t>(bc.steps));
    EXPECT_EQ(viaTested.head, o.head);  // either run's end moves the position alike
  }
  // The indexed reader: its table's samples and size, or nothing.
  SignalTabread indexed;
  sTabread_init(&indexed, &t48, false);
  SignalTabreadIndexRun usual, tested;
  ASSERT_TRUE(sTabread_indexBeginReads(&indexed, indexed.table, &usual, 3));
  sTabread_indexBegin(&indexed, &tested, 3);
  EXPECT_EQ(usual.buffer, tested.buffer);
  EXPECT_EQ(usual.size, 48u);
  EXPECT_EQ(lane(inStep([&] {
                   return sTabread_indexRun<true>(&indexed, &usual, dn_vi_set(47, 0, 1, 2));
                 }),
                 0),
            47.0f);
  sTabread_init(&indexed, nullptr, false);
  EXPECT_FALSE(sTabread_indexBeginReads(&indexed, indexed.table, &usual, 3));
  sTabread_indexBegin(&indexed, &tested, 3);
  EXPECT_FALSE(sTabread_indexReads(&tested));
}

TEST_F(SignalTable, WriterStopRestartAndBinding) {
  SignalTabwrite w;
  sTabwrite_init(&w, &t8);
  for (Msg stop : {Msg::floats({-1.0f}), Msg::symbol("stop")}) {
    w.head = 4;
    sTabwrite_onMessage(&c.base, &w, 1, stop.m());
    EXPECT_EQ(w.head, 0xFFFFFFFFu);
    // A stopped writer writes nothing and keeps its position and the table's.
    t8.head = 4;
    __dn_tabwrite_f(&w, dn_vf_dup(9.0f));
    EXPECT_EQ(w.head, 0xFFFFFFFFu);
    EXPECT_EQ(t8.head, 4u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(t8.buffer[i], 0.0f);
  }
  sTabwrite_onMessage(&c.base, &w, 1, Msg::bang().m());
  EXPECT_EQ(w.head, 0u);
  w.head = 4;
  sTabwrite_onMessage(&c.base, &w, 1, Msg::symbol("go").m());
  sTabwrite_onMessage(&c.base, &w, 1, Msg::hash("stop").m());
  sTabwrite_onMessage(&c.base, &w, 0, Msg::floats({-1.0f}).m());
  sTabwrite_onMessage(&c.base, &w, 0, Msg::bang().m());
  sTabwrite_onMessage(&c.base, &w, 2, Msg::bang().m());
  sTabwrite_onMessage(&c.base, &w, 1, Msg::floats({NAN}).m());
  EXPECT_EQ(w.head, 4u);
  EXPECT_EQ(w.table, &t8);
  // A position beyond 2^32 - 2 fails the bounds check instead of stopping.
  sTabwrite_onMessage(&c.base, &w, 1, Msg::floats({1e12f}).m());
  EXPECT_EQ(w.head, 0xFFFFFFFEu);
  EXPECT_DEATH(
      __dn_tabwrite_f(&w, dn_vf_zero()),
      checkRegex("SignalTabwrite", "__dn_tabwrite_f", "(o->head + 4) <= dTable_getSize(o->table)"));
  // Binding by name; an unknown name unbinds, and an unbound writer writes
  // nothing.
  w.head = 0;
  sTabwrite_onMessage(&c.base, &w, 2, Msg::symbol("t48").m());
  EXPECT_EQ(w.table, &t48);
  sTabwrite_onMessage(&c.base, &w, 2, Msg::hash("nothing").m());
  EXPECT_EQ(w.table, nullptr);
  __dn_tabwrite_f(&w, dn_vf_dup(5.0f));
  EXPECT_EQ(w.head, 0u);
  EXPECT_EQ(t48.buffer[0], 0.0f);
}

}  // namespace
