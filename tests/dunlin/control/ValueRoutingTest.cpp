// cVar, cCast, cIf, cSlice, cTabhead and cSystem.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "source/dunlin/ControlCast.h"
#include "source/dunlin/ControlIf.h"
#include "source/dunlin/ControlSlice.h"
#include "source/dunlin/ControlSystem.h"
#include "source/dunlin/ControlTabhead.h"
#include "source/dunlin/ControlVar.h"
#include "source/dunlin/DnTable.h"
#include "tests/dunlin/control/FakeContext.h"

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The two entries in ctx.sent stand for all five calls, so a store through inlet 1, a bang on
// inlet 1 and a float on inlet 2 each have to pass without sending.
TEST(ControlVar, BangEmitsStoredFloatAndRightInletStoresSilently) {
  FakeContext ctx;
  ControlVar o;
  EXPECT_EQ(cVar_init_f(&o, 342.0f), 0u);
  Msg bang = Msg::bang(50), seven = Msg::f(7.0f), otherBang = Msg::bang();

  cVar_onMessage(ctx.c(), &o, 0, bang.m(), &FakeContext::record);
  cVar_onMessage(ctx.c(), &o, 1, seven.m(), &FakeContext::record);
  cVar_onMessage(ctx.c(), &o, 1, otherBang.m(), &FakeContext::record);  // ignored
  cVar_onMessage(ctx.c(), &o, 2, seven.m(), &FakeContext::record);      // ignored
  cVar_onMessage(ctx.c(), &o, 0, bang.m(), &FakeContext::record);

  ASSERT_EQ(ctx.sent.size(), 2u);
  EXPECT_EQ(ctx.sent[0].type0, FLOAT);
  EXPECT_EQ(ctx.sent[0].f0, 342.0f);
  // The message built for the stored value takes its timestamp from the bang that asked for it.
  EXPECT_EQ(ctx.sent[0].timestamp, 50u);
  // Reading 7 here also shows that the ignored bang on inlet 1 did not disturb the value stored
  // just before it.
  EXPECT_EQ(ctx.sent[1].f0, 7.0f);
  cVar_free(&o);
}

TEST(ControlVar, LeftInletStoresElementZeroAndForwardsTheWholeMessage) {
  FakeContext ctx;
  ControlVar o;
  cVar_init_f(&o, 0.0f);
  Msg pair = Msg::ff(1.0f, 2.0f, 30), bang = Msg::bang();
  cVar_onMessage(ctx.c(), &o, 0, pair.m(), &FakeContext::record);
  ASSERT_EQ(ctx.sent.size(), 1u);
  // Compares addresses: the incoming message object itself is passed on, not a rebuilt copy.
  EXPECT_EQ(ctx.sent[0].sent, pair.m());
  EXPECT_EQ(ctx.sent[0].text, "1 2");

  // Only element 0 was kept, so the bang answers "1" although the forwarded pair read "1 2".
  cVar_onMessage(ctx.c(), &o, 0, bang.m(), &FakeContext::record);
  ASSERT_EQ(ctx.sent.size(), 2u);
  EXPECT_EQ(ctx.sent[1].text, "1");
}

// A bang answers with a HASH element even when a SYMBOL was stored, while a symbol arriving on
// inlet 0 is still forwarded unchanged as the same message.
TEST(ControlVar, SymbolsAreStoredAsTheirHash) {
  FakeContext ctx;
  ControlVar o;
  cVar_init_s(&o, "del-d");
  Msg bang = Msg::bang(), sym = Msg::sym("abc"), hash = Msg::hash(0x1234u);

  cVar_onMessage(ctx.c(), &o, 0, bang.m(), &FakeContext::record);
  cVar_onMessage(ctx.c(), &o, 0, sym.m(), &FakeContext::record);  // stored and forwarded
  cVar_onMessage(ctx.c(), &o, 0, bang.m(), &FakeContext::record);
  cVar_onMessage(ctx.c(), &o, 1, hash.m(), &FakeContext::record);
  cVar_onMessage(ctx.c(), &o, 0, bang.m(), &FakeContext::record);

  ASSERT_EQ(ctx.sent.size(), 4u);
  EXPECT_EQ(ctx.sent[0].type0, HASH);
  // The hashes are written as literals instead of being computed, so a change in how symbols are
  // hashed fails here too.
  EXPECT_EQ(ctx.sent[0].h0, 0x090ccd2fu);
  EXPECT_EQ(ctx.sent[1].sent, sym.m());
  EXPECT_EQ(ctx.sent[2].type0, HASH);
  EXPECT_EQ(ctx.sent[2].h0, 0x13577c9bu);
  EXPECT_EQ(ctx.sent[3].h0, 0x1234u);
}

