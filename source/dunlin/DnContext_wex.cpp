// The wex patch context: construction, release, the table and receiver
// directories, and the block function with its 4-frame signal step.

#include "source/dunlin/DnContext_wex.h"

#include <cstdlib>
#include <cstring>

#include "source/dunlin/DnCheck.h"
#include "source/dunlin/DnContext_wexRecord.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/Utils_unix.h"

// ORDER WEX_TABLE
const char *const kWexTableNames[WEX_NUM_TABLES] = {
    "del-d", "del-band2", "del-send-fb", "del-send-bwg-fb", "del-band3", "del-band1",
};
// ORDER WEX_TABLE: msg_symbolToHash of kWexTableNames.
const uint32_t kWexTableHashes[WEX_NUM_TABLES] = {
    0x090CCD2Fu, 0x0150C733u, 0xD157BEFDu, 0x104736FAu, 0x3493C99Bu, 0x1566AB8Eu,
};

namespace {

constexpr const char *kUnit = "DnContext_wex";

// Builds the context; sampleRate has been checked by the caller.
DnBase *build(double sampleRate, uint32_t startTimestamp) {
  // One zeroed block for the whole record, aligned for its vector fields;
  // the tables' addresses stay fixed for the life of the context.
  void *block = nullptr;
  const size_t alignment = alignof(Context_wex) > sizeof(void *) ? alignof(Context_wex)
                                                                   : sizeof(void *);
  if (posix_memalign(&block, alignment, sizeof(Context_wex)) != 0) return nullptr;
  std::memset(block, 0, sizeof(Context_wex));
  Context_wex *o = static_cast<Context_wex *>(block);
  DnBase *c = &o->base;

  c->numInputChannels = 0;
  c->numOutputChannels = 2;
  c->sampleRate = sampleRate;
  c->blockStartTimestamp = startTimestamp;
  c->scheduleMessageForReceiverFunction = ctx_intern_scheduleMessageForReceiver;
  c->getTableForHashFunction = ctx_intern_getTableForHash;
  mq_initWithPoolSize(&c->mq, WEX_POOL_SIZE_KB);  // the queue is not an object: not counted
  c->printHook = nullptr;
  c->sendHook = nullptr;
  c->basePath = nullptr;
  c->userData = nullptr;
  c->name = "wex";

  // Signal objects, in construction order.
  uint32_t bytes = static_cast<uint32_t>(sizeof(Context_wex));
  DnTable *t = o->table;
  bytes += sVari_init(&o->exciterNoise, 0, 0, false);
  bytes += sBiquad_k_init(&o->exciterFilterA, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  bytes += sBiquad_k_init(&o->exciterFilterB, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  bytes += sVari_init(&o->envelopeNoise, 0, 0, false);
  bytes += sBiquad_k_init(&o->envelopeFilter, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  bytes += sTabread_init(&o->sendFeedbackReader, &t[WEX_DEL_SEND_FB], true);
  bytes += sBiquad_k_init(&o->sendFeedbackFilter, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  bytes += sTabwrite_init(&o->delayDWriter, &t[WEX_DEL_D]);
  bytes += sVari_init(&o->delayTimeNoise, 0, 0, false);
  bytes += sBiquad_k_init(&o->delayTimeNoiseFilter, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  bytes += sBiquad_k_init(&o->delayTimeFilter, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  bytes += sTabhead_init(&o->delayDHead, &t[WEX_DEL_D]);
  bytes += sVarf_init(&o->samplesPerMillisecond, 0.0f, 0.0f, false);
  bytes += sVarf_init(&o->delayDMaximumDelay, 0.0f, 0.0f, false);
  bytes += sVarf_init(&o->delayDWrapLength, 0.0f, 0.0f, false);
  bytes += sTabread_init(&o->delayDUpperTap, &t[WEX_DEL_D], false);
  bytes += sTabread_init(&o->delayDLowerTap, &t[WEX_DEL_D], false);
  bytes += sVarf_init(&o->carrierNumerator, 1000.0f, 0.0f, false);
  bytes += sPhasor_init(&o->modulatorPhasor, sampleRate);
  bytes += sPhasor_init(&o->carrierPhasor, sampleRate);
  bytes += sBiquad_k_init(&o->toneLevelFilter, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  bytes += sTabread_init(&o->bwgFeedbackReader, &t[WEX_DEL_SEND_BWG_FB], true);
  bytes += sBiquad_k_init(&o->toneFilter, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  bytes += sBiquad_k_init(&o->band2Filter, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  bytes += sVarf_init(&o->band2Gain, 1.0f, 0.0f, false);
  bytes += sTabwrite_init(&o->band2Writer, &t[WEX_DEL_BAND2]);
  bytes += sTabread_init(&o->band2Reader, &t[WEX_DEL_BAND2], true);
  bytes += sBiquad_k_init(&o->band1Filter, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  bytes += sVarf_init(&o->band1Gain, 1.0f, 0.0f, false);
  bytes += sTabwrite_init(&o->band1Writer, &t[WEX_DEL_BAND1]);
  bytes += sTabread_init(&o->band1Reader, &t[WEX_DEL_BAND1], true);
  bytes += sBiquad_k_init(&o->band3Filter, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
  bytes += sVarf_init(&o->band3Gain, 1.0f, 0.0f, false);
  bytes += sTabwrite_init(&o->band3Writer, &t[WEX_DEL_BAND3]);
  bytes += sTabread_init(&o->band3Reader, &t[WEX_DEL_BAND3], true);
  bytes += sVarf_init(&o->outputCeiling, 1.0f, 0.0f, false);
  bytes += sVarf_init(&o->outputFloor, -1.0f, 0.0f, false);
  bytes += sTabwrite_init(&o->sendFeedbackWriter, &t[WEX_DEL_SEND_FB]);
  bytes += sTabwrite_init(&o->bwgFeedbackWriter, &t[WEX_DEL_SEND_BWG_FB]);

  // The tables, then the control graph.
  for (int i = 0; i < WEX_NUM_TABLES; i++) bytes += dTable_init(&t[i], WEX_TABLE_INIT_LENGTH);
  bytes += ctx_intern_initControlGraph(o);
  c->numBytesAllocated = bytes;

  ctx_intern_queueLoadSequence(o, startTimestamp);
  return c;
}

}  // namespace

DnBase *dn_wex_new(double sampleRate) {
  DN_CHECK(sampleRate > 0.0, kUnit, "sampleRate > 0.0");
  return build(sampleRate, 0u);
}

DnBase *dn_wex_newAtTime(double sampleRate, uint32_t startTimestamp) {
  DN_CHECK(sampleRate > 0.0, kUnit, "sampleRate > 0.0");
  return build(sampleRate, startTimestamp);
}

void dn_wex_free(DnBase *context) {
  if (context == nullptr) return;
  Context_wex *o = ctx_intern_wex(context);
  for (int i = 0; i < WEX_NUM_TABLES; i++) dTable_free(&o->table[i]);
  ctx_setBasePath(context, nullptr);
  mq_free(&context->mq);
  std::free(o);
}

DnTable *ctx_intern_getTableForHash(DnBase *context, uint32_t tableHash) {
  Context_wex *o = ctx_intern_wex(context);
  for (int i = 0; i < WEX_NUM_TABLES; i++) {
    if (kWexTableHashes[i] == tableHash) return &o->table[i];
  }
  return nullptr;
}

void ctx_intern_scheduleMessageForReceiver(DnBase *, const char *receiverName, DnMessage *) {
  // No receiver exists: whatever the name hashes to, nothing matches, and the
  // message is neither delivered nor queued.
  if (receiverName != nullptr) (void)msg_symbolToHash(receiverName);
}

// SIGNAL STEP GOES HERE

int dn_wex_process(DnBase *context, float ** /*inputs*/, float **outputs, int frames) {
  Context_wex *o = ctx_intern_wex(context);
  const int n = frames & ~3;
  uint32_t t = context->blockStartTimestamp;
  for (int f = 0; f < n; f += 4) {
    t += 4u;  // the first frame after this step
    ctx_intern_deliverMessagesBefore(context, t);
    signalStep(o, outputs[0] + f, outputs[1] + f);
  }
  context->blockStartTimestamp = t;
  return n;
}

int dn_wex_process_inline(DnBase *context, float *inputBuffers, float *outputBuffers,
                          int frames) {
  (void)inputBuffers;  // no input channels: never touched, may be null
  if (frames < 4) return frames & ~3;  // nothing to process; no pointers to build
  float *outputs[2] = {outputBuffers, outputBuffers + frames};
  return dn_wex_process(context, nullptr, outputs, frames);
}
