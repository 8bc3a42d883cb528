// cVoices: which voice each note goes to, through sequences of notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "source/dunlin/ControlVoices.h"
#include "tests/dunlin/control/FakeContext.h"

namespace {

// What the voices were sent, as "voice:note velocity channel@time; ...".
std::string sentText(const FakeContext &ctx) {
  std::string s;
  for (const Sent &e : ctx.sent) {
    // The separator goes in front of every entry but the first, so the text has no trailing "; "
    // and the expected strings must not have one either.
    if (!s.empty()) s += "; ";
    s += std::to_string(e.outlet) + ":" + e.text + "@" + std::to_string(e.timestamp);
  }
  return s;
}

// Plays notes written "60 100 1, 62 100 1, ..." into numVoices voices;
// note k is stamped 10 k, so the times show which note each output answers.
std::string play(int numVoices, const std::string &notes) {
  // Context and allocator are new on each call, so no voice stays held from one sequence to the
  // next.
  FakeContext ctx;
  ControlVoices o;
  // A fatal ASSERT_ needs a function returning void, so this helper can only use the EXPECT_ form.
  EXPECT_EQ(cVoices_init(&o, numVoices), 0u);
  uint32_t t = 0;
  size_t at = 0;
  while (at < notes.size()) {
    size_t comma = notes.find(',', at);
    // The last note has no comma after it, so the end of the text closes it. A text that ends in a
    // comma also works: the next start then equals the size and the loop stops without playing an
    // empty message.
    if (comma == std::string::npos) comma = notes.size();
    std::vector<float> elements;
    const char *p = notes.c_str() + at;
    char *next = nullptr;
    // strtof skips leading spaces and leaves next at p when it finds no number, which is what
    // happens at a comma or at the end of the text.
    for (float x = std::strtof(p, &next); next != p && p < notes.c_str() + comma;
         x = std::strtof(p, &next)) {
      elements.push_back(x);
      p = next;
    }
    // The message gets exactly as many elements as were written: "60 100" becomes a two-element
    // message, which is how the missing channel is tested.
    Msg m(static_cast<int>(elements.size()), t);
    for (size_t i = 0; i < elements.size(); ++i) {
      msg_setFloat(m.m(), static_cast<int>(i), elements[i]);
    }
    cVoices_onMessage(ctx.c(), &o, 0, m.m(), &FakeContext::record);
    // Time moves on for dropped notes too. In "60 100 1, 61 0 1, 60 0 1" the middle note sends
    // nothing, so the output jumps from @0 to @20.
    t += 10;
    at = comma + 1;
  }
  return sentText(ctx);
}

// Each row is one whole sequence with a new allocator. In the retrigger row, 60 takes voice 0 at 0
// and 62 voice 1 at 10; 60 again at 20 makes voice 0 the newest, so 64 at 30 steals voice 1, whose
// note off and new note both carry @30.
TEST(ControlVoices, Sequences) {
  const struct {
    const char *name;
    int numVoices;
    const char *notes;     // [note velocity channel] messages, in order
    const char *expected;  // what the voices are sent
  } cases[] = {
      {"free voices in outlet order", 3, "60 100 1, 64 90 1, 67 80 1",
       "0:60 100 1@0; 1:64 90 1@10; 2:67 80 1@20"},
      {"a note off frees its voice; the one released longest ago is taken first", 3,
       "60 100 1, 62 100 1, 64 100 1, 62 0 1, 60 0 1, 65 100 1, 67 100 1",
       "0:60 100 1@0; 1:62 100 1@10; 2:64 100 1@20; 1:62 0 1@30; 0:60 0 1@40; "
       "1:65 100 1@50; 0:67 100 1@60"},
      {"a voice never used comes before one released", 3,
       "60 100 1, 60 0 1, 62 100 1, 64 100 1, 65 100 1",
       "0:60 100 1@0; 0:60 0 1@10; 1:62 100 1@20; 2:64 100 1@30; 0:65 100 1@40"},
      {"all busy: the oldest note is stolen, its note off first at the same time", 2,
       "60 100 1, 62 100 1, 64 100 1, 65 100 1",
       "0:60 100 1@0; 1:62 100 1@10; 0:60 0 1@20; 0:64 100 1@20; 1:62 0 1@30; "
       "1:65 100 1@30"},
      {"a free voice is taken before anything is stolen", 2,
       "60 100 1, 62 100 1, 60 0 1, 64 100 1, 65 100 1",
       "0:60 100 1@0; 1:62 100 1@10; 0:60 0 1@20; 0:64 100 1@30; 1:62 0 1@40; "
       "1:65 100 1@40"},
      {"a held note again retriggers its voice, which then counts as the newest", 2,
       "60 100 1, 62 100 1, 60 70 1, 64 100 1",
       "0:60 100 1@0; 1:62 100 1@10; 0:60 70 1@20; 1:62 0 1@30; 1:64 100 1@30"},
      {"a note off that no voice holds is dropped", 2, "60 100 1, 61 0 1, 60 0 1, 60 0 1, 62 100 1",
       "0:60 100 1@0; 0:60 0 1@20; 1:62 100 1@40"},
      {"more notes than voices: a stolen note's own note off is dropped", 1,
       "60 100 1, 62 100 1, 64 100 1, 60 0 1, 62 0 1, 64 0 1, 65 100 1",
       "0:60 100 1@0; 0:60 0 1@10; 0:62 100 1@10; 0:62 0 1@20; 0:64 100 1@20; "
       "0:64 0 1@50; 0:65 100 1@60"},
      {"the same note on two channels is two notes", 3,
       "60 100 1, 60 100 2, 60 0 2, 60 0 3, 60 0 1",
       "0:60 100 1@0; 1:60 100 2@10; 1:60 0 2@20; 0:60 0 1@40"},
      {"a missing channel is 0; a velocity below 0 is a note off", 2,
       "60 100, 60 0 0, 62 50, 62 -1", "0:60 100 0@0; 0:60 0 0@10; 1:62 50 0@20; 1:62 0 0@30"},
      {"fractional notes and velocities pass unchanged", 2, "60.5 0.25 1, 60 1 1, 60.5 0 1",
       "0:60.5 0.25 1@0; 1:60 1 1@10; 0:60.5 0 1@20"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(play(c.numVoices, c.notes), c.expected) << c.name;
  }
}

// Every one of the most voices plays before any is stolen, and then the
// first is.
TEST(ControlVoices, AllOfTheMostVoices) {
  std::string notes;
  // The bound is inclusive, giving one note more than there are voices; that last note has to
  // steal.
  for (int k = 0; k <= CVOICES_MAX_VOICES; ++k) notes += std::to_string(k) + " 1 1,";
  std::string expected;
  for (int k = 0; k < CVOICES_MAX_VOICES; ++k) {
    expected +=
        std::to_string(k) + ":" + std::to_string(k) + " 1 1@" + std::to_string(10 * k) + "; ";
  }
  const std::string at = "@" + std::to_string(10 * CVOICES_MAX_VOICES);
  // The steal shows as two outputs on voice 0 at the same time: the note off for note 0, then the
  // extra note.
  expected += "0:0 0 1" + at + "; 0:" + std::to_string(CVOICES_MAX_VOICES) + " 1 1" + at;
  EXPECT_EQ(play(CVOICES_MAX_VOICES, notes), expected);
}

// Messages that are no note change nothing: nothing is sent, and the
// voices are as before.
TEST(ControlVoices, NotANote) {
  const float kNaN = std::numeric_limits<float>::quiet_NaN();
  FakeContext ctx;
  ControlVoices o;
  cVoices_init(&o, 2);
  Msg held = Msg::ff(60, 100, 0);
  cVoices_onMessage(ctx.c(), &o, 0, held.m(), &FakeContext::record);
  Msg one = Msg::f(62, 10);
  // Velocity and channel are valid here, so the symbol in place of the note number is the only
  // reason to reject it.
  Msg symbolNote(3, 20);
  msg_setSymbol(symbolNote.m(), 0, "c4");
  msg_setFloat(symbolNote.m(), 1, 100);
  msg_setFloat(symbolNote.m(), 2, 1);
  Msg bangVelocity(2, 30);
  msg_setFloat(bangVelocity.m(), 0, 62);
  msg_setBang(bangVelocity.m(), 1);
  // NaN compares unequal even to itself, so a voice holding it could not be found again by
  // comparing notes.
  Msg nanNote = Msg::ff(kNaN, 100, 40);
  Msg nanVelocity = Msg::ff(62, kNaN, 50);
  Msg nanChannel(3, 60);
  msg_setFloat(nanChannel.m(), 0, 62);
  msg_setFloat(nanChannel.m(), 1, 100);
  msg_setFloat(nanChannel.m(), 2, kNaN);
  // A well-formed note; only the inlet it is sent to makes it ignored.
  Msg otherInlet = Msg::ff(62, 100, 70);
  for (Msg *m : {&one, &symbolNote, &bangVelocity, &nanNote, &nanVelocity, &nanChannel}) {
    cVoices_onMessage(ctx.c(), &o, 0, m->m(), &FakeContext::record);
  }
  cVoices_onMessage(ctx.c(), &o, 1, otherInlet.m(), &FakeContext::record);
  // Had a rejected message taken voice 1, this note would have to steal voice 0 and a note off for
  // 60 would appear at 80. The note off at 90 then shows that voice 0 still holds 60.
  Msg next = Msg::ff(64, 100, 80);
  Msg off = Msg::ff(60, 0, 90);
  cVoices_onMessage(ctx.c(), &o, 0, next.m(), &FakeContext::record);
  cVoices_onMessage(ctx.c(), &o, 0, off.m(), &FakeContext::record);
  EXPECT_EQ(sentText(ctx), "0:60 100 0@0; 1:64 100 0@80; 0:60 0 0@90");
}

// A voice's send function that plays one more note into the allocator,
// the first time it is called: the allocator's state must already show
// the note it is sending.
struct Reentry {
  ControlVoices *o;  // the allocator under test
  bool done;         // the extra note has been played
};

void sendReentering(DnBase *c, int outlet, DnMessage *m) {
  FakeContext::record(c, outlet, m);
  Reentry *r = static_cast<Reentry *>(FakeContext::of(c)->userPointer);
  if (r->done) return;
  // Set before the nested call, because that call sends through this same function and would
  // otherwise recurse without end.
  r->done = true;
  Msg again = Msg::ff(62, 100, msg_getTimestamp(m));
  cVoices_onMessage(c, r->o, 0, again.m(), &sendReentering);
}

TEST(ControlVoices, CascadeSeesTheNoteHeld) {
  FakeContext ctx;
  ControlVoices o;
  cVoices_init(&o, 2);
  Reentry r{&o, false};
  // Must be set before the first note, since sendReentering reads the Reentry through this
  // pointer.
  ctx.userPointer = &r;
  Msg first = Msg::ff(60, 100, 5);
  cVoices_onMessage(ctx.c(), &o, 0, first.m(), &sendReentering);
  // 62 is played while 60 is still being sent. It lands on voice 1 only if voice 0 is already
  // marked as held; if that were done after the send, 62 would go to voice 0 as well.
  EXPECT_EQ(sentText(ctx), "0:60 100 0@5; 1:62 100 0@5");
}

TEST(ControlVoicesDeathTest, VoiceCountOutOfRange) {
  for (int n : {0, -1, CVOICES_MAX_VOICES + 1}) {
    ControlVoices o;
    // The dying statement runs in a child process, so the loop goes on to the next count.
    EXPECT_DEATH(cVoices_init(&o, n),
                 "ControlVoices: cVoices_init: check failed: numVoices >= 1 && numVoices <= "
                 "CVOICES_MAX_VOICES")
        << n;
  }
}

}  // namespace
