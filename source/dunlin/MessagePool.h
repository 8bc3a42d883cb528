// Pool of queued message copies: one buffer carved into 512-byte slabs of
// four size classes (32, 64, 128, 256-byte chunks), reused last in, first out.
#pragma once

#include <cstdint>

#include "source/dunlin/DnMessage.h"

typedef struct MessagePoolEntry {
  char *chunk;                    // free chunk in the pool buffer, or null on a spare entry
  struct MessagePoolEntry *next;  // next entry of the same list
} MessagePoolEntry;

typedef struct MessagePoolList {
  MessagePoolEntry *availableChunks;  // entries each carrying one free chunk
  MessagePoolEntry *spareEntries;     // entries without a chunk, kept for reuse
} MessagePoolList;

typedef struct MessagePool {
  char *buffer;              // storage for every copy; owned
  uint32_t bufferSize;       // capacity of buffer in bytes
  uint32_t bufferIndex;      // bytes already carved into slabs; only grows
  MessagePoolList lists[4];  // per size class: chunks of 32 << i bytes
} MessagePool;

// Main thread at context creation; allocates. Returns the bytes allocated.
uint32_t mp_init(MessagePool *mp, uint32_t numKB);
// Real-time safe once the class's slabs and entries exist; context thread.
DnMessage *mp_addMessage(MessagePool *mp, const DnMessage *m);
// Real-time safe once entries exist; context thread.
void mp_freeMessage(MessagePool *mp, DnMessage *m);
// Main thread; the pool is unusable afterwards.
void mp_free(MessagePool *mp);
