// OSC packets as they arrive, read into messages for the patch: every type
// taken and every refusal, from packets that liblo builds and bytes that
// no OSC sender would send.
#include <gtest/gtest.h>
#include <lo/lo.h>

#include <cstdlib>
#include <string>

#include "source/live/OscPacket.h"

namespace {

// Turns OSC packets into short texts and compares them with what is expected. serialise() makes a
// packet from a liblo message, while malformed ones are cut from such packets or written out as
// bytes. read() passes them to osc_readPacket with this table and gives back the receiver and its
// arguments, or the refusal's text. The last test goes the other way: liblo reads the reply that
// osc_receiversReply builds. A null pointer ends the table.
const char *const kReceivers[] = {"gate", "freq", "tarn", nullptr};

// Takes over the message and frees it, so a caller may reuse its variable at once but must not
// touch the old message. With no buffer given, liblo allocates one that is the caller's to free;
// it is copied by size because a packet holds zero bytes.
std::string serialise(lo_message m, const char *path) {
  size_t size = 0;
  void *bytes = lo_message_serialise(m, path, nullptr, &size);
  std::string out(static_cast<const char *>(bytes), size);
  std::free(bytes);
  lo_message_free(m);
  return out;
}

// The message read from the packet, as "receiver f:1 s:abc", or the outcome.
std::string read(const std::string &packet, size_t size = 0, std::string *address = nullptr,
                 char *type = nullptr) {
  LiveEvent e;
  std::string a;
  char t = 0;
  // A size of 0 stands for the packet's own length; another value claims a length the bytes need
  // not have.
  const OscOutcome outcome =
      osc_readPacket(reinterpret_cast<const unsigned char *>(packet.data()),
                     size != 0 ? size : packet.size(), kReceivers, &e, &a, &t);
  // Handed out before the outcome is looked at, so that a refusal's address and type reach the
  // caller too.
  if (address != nullptr) *address = a;
  if (type != nullptr) *type = t;
  if (outcome != kOscMessage) return std::string("refused: ") + osc_outcomeText(outcome);
  std::string out = kReceivers[e.receiver];
  for (int i = 0; i < e.numArgs; i++) {
    char number[32];
    // Nine significant digits tell any two floats apart, so narrowing shows: the double 0.1 comes
    // back as 0.100000001.
    std::snprintf(number, sizeof number, "%.9g", static_cast<double>(e.values[i]));
    out += e.types[i] == kLiveSymbol ? " s:" + std::string(live_symbol(&e, i))
                                     : std::string(" f:") + number;
  }
  return out;
}

struct Case {
  const char *what;
  std::string packet;
  const char *result;
};

TEST(OscPacket, EveryTakenTypeAndEveryRefusal) {
  lo_message m;
  std::vector<Case> cases;
  cases.push_back({"no arguments: a bang", serialise(lo_message_new(), "/gate"), "gate"});
  m = lo_message_new();
  lo_message_add_float(m, 0.25f);
  cases.push_back({"f", serialise(m, "/freq"), "freq f:0.25"});
  m = lo_message_new();
  lo_message_add_int32(m, -7);
  cases.push_back({"i", serialise(m, "/freq"), "freq f:-7"});
  m = lo_message_new();
  lo_message_add_double(m, 0.1);
  cases.push_back({"d, narrowed", serialise(m, "/freq"), "freq f:0.100000001"});
  m = lo_message_new();
  lo_message_add_int64(m, 1ll << 40);
  cases.push_back({"h", serialise(m, "/freq"), "freq f:1.09951163e+12"});
  m = lo_message_new();
  lo_message_add_string(m, "saw");
  cases.push_back({"s", serialise(m, "/gate"), "gate s:saw"});
  m = lo_message_new();
  lo_message_add_symbol(m, "sym");
  cases.push_back({"S", serialise(m, "/gate"), "gate s:sym"});
  m = lo_message_new();
  lo_message_add_float(m, 1.0f);
  lo_message_add_string(m, "two words");
  lo_message_add_int32(m, 3);
  cases.push_back({"several: a list", serialise(m, "/freq"), "freq f:1 s:two words f:3"});
  m = lo_message_new();
  lo_message_add_int32(m, 1);
  cases.push_back({"a receiver named tarn", serialise(m, "/tarn"), "tarn f:1"});
  m = lo_message_new();
  for (int i = 0; i < 8; i++) lo_message_add_float(m, static_cast<float>(i));
  cases.push_back(
      {"eight arguments", serialise(m, "/freq"), "freq f:0 f:1 f:2 f:3 f:4 f:5 f:6 f:7"});

  m = lo_message_new();
  lo_message_add_int32(m, 1);
  cases.push_back({"unknown receiver", serialise(m, "/gait"),
                   "refused: no receiver of that name in the patch"});
  cases.push_back({"the root address", serialise(lo_message_new(), "/"),
                   "refused: no receiver of that name in the patch"});
  cases.push_back({"a receiver below another address", serialise(lo_message_new(), "/x/gate"),
                   "refused: no receiver of that name in the patch"});
  cases.push_back({"a pattern is not matched", serialise(lo_message_new(), "/ga*"),
                   "refused: no receiver of that name in the patch"});
  const char *unsupported = "refused: an argument type other than f, i, d, h, s or S";
  m = lo_message_new();
  lo_message_add_true(m);
  cases.push_back({"T", serialise(m, "/gate"), unsupported});
  m = lo_message_new();
  lo_message_add_nil(m);
  cases.push_back({"N", serialise(m, "/gate"), unsupported});
  m = lo_message_new();
  lo_message_add_char(m, 'x');
  cases.push_back({"c", serialise(m, "/gate"), unsupported});
  m = lo_message_new();
  // The float ahead of it is a type that is taken, so the refusal must come from a later tag than
  // the first.
  lo_message_add_float(m, 1.0f);
  const uint8_t midi[4] = {0x90, 60, 100, 0};
  lo_message_add_midi(m, const_cast<uint8_t *>(midi));
  cases.push_back({"m after a float", serialise(m, "/gate"), unsupported});
  m = lo_message_new();
  lo_blob blob = lo_blob_new(3, "abc");
  lo_message_add_blob(m, blob);
  cases.push_back({"b", serialise(m, "/gate"), unsupported});
  m = lo_message_new();
  for (int i = 0; i < 9; i++) lo_message_add_float(m, static_cast<float>(i));
  const char *tooLarge = "refused: more than 8 arguments, or more than 128 bytes of symbols";
  cases.push_back({"nine arguments", serialise(m, "/freq"), tooLarge});
  m = lo_message_new();
  // With its closing zero the symbol takes 129 bytes, one over the limit; the packet itself stays
  // far below 1024.
  lo_message_add_string(m, std::string(128, 'x').c_str());
  cases.push_back({"a symbol of 128 bytes", serialise(m, "/gate"), tooLarge});
  m = lo_message_new();
  // This symbol is over the 128-byte limit as well, so the expected text also fixes that the
  // packet's size is judged first.
  lo_message_add_string(m, std::string(1100, 'x').c_str());
  cases.push_back({"a packet over 1024 bytes", serialise(m, "/gate"),
                   "refused: a packet larger than 1024 bytes"});
  const char *malformed = "refused: not an OSC message";
  cases.push_back({"no bytes", std::string(), malformed});
  // Twelve bytes, a multiple of four as OSC asks, so the length alone does not give it away; it
  // does not start with a slash.
  cases.push_back({"text", std::string("hello world\n"), malformed});
  cases.push_back({"an address without its end", std::string("/gate", 5), malformed});
  std::string cut = serialise(lo_message_new(), "/gate");
  cases.push_back({"no type tags", cut.substr(0, 8), malformed});
  m = lo_message_new();
  lo_message_add_float(m, 1.0f);
  cut = serialise(m, "/freq");
  // The whole packet is 8 bytes of address, 4 of type tags and 4 of float; dropping 2 leaves 14,
  // with half the float.
  cases.push_back({"an argument cut short", cut.substr(0, cut.size() - 2), malformed});
  // The explicit length of 16 keeps the zero bytes, at the first of which a plain C string would
  // end: 8 bytes for the name, 8 for the time tag.
  cases.push_back({"a bundle", std::string("#bundle\0\0\0\0\0\0\0\0\1", 16),
                   "refused: a bundle (only plain messages are taken)"});
  cases.push_back({"the receivers' query", serialise(lo_message_new(), "/tarn/receivers"),
                   "refused: the receivers' names asked for"});

  for (const Case &k : cases) {
    EXPECT_EQ(read(k.packet), k.result) << k.what;
  }
  // The message took a copy of the blob's bytes, so freeing the message left the blob itself to
  // free here.
  lo_blob_free(blob);
}

TEST(OscPacket, ARefusalNamesItsAddressAndTheTypeItRefused) {
  lo_message m = lo_message_new();
  lo_message_add_float(m, 1.0f);
  lo_message_add_true(m);
  std::string address;
  char type = 0;
  read(serialise(m, "/gate"), 0, &address, &type);
  EXPECT_EQ(address, "/gate");
  EXPECT_EQ(type, 'T');
  read("garbage!", 0, &address, &type);
  EXPECT_EQ(address, "");
  // A packet that came bigger than the buffer is refused by its size alone.
  EXPECT_EQ(read(serialise(lo_message_new(), "/gate"), 1025),
            "refused: a packet larger than 1024 bytes");
}

TEST(OscPacket, TheReceiversReplyNamesEachReceiverInOrder) {
  const std::string reply = osc_receiversReply(kReceivers);
  std::string bytes = reply;
  ASSERT_STREQ(lo_get_path(&bytes[0], static_cast<ssize_t>(bytes.size())), "/tarn/receivers");
  int result = 0;
  lo_message m = lo_message_deserialise(&bytes[0], bytes.size(), &result);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(lo_message_get_types(m), "sss");
  lo_arg **argv = lo_message_get_argv(m);
  // The argument pointers lead into the message, so it is freed only after the last comparison.
  EXPECT_STREQ(reinterpret_cast<const char *>(argv[0]), "gate");
  EXPECT_STREQ(reinterpret_cast<const char *>(argv[1]), "freq");
  EXPECT_STREQ(reinterpret_cast<const char *>(argv[2]), "tarn");
  lo_message_free(m);
  // A table with no names must still give a readable message, one with no arguments, and not an
  // empty packet.
  const char *const none[] = {nullptr};
  std::string empty = osc_receiversReply(none);
  m = lo_message_deserialise(&empty[0], empty.size(), &result);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(lo_message_get_argc(m), 0);
  lo_message_free(m);
}

}  // namespace
