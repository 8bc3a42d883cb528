#include "source/dunlin/DnTable.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "source/dunlin/DnCheck.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/Utils_unix.h"

namespace {

const char kUnit[] = "DnTable";
const DnTableAllocator kHeap = {malloc, realloc, free};
DnTableAllocator gAllocator = kHeap;  // the functions every table uses
char gLoadError[1024] = "";           // the last failed fill's reason

// Samples allocated for a length: the next multiple of 4 (5 -> 8, 8 -> 8, 0 -> 0).
inline uint64_t sizeFor(uint32_t length) {
  return (static_cast<uint64_t>(length) + 3u) & ~3ull;
}

// An empty table still owns a block, so that a zero-byte request never
// reaches the allocator (realloc to 0 bytes may release the block).
inline size_t blockBytes(uint32_t size) {
  return size > 0 ? static_cast<size_t>(size) * sizeof(float) : sizeof(float);
}

}  // namespace

void dTable_setAllocator(const DnTableAllocator *allocator) {
  gAllocator = allocator != nullptr ? *allocator : kHeap;
}

void dTable_setLoadError(const char *text) {
  snprintf(gLoadError, sizeof gLoadError, "%s", text != nullptr ? text : "");
}

const char *dTable_loadError(void) {
  return gLoadError;
}

uint32_t dTable_init(DnTable *o, uint32_t length) {
  uint64_t size = sizeFor(length);
  if (size * sizeof(float) > UINT32_MAX)
    dn_fatal(kUnit, __func__, "table size does not fit 32 bits");
  o->length = length;
  o->size = static_cast<uint32_t>(size);
  o->head = 0;
  o->buffer = static_cast<float *>(gAllocator.allocate(blockBytes(o->size)));
  if (o->buffer == nullptr) dn_fatal(kUnit, __func__, "out of memory for a table");
  memset(o->buffer, 0, blockBytes(o->size));
  return o->size * static_cast<uint32_t>(sizeof(float));
}

uint32_t dTable_initWithData(DnTable *o, uint32_t length, const float *data) {
  uint32_t bytes = dTable_init(o, length);
  memcpy(o->buffer, data, static_cast<size_t>(length) * sizeof(float));
  return bytes;
}

uint32_t dTable_initWithFinalData(DnTable *o, uint32_t length, float *data) {
  o->buffer = data;
  o->length = length;
  o->size = length;
  o->head = 0;
  return 0;
}

void dTable_free(DnTable *o) {
  gAllocator.release(o->buffer);
  o->buffer = nullptr;
}

int32_t dTable_resize(DnTable *o, uint32_t newLength) {
  const uint64_t newSize64 = sizeFor(newLength);
  // The result is a signed 32-bit byte change, so larger tables are refused.
  if (newSize64 * sizeof(float) > static_cast<uint64_t>(INT32_MAX)) return 0;
  const uint32_t newSize = static_cast<uint32_t>(newSize64);
  const uint32_t oldSize = o->size;
  const uint32_t kept = dn_min_ui(o->length, newLength);
  const uintptr_t oldAddress = reinterpret_cast<uintptr_t>(o->buffer);

  float *block = static_cast<float *>(gAllocator.reallocate(o->buffer, blockBytes(newSize)));
  if (block == nullptr) return 0;  // the old buffer is still valid and unchanged

  // Past the kept samples everything reads as zero, including the padding
  // between length and size that interpolating readers touch, whichever
  // path below produced the block.
  memset(block + kept, 0, (newSize - kept) * sizeof(float));

  const uintptr_t newAddress = reinterpret_cast<uintptr_t>(block);
  if (newAddress != oldAddress && (newAddress & 0x10u) != 0) {
    float *fresh = static_cast<float *>(gAllocator.allocate(blockBytes(newSize)));
    if (fresh != nullptr) {  // otherwise the moved block serves as it is
      memset(fresh, 0, blockBytes(newSize));
      memcpy(fresh, block, static_cast<size_t>(kept) * sizeof(float));
      gAllocator.release(block);
      block = fresh;
    }
  }

  o->buffer = block;
  o->length = newLength;
  o->size = newSize;
  return static_cast<int32_t>(static_cast<int64_t>(newSize) * 4 -
                              static_cast<int64_t>(oldSize) * 4);
}

void dTable_onMessage(DnBase *context, DnTable *o, int letIn, DnMessage *m,
                      SendMessageCallback sendMessage) {
  (void)letIn;
  if (!msg_compareSymbol(m, 0, "resize") || msg_getNumElements(m) < 2 || !msg_isFloat(m, 1)) {
    return;
  }
  const float f = msg_getFloat(m, 1);
  if (!(f >= 0.0f)) return;  // negative or NaN
  const double length = ceil(static_cast<double>(f));
  // A length beyond the 32-bit range is refused like any unrepresentable size.
  if (length <= static_cast<double>(UINT32_MAX)) dTable_resize(o, static_cast<uint32_t>(length));

  DnMessage *out = DN_MSG_ON_STACK(1);
  msg_initWithFloat(out, msg_getTimestamp(m), static_cast<float>(o->size));
  sendMessage(context, 0, out);
}
