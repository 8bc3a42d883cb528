// The record of a wex patch context: the context base, the 39 signal
// objects in construction order, the control objects with state grouped by
// sub-graph instance, and the six tables. Shared by the patch's source files
// and by the tests that look into a running patch.
#pragma once

#include <cstdint>

#include "source/dunlin/ControlBinop.h"
#include "source/dunlin/ControlDelay.h"
#include "source/dunlin/ControlIf.h"
#include "source/dunlin/ControlRandom.h"
#include "source/dunlin/ControlTabhead.h"
#include "source/dunlin/ControlVar.h"
#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnTable.h"
#include "source/dunlin/SignalBiquad.h"
#include "source/dunlin/SignalPhasor.h"
#include "source/dunlin/SignalTabread.h"
#include "source/dunlin/SignalTabwrite.h"
#include "source/dunlin/SignalVar.h"
#include "source/dunlin/Utils_unix.h"

// The six tables, in directory order. ORDER WEX_TABLE: kWexTableNames, kWexTableHashes.
enum WexTable {
  WEX_DEL_D = 0,
  WEX_DEL_BAND2,
  WEX_DEL_SEND_FB,
  WEX_DEL_SEND_BWG_FB,
  WEX_DEL_BAND3,
  WEX_DEL_BAND1,
  WEX_NUM_TABLES
};
extern const char *const kWexTableNames[WEX_NUM_TABLES];
extern const uint32_t kWexTableHashes[WEX_NUM_TABLES];

enum {
  WEX_NUM_LOAD_BANGS = 37,      // bangs queued at construction
  WEX_POOL_SIZE_KB = 10,        // message pool of the context's queue
  WEX_TABLE_INIT_LENGTH = 256,  // samples of every table at construction
};

// Control objects with state, one record per sub-graph kind. Stateless
// objects (message boxes, casts, constant-operand arithmetic, queries) live
// only in the send functions.

typedef struct WexWriteLoop {
  ControlDelay restartDelay;  // re-arms every S samples and restarts the writer
} WexWriteLoop;

typedef struct WexReadLoop {
  ControlVar nameStore;              // the table's name, as its hash
  ControlBinop delayMultiplier;      // right: ms of delay (1000 / F or 1)
  ControlTabhead headQuery;          // the table whose head is read at a start
  ControlBinop positionSubtractor;   // right: D, delay in samples
  ControlBinop signTest;             // >= 0
  ControlIf wrapGate;                // condition: d >= 0
  ControlBinop wrapAdder;            // right: S, table size
  ControlBinop remainderSubtractor;  // right: S, table size
  ControlDelay endOfTableDelay;      // first restart of the reader, S - p after a start
  ControlDelay loopDelay;            // later restarts, every S samples
} WexReadLoop;

typedef struct WexFrequencyFrontEnd {
  ControlVar frequencyStore;  // the band frequency F, Hz
} WexFrequencyFrontEnd;

typedef struct WexBandPass {
  ControlVar qStore;                   // Q, 100 at construction
  ControlBinop angleDivider;           // right: sample rate, Hz
  ControlBinop bandwidthDivider;       // right: max(Q, 0.001)
  ControlBinop poleMultiplier;         // right: 2 cos(omega)
  ControlBinop radiusAngleMultiplier;  // right: omega, radians per sample
  ControlBinop gainAdder;              // right: r * omega
  ControlBinop gainMultiplier;         // right: q + r * omega
  ControlVar frequencyStore;           // the band frequency F, Hz
  ControlVar overrideStore;            // Q override value, 10
} WexBandPass;

typedef struct WexLowPass {
  ControlVar frequencyStore;  // cut-off F, Hz
  ControlBinop angleDivider;  // right: sample rate, Hz
} WexLowPass;

typedef WexLowPass WexHighPass;  // same state, different arithmetic

typedef struct WexNoiseSeeder {
  ControlRandom randomSource;  // seeded at construction
  ControlBinop seedScaler;     // right: 8388610
} WexNoiseSeeder;

typedef struct WexGainCalculator {
  ControlVar exponentStore;     // exponent n
  ControlBinop exponentScaler;  // right: 1
  ControlBinop power;           // right: n, set at load
} WexGainCalculator;

typedef struct WexPhaseSetter {
  ControlVar phaseStore;  // 0
} WexPhaseSetter;

typedef struct WexDelayDSetup {
  ControlVar nameStore;  // "del-d", as its hash
} WexDelayDSetup;

// Sub-graph instance counts. ORDER: the instance tables of DnContext_wexGraph.cpp.
enum {
  WEX_NUM_WRITE_LOOPS = 6,
  WEX_NUM_READ_LOOPS = 5,
  WEX_NUM_TUNED_READ_LOOPS = 3,  // the first three read loops
  WEX_NUM_BAND_PASS = 3,
  WEX_NUM_LOW_PASS = 7,
  WEX_NUM_NOISE_SEEDERS = 3,
  WEX_NUM_GAIN_CALCULATORS = 3,
  WEX_NUM_PHASE_SETTERS = 2,
};

