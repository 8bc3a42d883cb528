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

// The signal objects' run states: what each keeps in registers across the
// steps of a run, between two deliveries of messages.
struct WexRun {
  SignalVariRun exciterNoise;
  SignalBiquad_kRun exciterFilterA;
  SignalBiquad_kRun exciterFilterB;
  SignalVariRun envelopeNoise;
  SignalBiquad_kRun envelopeFilter;
  SignalTabreadRun sendFeedbackReader;
  SignalBiquad_kRun sendFeedbackFilter;
  SignalTabwriteRun delayDWriter;
  SignalVariRun delayTimeNoise;
  SignalBiquad_kRun delayTimeNoiseFilter;
  SignalBiquad_kRun delayTimeFilter;
  SignalTabheadRun delayDHead;
  SignalVarfRun samplesPerMillisecond;
  SignalVarfRun delayDMaximumDelay;
  SignalVarfRun delayDWrapLength;
  SignalTabreadIndexRun delayDUpperTap;
  SignalTabreadIndexRun delayDLowerTap;
  SignalVarfRun carrierNumerator;
  SignalPhasorRun modulatorPhasor;
  SignalPhasorRun carrierPhasor;
  SignalBiquad_kRun toneLevelFilter;
  SignalTabreadRun bwgFeedbackReader;
  SignalBiquad_kRun toneFilter;
  SignalBiquad_kRun band2Filter;
  SignalVarfRun band2Gain;
  SignalTabwriteRun band2Writer;
  SignalTabreadRun band2Reader;
  SignalBiquad_kRun band1Filter;
  SignalVarfRun band1Gain;
  SignalTabwriteRun band1Writer;
  SignalTabreadRun band1Reader;
  SignalBiquad_kRun band3Filter;
  SignalVarfRun band3Gain;
  SignalTabwriteRun band3Writer;
  SignalTabreadRun band3Reader;
  SignalVarfRun outputCeiling;
  SignalVarfRun outputFloor;
  SignalTabwriteRun sendFeedbackWriter;
  SignalTabwriteRun bwgFeedbackWriter;
};

