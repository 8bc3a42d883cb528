// The events format: the lines it accepts and what they hold, every refusal
// with its message, and tarn's lines read back to the same message.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "source/live/EventsFormat.h"

namespace {

// A receiver's number is its index here, so 2 is mode. The null pointer ends the list, and the
// messages below spell these names out, so a change of order changes what the tests expect.
const char *const kReceivers[] = {"gate", "freq", "mode", nullptr};

// The message as one text: receiver, then each argument as f:VALUE or s:TEXT.
std::string describe(const LiveEvent &e) {
  std::string out = kReceivers[e.receiver];
  for (int i = 0; i < e.numArgs; i++) {
    if (e.types[i] == kLiveSymbol) {
      // The prefix keeps a symbol "3" apart from the number 3, and an empty symbol still shows, as
      // " s:".
      out += " s:" + std::string(live_symbol(&e, i));
    } else {
      char number[32];
      // Nine significant digits tell any two floats apart, so a value that is off by one step
      // shows up in the text. That is why 1e-3 is expected as 0.00100000005, the nearest float,
      // and not as 0.001.
      std::snprintf(number, sizeof number, "%.9g", static_cast<double>(e.values[i]));
      out += std::string(" f:") + number;
    }
  }
  return out;
}

// One line that must be read, with the frame it must give and its message in the form describe()
// writes.
struct Accepted {
  const char *line;
  uint64_t frame;
  const char *message;
};

TEST(EventsFormat, AcceptedLinesAndWhatTheyHold) {
  const Accepted cases[] = {
      {"0 gate", 0, "gate"},  // no arguments: a bang
      {"16 gate 1", 16, "gate f:1"},
      {"  44100\tfreq  440.5   -2 ", 44100, "freq f:440.5 f:-2"},
      {"7 freq 1e-3 2.5E2 .5", 7, "freq f:0.00100000005 f:250 f:0.5"},
      {"8 freq inf -inf", 8, "freq f:inf f:-inf"},
      {"9 mode \"saw\"", 9, "mode s:saw"},
      {"10 mode \"two words\" 3 \"\"", 10, "mode s:two words f:3 s:"},
      {"11 mode \"q\\\"b\\\\s\\x41\\x7f\"", 11, "mode s:q\"b\\sA\x7f"},
      {"18446744073709551615 gate", UINT64_MAX, "gate"},
      {"12 mode 1 2 3 4 5 6 7 8", 12, "mode f:1 f:2 f:3 f:4 f:5 f:6 f:7 f:8"},
      {"13 gate 1\r", 13, "gate f:1"},  // a file with CRLF line ends
  };
  for (const Accepted &k : cases) {
    SCOPED_TRACE(k.line);
    // No case expects frame 1, so a frame that the reader left unset would fail the comparison
    // below.
    uint64_t frame = 1;
    LiveEvent e;
    std::string error;
    // A failure ends the test here, because describe() uses e.receiver as an index and e is only
    // filled in when a line holds a message.
    ASSERT_EQ(live_parseEvent(k.line, kReceivers, &frame, &e, &error), 1) << error;
    EXPECT_EQ(frame, k.frame);
    EXPECT_EQ(describe(e), k.message);
  }
  // nan is a float that compares unequal to itself.
  uint64_t frame;
  LiveEvent e;
  std::string error;
  ASSERT_EQ(live_parseEvent("1 freq nan", kReceivers, &frame, &e, &error), 1);
  EXPECT_TRUE(std::isnan(e.values[0]));
}

TEST(EventsFormat, BlankAndCommentLinesHoldNothing) {
  for (const char *line : {"", "   ", "\t", "# a comment", "   # indented 12 gate"}) {
    uint64_t frame;
    LiveEvent e;
    std::string error;
    // The result 0 sets these lines apart from a message (1) and a refusal (-1). The frame and the
    // event start uninitialised and are not looked at.
    EXPECT_EQ(live_parseEvent(line, kReceivers, &frame, &e, &error), 0) << line;
  }
}

// One line that must be refused, with the whole error text. The comparison is exact, so rewording
// a message in the reader means changing it here too.
struct Refused {
  const char *line;
  const char *error;
};

TEST(EventsFormat, EveryRefusalNamesWhatIsWrong) {
  const Refused cases[] = {
      {"gate 1", "a line starts with its frame, a whole number of samples"},
      {"-4 gate", "a line starts with its frame, a whole number of samples"},
      {"1.5 gate", "a line starts with its frame, a whole number of samples"},
      {"12gate", "a line starts with its frame, a whole number of samples"},
      {"18446744073709551616 gate", "the frame is too large"},
      {"12", "the frame is not followed by a receiver"},
      {"12   ", "the frame is not followed by a receiver"},
      {"12 gait 1", "the patch has no receiver 'gait'"},
      {"12 Gate", "the patch has no receiver 'Gate'"},
      {"12 gate saw", "'saw' is neither a number nor a symbol in quotes"},
      {"12 gate 1x", "'1x' is neither a number nor a symbol in quotes"},
      {"12 gate 1e39", "'1e39' is too large for a float"},
      {"12 mode \"open", "a symbol's closing quote is missing"},
      {"12 mode \"a\"b", "a symbol's closing quote is not followed by a space"},
      {"12 mode \"a\\n\"", "a bad escape in a symbol (\\\", \\\\ and \\xHH are known)"},
      {"12 mode \"a\\x4\"", "a bad escape in a symbol (\\\", \\\\ and \\xHH are known)"},
      {"12 mode \"a\\x00\"", "a symbol cannot hold the byte 0"},
      {"12 mode 1 2 3 4 5 6 7 8 9", "more than 8 arguments"},
  };
  for (const Refused &k : cases) {
    SCOPED_TRACE(k.line);
    uint64_t frame;
    LiveEvent e;
    std::string error;
    EXPECT_EQ(live_parseEvent(k.line, kReceivers, &frame, &e, &error), -1);
    EXPECT_EQ(error, k.error);
  }
  // The symbols: 128 bytes in all fit (each one more than its text), one more does not.
  const std::string fits =
      "1 mode \"" + std::string(63, 'a') + "\" \"" + std::string(63, 'b') + "\"";
  // Here the first symbol takes 64 + 1 bytes and the second 63 + 1, which makes 129. The line
  // above takes 64 + 64 = 128.
  const std::string over =
      "1 mode \"" + std::string(64, 'a') + "\" \"" + std::string(63, 'b') + "\"";
  uint64_t frame;
  LiveEvent e;
  std::string error;
  EXPECT_EQ(live_parseEvent(fits, kReceivers, &frame, &e, &error), 1) << error;
  EXPECT_EQ(live_parseEvent(over, kReceivers, &frame, &e, &error), -1);
  EXPECT_EQ(error, "the symbols take more than 128 bytes (each one byte more than its text)");
}

TEST(EventsFormat, TarnsLinesReadBackToTheSameMessage) {
  LiveEvent e;
  live_initEvent(&e, 2);
  live_addFloat(&e, 0.1f);
  live_addFloat(&e, -1.17549435e-38f);  // the smallest normal
  live_addFloat(&e, 16777217.0f);       // rounds to 16777216
  live_addFloat(&e, 3.40282347e+38f);
  live_addFloat(&e, INFINITY);
  const char weird[] = "say \"hi\"\\\t\x01\xc3\xa9";
  // The length leaves out the literal's closing NUL, since live_addSymbol refuses a text with a
  // NUL in it. The text mixes a quote, a backslash, control bytes and two bytes above 0x7f, so
  // each way of escaping is used.
  ASSERT_TRUE(live_addSymbol(&e, weird, sizeof weird - 1));
  // The frame is 2^32 + 4, so a step that kept only 32 bits would turn it into 4.
  const std::string line = live_formatEvent(&e, 4294967300ull, kReceivers);
  EXPECT_EQ(line,
            "4294967300 mode 0.100000001 -1.17549435e-38 16777216 3.40282347e+38 inf "
            "\"say \\\"hi\\\"\\\\\\x09\\x01\\xc3\\xa9\"\n");
  uint64_t frame;
  LiveEvent back;
  std::string error;
  // The reader gets the line without its final newline, which substr cuts off.
  ASSERT_EQ(live_parseEvent(line.substr(0, line.size() - 1), kReceivers, &frame, &back, &error), 1)
      << error;
  EXPECT_EQ(frame, 4294967300ull);
  EXPECT_EQ(back.receiver, e.receiver);
  // The loop below indexes both messages by e.numArgs, so a different count has to stop the test
  // first.
  ASSERT_EQ(back.numArgs, e.numArgs);
  for (int i = 0; i < e.numArgs; i++) {
    ASSERT_EQ(back.types[i], e.types[i]);
    if (e.types[i] == kLiveFloat) {
      // Equality is exact on purpose: the nine digits written must give back the very same float.
      // No argument here is a NaN, which would fail this even when read back correctly.
      EXPECT_EQ(back.values[i], e.values[i]) << i;
    } else {
      EXPECT_STREQ(live_symbol(&back, i), live_symbol(&e, i));
    }
  }
  // With no arguments the newline follows the receiver's name directly, with no space between.
  LiveEvent bang;
  live_initEvent(&bang, 0);
  EXPECT_EQ(live_formatEvent(&bang, 0, kReceivers), "0 gate\n");
}

}  // namespace
