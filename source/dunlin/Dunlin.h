// The runtime's public interface for hosts. Functions that touch the queue
// must be called from the thread that runs the context.
// Real-time safe: all but dn_setBasePath, dn_table_resize, dn_msg_toString,
// dn_msg_copy and dn_msg_free, which use the heap.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

double dn_getSampleRate(DnBase *c);
int dn_getNumInputChannels(DnBase *c);
int dn_getNumOutputChannels(DnBase *c);
const char *dn_getName(DnBase *c);
double dn_getCurrentTime(DnBase *c);  // seconds
void *dn_getUserData(DnBase *c);
void dn_setUserData(DnBase *c, void *userData);
void dn_setPrintHook(DnBase *c, DnPrintHook f);
void dn_setSendHook(DnBase *c, DnSendHook f);
void dn_setBasePath(DnBase *c, const char *basePath);
// The analog matrix the patch reads and writes from now on (null: none);
// the host keeps the record and its buffers up to date for every block.
void dn_setMatrix(DnBase *c, const DnMatrix *matrix);

// Timestamp = blockStartTimestamp + max(0, delayMs) * sampleRate / 1000, in
// whole samples (a delay beyond 2^31 - 1 samples is held at that).
void dn_scheduleMessageForReceiver(DnBase *c, const char *receiverName, DnMessage *m,
                                   double delayMs);
void dn_vscheduleMessageForReceiver(DnBase *c, const char *receiverName, double delayMs,
                                    const char *format, ...);
void dn_cancelMessage(DnBase *c, DnMessage *m);
DnTable *dn_getTableForName(DnBase *c, const char *tableName);

float *dn_table_getBuffer(DnTable *table);
uint32_t dn_table_getLength(DnTable *table);
void dn_table_resize(DnTable *table, uint32_t newLength);

size_t dn_msg_getByteSize(size_t numElements);
DnMessage *dn_msg_init(DnMessage *m, size_t numElements, uint32_t timestamp);
int dn_msg_getNumElements(const DnMessage *m);
double dn_msg_getTimestamp(const DnMessage *m);
void dn_msg_setTimestamp(DnMessage *m, uint32_t timestamp);
bool dn_msg_isBang(const DnMessage *m, int index);
bool dn_msg_isFloat(const DnMessage *m, int index);
bool dn_msg_isSymbol(const DnMessage *m, int index);
float dn_msg_getFloat(const DnMessage *m, int index);
void dn_msg_setFloat(DnMessage *m, int index, float f);
const char *dn_msg_getSymbol(const DnMessage *m, int index);
void dn_msg_setSymbol(DnMessage *m, int index, const char *s);
void dn_msg_setBang(DnMessage *m, int index);
bool dn_msg_hasFormat(const DnMessage *m, const char *format);
char *dn_msg_toString(const DnMessage *m);
DnMessage *dn_msg_copy(const DnMessage *m);
void dn_msg_free(DnMessage *m);
