// Runtime messages: a sample timestamp and one or more typed 8-byte
// elements (4 + pointer width on 64-bit hosts) after an 8-byte header.
// Built in caller storage; copies are self-contained byte blocks.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "source/dunlin/DnCheck.h"

typedef enum ElementType : uint32_t {  // ORDER: format characters 'b' 'f' 's' 'h'
  BANG = 0,
  FLOAT = 1,
  SYMBOL = 2,
  HASH = 3,
} ElementType;

typedef struct Element {
  ElementType type;  // what `data` holds
  union {
    float f;        // FLOAT value
    const char *s;  // SYMBOL text; in a copy, points into the copy's text area
    uint32_t h;     // HASH value; 0 for a bang
  } data;
} Element;

typedef struct DnMessage {
  uint32_t timestamp;    // samples since the context was created
  uint16_t numElements;  // element count, at least 1
  uint16_t numBytes;     // bytes used: header + elements (+ symbol texts in a copy)
  Element elem;          // first element; the others follow contiguously
} DnMessage;

// Real-time safe: everything in this unit except msg_copy, msg_free and
// msg_toString, which use the heap. Any thread, one message per thread.

size_t msg_getByteSize(size_t numElements);
DnMessage *msg_init(DnMessage *m, size_t numElements, uint32_t timestamp);
DnMessage *msg_initWithFloat(DnMessage *m, uint32_t timestamp, float f);
DnMessage *msg_initWithBang(DnMessage *m, uint32_t timestamp);
DnMessage *msg_initWithSymbol(DnMessage *m, uint32_t timestamp, const char *s);
DnMessage *msg_initWithHash(DnMessage *m, uint32_t timestamp, uint32_t h);
// Formats use 'f' (double argument stored as float), 's' (text) and 'b'.
DnMessage *msg_initV(DnMessage *m, uint32_t timestamp, const char *format, ...);
// msg_initV with the arguments already gathered; m must hold
// msg_getByteSize(strlen(format)) bytes.
DnMessage *msg_initVList(DnMessage *m, uint32_t timestamp, const char *format, va_list ap);

static inline uint32_t msg_getTimestamp(const DnMessage *m) {
  return m->timestamp;
}
static inline void msg_setTimestamp(DnMessage *m, uint32_t timestamp) {
  m->timestamp = timestamp;
}
static inline int msg_getNumElements(const DnMessage *m) {
  return m->numElements;
}
static inline uint32_t msg_getNumBytes(const DnMessage *m) {
  return m->numBytes;
}

// The type of element `index`; stops the program when there is no such
// element (a negative index included). Inline: message delivery asks it
// for every element it looks at.
static inline ElementType msg_getType(const DnMessage *m, int index) {
  DN_CHECK_IN(static_cast<unsigned>(index) < static_cast<unsigned>(m->numElements), "DnMessage",
              "msg_getType", "index < msg_getNumElements(m)");
  // Element i lies at a fixed byte offset behind the header.
  return reinterpret_cast<const Element *>(reinterpret_cast<const char *>(m) +
                                           offsetof(DnMessage, elem) +
                                           static_cast<size_t>(index) * sizeof(Element))
      ->type;
}
static inline bool msg_isBang(const DnMessage *m, int index) {
  return msg_getType(m, index) == BANG;
}
static inline bool msg_isFloat(const DnMessage *m, int index) {
  return msg_getType(m, index) == FLOAT;
}
static inline bool msg_isSymbol(const DnMessage *m, int index) {
  return msg_getType(m, index) == SYMBOL;
}
static inline bool msg_isHash(const DnMessage *m, int index) {
  return msg_getType(m, index) == HASH;
}
float msg_getFloat(const DnMessage *m, int index);
void msg_setFloat(DnMessage *m, int index, float f);
const char *msg_getSymbol(const DnMessage *m, int index);
void msg_setSymbol(DnMessage *m, int index, const char *s);
void msg_setBang(DnMessage *m, int index);
void msg_setHash(DnMessage *m, int index, uint32_t h);
uint32_t msg_getHash(const DnMessage *m, int index);
void msg_setElementToFrom(DnMessage *m, int i, const DnMessage *n, int j);

uint32_t msg_symbolToHash(const char *s);
bool msg_compareSymbol(const DnMessage *m, int index, const char *s);
bool msg_equalsElement(const DnMessage *m, int i, const DnMessage *n, int j);
bool msg_hasFormat(const DnMessage *m, const char *format);

uint32_t msg_getNumHeapBytes(const DnMessage *m);
void msg_copyToBuffer(const DnMessage *m, char *buffer, uint32_t len);
DnMessage *msg_copy(const DnMessage *m);
void msg_free(DnMessage *m);
char *msg_toString(const DnMessage *m);  // caller frees with free()

// Stack storage for a message of n elements, valid until the enclosing
// function returns.
#define DN_MSG_ON_STACK(n) (static_cast<DnMessage *>(__builtin_alloca(msg_getByteSize(n))))
