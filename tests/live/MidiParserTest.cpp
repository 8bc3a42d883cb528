// The MIDI byte parser: byte streams and the messages they give, each
// message as its receiver would get it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/live/MidiParser.h"

namespace {

// Feeds literal byte streams to a parser one byte at a time and compares the text of what comes
// out. parse() takes each message that midi_feed completes, lets midi_toEvent turn it into an
// event for a receiver, and writes it under the name at the event's index in the receiver table. A
// null pointer ends the table, and a test can pass its own to leave receivers out.
const char *const kReceivers[] = {"notein", "ctlin", "bendin", "pgmin", nullptr};

// Every message of the stream as "receiver a b c", one per element.
std::string parse(const std::vector<uint8_t> &bytes, const char *const *receivers = kReceivers) {
  // One parser serves the whole stream, since running status and half-read messages must carry
  // over from byte to byte.
  MidiParser p;
  midi_init(&p);
  MidiReceivers r;
  midi_findReceivers(&r, receivers);
  std::string out;
  for (uint8_t byte : bytes) {
    MidiMessage m;
    if (!midi_feed(&p, byte, &m)) continue;
    LiveEvent e;
    // A complete message can still give no event: pressure is not delivered, and a patch may lack
    // the receiver a kind needs.
    if (!midi_toEvent(&m, &r, &e)) continue;
    if (!out.empty()) out += "; ";
    out += receivers[e.receiver];
    // The cast keeps the text whole: to_string on a floating value would give 60.000000.
    for (int i = 0; i < e.numArgs; i++) out += " " + std::to_string(static_cast<int>(e.values[i]));
  }
  return out;
}

struct Stream {
  const char *what;
  std::vector<uint8_t> bytes;
  const char *messages;
};

TEST(MidiParser, StreamsAndTheMessagesTheyGive) {
  // Channels come out counted from 1, so status 0x9F ends in 16, and ctlin gives the value before
  // the controller number. A bend is the second data byte times 128 plus the first: 0x00 0x40
  // gives 64 * 128 = 8192.
  const Stream cases[] = {
      {"note on", {0x90, 60, 100}, "notein 60 100 1"},
      {"note off is velocity 0", {0x83, 60, 64}, "notein 60 0 4"},
      {"note on at velocity 0", {0x9F, 61, 0}, "notein 61 0 16"},
      {"control change", {0xB2, 7, 127}, "ctlin 127 7 3"},
      {"pitch bend: 14 bits, LSB first",
       {0xE0, 0x00, 0x40, 0xE1, 0x7F, 0x7F, 0xE1, 0, 0},
       "bendin 8192 1; bendin 16383 2; bendin 0 2"},
      {"program change", {0xC5, 12}, "pgmin 12 6"},
      {"running status",
       {0x90, 60, 100, 62, 90, 64, 0},
       "notein 60 100 1; notein 62 90 1; notein 64 0 1"},
      {"running status, one data byte", {0xC0, 1, 2, 3}, "pgmin 1 1; pgmin 2 1; pgmin 3 1"},
      {"real-time bytes inside a message", {0x90, 0xF8, 60, 0xFE, 0xFA, 100}, "notein 60 100 1"},
      {"real-time bytes keep running status",
       {0x90, 60, 100, 0xF8, 61, 101},
       "notein 60 100 1; notein 61 101 1"},
      {"sysex skipped", {0xF0, 0x7E, 0x10, 0x20, 0xF7, 0x90, 60, 100}, "notein 60 100 1"},
      {"sysex ends running status", {0x90, 60, 100, 0xF0, 1, 2, 0xF7, 61, 101}, "notein 60 100 1"},
      {"sysex cut by a status byte", {0xF0, 1, 2, 0xB0, 1, 2}, "ctlin 2 1 1"},
      {"song position data skipped", {0xF2, 0x10, 0x20, 0x90, 60, 1}, "notein 60 1 1"},
      {"song select and quarter frame data skipped", {0xF3, 5, 0xF1, 6, 0xC0, 7}, "pgmin 7 1"},
      {"tune request ends running status", {0x90, 60, 1, 0xF6, 61, 2}, "notein 60 1 1"},
      {"garbage before the first status", {1, 2, 3, 0x7F, 0x90, 60, 100}, "notein 60 100 1"},
      {"cut mid-message: resynchronised at the next status",
       {0x90, 60, 0xB0, 7, 100},
       "ctlin 100 7 1"},
      {"cut after the status", {0xE0, 0xC1, 9}, "pgmin 9 2"},
      {"stray end of sysex", {0xF7, 0x90, 60, 100}, "notein 60 100 1"},
      {"pressure parsed, not delivered", {0xA0, 60, 10, 0xD0, 20, 0x90, 60, 1}, "notein 60 1 1"},
      {"a cut stream's tail", {0x90, 60, 100, 0x90, 61}, "notein 60 100 1"},
  };
  for (const Stream &k : cases) {
    EXPECT_EQ(parse(k.bytes), k.messages) << k.what;
  }
}

TEST(MidiParser, APatchWithoutAMidiReceiverGetsNothingOfItsKind) {
  const char *const onlyNotes[] = {"gate", "notein", nullptr};
  const std::vector<uint8_t> bytes = {0xB0, 7, 100, 0x90, 60, 100, 0xE0, 0, 64, 0xC0, 3};
  // notein has index 1 here and 0 in the default table, so the name is right only if the lookup
  // used the table passed in.
  EXPECT_EQ(parse(bytes, onlyNotes), "notein 60 100 1");
  const char *const none[] = {"gate", nullptr};
  EXPECT_EQ(parse(bytes, none), "");
}

// Every byte value after every parser state leaves the parser able to read
// the next complete message: after any prefix, a status byte resynchronises.
TEST(MidiParser, AnyByteAfterAnyStateResynchronisesAtTheNextStatus) {
  const std::vector<std::vector<uint8_t>> prefixes = {
      {}, {0x90}, {0x90, 60}, {0xF0}, {0xF0, 1}, {0xF2}, {0xF2, 1}, {0xC0}, {0xE0, 1}};
  for (const auto &prefix : prefixes) {
    for (int b = 0; b < 256; b++) {
      std::vector<uint8_t> bytes = prefix;
      bytes.push_back(static_cast<uint8_t>(b));
      bytes.insert(bytes.end(), {0x91, 70, 80});
      const std::string got = parse(bytes);
      // Only the end is compared, because the byte under test may itself complete a message: 0x90
      // 60 and then 5 gives "notein 60 5 1" first.
      const std::string tail = "notein 70 80 2";
      // A shorter result would make the subtraction below wrap and substr throw, so the test stops
      // here.
      ASSERT_GE(got.size(), tail.size()) << "byte " << b;
      EXPECT_EQ(got.substr(got.size() - tail.size()), tail) << "byte " << b;
    }
  }
}

}  // namespace
