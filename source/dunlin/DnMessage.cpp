/*
 * Builds, reads, compares, hashes, copies and prints messages, each a header with typed elements
 * packed behind it in one block of memory. The initialisers size and fill the header first,
 * because the element setters check their index against the count stored there. A setter writes
 * type and value together, and the comparing, hashing and printing code picks its branch from that
 * type. Symbols are held as bare pointers until a message is copied; the copy then carries the
 * texts behind its elements and points at those instead, so it no longer depends on the sender's
 * strings.
 */
#include "source/dunlin/DnMessage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "source/dunlin/DnCheck.h"

namespace {

const char kUnit[] = "DnMessage";
// Also bounds the element count, which is stored in 16 bits too: an element takes at least one
// byte, so a size that fits implies a count that fits.
const uint32_t kMaxNumBytes = 0xFFFFu;  // numBytes is a 16-bit field

// Element i lies at a fixed byte offset behind the header; reach it by that
// offset rather than by indexing past the record's single `elem` member.
inline Element *elementAt(DnMessage *m, int i) {
  return reinterpret_cast<Element *>(reinterpret_cast<char *>(m) + offsetof(DnMessage, elem) +
                                     static_cast<size_t>(i) * sizeof(Element));
}
inline const Element *elementAt(const DnMessage *m, int i) {
  return reinterpret_cast<const Element *>(reinterpret_cast<const char *>(m) +
                                           offsetof(DnMessage, elem) +
                                           static_cast<size_t>(i) * sizeof(Element));
}

// Index test shared by the accessors; a negative index counts as out of range.
inline bool inRange(const DnMessage *m, int index) {
  // The cast folds both tests into one: -1 becomes 4294967295, far above any 16-bit count.
  return static_cast<unsigned>(index) < static_cast<unsigned>(m->numElements);
}

// Multiplier of MurmurHash2. Changing it changes symbol hashes, so hashes stored earlier would
// stop matching their texts.
const uint32_t kMurmurM = 0x5bd1e995u;

// Text of one element for msg_toString; the length excludes the terminator.
int formatElement(const DnMessage *m, int i, char *out, size_t room) {
  switch (msg_getType(m, i)) {
    case BANG:
      return snprintf(out, room, "%s", "bang");
    case FLOAT:
      return snprintf(out, room, "%g", static_cast<double>(msg_getFloat(m, i)));
    case SYMBOL:
      return snprintf(out, room, "%s", msg_getSymbol(m, i));
    case HASH:
    default:
      return snprintf(out, room, "0x%X", static_cast<unsigned>(msg_getHash(m, i)));
  }
}

}  // namespace

// Header plus elements only; symbol texts are not counted. Starting from the offset of elem
// includes any padding between header and first element.
size_t msg_getByteSize(size_t numElements) {
  DN_CHECK(numElements > 0, kUnit, "numElements > 0");
  return offsetof(DnMessage, elem) + numElements * sizeof(Element);
}

// Writes the header alone. The elements keep whatever the memory held, so each must be set before
// its type or value is read.
DnMessage *msg_init(DnMessage *m, size_t numElements, uint32_t timestamp) {
  size_t numBytes = msg_getByteSize(numElements);
  DN_CHECK(numBytes <= kMaxNumBytes, kUnit, "numBytes <= 65535");
  m->timestamp = timestamp;
  m->numElements = static_cast<uint16_t>(numElements);
  m->numBytes = static_cast<uint16_t>(numBytes);
  return m;
}

DnMessage *msg_initWithFloat(DnMessage *m, uint32_t timestamp, float f) {
  msg_init(m, 1, timestamp);
  msg_setFloat(m, 0, f);
  return m;
}

DnMessage *msg_initWithBang(DnMessage *m, uint32_t timestamp) {
  msg_init(m, 1, timestamp);
  msg_setBang(m, 0);
  return m;
}

DnMessage *msg_initWithSymbol(DnMessage *m, uint32_t timestamp, const char *s) {
  msg_init(m, 1, timestamp);
  msg_setSymbol(m, 0, s);
  return m;
}

DnMessage *msg_initWithHash(DnMessage *m, uint32_t timestamp, uint32_t h) {
  msg_init(m, 1, timestamp);
  msg_setHash(m, 0, h);
  return m;
}

// One element per format letter, so an empty format fails the size check in msg_init. The caller
// keeps ownership of ap and must still call va_end on it.
DnMessage *msg_initVList(DnMessage *m, uint32_t timestamp, const char *format, va_list ap) {
  size_t n = strlen(format);
  msg_init(m, n, timestamp);
  for (size_t i = 0; i < n; ++i) {
    int index = static_cast<int>(i);
    switch (format[i]) {
      case 'f':
        // A float passed through variable arguments arrives promoted to double, so it has to be
        // fetched as one.
        msg_setFloat(m, index, static_cast<float>(va_arg(ap, double)));
        break;
      case 's':
        msg_setSymbol(m, index, va_arg(ap, const char *));
        break;
      case 'b':
        msg_setBang(m, index);
        break;
      default:  // takes no argument, leaves the element as it is
        break;
    }
  }
  return m;
}