TEST(ControlCast, ConversionTable) {
  enum Input { kBang, kFloat, kSymbol, kHash };
  struct Case {
    // An int, so that the rows with 3 and -1 fit in the table; they expect no output.
    int target;
    Input input;
    const char *expected;  // text of the output, or null for none
    ElementType type;      // type of the output
    bool forwarded;        // the incoming message itself goes out
  };
  // Only symbol to symbol forwards the incoming message. Float to float sends a new message with
  // the same value, and a hash is not turned into a symbol. Rows with a null text leave the loop
  // before their type and forwarded columns are read, so the values there carry no meaning.
  const Case cases[] = {
      {CAST_BANG, kBang, "bang", BANG, false},
      {CAST_BANG, kFloat, "bang", BANG, false},
      {CAST_BANG, kSymbol, "bang", BANG, false},
      {CAST_BANG, kHash, "bang", BANG, false},
      {CAST_FLOAT, kFloat, "3", FLOAT, false},
      {CAST_FLOAT, kBang, nullptr, BANG, false},
      {CAST_FLOAT, kSymbol, nullptr, BANG, false},
      {CAST_SYMBOL, kBang, "bang", SYMBOL, false},
      {CAST_SYMBOL, kFloat, "float", SYMBOL, false},
      {CAST_SYMBOL, kSymbol, "abc", SYMBOL, true},
      {CAST_SYMBOL, kHash, nullptr, BANG, false},
      {3, kFloat, nullptr, BANG, false},
      {-1, kBang, nullptr, BANG, false},
  };
  for (const Case &c : cases) {
    FakeContext ctx;
    // All four inputs carry timestamp 40, so one check below covers converted and forwarded
    // outputs alike.
    Msg in = c.input == kBang     ? Msg::bang(40)
             : c.input == kFloat  ? Msg::f(3.0f, 40)
             : c.input == kSymbol ? Msg::sym("abc", 40)
                                  : Msg::hash(7u, 40);
    cCast_onMessage(ctx.c(), static_cast<CastType>(c.target), 5, in.m(), &FakeContext::record);
    SCOPED_TRACE("target " + std::to_string(c.target) + " input " + std::to_string(c.input));
    if (c.expected == nullptr) {
      EXPECT_TRUE(ctx.sent.empty());
      continue;
    }
    ASSERT_EQ(ctx.sent.size(), 1u);
    EXPECT_EQ(ctx.sent[0].text, c.expected);
    EXPECT_EQ(ctx.sent[0].type0, c.type);
    EXPECT_EQ(ctx.sent[0].timestamp, 40u);
    // Tests both directions: where forwarded is false, an output at the address of the input is a
    // failure as well.
    EXPECT_EQ(ctx.sent[0].sent == in.m(), c.forwarded);
  }
}

TEST(ControlIf, RoutesByConditionSetFromTheRightInlet) {
  FakeContext ctx;
  ControlIf o;
  EXPECT_EQ(cIf_init(&o, false), 0u);
  Msg bang = Msg::bang(), sym = Msg::sym("x");
  Msg half = Msg::f(0.5f), zero = Msg::f(0.0f), nan = Msg::f(kNaN);

  // Each step: message on inlet 1 (or none), then a message on inlet 0.
  struct Step {
    Msg *control;
    int expectedOutlet;
  };
  // The first step has no control message and shows the state left by cIf_init with false. 0.5
  // selects outlet 1, so the condition is "not equal to zero" and not a cast to int, which would
  // give 0. NaN also differs from zero and selects outlet 1. The closing symbol, like the bang,
  // leaves the previous condition in place.
  Step steps[] = {
      {nullptr, 0}, {&half, 1}, {&bang, 1},  // a bang on inlet 1 changes nothing
      {&zero, 0},   {&nan, 1},  {&sym, 1},
  };
  for (Step &s : steps) {
    if (s.control != nullptr) cIf_onMessage(ctx.c(), &o, 1, s.control->m(), &FakeContext::record);
    cIf_onMessage(ctx.c(), &o, 2, bang.m(), &FakeContext::record);  // other inlet: nothing
    cIf_onMessage(ctx.c(), &o, 0, sym.m(), &FakeContext::record);
  }
  // Six steps give six outputs, one for each message on inlet 0; the messages on inlets 1 and 2
  // add none.
  ASSERT_EQ(ctx.sent.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(ctx.sent[i].outlet, steps[i].expectedOutlet) << "step " << i;
    EXPECT_EQ(ctx.sent[i].sent, sym.m());
  }
}

