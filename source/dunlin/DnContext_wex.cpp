// The wex patch context: construction, release, the table and receiver
// directories, and the block function with its 4-frame signal step.

#include "source/dunlin/DnContext_wex.h"

#include <cstdlib>
#include <cstring>

#include "source/dunlin/DnCheck.h"
#include "source/dunlin/DnContext_wexRecord.h"
#include "source/dunlin/DnVector.h"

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
  const size_t alignment =
      alignof(Context_wex) > sizeof(void *) ? alignof(Context_wex) : sizeof(void *);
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

void ctx_intern_scheduleMessageForReceiver(DnBase *, const char *, DnMessage *) {
  // The patch declares no receivers: no name matches, and the message is
  // neither delivered nor queued.
}

namespace {

// One 4-frame step of the signal chain. Every signal is a vector of four
// frames; each operation is one flush-to-zero vector operation of the
// vector layer, in exactly the grouping written. Products by a constant of
// magnitude at least 1 or by a power of two are never tiny (dn_vf_mulNoTiny). Table reads of a step
// come before the writes they must not see (feedback tables), and after the writes they must see
// (delay-d taps, band delays). Runs in step mode; out of line, so all of its float work stays
// inside the mode (DnVector.h).
DN_MODE_BOUNDARY void signalStep(Context_wex *o, float *out0, float *out1) {
  const dn_vf4 zero = dn_vf_zero();
  const dn_vf4 one = dn_vf_dup(1.0f);

  // 1-2. Excitation: two filtered copies of the exciter noise.
  const dn_vf4 E = sVari_noiseStep(&o->exciterNoise);
  const dn_vf4 A = sBiquad_k_process(&o->exciterFilterA, E);
  const dn_vf4 B = sBiquad_k_process(&o->exciterFilterB, E);
  const dn_vf4 X = dn_vf_add(dn_vf_mul(A, dn_vf_dup(dn_bitsFloat(0x3dcccccdu))), B);  // 0.1

  // 3. Envelope: U >= 0, N in [0, 1].
  const dn_vf4 V = sVari_noiseStep(&o->envelopeNoise);
  const dn_vf4 C = sBiquad_k_process(&o->envelopeFilter, V);
  // Results of arithmetic and normal constants: never subnormal.
  const dn_vf4 U = dn_vf_sub(dn_vf_maxNormal(dn_vf_mulNoTiny(C, dn_vf_dup(15.0f)), one), one);
  const dn_vf4 N = dn_vf_minNormal(U, one);

  // 4. Send feedback, read before this step's write (stage 19).
  const dn_vf4 F = __dn_tabread_f(&o->sendFeedbackReader);
  const dn_vf4 G = sBiquad_k_process(&o->sendFeedbackFilter,
                                     dn_vf_mul(F, dn_vf_dup(dn_bitsFloat(0xbf333333u))));  // -0.7

  // 5. Delay-d input; afterwards the table's head is just after it.
  __dn_tabwrite_f(&o->delayDWriter, dn_vf_add(dn_vf_mul(X, N), G));

  // 6-7. Delay time M, in ms.
  const dn_vf4 T = sVari_noiseStep(&o->delayTimeNoise);
  const dn_vf4 H = sBiquad_k_process(&o->delayTimeNoiseFilter, T);
  const dn_vf4 M = sBiquad_k_process(
      &o->delayTimeFilter, dn_vf_add(dn_vf_mulNoTiny(H, dn_vf_dup(100.0f)),
                                     dn_vf_add(dn_vf_mulNoTiny(U, one), dn_vf_dup(2.0f))));

  // 8. Read position Q in "del-d", D samples (at least 1) behind each frame
  // of the four just written, wrapped into the table when negative.
  const dn_vf4 P = dn_vf_add(__dn_tabhead_f(&o->delayDHead), dn_vf_set(-8.0f, -7.0f, -6.0f, -5.0f));
  // The variables come from messages and are flushed; everything else is a
  // result of arithmetic or a normal constant.
  const dn_vf4 D = dn_vf_maxNormal(
      dn_vf_minNormal(dn_vf_mul(M, sVarf_get(&o->samplesPerMillisecond)),
                      dn_vf_flush(sVarf_get(&o->delayDMaximumDelay))),
      one);
  dn_vf4 Q = dn_vf_sub(P, D);
  Q = dn_vf_add(Q,
                dn_vf_select(dn_vf_cmpgtNormal(zero, Q), sVarf_get(&o->delayDWrapLength), zero));
  const dn_vi4 I = dn_vf_toInt(Q);
  const dn_vi4 J = dn_vi_add(I, dn_vi_dup(1));

  // 9. Linear interpolation between the two taps (upper indices checked first).
  const dn_vf4 Up = __dn_tabread_if(&o->delayDUpperTap, J);
  const dn_vf4 Lo = __dn_tabread_if(&o->delayDLowerTap, I);
  const dn_vf4 Fr = dn_vf_sub(Q, dn_vf_floor(Q));
  const dn_vf4 Y = dn_vf_add(dn_vf_mul(dn_vf_sub(Up, Lo), Fr), Lo);

  // 10-11. Frequency modulation: the modulator follows the envelope, the
  // carrier about 500 / M Hz, deviated by up to 1000 Hz.
  const dn_vf4 thousand = dn_vf_dup(1000.0f);
  const dn_vf4 Mo =
      sPhasor_cosine(sPhasor_process(&o->modulatorPhasor, dn_vf_mulNoTiny(N, thousand)));
  const dn_vf4 Fc =
      dn_vf_add(dn_vf_mulNoTiny(dn_vf_mul(sVarf_get(&o->carrierNumerator), dn_vf_recipEstimate(M)),
                                dn_vf_dup(0.5f)),
                dn_vf_mulNoTiny(Mo, thousand));
  const dn_vf4 Ca = sPhasor_cosine(sPhasor_process(&o->carrierPhasor, Fc));

  // 12-13. Tone, mixed with the waveguide feedback read before its write.
  const dn_vf4 L = sBiquad_k_process(&o->toneLevelFilter, N);
  const dn_vf4 S = dn_vf_mul(dn_vf_mul(Ca, L), dn_vf_dup(dn_bitsFloat(0x3f4ccccdu)));  // 0.8
  const dn_vf4 W = __dn_tabread_f(&o->bwgFeedbackReader);
  const dn_vf4 Tn = sBiquad_k_process(
      &o->toneFilter, dn_vf_mul(dn_vf_add(S, W), dn_vf_dup(dn_bitsFloat(0x3f7d70a4u))));  // 0.99

  // 14-17. Three bands, each written into its delay line and read back.
  const dn_vf4 Z = dn_vf_add(dn_vf_add(Y, Tn), zero);
  __dn_tabwrite_f(&o->band2Writer,
                  dn_vf_mul(sBiquad_k_process(&o->band2Filter, Z), sVarf_get(&o->band2Gain)));
  const dn_vf4 R2 = __dn_tabread_f(&o->band2Reader);
  __dn_tabwrite_f(&o->band1Writer,
                  dn_vf_mul(sBiquad_k_process(&o->band1Filter, Z), sVarf_get(&o->band1Gain)));
  const dn_vf4 R1 = __dn_tabread_f(&o->band1Reader);
  __dn_tabwrite_f(&o->band3Writer,
                  dn_vf_mul(sBiquad_k_process(&o->band3Filter, Z), sVarf_get(&o->band3Gain)));
  const dn_vf4 R3 = __dn_tabread_f(&o->band3Reader);

  // 18-19. Sum, clip, and close the feedback loops (clipped and unclipped).
  const dn_vf4 Su = dn_vf_add(dn_vf_add(dn_vf_add(R2, R1), R3), zero);
  const dn_vf4 K = dn_vf_maxNormal(
      dn_vf_minNormal(dn_vf_mulNoTiny(Su, one), dn_vf_flush(sVarf_get(&o->outputCeiling))),
      dn_vf_flush(sVarf_get(&o->outputFloor)));
  __dn_tabwrite_f(&o->sendFeedbackWriter, K);
  __dn_tabwrite_f(&o->bwgFeedbackWriter, Su);

  // 20. The same signal on both channels.
  const dn_vf4 O = dn_vf_add(K, zero);
  dn_vf_store(out0, O);
  dn_vf_store(out1, O);
}

}  // namespace

