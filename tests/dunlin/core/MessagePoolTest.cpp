/*
 * Pins down where the message pool places its copies, byte for byte, along with two integer
 * helpers for logarithms and wrapping time. A copy's size selects one of four classes with chunks
 * of 32, 64, 128 or 256 bytes. A class with no free chunk takes the next 512-byte slab of the
 * buffer and hands out its chunks from the highest address down. Released chunks go back on their
 * class's list and are reused before a new slab is taken. The expected offsets depend on the exact
 * order of adds and releases, so reordering calls within a test changes its numbers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "source/dunlin/MessagePool.h"
#include "source/dunlin/Utils_unix.h"
#include "tests/dunlin/core/CheckRegex.h"

namespace {

TEST(Utils, MinMaxLog2) {
  // The result is the exponent of the smallest power of two that is not below x: 16 gives 4, while
  // 17 already needs 32 and gives 5. Zero has no such exponent and is pinned to 32.
  const struct {
    uint32_t x;
    int log2;
  } cases[] = {{0u, 32}, {1u, 0},  {2u, 1},   {3u, 2},   {16u, 4},          {17u, 5},
               {32u, 5}, {33u, 6}, {256u, 8}, {257u, 9}, {0x80000000u, 31}, {0x80000001u, 32}};
  for (const auto &c : cases) EXPECT_EQ(dn_min_max_log2(c.x), c.log2) << c.x;
}

TEST(Utils, TimeBeforeAcrossTheWrap) {
  // Order is judged by the shorter way round the 32-bit clock: 0x10 lies 32 ticks after
  // 0xFFFFFFF0, so it is later although numerically smaller. The last row is a forward distance of
  // 0x7FFFFFFF, just under half the range. Equal times are not before each other.
  const struct {
    uint32_t a, b;
    bool before;
  } cases[] = {{1u, 2u, true},
               {2u, 1u, false},
               {5u, 5u, false},
               {0xFFFFFFF0u, 0x10u, true},
               {0x10u, 0xFFFFFFF0u, false},
               {0xFFFFFFFFu, 0u, true},
               {0u, 0x7FFFFFFFu, true}};
  for (const auto &c : cases) EXPECT_EQ(dn_timeBefore(c.a, c.b), c.before) << c.a << ' ' << c.b;
}

// A message whose self-contained copy takes exactly `bytes` bytes: one symbol
// element with a text of the right length.
struct SizedMessage {
  std::string text;
  alignas(16) unsigned char storage[64];
  // The extra 1 is the text's terminator. `bytes` must be at least msg_getByteSize(1) + 1, which
  // gives an empty text; a smaller value would wrap the unsigned length.
  explicit SizedMessage(uint32_t bytes) : text(bytes - msg_getByteSize(1) - 1, 'x') {
    msg_initWithSymbol(m(), 0, text.c_str());
  }
  DnMessage *m() { return reinterpret_cast<DnMessage *>(storage); }
};

class MessagePoolTest : public ::testing::Test {
 protected:
  void SetUp() override { mp_init(&mp, 10); }
  void TearDown() override { mp_free(&mp); }
  // Meaningful only for copies made in `mp`; a test with its own pool has to subtract that pool's
  // buffer.
  size_t offsetOf(const DnMessage *copy) const {
    return static_cast<size_t>(reinterpret_cast<const char *>(copy) - mp.buffer);
  }
  static int count(const MessagePoolEntry *e) {
    int n = 0;
    for (; e != nullptr; e = e->next) ++n;
    return n;
  }
  MessagePool mp;
};

TEST_F(MessagePoolTest, InitReportsBufferAndStartsEmpty) {
  MessagePool other;
  EXPECT_EQ(mp_init(&other, 3), 3072u);
  EXPECT_EQ(other.bufferSize, 3072u);
  EXPECT_EQ(other.bufferIndex, 0u);
  // No slab is carved until a first message shows which class needs one.
  for (const MessagePoolList &l : other.lists) {
    EXPECT_EQ(l.availableChunks, nullptr);
    EXPECT_EQ(l.spareEntries, nullptr);
  }
  mp_free(&other);
}

TEST_F(MessagePoolTest, ClassOfFirstCopyPicksTopChunkOfItsSlab) {
  // For example, 33 bytes round up to 64, so the 512-byte slab splits into 8 chunks and the
  // highest starts at 512 - 64 = 448.
  const struct {
    uint32_t bytes;
    size_t offset;  // highest chunk of the first slab of the class
    int chunks;     // chunks carved into the slab
  } cases[] = {{static_cast<uint32_t>(msg_getByteSize(1)) + 1, 480, 16},
               {32, 480, 16},
               {33, 448, 8},
               {64, 448, 8},
               {65, 384, 4},
               {256, 256, 2}};
  for (const auto &c : cases) {
    MessagePool fresh;
    mp_init(&fresh, 1);
    SizedMessage sm(c.bytes);
    ASSERT_EQ(msg_getNumHeapBytes(sm.m()), c.bytes);
    DnMessage *copy = mp_addMessage(&fresh, sm.m());
    EXPECT_EQ(reinterpret_cast<char *>(copy) - fresh.buffer, static_cast<ptrdiff_t>(c.offset))
        << c.bytes;
    EXPECT_EQ(fresh.bufferIndex, 512u);
    EXPECT_EQ(msg_getNumBytes(copy), c.bytes);
    EXPECT_STREQ(msg_getSymbol(copy, 0), sm.text.c_str());
    // Class 0 holds everything up to 32 bytes. Without the clamp, a size of 16 or less would give
    // a negative index.
    int cls = dn_max_i(dn_min_max_log2(c.bytes) - 5, 0);
    EXPECT_EQ(count(fresh.lists[cls].availableChunks), c.chunks - 1) << c.bytes;
    // The list entry of the chunk just handed out is kept as a spare, ready to record a later
    // release.
    EXPECT_EQ(count(fresh.lists[cls].spareEntries), 1);
    mp_free(&fresh);
  }
}

TEST_F(MessagePoolTest, OneElementMessageCarvesSixteenChunksTopDown) {
  alignas(16) unsigned char storage[32];
  DnMessage *m = msg_initWithFloat(reinterpret_cast<DnMessage *>(storage), 1, 0.5f);
  // Offsets run from 480 for k = 0 down to 0 for k = 15, which uses up the slab without moving
  // bufferIndex.
  for (int k = 0; k < 16; ++k) {
    DnMessage *copy = mp_addMessage(&mp, m);
    EXPECT_EQ(offsetOf(copy), 480u - 32u * k) << k;
    EXPECT_EQ(mp.bufferIndex, 512u);
    EXPECT_EQ(msg_getFloat(copy, 0), 0.5f);
  }
  // The class is dry: the next copy carves the next slab.
  EXPECT_EQ(offsetOf(mp_addMessage(&mp, m)), 992u);
  EXPECT_EQ(mp.bufferIndex, 1024u);
}

TEST_F(MessagePoolTest, SlabsOfDifferentClassesInterleaveAsClassesRunDry) {
  SizedMessage small(32), medium(64), large(256);
  EXPECT_EQ(offsetOf(mp_addMessage(&mp, medium.m())), 448u);         // slab 0: class 1
  EXPECT_EQ(offsetOf(mp_addMessage(&mp, small.m())), 512u + 480u);   // slab 1: class 0
  EXPECT_EQ(offsetOf(mp_addMessage(&mp, large.m())), 1024u + 256u);  // slab 2: class 3
  // The second 256-byte chunk of slab 2; the class is then empty, so the next large copy opens
  // slab 3.
  EXPECT_EQ(offsetOf(mp_addMessage(&mp, large.m())), 1024u);
  EXPECT_EQ(offsetOf(mp_addMessage(&mp, large.m())), 1536u + 256u);  // slab 3: class 3 again
  EXPECT_EQ(offsetOf(mp_addMessage(&mp, medium.m())), 384u);         // slab 0 still serves
  EXPECT_EQ(mp.bufferIndex, 2048u);
}

TEST_F(MessagePoolTest, ReleasedChunkIsZeroedAndReusedFirst) {
  // A copy that fills its chunk to the end, in each class: the whole chunk
  // is zero once released, and it is the next one its class hands out.
  for (const uint32_t chunk : {32u, 64u, 128u, 256u}) {
    SCOPED_TRACE(chunk);
    SizedMessage full(chunk), next(chunk);
    DnMessage *copy = mp_addMessage(&mp, full.m());
    // Reading through this pointer after the release is valid because the chunk stays part of the
    // pool's buffer until mp_free.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(copy);
    // The last byte is the terminator, already zero, so the byte before it is what shows that the
    // clearing reaches the chunk's end.
    ASSERT_EQ(bytes[chunk - 2], 'x');  // the text runs to the chunk's last bytes
    mp_freeMessage(&mp, copy);
    for (uint32_t i = 0; i < chunk; ++i) ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(mp_addMessage(&mp, next.m()), copy);
  }

  SizedMessage a(30), b(30);
  DnMessage *ca = mp_addMessage(&mp, a.m());
  DnMessage *cb = mp_addMessage(&mp, b.m());

  // Last in, first out across several releases.
  mp_freeMessage(&mp, cb);
  // `ca` is released last and so lies on top, which is why it comes back first.
  mp_freeMessage(&mp, ca);
  EXPECT_EQ(mp_addMessage(&mp, a.m()), ca);
  EXPECT_EQ(mp_addMessage(&mp, b.m()), cb);
  EXPECT_EQ(mp.bufferIndex, 4u * 512u);  // one slab per class
}

TEST_F(MessagePoolTest, SteadyStateReusesEntriesAndChunks) {
  SizedMessage a(28);
  std::vector<DnMessage *> held;
  for (int k = 0; k < 5; ++k) held.push_back(mp_addMessage(&mp, a.m()));
  for (DnMessage *h : held) mp_freeMessage(&mp, h);
  // Entries move between the two lists as chunks are taken and released, so only their sum is
  // constant; an entry allocated needlessly in the loop would raise it.
  const int entries = count(mp.lists[0].availableChunks) + count(mp.lists[0].spareEntries);
  const MessagePoolEntry *top = mp.lists[0].availableChunks;
  for (int round = 0; round < 100; ++round) {
    DnMessage *x = mp_addMessage(&mp, a.m());
    DnMessage *y = mp_addMessage(&mp, a.m());
    mp_freeMessage(&mp, y);
    mp_freeMessage(&mp, x);
  }
  EXPECT_EQ(count(mp.lists[0].availableChunks) + count(mp.lists[0].spareEntries), entries);
  EXPECT_EQ(mp.lists[0].availableChunks, top);  // the same entry records, recycled
  EXPECT_EQ(mp.bufferIndex, 512u);
}

using MessagePoolDeathTest = MessagePoolTest;

TEST_F(MessagePoolDeathTest, CopyAbove256BytesFailsClassCheck) {
  // 257 rounds up to 512, whose exponent 9 minus 5 gives class 4, one past the last. The second
  // message exceeds the limit by its element count alone, without any text.
  SizedMessage big(257);
  EXPECT_DEATH(mp_addMessage(&mp, big.m()), checkRegex("MessagePool", "mp_addMessage", "i < 4"));
  alignas(16) static unsigned char storage[1024];
  DnMessage *many = msg_init(reinterpret_cast<DnMessage *>(storage), 32, 0);
  for (int i = 0; i < 32; ++i) msg_setBang(many, i);
  EXPECT_DEATH(mp_addMessage(&mp, many), checkRegex("MessagePool", "mp_addMessage", "i < 4"));
}

TEST_F(MessagePoolDeathTest, TenKilobytesHoldTwentySlabs) {
  SizedMessage large(256);
  for (int k = 0; k < 40; ++k) mp_addMessage(&mp, large.m());  // 20 slabs of two chunks
  // A completely full buffer is allowed: 20 slabs of 512 bytes end exactly at 10240. One more
  // would need 10752, so the next add must die.
  EXPECT_EQ(mp.bufferIndex, 10240u);
  EXPECT_DEATH(mp_addMessage(&mp, large.m()),
               checkRegex("MessagePool", "mp_addMessage", "newIndex <= mp->bufferSize"));
}

}  // namespace