TEST(ControlSlice, SliceTable) {
  struct Case {
    int start, count;
    const char *expected;  // null: no output
  };
  // A count of zero or less means "up to the end", and a count past the end is cut: start 1 with
  // count 5 gives "b c". A start at or past the element count sends nothing, even with count 0.
  // The start is raised to 0 before the count applies, so -1 with count 2 gives "a b", where a
  // window from -1 would give just "a".
  const Case cases[] = {
      {0, 0, "a b c"}, {1, -1, "b c"},      {1, 1, "b"},      {1, 5, "b c"}, {2, 0, "c"},
      {3, 0, nullptr}, {7, 1, nullptr},     {-2, 0, "a b c"},  // a negative start counts as 0
      {-1, 2, "a b"},  {INT32_MIN, 1, "a"},
  };
  for (const Case &c : cases) {
    FakeContext ctx;
    ControlSlice o;
    EXPECT_EQ(cSlice_init(&o, c.start, c.count), 0u);
    Msg in(3, 88);
    msg_setSymbol(in.m(), 0, "a");
    msg_setSymbol(in.m(), 1, "b");
    msg_setSymbol(in.m(), 2, "c");
    cSlice_onMessage(ctx.c(), &o, 0, in.m(), &FakeContext::record);
    SCOPED_TRACE("start " + std::to_string(c.start) + " count " + std::to_string(c.count));
    if (c.expected == nullptr) {
      EXPECT_TRUE(ctx.sent.empty());
    } else {
      ASSERT_EQ(ctx.sent.size(), 1u);
      EXPECT_EQ(ctx.sent[0].text, c.expected);
      EXPECT_EQ(ctx.sent[0].timestamp, 88u);
    }
  }
}

// Start 1 with count 0 drops the float and keeps the other three elements, each with its own type.
// The symbol has to reach the output as the same pointer, not as a copy of the text.
TEST(ControlSlice, CopiesElementsAsTheyAreSharingSymbolTexts) {
  FakeContext ctx;
  ControlSlice o;
  cSlice_init(&o, 1, 0);
  static const char kText[] = "txt";
  Msg in(4);
  msg_setFloat(in.m(), 0, 1.0f);
  msg_setSymbol(in.m(), 1, kText);
  msg_setHash(in.m(), 2, 0xABCu);
  msg_setBang(in.m(), 3);
  const char *sharedText = nullptr;
  // The send callback is a plain function pointer and cannot capture locals, so a static member
  // function reaches sharedText through the context's userPointer.
  struct Capture {
    static void send(DnBase *c, int outlet, DnMessage *m) {
      FakeContext::record(c, outlet, m);
      *static_cast<const char **>(FakeContext::of(c)->userPointer) = msg_getSymbol(m, 0);
    }
  };
  // Has to be set before the slice runs, because Capture::send writes through it.
  ctx.userPointer = &sharedText;
  cSlice_onMessage(ctx.c(), &o, 0, in.m(), &Capture::send);
  ASSERT_EQ(ctx.sent.size(), 1u);
  EXPECT_EQ(ctx.sent[0].text, "txt 0xABC bang");
  // EXPECT_EQ on two char pointers compares addresses, so an equal text held elsewhere would fail.
  EXPECT_EQ(sharedText, kText);
}

