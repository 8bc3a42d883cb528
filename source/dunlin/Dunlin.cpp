/*
 * Adapts the host-facing calls to the context, message and table internals, mostly by reading a
 * context field or forwarding to a ctx_, msg_ or dTable_ function. Logic of its own sits in two
 * places: turning a millisecond delay into a sample timestamp, and range-checking an index before
 * a message element's type is tested. Both scheduling calls stamp the message first and then hand
 * it to the context's scheduleMessageForReceiverFunction.
 */
#include "source/dunlin/Dunlin.h"

#include <stdarg.h>
#include <string.h>

namespace {

// Longest delay, in samples, that the queue still orders after the present
// (its time comparison spans less than half the 32-bit clock).
const double kMaxDelaySamples = 2147483647.0;

// blockStartTimestamp plus the delay in whole samples; negative and NaN
// delays count as none.
uint32_t timestampAfter(const DnBase *c, double delayMs) {
  double delay = delayMs > 0.0 ? delayMs : 0.0;
  double samples = delay * c->sampleRate / 1000.0;
  // Clamping comes before the cast because converting an out-of-range double to uint32_t is
  // undefined. The negated test also catches NaN, which ends up as 0.
  if (!(samples < kMaxDelaySamples)) samples = samples > 0.0 ? kMaxDelaySamples : 0.0;
  // The cast drops the fraction: 1 ms at 44100 Hz is 44.1 samples, so 44 are added. The unsigned
  // sum may wrap, as the clock does.
  return c->blockStartTimestamp + static_cast<uint32_t>(samples);
}

inline bool inRange(const DnMessage *m, int index) {
  // A negative index turns into a huge unsigned value, so one comparison rejects both ends: -1
  // becomes 4294967295.
  return static_cast<unsigned>(index) < static_cast<unsigned>(msg_getNumElements(m));
}

}  // namespace

double dn_getSampleRate(DnBase *c) {
  return c->sampleRate;
}
int dn_getNumInputChannels(DnBase *c) {
  return c->numInputChannels;
}
int dn_getNumOutputChannels(DnBase *c) {
  return c->numOutputChannels;
}
const char *dn_getName(DnBase *c) {
  return c->name;
}
double dn_getCurrentTime(DnBase *c) {
  // Time stands still within a block, since it derives from the block's first sample: 96000 at
  // 48000 Hz gives 2.0.
  return static_cast<double>(c->blockStartTimestamp) / c->sampleRate;
}
void *dn_getUserData(DnBase *c) {
  return c->userData;
}
void dn_setUserData(DnBase *c, void *userData) {
  c->userData = userData;
}
void dn_setPrintHook(DnBase *c, DnPrintHook f) {
  c->printHook = f;
}
void dn_setSendHook(DnBase *c, DnSendHook f) {
  c->sendHook = f;
}
void dn_setBasePath(DnBase *c, const char *basePath) {
  ctx_setBasePath(c, basePath);
}
void dn_setMatrix(DnBase *c, const DnMatrix *matrix) {
  c->matrix = matrix;
}

void dn_scheduleMessageForReceiver(DnBase *c, const char *receiverName, DnMessage *m,
                                   double delayMs) {
  // Overwrites whatever timestamp the caller had put in m.
  msg_setTimestamp(m, timestampAfter(c, delayMs));
  c->scheduleMessageForReceiverFunction(c, receiverName, m);
}

void dn_vscheduleMessageForReceiver(DnBase *c, const char *receiverName, double delayMs,
                                    const char *format, ...) {
  // Reserves one element per format character. The storage ends with this call, so whatever must
  // outlast it has to be a copy.
  DnMessage *m = DN_MSG_ON_STACK(strlen(format));
  va_list ap;
  va_start(ap, format);
  msg_initVList(m, timestampAfter(c, delayMs), format, ap);
  va_end(ap);
  c->scheduleMessageForReceiverFunction(c, receiverName, m);
}

void dn_cancelMessage(DnBase *c, DnMessage *m) {
  ctx_cancelMessage(c, m, nullptr);
}

DnTable *dn_getTableForName(DnBase *c, const char *tableName) {
  return c->getTableForHashFunction(c, msg_symbolToHash(tableName));
}

float *dn_table_getBuffer(DnTable *table) {
  return dTable_getBuffer(table);
}
uint32_t dn_table_getLength(DnTable *table) {
  return dTable_getLength(table);
}
void dn_table_resize(DnTable *table, uint32_t newLength) {
  // A zero length is ignored and the table keeps its size.
  if (newLength > 0) dTable_resize(table, newLength);
}

size_t dn_msg_getByteSize(size_t numElements) {
  return msg_getByteSize(numElements);
}
DnMessage *dn_msg_init(DnMessage *m, size_t numElements, uint32_t timestamp) {
  return msg_init(m, numElements, timestamp);
}
int dn_msg_getNumElements(const DnMessage *m) {
  return msg_getNumElements(m);
}
double dn_msg_getTimestamp(const DnMessage *m) {
  // In samples, unlike dn_getCurrentTime; a double holds every 32-bit value exactly.
  return static_cast<double>(msg_getTimestamp(m));
}
void dn_msg_setTimestamp(DnMessage *m, uint32_t timestamp) {
  msg_setTimestamp(m, timestamp);
}
bool dn_msg_isBang(const DnMessage *m, int index) {
  // The range test runs first, so an index outside the message answers false without touching an
  // element.
  return inRange(m, index) && msg_isBang(m, index);
}
bool dn_msg_isFloat(const DnMessage *m, int index) {
  return inRange(m, index) && msg_isFloat(m, index);
}
bool dn_msg_isSymbol(const DnMessage *m, int index) {
  return inRange(m, index) && msg_isSymbol(m, index);
}
float dn_msg_getFloat(const DnMessage *m, int index) {
  return msg_getFloat(m, index);
}
void dn_msg_setFloat(DnMessage *m, int index, float f) {
  msg_setFloat(m, index, f);
}
const char *dn_msg_getSymbol(const DnMessage *m, int index) {
  return msg_getSymbol(m, index);
}
void dn_msg_setSymbol(DnMessage *m, int index, const char *s) {
  msg_setSymbol(m, index, s);
}
void dn_msg_setBang(DnMessage *m, int index) {
  msg_setBang(m, index);
}
bool dn_msg_hasFormat(const DnMessage *m, const char *format) {
  return msg_hasFormat(m, format);
}
char *dn_msg_toString(const DnMessage *m) {
  return msg_toString(m);
}
DnMessage *dn_msg_copy(const DnMessage *m) {
  return msg_copy(m);
}
void dn_msg_free(DnMessage *m) {
  // Not for queued messages: those are chunks inside the pool's buffer, not heap blocks of their
  // own.
  msg_free(m);
}