DnMessage *msg_initV(DnMessage *m, uint32_t timestamp, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  msg_initVList(m, timestamp, format, ap);
  va_end(ap);
  return m;
}

// Only the index is checked, not the type; the caller must know the element holds a float.
float msg_getFloat(const DnMessage *m, int index) {
  DN_CHECK(inRange(m, index), kUnit, "index < msg_getNumElements(m)");
  return elementAt(m, index)->data.f;
}

void msg_setFloat(DnMessage *m, int index, float f) {
  DN_CHECK(inRange(m, index), kUnit, "index < msg_getNumElements(m)");
  Element *e = elementAt(m, index);
  e->type = FLOAT;
  e->data.f = f;
}

const char *msg_getSymbol(const DnMessage *m, int index) {
  DN_CHECK(inRange(m, index), kUnit, "index < msg_getNumElements(m)");
  return elementAt(m, index)->data.s;
}

// Stores the pointer, not the text: s must stay valid as long as this message is read, or until
// msg_copy has taken its own copy.
void msg_setSymbol(DnMessage *m, int index, const char *s) {
  DN_CHECK(inRange(m, index), kUnit, "index < msg_getNumElements(m)");
  Element *e = elementAt(m, index);
  e->type = SYMBOL;
  e->data.s = s;
}

void msg_setBang(DnMessage *m, int index) {
  DN_CHECK(inRange(m, index), kUnit, "index < msg_getNumElements(m)");
  Element *e = elementAt(m, index);
  e->type = BANG;
  e->data.s = nullptr;  // clears the whole value, whatever its width
}

void msg_setHash(DnMessage *m, int index, uint32_t h) {
  DN_CHECK(inRange(m, index), kUnit, "index < msg_getNumElements(m)");
  Element *e = elementAt(m, index);
  e->type = HASH;
  e->data.h = h;
}

// Gives any element a 32-bit key. A float yields its bit pattern, not a rounded number: 1.0 gives
// 0x3F800000, and 0.0 and -0.0 give different keys although they compare equal.
uint32_t msg_getHash(const DnMessage *m, int i) {
  DN_CHECK(inRange(m, i), kUnit, "i < msg_getNumElements(m)");
  const Element *e = elementAt(m, i);
  switch (e->type) {
    case BANG:
      return 0xFFFFFFFFu;
    case FLOAT: {
      uint32_t bits;
      memcpy(&bits, &e->data.f, sizeof(bits));
      return bits;
    }
    case SYMBOL:
      return msg_symbolToHash(e->data.s);
    case HASH:
      return e->data.h;
    default:
      return 0;
  }
}

// A symbol is passed on as a pointer, so both messages then share one text.
void msg_setElementToFrom(DnMessage *m, int i, const DnMessage *n, int j) {
  switch (msg_getType(n, j)) {
    case BANG:
      msg_setBang(m, i);
      break;
    case FLOAT:
      msg_setFloat(m, i, msg_getFloat(n, j));
      break;
    case SYMBOL:
      msg_setSymbol(m, i, msg_getSymbol(n, j));
      break;
    case HASH:
      msg_setHash(m, i, msg_getHash(n, j));
      break;
    default:  // unknown code: nothing to copy, but i must still be valid
      msg_getType(m, i);
      break;
  }
}