// Fractions are cut, not rounded: 1.9 and 1.7 both become 1, and 2.99 becomes 2. Two floats on
// inlet 1 set start and count together, one float sets the start alone, and inlet 2 sets the
// count.
TEST(ControlSlice, StartAndCountInletsTruncate) {
  FakeContext ctx;
  ControlSlice o;
  cSlice_init(&o, 0, 0);
  Msg startCount = Msg::ff(1.9f, 1.7f), count = Msg::f(-1.0f), start = Msg::f(2.99f);
  Msg bang = Msg::bang(), nan = Msg::f(kNaN);

  cSlice_onMessage(ctx.c(), &o, 1, startCount.m(), &FakeContext::record);
  EXPECT_EQ(o.start, 1);
  EXPECT_EQ(o.count, 1);
  cSlice_onMessage(ctx.c(), &o, 2, count.m(), &FakeContext::record);
  EXPECT_EQ(o.count, -1);
  cSlice_onMessage(ctx.c(), &o, 1, start.m(), &FakeContext::record);  // count kept
  EXPECT_EQ(o.start, 2);
  EXPECT_EQ(o.count, -1);
  cSlice_onMessage(ctx.c(), &o, 1, bang.m(), &FakeContext::record);
  cSlice_onMessage(ctx.c(), &o, 2, bang.m(), &FakeContext::record);
  EXPECT_EQ(o.start, 2);
  EXPECT_EQ(o.count, -1);
  // NaN has no integer value, so the expected result is fixed at 0; the count was -1 before, which
  // shows that the message was not simply ignored.
  cSlice_onMessage(ctx.c(), &o, 2, nan.m(), &FakeContext::record);
  EXPECT_EQ(o.count, 0);
  EXPECT_TRUE(ctx.sent.empty());
}

// Registers two tables with different sizes and heads, so an answer shows which table was read.
// GoogleTest builds a new fixture for each test, so a head changed in one test does not reach the
// next.
class TableFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dTable_init(&delD_, 5);
    // Set after dTable_init, which leaves the head at 0.
    delD_.head = 3;
    dTable_init(&other_, 16);
    other_.head = 11;
    ctx_.addTable("del-d", &delD_);
    ctx_.addTable("other", &other_);
  }
  void TearDown() override {
    dTable_free(&delD_);
    dTable_free(&other_);
  }
  FakeContext ctx_;
  DnTable delD_;
  DnTable other_;
};

using ControlTabheadTest = TableFixture;

// The answers trace the selection: 3 from the initial table, 4 after its head field changes, 11
// after selecting "other" by symbol, 4 after returning to "del-d" by hash, and 4 again because a
// float on inlet 1 leaves the selection alone. The step from 3 to 4 shows that the head is read at
// each bang and not remembered from cTabhead_init.
TEST_F(ControlTabheadTest, BangAnswersTheCurrentHeadOfTheSelectedTable) {
  ControlTabhead o;
  EXPECT_EQ(cTabhead_init(&o, &delD_), 0u);
  Msg bang = Msg::bang(60), f = Msg::f(1.0f), name = Msg::sym("other");
  Msg hashName = Msg::hash(msg_symbolToHash("del-d"));

  cTabhead_onMessage(ctx_.c(), &o, 0, bang.m(), &FakeContext::record);
  delD_.head = 4;
  cTabhead_onMessage(ctx_.c(), &o, 0, bang.m(), &FakeContext::record);
  cTabhead_onMessage(ctx_.c(), &o, 0, f.m(), &FakeContext::record);  // nothing
  cTabhead_onMessage(ctx_.c(), &o, 1, name.m(), &FakeContext::record);
  cTabhead_onMessage(ctx_.c(), &o, 0, bang.m(), &FakeContext::record);
  cTabhead_onMessage(ctx_.c(), &o, 1, hashName.m(), &FakeContext::record);
  cTabhead_onMessage(ctx_.c(), &o, 0, bang.m(), &FakeContext::record);
  cTabhead_onMessage(ctx_.c(), &o, 1, f.m(), &FakeContext::record);  // ignored
  cTabhead_onMessage(ctx_.c(), &o, 0, bang.m(), &FakeContext::record);

  ASSERT_EQ(ctx_.sent.size(), 5u);
  const float expected[] = {3.0f, 4.0f, 11.0f, 4.0f, 4.0f};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(ctx_.sent[i].f0, expected[i]) << "answer " << i;
    EXPECT_EQ(ctx_.sent[i].timestamp, 60u);
  }
}

// A failed lookup clears the selection instead of keeping the earlier table, so a later bang has
// to cope with a null table and stay silent.
TEST_F(ControlTabheadTest, UnknownNameLeavesNoTableAndBangsAnswerNothing) {
  ControlTabhead o;
  cTabhead_init(&o, &delD_);
  Msg bang = Msg::bang(), unknown = Msg::sym("no-such-table");
  cTabhead_onMessage(ctx_.c(), &o, 1, unknown.m(), &FakeContext::record);
  EXPECT_EQ(o.table, nullptr);
  cTabhead_onMessage(ctx_.c(), &o, 0, bang.m(), &FakeContext::record);
  EXPECT_TRUE(ctx_.sent.empty());
}