// One 4-frame step of the signal chain. Every signal is a vector of four
// frames; each operation is one flush-to-zero vector operation of the
// vector layer, in exactly the grouping written. Products by a constant of
// magnitude at least 1 or by a power of two are never tiny (dn_vf_mulNoTiny). Table reads of a step
// come before the writes they must not see (feedback tables), and after the writes they must see
// (delay-d taps, band delays). Inlined into signalRun.
__attribute__((always_inline)) inline void signalStep(const Context_wex *o, WexRun *r, float *out0,
                                                      float *out1) {
  const dn_vf4 zero = dn_vf_zero();
  const dn_vf4 one = dn_vf_dup(1.0f);

  // 1-2. Excitation: two filtered copies of the exciter noise.
  const dn_vf4 E = sVari_noiseRun(&o->exciterNoise, &r->exciterNoise);
  const dn_vf4 A = sBiquad_k_run(&o->exciterFilterA, &r->exciterFilterA, E);
  const dn_vf4 B = sBiquad_k_run(&o->exciterFilterB, &r->exciterFilterB, E);
  const dn_vf4 X = dn_vf_add(dn_vf_mul(A, dn_vf_dup(dn_bitsFloat(0x3dcccccdu))), B);  // 0.1

  // 3. Envelope: U >= 0, N in [0, 1].
  const dn_vf4 V = sVari_noiseRun(&o->envelopeNoise, &r->envelopeNoise);
  const dn_vf4 C = sBiquad_k_run(&o->envelopeFilter, &r->envelopeFilter, V);
  // Results of arithmetic and normal constants: never subnormal.
  const dn_vf4 U = dn_vf_sub(dn_vf_maxNormal(dn_vf_mulNoTiny(C, dn_vf_dup(15.0f)), one), one);
  const dn_vf4 N = dn_vf_minNormal(U, one);

  // 4. Send feedback, read before this step's write (stage 19).
  const dn_vf4 F = sTabread_run(&o->sendFeedbackReader, &r->sendFeedbackReader);
  const dn_vf4 G = sBiquad_k_run(&o->sendFeedbackFilter, &r->sendFeedbackFilter,
                                 dn_vf_mul(F, dn_vf_dup(dn_bitsFloat(0xbf333333u))));  // -0.7

  // 5. Delay-d input; afterwards the table's head is just after it.
  sTabwrite_run(&o->delayDWriter, &r->delayDWriter, dn_vf_add(dn_vf_mul(X, N), G));

  // 6-7. Delay time M, in ms.
  const dn_vf4 T = sVari_noiseRun(&o->delayTimeNoise, &r->delayTimeNoise);
  const dn_vf4 H = sBiquad_k_run(&o->delayTimeNoiseFilter, &r->delayTimeNoiseFilter, T);
  const dn_vf4 M = sBiquad_k_run(&o->delayTimeFilter, &r->delayTimeFilter,
                                 dn_vf_add(dn_vf_mulNoTiny(H, dn_vf_dup(100.0f)),
                                           dn_vf_add(dn_vf_mulNoTiny(U, one), dn_vf_dup(2.0f))));

  // 8. Read position Q in "del-d", D samples (at least 1) behind each frame
  // of the four just written, wrapped into the table when negative.
  const dn_vf4 P = dn_vf_add(sTabhead_run(&o->delayDHead, &r->delayDHead),
                             dn_vf_set(-8.0f, -7.0f, -6.0f, -5.0f));
  // The variables come from messages and are flushed; everything else is a
  // result of arithmetic or a normal constant.
  const dn_vf4 D = dn_vf_maxNormal(
      dn_vf_minNormal(dn_vf_mul(M, sVarf_run(&o->samplesPerMillisecond, &r->samplesPerMillisecond)),
                      dn_vf_flush(sVarf_run(&o->delayDMaximumDelay, &r->delayDMaximumDelay))),
      one);
  dn_vf4 Q = dn_vf_sub(P, D);
  Q = dn_vf_add(Q, dn_vf_select(dn_vf_cmpgtNormal(zero, Q),
                                sVarf_run(&o->delayDWrapLength, &r->delayDWrapLength), zero));
  const dn_vi4 I = dn_vf_toInt(Q);
  const dn_vi4 J = dn_vi_add(I, dn_vi_dup(1));

  // 9. Linear interpolation between the two taps (upper indices checked first).
  const dn_vf4 Up = sTabread_indexRun(&o->delayDUpperTap, &r->delayDUpperTap, J);
  const dn_vf4 Lo = sTabread_indexRun(&o->delayDLowerTap, &r->delayDLowerTap, I);
  const dn_vf4 Fr = dn_vf_sub(Q, dn_vf_floor(Q));
  const dn_vf4 Y = dn_vf_add(dn_vf_mul(dn_vf_sub(Up, Lo), Fr), Lo);

  // 10-11. Frequency modulation: the modulator follows the envelope, the
  // carrier about 500 / M Hz, deviated by up to 1000 Hz.
  const dn_vf4 thousand = dn_vf_dup(1000.0f);
  const dn_vf4 Mo = sPhasor_cosine(
      sPhasor_run(&o->modulatorPhasor, &r->modulatorPhasor, dn_vf_mulNoTiny(N, thousand)));
  const dn_vf4 Fc = dn_vf_add(
      dn_vf_mulNoTiny(
          dn_vf_mul(sVarf_run(&o->carrierNumerator, &r->carrierNumerator), dn_vf_recipEstimate(M)),
          dn_vf_dup(0.5f)),
      dn_vf_mulNoTiny(Mo, thousand));
  const dn_vf4 Ca = sPhasor_cosine(sPhasor_run(&o->carrierPhasor, &r->carrierPhasor, Fc));

  // 12-13. Tone, mixed with the waveguide feedback read before its write.
  const dn_vf4 L = sBiquad_k_run(&o->toneLevelFilter, &r->toneLevelFilter, N);
  const dn_vf4 S = dn_vf_mul(dn_vf_mul(Ca, L), dn_vf_dup(dn_bitsFloat(0x3f4ccccdu)));  // 0.8
  const dn_vf4 W = sTabread_run(&o->bwgFeedbackReader, &r->bwgFeedbackReader);
  const dn_vf4 Tn =
      sBiquad_k_run(&o->toneFilter, &r->toneFilter,
                    dn_vf_mul(dn_vf_add(S, W), dn_vf_dup(dn_bitsFloat(0x3f7d70a4u))));  // 0.99

  // 14-17. Three bands, each written into its delay line and read back.
  const dn_vf4 Z = dn_vf_add(dn_vf_add(Y, Tn), zero);
  sTabwrite_run(&o->band2Writer, &r->band2Writer,
                dn_vf_mul(sBiquad_k_run(&o->band2Filter, &r->band2Filter, Z),
                          sVarf_run(&o->band2Gain, &r->band2Gain)));
  const dn_vf4 R2 = sTabread_run(&o->band2Reader, &r->band2Reader);
  sTabwrite_run(&o->band1Writer, &r->band1Writer,
                dn_vf_mul(sBiquad_k_run(&o->band1Filter, &r->band1Filter, Z),
                          sVarf_run(&o->band1Gain, &r->band1Gain)));
  const dn_vf4 R1 = sTabread_run(&o->band1Reader, &r->band1Reader);
  sTabwrite_run(&o->band3Writer, &r->band3Writer,
                dn_vf_mul(sBiquad_k_run(&o->band3Filter, &r->band3Filter, Z),
                          sVarf_run(&o->band3Gain, &r->band3Gain)));
  const dn_vf4 R3 = sTabread_run(&o->band3Reader, &r->band3Reader);

  // 18-19. Sum, clip, and close the feedback loops (clipped and unclipped).
  const dn_vf4 Su = dn_vf_add(dn_vf_add(dn_vf_add(R2, R1), R3), zero);
  const dn_vf4 K =
      dn_vf_maxNormal(dn_vf_minNormal(dn_vf_mulNoTiny(Su, one),
                                      dn_vf_flush(sVarf_run(&o->outputCeiling, &r->outputCeiling))),
                      dn_vf_flush(sVarf_run(&o->outputFloor, &r->outputFloor)));
  sTabwrite_run(&o->sendFeedbackWriter, &r->sendFeedbackWriter, K);
  sTabwrite_run(&o->bwgFeedbackWriter, &r->bwgFeedbackWriter, Su);

  // 20. The same signal on both channels.
  const dn_vf4 O = dn_vf_add(K, zero);
  dn_vf_store(out0, O);
  dn_vf_store(out1, O);
}