// MurmurHash2 with seed 0. "del-d" has 5 bytes: the loop mixes "del-" as one word, then case 1
// folds in the last "d".
uint32_t msg_symbolToHash(const char *s) {
  // Unsigned bytes keep characters above 127 from sign-extending into the upper bits of the word.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
  size_t len = strlen(s);
  uint32_t h = static_cast<uint32_t>(len);
  while (len >= 4) {
    // Assembling the word by shifts gives the same hash on either byte order and needs no aligned
    // text.
    uint32_t k = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                 (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    k *= kMurmurM;
    k ^= k >> 24;
    k *= kMurmurM;
    h *= kMurmurM;
    h ^= k;
    p += 4;
    len -= 4;
  }
  switch (len) {
    case 3:
      h ^= static_cast<uint32_t>(p[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<uint32_t>(p[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= p[0];
      h *= kMurmurM;
      break;
    default:
      break;
  }
  h ^= h >> 13;
  h *= kMurmurM;
  h ^= h >> 15;
  return h;
}

bool msg_compareSymbol(const DnMessage *m, int index, const char *s) {
  switch (msg_getType(m, index)) {
    case SYMBOL:
      return strcmp(msg_getSymbol(m, index), s) == 0;
    // Here only the hashes are compared, so a different text with the same hash also matches.
    case HASH:
      return msg_getHash(m, index) == msg_symbolToHash(s);
    default:
      return false;
  }
}

// Types must agree first: a symbol and the hash of the same text are unequal here, though
// msg_compareSymbol would match them. An index out of range gives false instead of failing a
// check.
bool msg_equalsElement(const DnMessage *m, int i, const DnMessage *n, int j) {
  if (!inRange(m, i) || !inRange(n, j)) return false;
  ElementType type = msg_getType(m, i);
  if (type != msg_getType(n, j)) return false;
  switch (type) {
    case BANG:
      return true;
    case FLOAT:
      return msg_getFloat(m, i) == msg_getFloat(n, j);
    case SYMBOL:
      return msg_compareSymbol(m, i, msg_getSymbol(n, j));
    case HASH:
      return msg_getHash(m, i) == msg_getHash(n, j);
    default:
      return false;
  }
}

bool msg_hasFormat(const DnMessage *m, const char *format) {
  if (format == nullptr) return false;
  size_t n = strlen(format);
  if (n != static_cast<size_t>(m->numElements)) return false;
  for (size_t i = 0; i < n; ++i) {
    ElementType want;
    switch (format[i]) {
      case 'b':
        want = BANG;
        break;
      case 'f':
        want = FLOAT;
        break;
      case 's':
        want = SYMBOL;
        break;
      case 'h':
        want = HASH;
        break;
      default:
        return false;
    }
    if (msg_getType(m, static_cast<int>(i)) != want) return false;
  }
  return true;
}

// Counts from the elements, not from numBytes, which in a copied message already includes the
// texts.
uint32_t msg_getNumHeapBytes(const DnMessage *m) {
  size_t bytes = msg_getByteSize(m->numElements);
  for (int i = 0; i < m->numElements; ++i) {
    if (msg_isSymbol(m, i)) bytes += strlen(msg_getSymbol(m, i)) + 1;
  }
  return static_cast<uint32_t>(bytes);
}

// The buffer must be aligned for a DnMessage, must not overlap m, and needs msg_getNumHeapBytes(m)
// bytes.
void msg_copyToBuffer(const DnMessage *m, char *buffer, uint32_t len) {
  DN_CHECK(msg_getNumBytes(m) <= len, kUnit, "msg_getNumBytes(m) <= len");
  if (msg_getNumBytes(m) == sizeof(DnMessage)) {
    memcpy(buffer, m, sizeof(DnMessage));  // one element, the common case: a fixed-size copy
  } else {
    memcpy(buffer, m, msg_getNumBytes(m));
  }
  DnMessage *copy = reinterpret_cast<DnMessage *>(buffer);
  size_t len_r = msg_getByteSize(m->numElements);
  // Texts start right behind the elements, overwriting any the source carried there itself.
  char *cursor = buffer + len_r;
  for (int i = 0; i < m->numElements; ++i) {
    if (!msg_isSymbol(m, i)) continue;
    const char *text = msg_getSymbol(m, i);
    size_t symLen = strlen(text) + 1;
    DN_CHECK(len_r + symLen <= len, kUnit, "len_r + symLen <= len");
    memcpy(cursor, text, symLen);
    // Until this line the copied element still points at the source's text.
    msg_setSymbol(copy, i, cursor);
    cursor += symLen;
    len_r += symLen;
  }
  DN_CHECK(len_r <= kMaxNumBytes, kUnit, "numBytes <= 65535");
  copy->numBytes = static_cast<uint16_t>(len_r);
}

DnMessage *msg_copy(const DnMessage *m) {
  uint32_t bytes = msg_getNumHeapBytes(m);
  char *buffer = static_cast<char *>(malloc(bytes));
  if (buffer == nullptr) dn_fatal(kUnit, __func__, "out of memory for a message copy");
  msg_copyToBuffer(m, buffer, bytes);
  return reinterpret_cast<DnMessage *>(buffer);
}

// One free is enough because msg_copy puts header, elements and texts in a single block. Symbol
// pointers taken from the copy die with it.
void msg_free(DnMessage *m) {
  free(m);
}

// The caller frees the returned text. Elements are separated by one space; "bang" and 1.5 need 5 +
// 4 = 9 bytes, giving "bang 1.5" and its terminator.
char *msg_toString(const DnMessage *m) {
  DN_CHECK(msg_getNumElements(m) > 0, kUnit, "msg_getNumElements(m) > 0");
  size_t size = 0;
  for (int i = 0; i < m->numElements; ++i) {
    size += static_cast<size_t>(formatElement(m, i, nullptr, 0)) + 1;
  }
  DN_CHECK(size > 0, kUnit, "size > 0");
  char *text = static_cast<char *>(malloc(size));
  if (text == nullptr) dn_fatal(kUnit, __func__, "out of memory for a message text");
  size_t offset = 0;
  for (int i = 0; i < m->numElements; ++i) {
    int n = formatElement(m, i, text + offset, size - offset);
    offset += static_cast<size_t>(n);
    text[offset++] = ' ';  // replaces the terminator snprintf wrote
  }
  // Turns the space after the last element into the terminator.
  text[size - 1] = '\0';
  return text;
}