typedef struct Context_wex {
  DnBase base;  // must come first: the context is handed around as DnBase *

  // Signal objects, construction order (number in the signal chain).
  SignalVari exciterNoise;              //  1 noise state, 4 lanes
  SignalBiquad_k exciterFilterA;        //  2 high-pass 5000 Hz
  SignalBiquad_k exciterFilterB;        //  3 low-pass 200 Hz
  SignalVari envelopeNoise;             //  4 noise state
  SignalBiquad_k envelopeFilter;        //  5 low-pass 50 Hz
  SignalTabread sendFeedbackReader;     //  6 "del-send-fb", aligned
  SignalBiquad_k sendFeedbackFilter;    //  7 low-pass 200 Hz
  SignalTabwrite delayDWriter;          //  8 "del-d"
  SignalVari delayTimeNoise;            //  9 noise state
  SignalBiquad_k delayTimeNoiseFilter;  // 10 low-pass 1 Hz
  SignalBiquad_k delayTimeFilter;       // 11 low-pass 10 Hz
  SignalTabhead delayDHead;             // 12 "del-d"
  SignalVarf samplesPerMillisecond;     // 13 sample rate / 1000
  SignalVarf delayDMaximumDelay;        // 14 size of "del-d", samples
  SignalVarf delayDWrapLength;          // 15 size of "del-d" - 2, samples
  SignalTabread delayDUpperTap;         // 16 "del-d", unaligned
  SignalTabread delayDLowerTap;         // 17 "del-d", unaligned
  SignalVarf carrierNumerator;          // 18 1000
  SignalPhasor modulatorPhasor;         // 19 frequency from the envelope
  SignalPhasor carrierPhasor;           // 20 frequency from the delay time
  SignalBiquad_k toneLevelFilter;       // 21 low-pass 10 Hz
  SignalTabread bwgFeedbackReader;      // 22 "del-send-bwg-fb", aligned
  SignalBiquad_k toneFilter;            // 23 low-pass 20000 Hz
  SignalBiquad_k band2Filter;           // 24 band-pass 342 Hz
  SignalVarf band2Gain;                 // 25 0.9^2
  SignalTabwrite band2Writer;           // 26 "del-band2"
  SignalTabread band2Reader;            // 27 "del-band2", aligned
  SignalBiquad_k band1Filter;           // 28 band-pass 200 Hz
  SignalVarf band1Gain;                 // 29 0.9
  SignalTabwrite band1Writer;           // 30 "del-band1"
  SignalTabread band1Reader;            // 31 "del-band1", aligned
  SignalBiquad_k band3Filter;           // 32 band-pass 2543 Hz
  SignalVarf band3Gain;                 // 33 0.9^2
  SignalTabwrite band3Writer;           // 34 "del-band3"
  SignalTabread band3Reader;            // 35 "del-band3", aligned
  SignalVarf outputCeiling;             // 36 1
  SignalVarf outputFloor;               // 37 -1
  SignalTabwrite sendFeedbackWriter;    // 38 "del-send-fb"
  SignalTabwrite bwgFeedbackWriter;     // 39 "del-send-bwg-fb"

  // Control objects with state, by sub-graph instance (instance order of
  // the tables in DnContext_wexGraph.cpp).
  WexWriteLoop writeLoop[WEX_NUM_WRITE_LOOPS];                 // one per table
  WexReadLoop readLoop[WEX_NUM_READ_LOOPS];                    // bands 1-3, then fixed
  WexFrequencyFrontEnd frontEnd[WEX_NUM_TUNED_READ_LOOPS];     // bands 1-3
  WexBandPass bandPass[WEX_NUM_BAND_PASS];                     // bands 1-3
  WexLowPass lowPass[WEX_NUM_LOW_PASS];                        // seven low-passes
  WexHighPass highPass;                                        // exciter filter A
  WexNoiseSeeder noiseSeeder[WEX_NUM_NOISE_SEEDERS];           // three noise sources
  WexGainCalculator gainCalculator[WEX_NUM_GAIN_CALCULATORS];  // three band gains
  WexPhaseSetter phaseSetter[WEX_NUM_PHASE_SETTERS];           // carrier, modulator
  WexDelayDSetup delayDSetup;                                  // interpolating read

  DnTable table[WEX_NUM_TABLES];  // the six tables, ORDER WEX_TABLE; owned
} Context_wex;

static inline Context_wex *ctx_intern_wex(DnBase *base) {
  return reinterpret_cast<Context_wex *>(base);
}

// The due rule. Times compare as serial numbers, so the order holds across
// the wrap of the 32-bit clock. Real-time safe; context thread.
// Whether a message stamped before t is queued.
static inline bool ctx_intern_hasMessageBefore(const DnBase *c, uint32_t t) {
  return mq_hasMessage(&c->mq) && dn_timeBefore(msg_getTimestamp(mq_peek(&c->mq)), t);
}
// Delivers, in queue order, every queued message stamped before t; the head
// is looked at afresh after each delivery, so messages that a delivery
// schedules before t go out in this same call. The block function calls
// this before each 4-frame step.
static inline void ctx_intern_deliverMessagesBefore(DnBase *c, uint32_t t) {
  MessageQueue *q = &c->mq;
  while (ctx_intern_hasMessageBefore(c, t)) {
    MessageNode *node = q->head;
    node->sendMessage(c, node->outletIndex, node->message);
    mq_pop(q);
  }
}

// Builds every control object at its construction value; returns the bytes
// allocated (none). Main thread, at construction; not real-time safe.
uint32_t ctx_intern_initControlGraph(Context_wex *o);
// Queues the 37 load bangs at the given timestamp. Main thread, at
// construction; not real-time safe.
void ctx_intern_queueLoadSequence(Context_wex *o, uint32_t timestamp);
