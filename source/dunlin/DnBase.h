// The record every patch context begins with, the object calling
// convention, and the context's scheduling functions.
#pragma once

#include <cstdint>

#include "source/dunlin/DnMatrix.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnTable.h"
#include "source/dunlin/MessageQueue.h"

struct DnBase;
typedef void (*DnPrintHook)(struct DnBase *context, const char *receiverName, const char *text);
typedef void (*DnSendHook)(struct DnBase *context, const char *receiverName, uint32_t receiverHash,
                           const DnMessage *m);
typedef void (*DnScheduleForReceiverFunction)(struct DnBase *context, const char *receiverName,
                                              DnMessage *m);
typedef DnTable *(*DnGetTableForHashFunction)(struct DnBase *context, uint32_t tableHash);

typedef struct DnBase {
  int32_t numInputChannels;      // audio input channels the patch processes
  int32_t numOutputChannels;     // audio output channels
  double sampleRate;             // Hz, given at creation
  uint32_t blockStartTimestamp;  // samples: first frame not yet processed
  uint32_t numBytesAllocated;    // bytes: context record plus object allocations
  DnScheduleForReceiverFunction scheduleMessageForReceiverFunction;  // patch's receiver dispatch
  DnGetTableForHashFunction getTableForHashFunction;                 // patch's table directory
  MessageQueue mq;                                                   // scheduled messages
  DnPrintHook printHook;                                             // host hook, stored only
  DnSendHook sendHook;                                               // host hook, stored only
  char *basePath;                                                    // owned copy, or null
  void *userData;                                                    // host data, not owned
  const char *name;                                                  // patch name, not owned
  const DnMatrix *matrix;  // the host's analog matrix for each block, not owned, or null
} DnBase;

// Builds a message of strlen(format) elements on the stack and hands it to
// the patch's receiver dispatch. Real-time safe; context thread.
void ctx_scheduleMessageForReceiverV(DnBase *context, const char *name, uint32_t timestamp,
                                     const char *format, ...);
// Removes a queued copy (any callback when sendMessage is null). Context thread.
void ctx_cancelMessage(DnBase *context, DnMessage *m, SendMessageCallback sendMessage);
// Stores a private copy of the path (null clears it). Main thread; allocates.
void ctx_setBasePath(DnBase *context, const char *basePath);

// Queues a copy of m on the context's queue by timestamp, to be delivered
// through sendMessage on outletIndex; returns the queued copy. Real-time safe
// once the pool has carved its slabs; context thread.
static inline DnMessage *ctx_scheduleMessage(DnBase *context, const DnMessage *m,
                                             SendMessageCallback sendMessage, int outletIndex) {
  return mq_addMessageByTimestamp(&context->mq, m, outletIndex, sendMessage);
}
// The table whose name hashes to h, or null. Real-time safe; any thread.
static inline DnTable *ctx_getTableForHash(DnBase *context, uint32_t h) {
  return context->getTableForHashFunction(context, h);
}
