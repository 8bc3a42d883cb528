#include "source/dunlin/MessagePool.h"

#include <stdlib.h>
#include <string.h>

#include "source/dunlin/DnCheck.h"
#include "source/dunlin/Utils_unix.h"

namespace {

const char kUnit[] = "MessagePool";
const uint32_t kSlabBytes = 512;  // carving step; each slab serves one class
const int kNumClasses = 4;        // chunks of 32, 64, 128 and 256 bytes

inline int classForBytes(uint32_t numBytes) {
  return dn_max_i(dn_min_max_log2(numBytes) - 5, 0);
}
inline uint32_t chunkBytes(int sizeClass) {
  return 32u << sizeClass;
}

inline void push(MessagePoolEntry **list, MessagePoolEntry *e) {
  e->next = *list;
  *list = e;
}

inline MessagePoolEntry *pop(MessagePoolEntry **list) {
  MessagePoolEntry *e = *list;
  *list = e->next;
  e->next = nullptr;
  return e;
}

// A spare entry of the class, or a fresh one from the heap while the pool grows.
MessagePoolEntry *takeEntry(MessagePoolList *list, const char *function) {
  if (list->spareEntries != nullptr) return pop(&list->spareEntries);
  MessagePoolEntry *e = static_cast<MessagePoolEntry *>(malloc(sizeof(MessagePoolEntry)));
  if (e == nullptr) dn_fatal(kUnit, function, "out of memory for a pool entry");
  e->chunk = nullptr;
  e->next = nullptr;
  return e;
}

void freeList(MessagePoolEntry *e) {
  while (e != nullptr) {
    MessagePoolEntry *next = e->next;
    free(e);
    e = next;
  }
}

}  // namespace

uint32_t mp_init(MessagePool *mp, uint32_t numKB) {
  if (numKB > UINT32_MAX / 1024u) dn_fatal(kUnit, __func__, "pool size does not fit 32 bits");
  mp->bufferSize = numKB * 1024u;
  mp->buffer = static_cast<char *>(malloc(mp->bufferSize > 0 ? mp->bufferSize : 1));
  if (mp->buffer == nullptr) dn_fatal(kUnit, __func__, "out of memory for the pool buffer");
  mp->bufferIndex = 0;
  for (int i = 0; i < kNumClasses; ++i) {
    mp->lists[i].availableChunks = nullptr;
    mp->lists[i].spareEntries = nullptr;
  }
  return mp->bufferSize;
}

DnMessage *mp_addMessage(MessagePool *mp, const DnMessage *m) {
  int i = classForBytes(msg_getNumHeapBytes(m));
  DN_CHECK(i < 4, kUnit, "i < 4");
  MessagePoolList *list = &mp->lists[i];
  const uint32_t chunkSize = chunkBytes(i);

  if (list->availableChunks == nullptr) {
    uint32_t newIndex = mp->bufferIndex + kSlabBytes;
    DN_CHECK(newIndex <= mp->bufferSize, kUnit, "newIndex <= mp->bufferSize");
    // Pushed in increasing address order, so the slab's highest chunk ends on top.
    for (uint32_t offset = mp->bufferIndex; offset < newIndex; offset += chunkSize) {
      MessagePoolEntry *e = takeEntry(list, __func__);
      e->chunk = mp->buffer + offset;
      push(&list->availableChunks, e);
    }
    mp->bufferIndex = newIndex;
  }

  MessagePoolEntry *e = pop(&list->availableChunks);
  char *chunk = e->chunk;
  e->chunk = nullptr;
  push(&list->spareEntries, e);

  msg_copyToBuffer(m, chunk, chunkSize);
  return reinterpret_cast<DnMessage *>(chunk);
}

void mp_freeMessage(MessagePool *mp, DnMessage *m) {
  int i = classForBytes(msg_getNumBytes(m));
  MessagePoolList *list = &mp->lists[i];
  // A fixed size per class, so each clear is a few stores rather than a call.
  switch (i) {
    case 0:
      memset(m, 0, 32);
      break;
    case 1:
      memset(m, 0, 64);
      break;
    case 2:
      memset(m, 0, 128);
      break;
    default:
      memset(m, 0, chunkBytes(i));
      break;
  }
  MessagePoolEntry *e = takeEntry(list, __func__);
  e->chunk = reinterpret_cast<char *>(m);
  push(&list->availableChunks, e);
}

void mp_free(MessagePool *mp) {
  free(mp->buffer);
  mp->buffer = nullptr;
  mp->bufferSize = 0;
  mp->bufferIndex = 0;
  for (int i = 0; i < kNumClasses; ++i) {
    // Every entry is a separate heap record whether or not it carries a chunk.
    freeList(mp->lists[i].availableChunks);
    freeList(mp->lists[i].spareEntries);
    mp->lists[i].availableChunks = nullptr;
    mp->lists[i].spareEntries = nullptr;
  }
}
