/*
 * Tests how a table is created, resized and released, and how it answers a resize message. The
 * fixture installs an allocator driven by gArena before each test and checks afterwards that no
 * block is left. Tests set gArena's fields to choose whether a reallocation moves, stays or fails,
 * then compare samples, sizes and the returned change in bytes. The message test goes through
 * dTable_onMessage instead and collects what the table sends in gEmitted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnTable.h"

namespace {

// A heap stand-in for the tables that decides where blocks land: each block
// sits 32 or 48 bytes into a 64-byte-aligned allocation, so its address bit 4
// is clear or set as the test asks. Fresh memory is filled with a pattern so
// that any sample left uninitialised shows.
struct Arena {
  // kInPlace holds only while the request fits the bytes recorded for the block; a larger one
  // moves to a new block with bit 4 clear.
  enum Realloc { kMoveBit4Clear, kMoveBit4Set, kInPlace, kFail };
  Realloc mode = kMoveBit4Clear;  // what the next reallocation does
  bool failAllocate = false;      // allocate returns null
  // Blocks made by a reallocation are not counted, so a rise during a resize means that the table
  // asked for a fresh block.
  int allocations = 0;            // calls of allocate that succeeded
  int releases = 0;               // calls of release with a block
  int live = 0;                   // blocks not yet released
};
// Global because the allocator functions receive no context argument.
Arena gArena;

// Stored directly before the block. With 64-bit pointers it takes 16 bytes, which fits the smaller
// offset of 32.
struct BlockHeader {
  void *base;    // start of the aligned allocation
  size_t bytes;  // bytes usable at the block
};

const unsigned char kGarbage = 0xA5;

void *newBlock(size_t bytes, bool bit4) {
  // Adds 64 bytes of room for the offset and rounds up to a multiple of 64 to match the alignment.
  // For 32 bytes, 159 / 64 * 64 gives 128, enough for offset 48 plus the block.
  size_t total = (bytes + 64 + 63) / 64 * 64;
  char *base = static_cast<char *>(aligned_alloc(64, total));
  char *p = base + (bit4 ? 48 : 32);
  BlockHeader h = {base, bytes};
  memcpy(p - sizeof(BlockHeader), &h, sizeof(h));
  memset(p, kGarbage, bytes);
  ++gArena.live;
  return p;
}

BlockHeader headerOf(void *p) {
  BlockHeader h;
  memcpy(&h, static_cast<char *>(p) - sizeof(BlockHeader), sizeof(h));
  return h;
}

// Fresh blocks have bit 4 clear, so only a reallocation can yield an address with it set.
void *arenaAllocate(size_t bytes) {
  if (gArena.failAllocate) return nullptr;
  ++gArena.allocations;
  return newBlock(bytes, false);
}

void arenaRelease(void *p) {
  if (p == nullptr) return;
  ++gArena.releases;
  --gArena.live;
  // The block lies inside the allocation, so free needs the base kept in the header, not p.
  free(headerOf(p).base);
}

// The header is read first, so p must be a block from this arena and not null. On kFail the old
// block stays valid, as with realloc.
void *arenaReallocate(void *p, size_t bytes) {
  BlockHeader old = headerOf(p);
  switch (gArena.mode) {
    case Arena::kFail:
      return nullptr;
    case Arena::kInPlace:
      if (bytes <= old.bytes) return p;  // shrinking: the stale tail stays behind
      [[fallthrough]];
    default: {
      void *q = newBlock(bytes, gArena.mode == Arena::kMoveBit4Set);
      // Copies the smaller of the two sizes; anything beyond it keeps the garbage pattern, which
      // the table has to clear itself.
      memcpy(q, p, old.bytes < bytes ? old.bytes : bytes);
      --gArena.live;
      free(old.base);
      return q;
    }
  }
}

const DnTableAllocator kArena = {arenaAllocate, arenaReallocate, arenaRelease};

class DnTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gArena = Arena();
    // Installed before a test creates a table, because a block must go back to the allocator it
    // came from.
    dTable_setAllocator(&kArena);
  }
  void TearDown() override {
    EXPECT_EQ(gArena.live, 0) << "a table block leaked";
    dTable_setAllocator(nullptr);
  }
  // Sample i holds i + 1 over the whole allocated size, padding included.
  static void fillRamp(DnTable *t) {
    // The values in the padding are non-zero too, so a resize that grows into the padding without
    // clearing it leaves visible leftovers.
    for (uint32_t i = 0; i < t->size; ++i) t->buffer[i] = static_cast<float>(i + 1);
  }
};

TEST_F(DnTableTest, InitRoundsSizeAndZeroes) {
  const struct {
    // The size is the length rounded up to a multiple of four samples, and the bytes are four per
    // sample: 5 gives 8 and 32. Length 0 stays 0.
    uint32_t length, size, bytes;
  } cases[] = {{5, 8, 32}, {8, 8, 32}, {256, 256, 1024}, {1, 4, 16}, {0, 0, 0}};
  for (const auto &c : cases) {
    DnTable t;
    EXPECT_EQ(dTable_init(&t, c.length), c.bytes) << c.length;
    EXPECT_EQ(dTable_getLength(&t), c.length);
    EXPECT_EQ(dTable_getSize(&t), c.size);
    EXPECT_EQ(dTable_getHead(&t), 0u);
    for (uint32_t i = 0; i < c.size; ++i) ASSERT_EQ(t.buffer[i], 0.0f) << c.length << ' ' << i;
    dTable_free(&t);
  }
}

TEST_F(DnTableTest, InitWithDataCopiesLengthAndZeroesPadding) {
  const float data[5] = {1, 2, 3, 4, 5};
  DnTable t;
  EXPECT_EQ(dTable_initWithData(&t, 5, data), 32u);
  const float expected[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t.buffer[i], expected[i]) << i;
  dTable_free(&t);
}

TEST_F(DnTableTest, InitWithFinalDataAdoptsWithoutRounding) {
  // Taken from the arena because dTable_free hands the adopted block to the installed allocator.
  float *data = static_cast<float *>(arenaAllocate(6 * sizeof(float)));
  DnTable t;
  EXPECT_EQ(dTable_initWithFinalData(&t, 6, data), 0u);
  EXPECT_EQ(t.buffer, data);
  EXPECT_EQ(t.length, 6u);
  EXPECT_EQ(t.size, 6u);
  EXPECT_EQ(t.head, 0u);
  dTable_free(&t);  // the table releases the adopted block
  EXPECT_EQ(gArena.releases, 1);
}

// The returned change follows the rounded sizes, four bytes per sample: 256 to 44100 gives 43844 *
// 4 = 175376, and 256 to 10 gives (12 - 256) * 4 = -976. Growing from 5 to 7 stays within size 8
// and returns 0, yet samples 5 and 6 must still be cleared.
TEST_F(DnTableTest, ResizeKeepsDataAndZeroesTheRestOnEveryPath) {
  const struct {
    const char *name;
    uint32_t from, to;
    Arena::Realloc mode;
    uint32_t size;
    int32_t change;
  } cases[] = {
      {"grow, moved", 256, 44100, Arena::kMoveBit4Clear, 44100, 175376},
      {"grow, moved to bit 4", 256, 44100, Arena::kMoveBit4Set, 44100, 175376},
      {"grow within padding", 5, 7, Arena::kInPlace, 8, 0},
      {"grow within padding, bit 4", 5, 7, Arena::kMoveBit4Set, 8, 0},
      {"grow a little, bit 4", 256, 301, Arena::kMoveBit4Set, 304, 192},
      {"shrink in place", 256, 10, Arena::kInPlace, 12, -976},
      {"shrink, moved", 256, 10, Arena::kMoveBit4Clear, 12, -976},
      {"shrink, moved to bit 4", 256, 10, Arena::kMoveBit4Set, 12, -976},
      {"same length", 12, 12, Arena::kInPlace, 12, 0},
      {"to nothing", 256, 0, Arena::kInPlace, 0, -1024},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DnTable t;
    dTable_init(&t, c.from);
    fillRamp(&t);
    t.head = 3;
    gArena.mode = c.mode;
    // Read after dTable_init so that its own allocation is not counted.
    int freshBefore = gArena.allocations;
    EXPECT_EQ(dTable_resize(&t, c.to), c.change);
    EXPECT_EQ(t.length, c.to);
    EXPECT_EQ(t.size, c.size);
    // The head is carried over as it was, even when the table shrinks to nothing.
    EXPECT_EQ(t.head, 3u);
    uint32_t kept = c.from < c.to ? c.from : c.to;
    for (uint32_t i = 0; i < kept; ++i) ASSERT_EQ(t.buffer[i], static_cast<float>(i + 1)) << i;
    for (uint32_t i = kept; i < c.size; ++i) ASSERT_EQ(t.buffer[i], 0.0f) << i;
    // A block that moved to an address with bit 4 set is replaced by a
    // fresh block, whose address is not tested again.
    bool replaced = c.mode == Arena::kMoveBit4Set;
    EXPECT_EQ(gArena.allocations - freshBefore, replaced ? 1 : 0);
    if (replaced) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(t.buffer) & 0x10u, 0u);
    }
    dTable_free(&t);
  }
}

// Runs against the default allocator, which a null argument selects. The switch comes before
// dTable_init and the switch back after dTable_free, so the block is made and released by the same
// heap.
TEST_F(DnTableTest, ResizeOnTheCHeap) {
  dTable_setAllocator(nullptr);
  DnTable t;
  dTable_init(&t, 256);
  fillRamp(&t);
  EXPECT_EQ(dTable_resize(&t, 44100), 175376);
  for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(t.buffer[i], static_cast<float>(i + 1)) << i;
  for (uint32_t i = 256; i < 44100; ++i) ASSERT_EQ(t.buffer[i], 0.0f) << i;
  EXPECT_EQ(dTable_resize(&t, 10), 12 * 4 - 44100 * 4);
  EXPECT_EQ(t.buffer[9], 10.0f);
  EXPECT_EQ(t.buffer[10], 0.0f);
  EXPECT_EQ(t.buffer[11], 0.0f);
  dTable_free(&t);
  dTable_setAllocator(&kArena);
}

TEST_F(DnTableTest, RefusedResizeLeavesTheTableAlone) {
  const struct {
    const char *name;
    uint32_t to;
    Arena::Realloc mode;
  } cases[] = {
      {"reallocation fails", 1000, Arena::kFail},
      {"byte count beyond the signed 32-bit change", 0x20000000u, Arena::kMoveBit4Clear},
      {"length whose rounding overflows", 0xFFFFFFFFu, Arena::kMoveBit4Clear},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DnTable t;
    dTable_init(&t, 13);
    fillRamp(&t);
    float *before = t.buffer;
    gArena.mode = c.mode;
    EXPECT_EQ(dTable_resize(&t, c.to), 0);
    EXPECT_EQ(t.buffer, before);
    EXPECT_EQ(t.length, 13u);
    EXPECT_EQ(t.size, 16u);
    // Checks the padding as well: samples 13 to 15 must keep their ramp values, so nothing may be
    // cleared before the resize is certain.
    for (uint32_t i = 0; i < 16; ++i) ASSERT_EQ(t.buffer[i], static_cast<float>(i + 1)) << i;
    dTable_free(&t);
  }
}

TEST_F(DnTableTest, FailedFreshBlockKeepsTheMovedOne) {
  DnTable t;
  dTable_init(&t, 8);
  fillRamp(&t);
  gArena.mode = Arena::kMoveBit4Set;
  // Set after dTable_init, which needs a working allocate. The reallocation still succeeds, so the
  // resize reports (20 - 8) * 4 = 48 although the replacement block is refused.
  gArena.failAllocate = true;
  EXPECT_EQ(dTable_resize(&t, 20), 48);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(t.buffer[i], static_cast<float>(i + 1)) << i;
  for (uint32_t i = 8; i < 20; ++i) EXPECT_EQ(t.buffer[i], 0.0f) << i;
  dTable_free(&t);
}

// Output of a table's outlet, as its receiver saw it.
struct Emitted {
  int outlet;
  uint32_t timestamp;
  std::vector<float> floats;  // one per element; NaN for a non-float
};
std::vector<Emitted> gEmitted;

void recordEmit(DnBase *, int outlet, DnMessage *m) {
  // Copies timestamp and values during the call, so the checks do not depend on the message
  // afterwards.
  Emitted e = {outlet, msg_getTimestamp(m), {}};
  for (int i = 0; i < msg_getNumElements(m); ++i) {
    e.floats.push_back(msg_isFloat(m, i) ? msg_getFloat(m, i) : NAN);
  }
  gEmitted.push_back(e);
}

// The emitted number is the rounded size, not the length: 100.5 becomes length 101 and emits 104.
// A valid request that cannot be met still emits the unchanged size, 52 for length 50, while a
// negative or NaN length or a malformed message emits nothing.
TEST_F(DnTableTest, OnMessageResizesAndEmitsTheSize) {
  const float kNone = -1.0f;  // nothing emitted
  const struct {
    const char *name;
    const char *format;  // elements: 's' "resize", 'x' "grow", 'h' hash of "resize", 'f', 'b'
    float value;         // the float element, if any
    Arena::Realloc mode;
    uint32_t length;  // table length afterwards
    float emitted;
  } cases[] = {
      {"fraction rounds up", "sf", 100.5f, Arena::kMoveBit4Clear, 101, 104.0f},
      {"whole length", "sf", 256.0f, Arena::kMoveBit4Clear, 256, 256.0f},
      {"zero", "sf", 0.0f, Arena::kMoveBit4Clear, 0, 0.0f},
      {"hash names the selector", "hf", 9.0f, Arena::kMoveBit4Clear, 9, 12.0f},
      {"extra elements are fine", "sfb", 3.0f, Arena::kMoveBit4Clear, 3, 4.0f},
      {"failed reallocation still emits", "sf", 1000.0f, Arena::kFail, 50, 52.0f},
      {"too long for 32 bits", "sf", 1e20f, Arena::kMoveBit4Clear, 50, 52.0f},
      {"negative", "sf", -1.0f, Arena::kMoveBit4Clear, 50, kNone},
      {"NaN", "sf", NAN, Arena::kMoveBit4Clear, 50, kNone},
      {"selector alone", "s", 0.0f, Arena::kMoveBit4Clear, 50, kNone},
      {"length not a float", "sb", 0.0f, Arena::kMoveBit4Clear, 50, kNone},
      {"other selector", "xf", 10.0f, Arena::kMoveBit4Clear, 50, kNone},
      {"float first", "ff", 10.0f, Arena::kMoveBit4Clear, 50, kNone},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DnTable t;
    dTable_init(&t, 50);
    gArena.mode = c.mode;
    gEmitted.clear();
    // msg_init builds the message in this buffer, so it has to outlive every use of m.
    alignas(16) unsigned char storage[64];
    size_t n = strlen(c.format);
    DnMessage *m = msg_init(reinterpret_cast<DnMessage *>(storage), n, 4321);
    for (size_t i = 0; i < n; ++i) {
      int k = static_cast<int>(i);
      switch (c.format[i]) {
        case 's':
          msg_setSymbol(m, k, "resize");
          break;
        case 'x':
          msg_setSymbol(m, k, "grow");
          break;
        case 'h':
          msg_setHash(m, k, msg_symbolToHash("resize"));
          break;
        case 'f':
          msg_setFloat(m, k, c.value);
          break;
        default:
          msg_setBang(m, k);
          break;
      }
    }
    dTable_onMessage(nullptr, &t, 0, m, recordEmit);
    EXPECT_EQ(t.length, c.length);
    // -1 can mark "nothing emitted" because a size is not negative; 0 could not, as resizing to
    // zero emits 0.
    if (c.emitted == kNone) {
      EXPECT_TRUE(gEmitted.empty());
    } else {
      ASSERT_EQ(gEmitted.size(), 1u);
      EXPECT_EQ(gEmitted[0].outlet, 0);
      EXPECT_EQ(gEmitted[0].timestamp, 4321u);
      EXPECT_EQ(gEmitted[0].floats, std::vector<float>{c.emitted});
    }
    dTable_free(&t);
  }
}

}  // namespace
