/*
 * Checks the message format itself: layout, hashing, typed access, comparison, copying, text
 * output and the checks that end the process. Most tests describe a message as a list of El
 * values, which build() turns into a real message inside a MsgBuf, and then compare results
 * against a table of cases. A message built this way borrows its symbol texts from the caller,
 * while msg_copy and msg_copyToBuffer make a self-contained block with the texts placed after the
 * elements. Sizes are written in terms of msg_getByteSize and sizeof(Element), because the element
 * width depends on the pointer size.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "source/dunlin/DnMessage.h"
#include "tests/dunlin/core/CheckRegex.h"

namespace {

// Aligned storage big enough for any message these tests build.
struct MsgBuf {
  alignas(16) unsigned char bytes[1024];
  DnMessage *m() { return reinterpret_cast<DnMessage *>(bytes); }
};

// One element of a message under test: 'b', 'f', 's' or 'h'.
struct El {
  // Selects which of the other fields build() reads; the helpers below set the unread ones to zero
  // or null.
  char type;
  float f;
  const char *s;
  uint32_t h;
};
El B() {
  return {'b', 0.0f, nullptr, 0};
}
El F(float f) {
  return {'f', f, nullptr, 0};
}
El S(const char *s) {
  return {'s', 0.0f, s, 0};
}
El H(uint32_t h) {
  return {'h', 0.0f, nullptr, h};
}

// Returns a pointer into buf, so the message lives no longer than the buffer, and a symbol's text
// must outlive it as well. els must not be empty, because msg_init fails its check on zero
// elements. A type letter other than 'b', 'f' or 's' is written as a hash.
DnMessage *build(MsgBuf *buf, const std::vector<El> &els, uint32_t timestamp = 0) {
  DnMessage *m = msg_init(buf->m(), els.size(), timestamp);
  for (size_t i = 0; i < els.size(); ++i) {
    int k = static_cast<int>(i);
    switch (els[i].type) {
      case 'b':
        msg_setBang(m, k);
        break;
      case 'f':
        msg_setFloat(m, k, els[i].f);
        break;
      case 's':
        msg_setSymbol(m, k, els[i].s);
        break;
      default:
        msg_setHash(m, k, els[i].h);
        break;
    }
  }
  return m;
}

// Takes over the heap string from msg_toString and frees it, so callers can compare the result
// without cleaning up.
std::string toString(const DnMessage *m) {
  char *text = msg_toString(m);
  std::string s(text);
  free(text);
  return s;
}

// A message is an 8-byte header followed by its elements. With 4-byte pointers an element takes 8
// bytes, so three make 8 + 3 * 8 = 32; with 8-byte pointers it takes 16, and three make 56.
TEST(MessageLayout, ByteSizeFollowsHeaderAndElementWidth) {
  EXPECT_EQ(offsetof(DnMessage, elem), 8u);
  for (size_t n : {1u, 2u, 31u}) {
    EXPECT_EQ(msg_getByteSize(n), 8u + n * sizeof(Element)) << n;
  }
  if (sizeof(void *) == 4) {
    // The target's layout, byte for byte.
    EXPECT_EQ(sizeof(Element), 8u);
    EXPECT_EQ(msg_getByteSize(1), 16u);
    EXPECT_EQ(msg_getByteSize(3), 32u);
  } else {
    EXPECT_EQ(sizeof(Element), 8u + sizeof(void *));
  }
  MsgBuf buf;
  DnMessage *m = msg_initWithFloat(buf.m(), 77, 2.0f);
  EXPECT_EQ(msg_getTimestamp(m), 77u);
  EXPECT_EQ(msg_getNumElements(m), 1);
  EXPECT_EQ(msg_getNumBytes(m), msg_getByteSize(1));
}

// These are fixed values that other code may hold as constants: tableForHash in the context tests
// compares against the one for "del-send-fb". A change to the hash would break such lookups
// without a compile error.
TEST(MessageHash, MatchesCheckValues) {
  const struct {
    const char *text;
    uint32_t hash;
  } cases[] = {
      {"", 0x00000000u},
      {"abc", 0x13577c9bu},
      {"del-d", 0x090ccd2fu},
      {"del-band1", 0x1566ab8eu},
      {"del-band2", 0x0150c733u},
      {"del-band3", 0x3493c99bu},
      {"del-send-fb", 0xd157befdu},
      {"del-send-bwg-fb", 0x104736fau},
      // Whole words only, a two-byte tail, and bytes above 0x7F (read unsigned).
      {"abcd", 0x26873021u},
      {"ab", 0x1aa14063u},
      {"\xe9t\xe9", 0x3eb55790u},
      {"\xff\xfe\xfd\xfc\x80", 0x37497108u},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(msg_symbolToHash(c.text), c.hash) << '"' << c.text << '"';
  }
}

// What the hash is depends on the type: a constant with all bits set for a bang, the raw bits of a
// float (1.0 is 0x3f800000), the text's hash for a symbol, and the stored value for a hash.
TEST(MessageAccess, GetHashByType) {
  MsgBuf buf;
  DnMessage *m = build(&buf, {B(), F(1.0f), S("del-d"), H(7u), H(0u)});
  // An unknown type code hashes to 0.
  const uint32_t unknown = 9;
  // No setter can produce an unknown type, so the code is written straight over the type field,
  // which comes first in the element. The H(0u) built at index 4 just reserves the place.
  memcpy(buf.bytes + offsetof(DnMessage, elem) + 4 * sizeof(Element), &unknown, sizeof(unknown));
  const uint32_t expected[] = {0xFFFFFFFFu, 0x3f800000u, 0x090ccd2fu, 7u, 0u};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(msg_getHash(m, i), expected[i]) << i;
}

// A setter replaces the type along with the value, so an element that began as a float must stop
// reporting itself as one.
TEST(MessageAccess, SettersChangeTypeAndValue) {
  MsgBuf buf;
  DnMessage *m = build(&buf, {F(3.0f), F(4.0f), F(5.0f)});
  msg_setBang(m, 0);
  msg_setSymbol(m, 1, "x");
  msg_setHash(m, 2, 42u);
  EXPECT_TRUE(msg_isBang(m, 0));
  EXPECT_EQ(msg_getHash(m, 0), 0xFFFFFFFFu);
  EXPECT_TRUE(msg_isSymbol(m, 1));
  EXPECT_STREQ(msg_getSymbol(m, 1), "x");
  EXPECT_TRUE(msg_isHash(m, 2));
  EXPECT_FALSE(msg_isFloat(m, 2));
  EXPECT_EQ(msg_getHash(m, 2), 42u);
}

TEST(MessageAccess, SetElementToFromCopiesEachType) {
  MsgBuf src, dst;
  const char *text = "shared";
  DnMessage *n = build(&src, {B(), F(-2.5f), S(text), H(0x1234u)});
  DnMessage *m = build(&dst, {F(9.0f), F(9.0f), F(9.0f), F(9.0f)});
  // Elements are copied in reverse, so source and target indices differ in every step and a mix-up
  // of the two would show. The targets start as floats, so the type has to come across too.
  for (int i = 0; i < 4; ++i) msg_setElementToFrom(m, 3 - i, n, i);
  EXPECT_TRUE(msg_isHash(m, 0));
  EXPECT_EQ(msg_getHash(m, 0), 0x1234u);
  EXPECT_TRUE(msg_isSymbol(m, 1));
  EXPECT_EQ(msg_getSymbol(m, 1), text);  // the text is shared, not copied
  EXPECT_TRUE(msg_isFloat(m, 2));
  EXPECT_EQ(msg_getFloat(m, 2), -2.5f);
  EXPECT_TRUE(msg_isBang(m, 3));
}

// A symbol is compared by its text, a hash element by the hash of the given text, so both match
// "del-d". A prefix such as "del-" is no match, and a bang does not equal the word "bang" although
// it prints that way.
TEST(MessageCompare, CompareSymbolByType) {
  MsgBuf buf;
  DnMessage *m = build(&buf, {S("del-d"), H(msg_symbolToHash("del-d")), F(1.0f), B()});
  const struct {
    int index;
    const char *text;
    bool equal;
  } cases[] = {
      {0, "del-d", true},  {0, "del-e", false}, {0, "del-", false}, {1, "del-d", true},
      {1, "del-e", false}, {2, "del-d", false}, {3, "bang", false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(msg_compareSymbol(m, c.index, c.text), c.equal) << c.index << ' ' << c.text;
  }
}

TEST(MessageCompare, EqualsElement) {
  // An array has its own address, whereas two equal literals may be merged into one, and then
  // comparing pointers alone would pass.
  char textCopy[] = "abc";  // same text at another address
  MsgBuf a, b;
  DnMessage *m = build(&a, {B(), F(0.0f), F(NAN), F(1.0f), S("abc"), H(5u), S("del-d")});
  DnMessage *n =
      build(&b, {B(), F(-0.0f), F(NAN), F(2.0f), S(textCopy), H(5u), H(msg_symbolToHash("del-d"))});
  // The types must agree before values count: a symbol "del-d" and the hash of "del-d" differ
  // here, though msg_compareSymbol would match either to the text. An index outside the message
  // gives false instead of failing a check.
  const struct {
    int i, j;
    bool equal;
  } cases[] = {
      {0, 0, true},    // bang, bang
      {1, 1, true},    // 0 and -0 compare equal
      {2, 2, false},   // NaN equals nothing
      {3, 3, false},   // different floats
      {4, 4, true},    // equal texts at different addresses
      {5, 5, true},    // equal hashes
      {6, 6, false},   // symbol against hash: the types differ
      {0, 1, false},   // bang against float
      {7, 0, false},   // index out of range on m
      {0, 7, false},   // index out of range on n
      {-1, 0, false},  // negative index
  };
  for (const auto &c : cases) {
    EXPECT_EQ(msg_equalsElement(m, c.i, n, c.j), c.equal) << c.i << ',' << c.j;
  }
}

// The format has to cover the whole message: "f" fails on two elements and "fs" on three, even
// though the letters present agree.
TEST(MessageCompare, HasFormat) {
  MsgBuf a, b, c;
  DnMessage *fs = build(&a, {F(1.0f), S("x")});
  DnMessage *fsb = build(&b, {F(1.0f), S("x"), B()});
  DnMessage *hb = build(&c, {H(1u), B()});
  const struct {
    DnMessage *m;
    const char *format;
    bool match;
  } cases[] = {
      {fs, "fs", true},   {fs, "fx", false},    {fs, "sf", false},
      {fs, "f", false},   {fs, nullptr, false}, {fsb, "fs", false},
      {fsb, "fsb", true}, {hb, "hb", true},     {hb, "sb", false},
  };
  for (const auto &k : cases) {
    EXPECT_EQ(msg_hasFormat(k.m, k.format), k.match) << (k.format ? k.format : "(null)");
  }
}

// Float arguments arrive as double, as C varargs require, and are narrowed when stored, which is
// why 0.1 is compared with 0.1f.
TEST(MessageInit, InitVTakesArgumentsOnlyForFloatsAndSymbols) {
  MsgBuf buf;
  msg_initV(buf.m(), 12, "fsb", 2.5, "abc");
  DnMessage *m = buf.m();
  EXPECT_EQ(msg_getTimestamp(m), 12u);
  EXPECT_TRUE(msg_hasFormat(m, "fsb"));
  EXPECT_EQ(msg_getFloat(m, 0), 2.5f);
  EXPECT_STREQ(msg_getSymbol(m, 1), "abc");

  // 'b' and unknown characters consume nothing; unknown ones leave their
  // element as it was in the storage.
  build(&buf, {F(0.0f), H(77u), F(0.0f), F(0.0f)});
  msg_initV(buf.m(), 3, "bxfs", 0.1, "tail");
  EXPECT_TRUE(msg_isBang(m, 0));
  EXPECT_TRUE(msg_isHash(m, 1));
  EXPECT_EQ(msg_getHash(m, 1), 77u);
  EXPECT_EQ(msg_getFloat(m, 2), 0.1f);
  EXPECT_STREQ(msg_getSymbol(m, 3), "tail");
  // The skipped element still counts towards the size: four letters give four elements.
  EXPECT_EQ(msg_getNumBytes(m), msg_getByteSize(4));
}

TEST(MessageCopy, CopyIsSelfContainedWithTextsAfterElements) {
  char ab[] = "ab";
  char c[] = "c";
  MsgBuf buf;
  DnMessage *m = build(&buf, {S(ab), S(c)}, 99);
  // The texts count with their terminating zeros: "ab" takes 3 bytes and "c" takes 2.
  EXPECT_EQ(msg_getNumHeapBytes(m), msg_getByteSize(2) + 3 + 2);

  DnMessage *copy = msg_copy(m);
  const char *textArea = reinterpret_cast<const char *>(copy) + msg_getByteSize(2);
  EXPECT_EQ(msg_getNumBytes(copy), msg_getByteSize(2) + 5);
  EXPECT_EQ(msg_getTimestamp(copy), 99u);
  // The copy's symbol pointers must lead into its own block, with the second text right behind the
  // first one's zero byte, at offset 3.
  EXPECT_EQ(msg_getSymbol(copy, 0), textArea);
  EXPECT_EQ(msg_getSymbol(copy, 1), textArea + 3);
  EXPECT_EQ(memcmp(textArea, "ab\0c\0", 5), 0);

  // The copy outlives changes to the source texts.
  ab[0] = 'X';
  c[0] = 'Y';
  EXPECT_STREQ(msg_getSymbol(copy, 0), "ab");
  EXPECT_STREQ(msg_getSymbol(copy, 1), "c");

  // Copying a copy must not count the texts twice, although its byte count already includes them:
  // the size stays the same. The new symbol pointers must lead into the second block, or they
  // would dangle once the first is freed.
  DnMessage *copy2 = msg_copy(copy);
  EXPECT_EQ(msg_getNumBytes(copy2), msg_getNumBytes(copy));
  EXPECT_EQ(msg_getNumHeapBytes(copy), msg_getNumBytes(copy));
  const char *textArea2 = reinterpret_cast<const char *>(copy2) + msg_getByteSize(2);
  EXPECT_EQ(msg_getSymbol(copy2, 0), textArea2);
  EXPECT_EQ(msg_getSymbol(copy2, 1), textArea2 + 3);
  if (sizeof(void *) == 4) {
    EXPECT_EQ(msg_getNumBytes(copy), 29u);
    EXPECT_EQ(msg_getNumBytes(copy2), 29u);
  }
  msg_free(copy);
  msg_free(copy2);
}

// The buffer length passed is exactly the size msg_getNumHeapBytes reports, so the test shows that
// this number is sufficient. With 8-byte pointers it is 8 + 4 * 16 + 4 = 76, the last 4 being
// "xyz" and its zero.
TEST(MessageCopy, CopyToBufferKeepsOtherElementsAndFitsExactly) {
  MsgBuf buf, out;
  DnMessage *m = build(&buf, {F(1.5f), S("xyz"), B(), H(3u)}, 5);
  uint32_t need = msg_getNumHeapBytes(m);
  msg_copyToBuffer(m, reinterpret_cast<char *>(out.bytes), need);
  DnMessage *copy = out.m();
  EXPECT_EQ(msg_getNumBytes(copy), need);
  EXPECT_TRUE(msg_hasFormat(copy, "fsbh"));
  EXPECT_EQ(msg_getFloat(copy, 0), 1.5f);
  EXPECT_STREQ(msg_getSymbol(copy, 1), "xyz");
  EXPECT_EQ(msg_getHash(copy, 3), 3u);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(msg_equalsElement(m, i, copy, i)) << i;
}

TEST(MessageText, ToStringFormats) {
  // Floats print with six significant digits and switch to an exponent when large or tiny: 44100
  // stays plain, 1000000 becomes 1e+06 and 123456789 is rounded to 1.23457e+08. Hashes print as
  // upper-case hex without leading zeros, so 0x090ccd2f loses its first 0.
  const struct {
    std::vector<El> els;
    const char *text;
  } cases[] = {
      {{F(1.5f), S("abc"), B(), H(0x090ccd2fu)}, "1.5 abc bang 0x90CCD2F"},
      {{B()}, "bang"},
      {{F(1000000.0f)}, "1e+06"},
      {{F(44100.0f)}, "44100"},
      {{F(0.1f)}, "0.1"},
      {{F(-0.00001f)}, "-1e-05"},
      {{F(123456789.0f)}, "1.23457e+08"},
      {{H(0u)}, "0x0"},
      {{H(0xFFFFFFFFu)}, "0xFFFFFFFF"},
      {{S(""), S("a")}, " a"},
  };
  for (const auto &c : cases) {
    MsgBuf buf;
    EXPECT_EQ(toString(build(&buf, c.els)), c.text);
  }
}

using MessageDeathTest = ::testing::Test;

// A row names the function whose check fires, which need not be the one called: msg_isFloat and
// msg_compareSymbol fail inside msg_getType, and msg_init with no elements inside msg_getByteSize.
// Moving a check to another function means changing the rows here.
TEST(MessageDeathTest, ChecksNameUnitFunctionAndText) {
  MsgBuf buf, other;
  DnMessage *one = build(&buf, {F(1.0f)});
  DnMessage *sym = build(&other, {S("abcdef")});
  char small[64];
  const struct {
    const char *function;
    const char *text;
    // A plain function pointer, so the lambdas cannot capture; the messages and the buffer are
    // handed in as arguments instead.
    void (*run)(DnMessage *one, DnMessage *sym, char *small);
  } cases[] = {
      {"msg_getByteSize", "numElements > 0",
       [](DnMessage *, DnMessage *, char *) { msg_getByteSize(0); }},
      {"msg_getByteSize", "numElements > 0",
       [](DnMessage *o, DnMessage *, char *) { msg_init(o, 0, 0); }},
      {"msg_getByteSize", "numElements > 0",
       [](DnMessage *o, DnMessage *, char *) { msg_initV(o, 0, ""); }},
      {"msg_init", "numBytes <= 65535",
       [](DnMessage *o, DnMessage *, char *) { msg_init(o, 65536 / sizeof(Element), 0); }},
      {"msg_getType", "index < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_getType(o, 1); }},
      {"msg_getType", "index < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_isFloat(o, 1); }},
      {"msg_getType", "index < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_compareSymbol(o, 1, "x"); }},
      {"msg_getFloat", "index < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_getFloat(o, 1); }},
      {"msg_getFloat", "index < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_getFloat(o, -1); }},
      {"msg_setFloat", "index < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_setFloat(o, 1, 0.0f); }},
      {"msg_getSymbol", "index < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_getSymbol(o, 1); }},
      {"msg_setSymbol", "index < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_setSymbol(o, 1, "x"); }},
      {"msg_setBang", "index < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_setBang(o, 1); }},
      {"msg_setHash", "index < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_setHash(o, 1, 0u); }},
      {"msg_getHash", "i < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_getHash(o, 1); }},
      // Target index out of range while copying a FLOAT; source index out of range.
      {"msg_setFloat", "index < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_setElementToFrom(o, 1, o, 0); }},
      {"msg_getType", "index < msg_getNumElements(m)",
       [](DnMessage *o, DnMessage *, char *) { msg_setElementToFrom(o, 0, o, 1); }},
      {"msg_copyToBuffer", "msg_getNumBytes(m) <= len",
       [](DnMessage *o, DnMessage *, char *s) {
         // One byte short of the header with its single element, so the copy is refused for its
         // fixed part alone, before texts matter.
         msg_copyToBuffer(o, s, static_cast<uint32_t>(msg_getByteSize(1) - 1));
       }},
      // Room for header and element, none for the text.
      {"msg_copyToBuffer", "len_r + symLen <= len",
       [](DnMessage *, DnMessage *y, char *s) { msg_copyToBuffer(y, s, msg_getNumBytes(y)); }},
      // A copy whose texts would take numBytes past its 16-bit field.
      {"msg_copyToBuffer", "numBytes <= 65535",
       [](DnMessage *, DnMessage *, char *) {
         // 70000 characters exceed 65535 on their own. The source message still fits a MsgBuf
         // because it holds just a pointer to the text; the size becomes too large only when the
         // copy adds it.
         static const std::string big(70000, 'a');
         MsgBuf b;
         msg_copy(msg_initWithSymbol(b.m(), 0, big.c_str()));
       }},
      {"msg_toString", "msg_getNumElements(m) > 0",
       [](DnMessage *o, DnMessage *, char *) {
         // Set by hand because the initialisers refuse zero elements. The change happens in the
         // child process, so the shared message is unharmed in the parent.
         o->numElements = 0;
         msg_toString(o);
       }},
  };
  for (const auto &c : cases) {
    // Each call runs in its own child process, which is expected to die with a message on stderr
    // that matches the pattern for this unit, function and condition.
    EXPECT_DEATH(c.run(one, sym, small), checkRegex("DnMessage", c.function, c.text))
        << c.function << ": " << c.text;
  }
}

}  // namespace