// Message delivery in IEEE mode, out of line for the same reason.
DN_MODE_BOUNDARY void deliverMessagesBefore(DnBase *context, uint32_t t) {
  ctx_intern_deliverMessagesBefore(context, t);
}

int dn_wex_process(DnBase *context, float ** /*inputs*/, float **outputs, int frames) {
  Context_wex *o = ctx_intern_wex(context);
  const int n = frames & ~3;
  uint32_t t = context->blockStartTimestamp;
  // The block runs in step mode and switches to IEEE mode only to deliver
  // messages; the loop itself does no float arithmetic.
  const DnVectorMode caller = dn_vSaveMode();
  const DnVectorMode step = dn_vStepMode(caller), ieee = dn_vIeeeMode(caller);
  dn_vLoadMode(step);
  for (int f = 0; f < n; f += 4) {
    t += 4u;  // the first frame after this step
    if (ctx_intern_hasMessageBefore(context, t)) {
      dn_vLoadMode(ieee);
      deliverMessagesBefore(context, t);
      dn_vLoadMode(step);
    }
    signalStep(o, outputs[0] + f, outputs[1] + f);
  }
  dn_vLoadMode(caller);
  context->blockStartTimestamp = t;
  return n;
}

int dn_wex_process_inline(DnBase *context, float *inputBuffers, float *outputBuffers, int frames) {
  (void)inputBuffers;                  // no input channels: never touched, may be null
  if (frames < 4) return frames & ~3;  // nothing to process; no pointers to build
  float *outputs[2] = {outputBuffers, outputBuffers + frames};
  return dn_wex_process(context, nullptr, outputs, frames);
}