// `steps` 4-frame steps with no message due between them: every signal
// object starts its run (state into registers, table bounds checked for
// the whole run), the steps run, and every object ends its run (state back
// into the record). Runs in step mode; out of line, so all of its float
// work stays inside the mode (DnVector.h).
DN_MODE_BOUNDARY void signalRun(Context_wex *o, float *out0, float *out1, int steps) {
  WexRun r;
  sVari_begin(&o->exciterNoise, &r.exciterNoise, steps);
  sBiquad_k_begin(&o->exciterFilterA, &r.exciterFilterA, steps);
  sBiquad_k_begin(&o->exciterFilterB, &r.exciterFilterB, steps);
  sVari_begin(&o->envelopeNoise, &r.envelopeNoise, steps);
  sBiquad_k_begin(&o->envelopeFilter, &r.envelopeFilter, steps);
  sTabread_begin(&o->sendFeedbackReader, &r.sendFeedbackReader, steps);
  sBiquad_k_begin(&o->sendFeedbackFilter, &r.sendFeedbackFilter, steps);
  sTabwrite_begin(&o->delayDWriter, &r.delayDWriter, steps);
  sVari_begin(&o->delayTimeNoise, &r.delayTimeNoise, steps);
  sBiquad_k_begin(&o->delayTimeNoiseFilter, &r.delayTimeNoiseFilter, steps);
  sBiquad_k_begin(&o->delayTimeFilter, &r.delayTimeFilter, steps);
  sTabhead_begin(&o->delayDHead, &r.delayDHead, steps);
  sVarf_begin(&o->samplesPerMillisecond, &r.samplesPerMillisecond, steps);
  sVarf_begin(&o->delayDMaximumDelay, &r.delayDMaximumDelay, steps);
  sVarf_begin(&o->delayDWrapLength, &r.delayDWrapLength, steps);
  sTabread_indexBegin(&o->delayDUpperTap, &r.delayDUpperTap, steps);
  sTabread_indexBegin(&o->delayDLowerTap, &r.delayDLowerTap, steps);
  sVarf_begin(&o->carrierNumerator, &r.carrierNumerator, steps);
  sPhasor_begin(&o->modulatorPhasor, &r.modulatorPhasor, steps);
  sPhasor_begin(&o->carrierPhasor, &r.carrierPhasor, steps);
  sBiquad_k_begin(&o->toneLevelFilter, &r.toneLevelFilter, steps);
  sTabread_begin(&o->bwgFeedbackReader, &r.bwgFeedbackReader, steps);
  sBiquad_k_begin(&o->toneFilter, &r.toneFilter, steps);
  sBiquad_k_begin(&o->band2Filter, &r.band2Filter, steps);
  sVarf_begin(&o->band2Gain, &r.band2Gain, steps);
  sTabwrite_begin(&o->band2Writer, &r.band2Writer, steps);
  sTabread_begin(&o->band2Reader, &r.band2Reader, steps);
  sBiquad_k_begin(&o->band1Filter, &r.band1Filter, steps);
  sVarf_begin(&o->band1Gain, &r.band1Gain, steps);
  sTabwrite_begin(&o->band1Writer, &r.band1Writer, steps);
  sTabread_begin(&o->band1Reader, &r.band1Reader, steps);
  sBiquad_k_begin(&o->band3Filter, &r.band3Filter, steps);
  sVarf_begin(&o->band3Gain, &r.band3Gain, steps);
  sTabwrite_begin(&o->band3Writer, &r.band3Writer, steps);
  sTabread_begin(&o->band3Reader, &r.band3Reader, steps);
  sVarf_begin(&o->outputCeiling, &r.outputCeiling, steps);
  sVarf_begin(&o->outputFloor, &r.outputFloor, steps);
  sTabwrite_begin(&o->sendFeedbackWriter, &r.sendFeedbackWriter, steps);
  sTabwrite_begin(&o->bwgFeedbackWriter, &r.bwgFeedbackWriter, steps);

  for (int s = 0; s < steps; ++s) signalStep(o, &r, out0 + 4 * s, out1 + 4 * s);

  sVari_end(&o->exciterNoise, &r.exciterNoise);
  sBiquad_k_end(&o->exciterFilterA, &r.exciterFilterA);
  sBiquad_k_end(&o->exciterFilterB, &r.exciterFilterB);
  sVari_end(&o->envelopeNoise, &r.envelopeNoise);
  sBiquad_k_end(&o->envelopeFilter, &r.envelopeFilter);
  sTabread_end(&o->sendFeedbackReader, &r.sendFeedbackReader);
  sBiquad_k_end(&o->sendFeedbackFilter, &r.sendFeedbackFilter);
  sTabwrite_end(&o->delayDWriter, &r.delayDWriter);
  sVari_end(&o->delayTimeNoise, &r.delayTimeNoise);
  sBiquad_k_end(&o->delayTimeNoiseFilter, &r.delayTimeNoiseFilter);
  sBiquad_k_end(&o->delayTimeFilter, &r.delayTimeFilter);
  sTabhead_end(&o->delayDHead, &r.delayDHead);
  sVarf_end(&o->samplesPerMillisecond, &r.samplesPerMillisecond);
  sVarf_end(&o->delayDMaximumDelay, &r.delayDMaximumDelay);
  sVarf_end(&o->delayDWrapLength, &r.delayDWrapLength);
  sTabread_indexEnd(&o->delayDUpperTap, &r.delayDUpperTap);
  sTabread_indexEnd(&o->delayDLowerTap, &r.delayDLowerTap);
  sVarf_end(&o->carrierNumerator, &r.carrierNumerator);
  sPhasor_end(&o->modulatorPhasor, &r.modulatorPhasor);
  sPhasor_end(&o->carrierPhasor, &r.carrierPhasor);
  sBiquad_k_end(&o->toneLevelFilter, &r.toneLevelFilter);
  sTabread_end(&o->bwgFeedbackReader, &r.bwgFeedbackReader);
  sBiquad_k_end(&o->toneFilter, &r.toneFilter);
  sBiquad_k_end(&o->band2Filter, &r.band2Filter);
  sVarf_end(&o->band2Gain, &r.band2Gain);
  sTabwrite_end(&o->band2Writer, &r.band2Writer);
  sTabread_end(&o->band2Reader, &r.band2Reader);
  sBiquad_k_end(&o->band1Filter, &r.band1Filter);
  sVarf_end(&o->band1Gain, &r.band1Gain);
  sTabwrite_end(&o->band1Writer, &r.band1Writer);
  sTabread_end(&o->band1Reader, &r.band1Reader);
  sBiquad_k_end(&o->band3Filter, &r.band3Filter);
  sVarf_end(&o->band3Gain, &r.band3Gain);
  sTabwrite_end(&o->band3Writer, &r.band3Writer);
  sTabread_end(&o->band3Reader, &r.band3Reader);
  sVarf_end(&o->outputCeiling, &r.outputCeiling);
  sVarf_end(&o->outputFloor, &r.outputFloor);
  sTabwrite_end(&o->sendFeedbackWriter, &r.sendFeedbackWriter);
  sTabwrite_end(&o->bwgFeedbackWriter, &r.bwgFeedbackWriter);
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
  for (int f = 0; f < n;) {
    t += 4u;  // the first frame after this run's first step
    if (ctx_intern_hasMessageBefore(context, t)) {
      dn_vLoadMode(ieee);
      deliverMessagesBefore(context, t);
      dn_vLoadMode(step);
    }
    // The run goes on while the next queued message falls due after the
    // end of its steps: a message stamped at or after t + 4j is delivered
    // before step j at the earliest. Nothing else queues messages meanwhile.
    const uint32_t left = static_cast<uint32_t>(n - f) / 4u;
    uint32_t steps = left;
    if (mq_hasMessage(&context->mq)) {
      const uint32_t ahead = (msg_getTimestamp(mq_peek(&context->mq)) - t) / 4u + 1u;
      if (ahead < steps) steps = ahead;
    }
    signalRun(o, outputs[0] + f, outputs[1] + f, static_cast<int>(steps));
    t += 4u * (steps - 1u);
    f += static_cast<int>(4u * steps);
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