using ControlSystemTest = TableFixture;

TEST_F(ControlSystemTest, QueryTable) {
  struct Case {
    const char *query;  // space-separated words; '#' before a word makes it a HASH
    const char *expected;
  };
  // Each word may come as a symbol or as its hash, in any mix. "size" counts the padding and
  // "length" does not, hence 8 and 5 for the same table. Names are case-sensitive: "sampleRate"
  // finds nothing. An unknown table or property gives no answer instead of a zero.
  const Case cases[] = {
      {"samplerate", "44100"},         {"#samplerate", "44100"},
      {"numInputChannels", "0"},       {"numOutputChannels", "2"},
      {"currentTime", "4410"},         {"table del-d size", "8"},
      {"table del-d length", "5"},     {"table del-d head", "3"},
      {"table #other size", "16"},     {"#table other #head", "11"},
      {"table nowhere size", nullptr}, {"table del-d width", nullptr},
      {"sampleRate", nullptr},         {"bogus", nullptr},
  };
  for (const Case &c : cases) {
    // The context is shared by all rows, so earlier answers must go before the count is checked.
    ctx_.sent.clear();
    std::vector<std::string> words;
    std::string q = c.query;
    // Here p is the start of a word and e the space after it. "table del-d size" gives p = 0, 6
    // and 12; at 12 no space is found, the rest is taken and p becomes npos, which ends the loop.
    for (size_t p = 0; p != std::string::npos;) {
      size_t e = q.find(' ', p);
      words.push_back(q.substr(p, e == std::string::npos ? e : e - p));
      p = e == std::string::npos ? e : e + 1;
    }
    // The words are complete before the message is filled: a symbol element keeps the pointer it
    // is given, and a growing vector could move the strings it points into.
    Msg m(static_cast<int>(words.size()), 4410);
    for (size_t i = 0; i < words.size(); ++i) {
      if (words[i][0] == '#') {
        msg_setHash(m.m(), static_cast<int>(i), msg_symbolToHash(words[i].c_str() + 1));
      } else {
        msg_setSymbol(m.m(), static_cast<int>(i), words[i].c_str());
      }
    }
    cSystem_onMessage(ctx_.c(), nullptr, 3, m.m(), &FakeContext::record);
    SCOPED_TRACE(c.query);
    if (c.expected == nullptr) {
      EXPECT_TRUE(ctx_.sent.empty());
    } else {
      ASSERT_EQ(ctx_.sent.size(), 1u);
      EXPECT_EQ(ctx_.sent[0].type0, FLOAT);
      EXPECT_EQ(ctx_.sent[0].text, c.expected);
      EXPECT_EQ(ctx_.sent[0].timestamp, 4410u);
    }
  }
}

// A first element that is neither symbol nor hash ends quietly, unlike the short "table" queries
// below, which abort.
TEST_F(ControlSystemTest, NonSymbolQueriesAnswerNothing) {
  Msg f = Msg::f(1.0f), bang = Msg::bang();
  cSystem_onMessage(ctx_.c(), nullptr, 0, f.m(), &FakeContext::record);
  cSystem_onMessage(ctx_.c(), nullptr, 0, bang.m(), &FakeContext::record);
  EXPECT_TRUE(ctx_.sent.empty());
}

using ControlSystemDeathTest = TableFixture;

// A query that starts with "table" needs three elements, and a shorter one aborts in the message
// accessors instead of being ignored. EXPECT_DEATH runs its statement in a child process, so the
// test goes on after each abort.
TEST_F(ControlSystemDeathTest, ShortTableQueryFailsTheElementChecks) {
  Msg one = Msg::sym("table");
  EXPECT_DEATH(cSystem_onMessage(ctx_.c(), nullptr, 0, one.m(), &FakeContext::record),
               "DnMessage: msg_getHash: check failed: i < msg_getNumElements\\(m\\)");
  // Two elements fail on element 2 whether or not a table bears the name.
  for (const char *name : {"del-d", "no-such-table"}) {
    SCOPED_TRACE(name);
    Msg two(2);
    msg_setSymbol(two.m(), 0, "table");
    msg_setSymbol(two.m(), 1, name);
    EXPECT_DEATH(cSystem_onMessage(ctx_.c(), nullptr, 0, two.m(), &FakeContext::record),
                 "DnMessage: msg_[A-Za-z]+: check failed: index < msg_getNumElements\\(m\\)");
  }
}

}  // namespace
