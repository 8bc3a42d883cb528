// Named, growable float buffers owned by a patch context: logical `length`,
// allocated `size` rounded up to a multiple of 4, and a write `head`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "source/dunlin/MessageQueue.h"

typedef struct DnTable {
  float *buffer;    // samples, size floats; owned
  uint32_t length;  // logical length in samples
  uint32_t size;    // allocated samples: length rounded up to a multiple of 4
  uint32_t head;    // write position, kept by the signal table writer
} DnTable;

// The longest table a sound file may fill, in samples (2^24, the most that
// `table-length` gives a table).
constexpr uint32_t kDnTableMaxLength = 1u << 24;

// Main thread at context creation; allocate. Return the bytes allocated.
uint32_t dTable_init(DnTable *o, uint32_t length);
uint32_t dTable_initWithData(DnTable *o, uint32_t length, const float *data);
uint32_t dTable_initWithFinalData(DnTable *o, uint32_t length, float *data);
void dTable_free(DnTable *o);
// Reallocates (not real-time safe in general); returns the byte change.
int32_t dTable_resize(DnTable *o, uint32_t newLength);
// Handles "resize" <length>; emits the new size on outlet 0. Context thread.
void dTable_onMessage(struct DnBase *context, DnTable *o, int letIn, DnMessage *m,
                      SendMessageCallback sendMessage);

// Why the last table fill at load failed ("table 'NAME': PATH: reason"), so
// that a host whose patch could not be built can say why; empty when none
// failed. The setter copies the text (at most 1023 bytes). Main thread.
void dTable_setLoadError(const char *text);
const char *dTable_loadError(void);

// The heap functions the tables allocate, reallocate and release their
// buffers with; replaceable so that tests can choose where blocks land.
typedef struct DnTableAllocator {
  void *(*allocate)(size_t bytes);             // like malloc
  void *(*reallocate)(void *p, size_t bytes);  // like realloc
  void (*release)(void *p);                    // like free
} DnTableAllocator;
// Null restores the C heap. Main thread, while no table holds a buffer.
void dTable_setAllocator(const DnTableAllocator *allocator);

static inline float *dTable_getBuffer(const DnTable *o) {
  return o->buffer;
}
static inline uint32_t dTable_getLength(const DnTable *o) {
  return o->length;
}
static inline uint32_t dTable_getSize(const DnTable *o) {
  return o->size;
}
static inline uint32_t dTable_getHead(const DnTable *o) {
  return o->head;
}
// The address of the sample at `index`, as one value: the empty asm keeps
// the compiler from splitting it back into buffer and index, so that a run
// whose steps read or write at this address plus 4s keeps one register or
// stack slot for it and adds only the step's offset. Real-time safe; any
// thread that owns the table.
static inline float *dTable_samplesAt(const DnTable *o, uint32_t index) {
  float *p = o->buffer + index;
  __asm__("" : "+r"(p));
  return p;
}
