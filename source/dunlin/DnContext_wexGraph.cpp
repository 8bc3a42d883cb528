// The control graph of the wex patch: its 31 sub-graph instances, one send
// function per object, and the load sequence that starts them.
//
// Each sub-graph kind is a class template over its instance number. The
// instance tables below give each instance its construction values and the
// signal objects it drives; the send functions of an object pass each
// outlet's message, in order, to the receive functions wired to it. A
// message box builds its message with the timestamp of the one it received.
// Every call completes its whole cascade before the next connection runs.

#include <cstdint>

#include "source/dunlin/ControlCast.h"
#include "source/dunlin/ControlSystem.h"
#include "source/dunlin/ControlUnop.h"
#include "source/dunlin/DnCheck.h"
#include "source/dunlin/DnContext_wexRecord.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/MessageQueue.h"

namespace {

// The constant written 6.28319 in the graph: the float 0x40C90FE4.
constexpr float kTwoPi = 6.28318977355957f;

DnTable *tableOf(DnBase *c, WexTable t) {
  return &ctx_intern_wex(c)->table[t];
}

// Message box ["samplerate"], the query every calculator starts with.
void sendSampleRateQuery(DnBase *c, const DnMessage *trigger, SendMessageCallback rateQuery) {
  DnMessage *q = DN_MSG_ON_STACK(1);
  msg_initWithSymbol(q, msg_getTimestamp(trigger), "samplerate");
  cSystem_onMessage(c, nullptr, 0, q, rateQuery);
}

// Message box ["table" $1 "size"], $1 being a table name (a hash).
void sendTableSizeQuery(DnBase *c, const DnMessage *name, SendMessageCallback sizeQuery) {
  DnMessage *q = DN_MSG_ON_STACK(3);
  msg_init(q, 3, msg_getTimestamp(name));
  msg_setSymbol(q, 0, "table");
  msg_setElementToFrom(q, 1, name, 0);
  msg_setSymbol(q, 2, "size");
  cSystem_onMessage(c, nullptr, 0, q, sizeQuery);
}

// ---------------------------------------------------------------------------
// Write loop: sizes its table from the sample rate, then restarts the
// table's writer at index 0 every S samples (S = the table's size).

struct WriteLoopInstance {
  WexTable table;                       // the table sized and written
  float lengthMs;                       // N, the table's length in ms
  SignalTabwrite Context_wex::*writer;  // the table's writer
};

// ORDER: Context_wex::writeLoop.
constexpr WriteLoopInstance kWriteLoops[WEX_NUM_WRITE_LOOPS] = {
    {WEX_DEL_D, 100.0f, &Context_wex::delayDWriter},               // load bang 1
    {WEX_DEL_BAND2, 100.0f, &Context_wex::band2Writer},            // load bang 2
    {WEX_DEL_SEND_FB, 1.0f, &Context_wex::sendFeedbackWriter},     // load bang 3
    {WEX_DEL_SEND_BWG_FB, 1.0f, &Context_wex::bwgFeedbackWriter},  // load bang 4
    {WEX_DEL_BAND3, 100.0f, &Context_wex::band3Writer},            // load bang 5
    {WEX_DEL_BAND1, 100.0f, &Context_wex::band1Writer},            // load bang 6
};

template <int I>
struct WriteLoop {
  static constexpr const WriteLoopInstance &kInstance = kWriteLoops[I];
  static WexWriteLoop &state(DnBase *c) { return ctx_intern_wex(c)->writeLoop[I]; }

  static uint32_t init(Context_wex *o) {
    return cDelay_init(&o->base, &o->writeLoop[I].restartDelay, 0.0f);
  }

  // load bang -> sample-rate message
  static void loadbang_sendMessage(DnBase *c, int, DnMessage *m) {
    sendSampleRateQuery(c, m, rateQuery_sendMessage);
  }
  // rate query -> millisecond divider
  static void rateQuery_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_DIV, 1000.0f, 0, m, millisecondDivider_sendMessage);
  }
  // millisecond divider -> length multiplier
  static void millisecondDivider_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, kInstance.lengthMs, 0, m,
                       lengthMultiplier_sendMessage);
  }
  // length multiplier -> resize message ["resize" $1] -> the table
  static void lengthMultiplier_sendMessage(DnBase *c, int, DnMessage *m) {
    DnMessage *r = DN_MSG_ON_STACK(2);
    msg_init(r, 2, msg_getTimestamp(m));
    msg_setSymbol(r, 0, "resize");
    msg_setElementToFrom(r, 1, m, 0);
    dTable_onMessage(c, tableOf(c, kInstance.table), 0, r, table_sendMessage);
  }
  // the table's new size -> restart delay inlet 2; bang cast
  static void table_sendMessage(DnBase *c, int, DnMessage *m) {
    cDelay_onMessage(c, &state(c).restartDelay, 2, m, restartDelay_sendMessage);
    cCast_onMessage(c, CAST_BANG, 0, m, bangCast_sendMessage);
  }
  // bang cast -> restart delay
  static void bangCast_sendMessage(DnBase *c, int, DnMessage *m) {
    cDelay_onMessage(c, &state(c).restartDelay, 0, m, restartDelay_sendMessage);
  }
  // restart delay -> restart delay (re-arm); the writer, inlet 1
  static void restartDelay_sendMessage(DnBase *c, int, DnMessage *m) {
    cDelay_clearExecutingMessage(&state(c).restartDelay, m);
    cDelay_onMessage(c, &state(c).restartDelay, 0, m, restartDelay_sendMessage);
    sTabwrite_onMessage(c, &(ctx_intern_wex(c)->*kInstance.writer), 1, m);
  }
};

// ---------------------------------------------------------------------------
// Read loop: places its table's reader about D samples behind the write
// position and restarts the reader at index 0 every S samples. The tuned
// loops (bands 1 to 3) get D = one period of the band frequency from their
// frequency front end; the fixed loops keep D = 1 ms.

struct ReadLoopInstance {
  WexTable table;                      // the table read
  SignalTabread Context_wex::*reader;  // the table's reader
  float frequency;                     // F, Hz (tuned loops; 0 for the fixed ones)
  float multiplier;                    // M0, delay multiplier's right operand at construction
  float endOfTableMs;                  // E0, end-of-table delay at construction
};

// ORDER: Context_wex::readLoop; the tuned loops come first (frontEnd).
constexpr ReadLoopInstance kReadLoops[WEX_NUM_READ_LOOPS] = {
    {WEX_DEL_BAND1, &Context_wex::band1Reader, 200.0f, 10.0f, 10.0f},   // front end 28, start 37
    {WEX_DEL_BAND2, &Context_wex::band2Reader, 342.0f, 10.0f, 10.0f},   // front end 11, start 32
    {WEX_DEL_BAND3, &Context_wex::band3Reader, 2543.0f, 10.0f, 10.0f},  // front end 21, start 36
    {WEX_DEL_SEND_FB, &Context_wex::sendFeedbackReader, 0.0f, 1.0f, 1.0f},     // fixed, start 34
    {WEX_DEL_SEND_BWG_FB, &Context_wex::bwgFeedbackReader, 0.0f, 1.0f, 1.0f},  // fixed, start 35
};

template <int I>
struct ReadLoop {
  static constexpr const ReadLoopInstance &kInstance = kReadLoops[I];
  static WexReadLoop &state(DnBase *c) { return ctx_intern_wex(c)->readLoop[I]; }
  static SignalTabread *reader(DnBase *c) { return &(ctx_intern_wex(c)->*kInstance.reader); }

  static uint32_t init(Context_wex *o) {
    WexReadLoop &s = o->readLoop[I];
    return cVar_init_s(&s.nameStore, kWexTableNames[kInstance.table]) +
           cBinop_init(&s.delayMultiplier, kInstance.multiplier) +
           cTabhead_init(&s.headQuery, &o->table[kInstance.table]) +
           cBinop_init(&s.positionSubtractor, 0.0f) + cBinop_init(&s.signTest, 0.0f) +
           cIf_init(&s.wrapGate, false) + cBinop_init(&s.wrapAdder, 0.0f) +
           cBinop_init(&s.remainderSubtractor, 0.0f) +
           cDelay_init(&o->base, &s.endOfTableDelay, kInstance.endOfTableMs) +
           cDelay_init(&o->base, &s.loopDelay, 0.0f);
  }

  // start bang (a load bang, or the front end's bang cast) -> name store;
  // sample-rate message; head query
  static void start(DnBase *c, DnMessage *m) {
    cVar_onMessage(c, &state(c).nameStore, 0, m, nameStore_sendMessage);
    sendSampleRateQuery(c, m, rateQuery_sendMessage);
    cTabhead_onMessage(c, &state(c).headQuery, 0, m, headQuery_sendMessage);
  }
  static void loadbang_sendMessage(DnBase *c, int, DnMessage *m) { start(c, m); }

  // name store -> size message ["table" $1 "size"] -> size query
  static void nameStore_sendMessage(DnBase *c, int, DnMessage *m) {
    sendTableSizeQuery(c, m, sizeQuery_sendMessage);
  }
  // size query -> wrap adder inlet 1; loop delay inlet 2; remainder subtractor inlet 1
  static void sizeQuery_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).wrapAdder, BINOP_ADD, 1, m, wrapAdder_sendMessage);
    cDelay_onMessage(c, &state(c).loopDelay, 2, m, loopDelay_sendMessage);
    cBinop_onMessage(c, &state(c).remainderSubtractor, BINOP_SUB, 1, m,
                     remainderSubtractor_sendMessage);
  }
  // rate query -> millisecond divider
  static void rateQuery_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_DIV, 1000.0f, 0, m, millisecondDivider_sendMessage);
  }
  // millisecond divider -> delay multiplier
  static void millisecondDivider_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).delayMultiplier, BINOP_MUL, 0, m, delayMultiplier_sendMessage);
  }
  // delay multiplier -> position subtractor inlet 1
  static void delayMultiplier_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).positionSubtractor, BINOP_SUB, 1, m,
                     positionSubtractor_sendMessage);
  }
  // head query -> position subtractor
  static void headQuery_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).positionSubtractor, BINOP_SUB, 0, m,
                     positionSubtractor_sendMessage);
  }
  // position subtractor -> sign test; wrap gate
  static void positionSubtractor_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).signTest, BINOP_GE, 0, m, signTest_sendMessage);
    cIf_onMessage(c, &state(c).wrapGate, 0, m, wrapGate_sendMessage);
  }
  // sign test -> wrap gate inlet 1
  static void signTest_sendMessage(DnBase *c, int, DnMessage *m) {
    cIf_onMessage(c, &state(c).wrapGate, 1, m, wrapGate_sendMessage);
  }
  // the position p -> clear message; position cast; start cast
  static void placeReader(DnBase *c, DnMessage *p) {
    clearMessage_sendMessage(c, p);
    cCast_onMessage(c, CAST_FLOAT, 0, p, positionCast_sendMessage);
    cCast_onMessage(c, CAST_BANG, 0, p, startCast_sendMessage);
  }
  // wrap gate: outlet 0 (d < 0) -> wrap adder; outlet 1 (d >= 0) -> p = d
  static void wrapGate_sendMessage(DnBase *c, int outlet, DnMessage *m) {
    if (outlet == 0) {
      cBinop_onMessage(c, &state(c).wrapAdder, BINOP_ADD, 0, m, wrapAdder_sendMessage);
    } else {
      placeReader(c, m);
    }
  }
  // wrap adder (p = d + S) -> clear message; position cast; start cast
  static void wrapAdder_sendMessage(DnBase *c, int, DnMessage *m) { placeReader(c, m); }
  // clear message ["clear"] -> end-of-table delay; loop delay
  static void clearMessage_sendMessage(DnBase *c, const DnMessage *trigger) {
    DnMessage *clear = DN_MSG_ON_STACK(1);
    msg_initWithSymbol(clear, msg_getTimestamp(trigger), "clear");
    cDelay_onMessage(c, &state(c).endOfTableDelay, 0, clear, endOfTableDelay_sendMessage);
    cDelay_onMessage(c, &state(c).loopDelay, 0, clear, loopDelay_sendMessage);
  }
  // position cast -> the reader; remainder subtractor
  static void positionCast_sendMessage(DnBase *c, int, DnMessage *m) {
    sTabread_onMessage(c, reader(c), 0, m);
    cBinop_onMessage(c, &state(c).remainderSubtractor, BINOP_SUB, 0, m,
                     remainderSubtractor_sendMessage);
  }
  // remainder subtractor -> sign flip
  static void remainderSubtractor_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, -1.0f, 0, m, signFlip_sendMessage);
  }
  // sign flip (S - p) -> end-of-table delay inlet 2
  static void signFlip_sendMessage(DnBase *c, int, DnMessage *m) {
    cDelay_onMessage(c, &state(c).endOfTableDelay, 2, m, endOfTableDelay_sendMessage);
  }
  // start cast -> end-of-table delay
  static void startCast_sendMessage(DnBase *c, int, DnMessage *m) {
    cDelay_onMessage(c, &state(c).endOfTableDelay, 0, m, endOfTableDelay_sendMessage);
  }
  // end-of-table delay -> loop delay; the reader (restart at 0)
  static void endOfTableDelay_sendMessage(DnBase *c, int, DnMessage *m) {
    cDelay_clearExecutingMessage(&state(c).endOfTableDelay, m);
    cDelay_onMessage(c, &state(c).loopDelay, 0, m, loopDelay_sendMessage);
    sTabread_onMessage(c, reader(c), 0, m);
  }
  // loop delay -> the reader (restart at 0); loop delay (re-arm)
  static void loopDelay_sendMessage(DnBase *c, int, DnMessage *m) {
    cDelay_clearExecutingMessage(&state(c).loopDelay, m);
    sTabread_onMessage(c, reader(c), 0, m);
    cDelay_onMessage(c, &state(c).loopDelay, 0, m, loopDelay_sendMessage);
  }
};

// Frequency front end of a tuned read loop: sets its delay multiplier to
// 1000 / F and then starts the loop.
template <int I>
struct FrequencyFrontEnd {
  static_assert(I < WEX_NUM_TUNED_READ_LOOPS, "only the tuned read loops have a front end");
  static constexpr const ReadLoopInstance &kInstance = kReadLoops[I];
  static WexFrequencyFrontEnd &state(DnBase *c) { return ctx_intern_wex(c)->frontEnd[I]; }

  static uint32_t init(Context_wex *o) {
    return cVar_init_f(&o->frontEnd[I].frequencyStore, kInstance.frequency);
  }

  // load bang -> frequency store
  static void loadbang_sendMessage(DnBase *c, int, DnMessage *m) {
    cVar_onMessage(c, &state(c).frequencyStore, 0, m, frequencyStore_sendMessage);
  }
  // frequency store -> period message [1000 $1] -> period divider
  static void frequencyStore_sendMessage(DnBase *c, int, DnMessage *m) {
    DnMessage *p = DN_MSG_ON_STACK(2);
    msg_init(p, 2, msg_getTimestamp(m));
    msg_setFloat(p, 0, 1000.0f);
    msg_setElementToFrom(p, 1, m, 0);
    cBinop_k_onMessage(c, nullptr, BINOP_DIV, 0.0f, 0, p, periodDivider_sendMessage);
  }
  // period divider (1000 / F) -> multiplier cast; front-end bang cast
  static void periodDivider_sendMessage(DnBase *c, int, DnMessage *m) {
    cCast_onMessage(c, CAST_FLOAT, 0, m, multiplierCast_sendMessage);
    cCast_onMessage(c, CAST_BANG, 0, m, bangCast_sendMessage);
  }
  // multiplier cast -> the read loop's delay multiplier inlet 1
  static void multiplierCast_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &ctx_intern_wex(c)->readLoop[I].delayMultiplier, BINOP_MUL, 1, m,
                     ReadLoop<I>::delayMultiplier_sendMessage);
  }
  // front-end bang cast -> the read loop's start connections
  static void bangCast_sendMessage(DnBase *c, int, DnMessage *m) { ReadLoop<I>::start(c, m); }
};

// ---------------------------------------------------------------------------
// Band-pass calculator with its Q override: coefficients b0, a1, a2 of a
// band filter from its centre frequency F and Q.

struct BandPassInstance {
  SignalBiquad_k Context_wex::*filter;  // the band filter
  float frequency;                      // F, Hz
  float q;                              // Q0, the Q store's construction value
  float qOverride;                      // the override store's value
};

// ORDER: Context_wex::bandPass.
constexpr BandPassInstance kBandPass[WEX_NUM_BAND_PASS] = {
    {&Context_wex::band1Filter, 200.0f, 100.0f, 10.0f},   // load bang 25, override 27
    {&Context_wex::band2Filter, 342.0f, 100.0f, 10.0f},   // load bang 8, override 10
    {&Context_wex::band3Filter, 2543.0f, 100.0f, 10.0f},  // load bang 18, override 20
};

template <int I>
struct BandPass {
  static constexpr const BandPassInstance &kInstance = kBandPass[I];
  static WexBandPass &state(DnBase *c) { return ctx_intern_wex(c)->bandPass[I]; }
  static SignalBiquad_k *filter(DnBase *c) { return &(ctx_intern_wex(c)->*kInstance.filter); }

  static uint32_t init(Context_wex *o) {
    WexBandPass &s = o->bandPass[I];
    return cVar_init_f(&s.qStore, kInstance.q) + cBinop_init(&s.angleDivider, 0.0f) +
           cBinop_init(&s.bandwidthDivider, 0.0f) + cBinop_init(&s.poleMultiplier, 0.0f) +
           cBinop_init(&s.radiusAngleMultiplier, 0.0f) + cBinop_init(&s.gainAdder, 0.0f) +
           cBinop_init(&s.gainMultiplier, 0.0f) +
           cVar_init_f(&s.frequencyStore, kInstance.frequency) +
           cVar_init_f(&s.overrideStore, kInstance.qOverride);
  }

  // load bang -> Q store; sample-rate message; frequency store
  static void loadbang_sendMessage(DnBase *c, int, DnMessage *m) {
    cVar_onMessage(c, &state(c).qStore, 0, m, qStore_sendMessage);
    sendSampleRateQuery(c, m, rateQuery_sendMessage);
    cVar_onMessage(c, &state(c).frequencyStore, 0, m, frequencyStore_sendMessage);
  }
  // Q store -> Q floor
  static void qStore_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MAX, 0.001f, 0, m, qFloor_sendMessage);
  }
  // Q floor -> bandwidth divider inlet 1
  static void qFloor_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).bandwidthDivider, BINOP_DIV, 1, m, bandwidthDivider_sendMessage);
  }
  // rate query -> angle divider inlet 1
  static void rateQuery_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).angleDivider, BINOP_DIV, 1, m, angleDivider_sendMessage);
  }
  // frequency store -> angle scaler
  static void frequencyStore_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, kTwoPi, 0, m, angleScaler_sendMessage);
  }
  // angle scaler -> angle divider
  static void angleScaler_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).angleDivider, BINOP_DIV, 0, m, angleDivider_sendMessage);
  }
  // angle divider (omega) -> radius-angle multiplier inlet 1; cosine; bandwidth divider
  static void angleDivider_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).radiusAngleMultiplier, BINOP_MUL, 1, m,
                     radiusAngleMultiplier_sendMessage);
    cUnop_onMessage(c, UNOP_COS, m, cosine_sendMessage);
    cBinop_onMessage(c, &state(c).bandwidthDivider, BINOP_DIV, 0, m, bandwidthDivider_sendMessage);
  }
  // cosine -> cosine doubler
  static void cosine_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, 2.0f, 0, m, cosineDoubler_sendMessage);
  }
  // cosine doubler -> pole multiplier inlet 1
  static void cosineDoubler_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).poleMultiplier, BINOP_MUL, 1, m, poleMultiplier_sendMessage);
  }
  // bandwidth divider -> bandwidth limiter
  static void bandwidthDivider_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MIN, 1.0f, 0, m, bandwidthLimiter_sendMessage);
  }
  // bandwidth limiter (q) -> radius negator; gain adder; bandwidth doubler
  static void bandwidthLimiter_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, -1.0f, 0, m, radiusNegator_sendMessage);
    cBinop_onMessage(c, &state(c).gainAdder, BINOP_ADD, 0, m, gainAdder_sendMessage);
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, 2.0f, 0, m, bandwidthDoubler_sendMessage);
  }
  // radius negator -> radius offset
  static void radiusNegator_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_ADD, 1.0f, 0, m, radiusOffset_sendMessage);
  }
  // radius offset (r) -> radius squarer; pole multiplier; radius-angle multiplier
  static void radiusOffset_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_POW, 2.0f, 0, m, radiusSquarer_sendMessage);
    cBinop_onMessage(c, &state(c).poleMultiplier, BINOP_MUL, 0, m, poleMultiplier_sendMessage);
    cBinop_onMessage(c, &state(c).radiusAngleMultiplier, BINOP_MUL, 0, m,
                     radiusAngleMultiplier_sendMessage);
  }
  // radius squarer -> first square negator
  static void radiusSquarer_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, -1.0f, 0, m, firstSquareNegator_sendMessage);
  }
  // first square negator -> second square negator
  static void firstSquareNegator_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, -1.0f, 0, m, secondSquareNegator_sendMessage);
  }
  // second square negator -> the band filter, inlet 5 (a2)
  static void secondSquareNegator_sendMessage(DnBase *c, int, DnMessage *m) {
    sBiquad_k_onMessage(filter(c), 5, m);
  }
  // pole multiplier -> pole negator
  static void poleMultiplier_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, -1.0f, 0, m, poleNegator_sendMessage);
  }
  // pole negator -> the band filter, inlet 4 (a1)
  static void poleNegator_sendMessage(DnBase *c, int, DnMessage *m) {
    sBiquad_k_onMessage(filter(c), 4, m);
  }
  // radius-angle multiplier -> gain adder inlet 1
  static void radiusAngleMultiplier_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).gainAdder, BINOP_ADD, 1, m, gainAdder_sendMessage);
  }
  // gain adder -> gain multiplier inlet 1
  static void gainAdder_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).gainMultiplier, BINOP_MUL, 1, m, gainMultiplier_sendMessage);
  }
  // bandwidth doubler -> gain multiplier
  static void bandwidthDoubler_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).gainMultiplier, BINOP_MUL, 0, m, gainMultiplier_sendMessage);
  }
  // gain multiplier -> the band filter, inlet 1 (b0)
  static void gainMultiplier_sendMessage(DnBase *c, int, DnMessage *m) {
    sBiquad_k_onMessage(filter(c), 1, m);
  }

  // Q override. load bang -> override store
  static void overrideLoadbang_sendMessage(DnBase *c, int, DnMessage *m) {
    cVar_onMessage(c, &state(c).overrideStore, 0, m, overrideStore_sendMessage);
  }
  // override store, through the zero switch: a value hashing to 0 (the float
  // 0.0) is dropped; any other -> Q store; frequency cast
  static void overrideStore_sendMessage(DnBase *c, int, DnMessage *m) {
    if (msg_getHash(m, 0) == 0u) return;
    cVar_onMessage(c, &state(c).qStore, 0, m, qStore_sendMessage);
    cCast_onMessage(c, CAST_BANG, 0, m, frequencyCast_sendMessage);
  }
  // frequency cast -> frequency store
  static void frequencyCast_sendMessage(DnBase *c, int, DnMessage *m) {
    cVar_onMessage(c, &state(c).frequencyStore, 0, m, frequencyStore_sendMessage);
  }
};

// ---------------------------------------------------------------------------
// Low-pass calculator: k = min(max(F * 2pi / sr, 0), 1); a1 = k - 1, b0 = k.

struct FilterInstance {
  SignalBiquad_k Context_wex::*filter;  // the filter set
  float frequency;                      // F, cut-off, Hz
};

// ORDER: Context_wex::lowPass.
constexpr FilterInstance kLowPass[WEX_NUM_LOW_PASS] = {
    {&Context_wex::delayTimeNoiseFilter, 1.0f},  // load bang 13
    {&Context_wex::exciterFilterB, 200.0f},      // load bang 14
    {&Context_wex::toneFilter, 20000.0f},        // load bang 15
    {&Context_wex::envelopeFilter, 50.0f},       // load bang 16
    {&Context_wex::toneLevelFilter, 10.0f},      // load bang 24
    {&Context_wex::delayTimeFilter, 10.0f},      // load bang 29
    {&Context_wex::sendFeedbackFilter, 200.0f},  // load bang 30
};

template <int I>
struct LowPass {
  static constexpr const FilterInstance &kInstance = kLowPass[I];
  static WexLowPass &state(DnBase *c) { return ctx_intern_wex(c)->lowPass[I]; }
  static SignalBiquad_k *filter(DnBase *c) { return &(ctx_intern_wex(c)->*kInstance.filter); }

  static uint32_t init(Context_wex *o) {
    return cVar_init_f(&o->lowPass[I].frequencyStore, kInstance.frequency) +
           cBinop_init(&o->lowPass[I].angleDivider, 0.0f);
  }

  // load bang -> sample-rate message; frequency store
  static void loadbang_sendMessage(DnBase *c, int, DnMessage *m) {
    sendSampleRateQuery(c, m, rateQuery_sendMessage);
    cVar_onMessage(c, &state(c).frequencyStore, 0, m, frequencyStore_sendMessage);
  }
  // rate query -> angle divider inlet 1
  static void rateQuery_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).angleDivider, BINOP_DIV, 1, m, angleDivider_sendMessage);
  }
  // frequency store -> angle scaler
  static void frequencyStore_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, kTwoPi, 0, m, angleScaler_sendMessage);
  }
  // angle scaler -> angle divider
  static void angleScaler_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).angleDivider, BINOP_DIV, 0, m, angleDivider_sendMessage);
  }
  // angle divider -> lower clamp
  static void angleDivider_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MAX, 0.0f, 0, m, lowerClamp_sendMessage);
  }
  // lower clamp -> upper clamp
  static void lowerClamp_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MIN, 1.0f, 0, m, upperClamp_sendMessage);
  }
  // upper clamp (k) -> feedback offset; the filter, inlet 1 (b0)
  static void upperClamp_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_SUB, 1.0f, 0, m, feedbackOffset_sendMessage);
    sBiquad_k_onMessage(filter(c), 1, m);
  }
  // feedback offset -> the filter, inlet 4 (a1)
  static void feedbackOffset_sendMessage(DnBase *c, int, DnMessage *m) {
    sBiquad_k_onMessage(filter(c), 4, m);
  }
};

// ---------------------------------------------------------------------------
// High-pass calculator: c = min(max(F * -2pi / sr + 1, 0), 1); a1 = -c,
// b0 = (c + 1) / 2, b1 = -b0.

constexpr FilterInstance kHighPass = {&Context_wex::exciterFilterA, 5000.0f};

struct HighPass {
  static WexHighPass &state(DnBase *c) { return ctx_intern_wex(c)->highPass; }
  static SignalBiquad_k *filter(DnBase *c) { return &(ctx_intern_wex(c)->*kHighPass.filter); }

  static uint32_t init(Context_wex *o) {
    return cVar_init_f(&o->highPass.frequencyStore, kHighPass.frequency) +
           cBinop_init(&o->highPass.angleDivider, 0.0f);
  }

  // load bang -> sample-rate message; frequency store
  static void loadbang_sendMessage(DnBase *c, int, DnMessage *m) {
    sendSampleRateQuery(c, m, rateQuery_sendMessage);
    cVar_onMessage(c, &state(c).frequencyStore, 0, m, frequencyStore_sendMessage);
  }
  // rate query -> angle divider inlet 1
  static void rateQuery_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).angleDivider, BINOP_DIV, 1, m, angleDivider_sendMessage);
  }
  // frequency store -> angle scaler
  static void frequencyStore_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, -kTwoPi, 0, m, angleScaler_sendMessage);
  }
  // angle scaler -> angle divider
  static void angleScaler_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).angleDivider, BINOP_DIV, 0, m, angleDivider_sendMessage);
  }
  // angle divider -> pole offset
  static void angleDivider_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_ADD, 1.0f, 0, m, poleOffset_sendMessage);
  }
  // pole offset -> lower clamp
  static void poleOffset_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MAX, 0.0f, 0, m, lowerClamp_sendMessage);
  }
  // lower clamp -> upper clamp
  static void lowerClamp_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MIN, 1.0f, 0, m, upperClamp_sendMessage);
  }
  // upper clamp (c) -> pole negator; gain offset
  static void upperClamp_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, -1.0f, 0, m, poleNegator_sendMessage);
    cBinop_k_onMessage(c, nullptr, BINOP_ADD, 1.0f, 0, m, gainOffset_sendMessage);
  }
  // pole negator -> exciter filter A, inlet 4 (a1)
  static void poleNegator_sendMessage(DnBase *c, int, DnMessage *m) {
    sBiquad_k_onMessage(filter(c), 4, m);
  }
  // gain offset -> gain halver
  static void gainOffset_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_DIV, 2.0f, 0, m, gainHalver_sendMessage);
  }
  // gain halver -> exciter filter A, inlet 1 (b0); gain negator
  static void gainHalver_sendMessage(DnBase *c, int, DnMessage *m) {
    sBiquad_k_onMessage(filter(c), 1, m);
    cBinop_k_onMessage(c, nullptr, BINOP_MUL, -1.0f, 0, m, gainNegator_sendMessage);
  }
  // gain negator -> exciter filter A, inlet 2 (b1)
  static void gainNegator_sendMessage(DnBase *c, int, DnMessage *m) {
    sBiquad_k_onMessage(filter(c), 2, m);
  }
};

// ---------------------------------------------------------------------------
// Noise seeder: [floor(u * 8388610) 1] to a noise source, u being the first
// output of a seeded random source.

struct NoiseSeederInstance {
  SignalVari Context_wex::*noise;  // the noise source's state
  uint32_t seed;                   // the random source's seed
};

// ORDER: Context_wex::noiseSeeder.
constexpr NoiseSeederInstance kNoiseSeeders[WEX_NUM_NOISE_SEEDERS] = {
    {&Context_wex::exciterNoise, 0xD4C03A06u},    // load bang 17
    {&Context_wex::delayTimeNoise, 0x52EC8DB9u},  // load bang 22
    {&Context_wex::envelopeNoise, 0xB2C023C3u},   // load bang 23
};

template <int I>
struct NoiseSeeder {
  static constexpr const NoiseSeederInstance &kInstance = kNoiseSeeders[I];
  static WexNoiseSeeder &state(DnBase *c) { return ctx_intern_wex(c)->noiseSeeder[I]; }

  static uint32_t init(Context_wex *o) {
    return cRandom_init(&o->noiseSeeder[I].randomSource, static_cast<int32_t>(kInstance.seed)) +
           cBinop_init(&o->noiseSeeder[I].seedScaler, 8388610.0f);
  }

  // load bang -> random source
  static void loadbang_sendMessage(DnBase *c, int, DnMessage *m) {
    cRandom_onMessage(c, &state(c).randomSource, 0, m, randomSource_sendMessage);
  }
  // random source -> seed scaler
  static void randomSource_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).seedScaler, BINOP_MUL, 0, m, seedScaler_sendMessage);
  }
  // seed scaler -> seed floor
  static void seedScaler_sendMessage(DnBase *c, int, DnMessage *m) {
    cUnop_onMessage(c, UNOP_FLOOR, m, seedFloor_sendMessage);
  }
  // seed floor -> seed message [$1 1] -> the noise source
  static void seedFloor_sendMessage(DnBase *c, int, DnMessage *m) {
    DnMessage *s = DN_MSG_ON_STACK(2);
    msg_init(s, 2, msg_getTimestamp(m));
    msg_setElementToFrom(s, 0, m, 0);
    msg_setFloat(s, 1, 1.0f);
    sVari_onMessage(c, &(ctx_intern_wex(c)->*kInstance.noise), s);
  }
};

// ---------------------------------------------------------------------------
// Gain calculator: 0.9 to the power n, to a band gain.

struct GainInstance {
  SignalVarf Context_wex::*gain;  // the band gain
  float exponent;                 // n
};

// ORDER: Context_wex::gainCalculator.
constexpr GainInstance kGainCalculators[WEX_NUM_GAIN_CALCULATORS] = {
    {&Context_wex::band2Gain, 2.0f},  // load bang 9
    {&Context_wex::band3Gain, 2.0f},  // load bang 19
    {&Context_wex::band1Gain, 1.0f},  // load bang 26
};

template <int I>
struct GainCalculator {
  static constexpr const GainInstance &kInstance = kGainCalculators[I];
  static WexGainCalculator &state(DnBase *c) { return ctx_intern_wex(c)->gainCalculator[I]; }

  static uint32_t init(Context_wex *o) {
    WexGainCalculator &s = o->gainCalculator[I];
    return cVar_init_f(&s.exponentStore, kInstance.exponent) +
           cBinop_init(&s.exponentScaler, 1.0f) + cBinop_init(&s.power, 0.0f);
  }

  // load bang -> exponent cast; base cast
  static void loadbang_sendMessage(DnBase *c, int, DnMessage *m) {
    cCast_onMessage(c, CAST_BANG, 0, m, exponentCast_sendMessage);
    cCast_onMessage(c, CAST_BANG, 0, m, baseCast_sendMessage);
  }
  // exponent cast -> exponent store
  static void exponentCast_sendMessage(DnBase *c, int, DnMessage *m) {
    cVar_onMessage(c, &state(c).exponentStore, 0, m, exponentStore_sendMessage);
  }
  // exponent store -> exponent scaler
  static void exponentStore_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).exponentScaler, BINOP_MUL, 0, m, exponentScaler_sendMessage);
  }
  // exponent scaler -> exponent float cast
  static void exponentScaler_sendMessage(DnBase *c, int, DnMessage *m) {
    cCast_onMessage(c, CAST_FLOAT, 0, m, exponentFloatCast_sendMessage);
  }
  // exponent float cast -> power inlet 1
  static void exponentFloatCast_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_onMessage(c, &state(c).power, BINOP_POW, 1, m, power_sendMessage);
  }
  // base cast -> base message [0.9] -> power
  static void baseCast_sendMessage(DnBase *c, int, DnMessage *m) {
    DnMessage *b = DN_MSG_ON_STACK(1);
    msg_initWithFloat(b, msg_getTimestamp(m), 0.9f);
    cBinop_onMessage(c, &state(c).power, BINOP_POW, 0, b, power_sendMessage);
  }
  // power -> the band gain
  static void power_sendMessage(DnBase *c, int, DnMessage *m) {
    sVarf_onMessage(c, &(ctx_intern_wex(c)->*kInstance.gain), m);
  }
};

// ---------------------------------------------------------------------------
// Phase setter: 0 + 0.75 to a phasor's phase inlet.

// ORDER: Context_wex::phaseSetter.
constexpr SignalPhasor Context_wex::*kPhaseSetters[WEX_NUM_PHASE_SETTERS] = {
    &Context_wex::carrierPhasor,    // load bang 7
    &Context_wex::modulatorPhasor,  // load bang 31
};

template <int I>
struct PhaseSetter {
  static WexPhaseSetter &state(DnBase *c) { return ctx_intern_wex(c)->phaseSetter[I]; }

  static uint32_t init(Context_wex *o) { return cVar_init_f(&o->phaseSetter[I].phaseStore, 0.0f); }

  // load bang -> phase store
  static void loadbang_sendMessage(DnBase *c, int, DnMessage *m) {
    cVar_onMessage(c, &state(c).phaseStore, 0, m, phaseStore_sendMessage);
  }
  // phase store -> phase offset
  static void phaseStore_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_ADD, 0.75f, 0, m, phaseOffset_sendMessage);
  }
  // phase offset -> the phasor, inlet 1 (phase)
  static void phaseOffset_sendMessage(DnBase *c, int, DnMessage *m) {
    sPhasor_onMessage(c, &(ctx_intern_wex(c)->*kPhaseSetters[I]), 1, m);
  }
};

// ---------------------------------------------------------------------------
// Delay-d parameter set-up: the maximum delay (S), wrap length (S - 2) and
// samples per millisecond of the interpolating read of "del-d".

struct DelayDSetup {
  static WexDelayDSetup &state(DnBase *c) { return ctx_intern_wex(c)->delayDSetup; }

  static uint32_t init(Context_wex *o) {
    return cVar_init_s(&o->delayDSetup.nameStore, kWexTableNames[WEX_DEL_D]);
  }

  // load bang -> name store; sample-rate message
  static void loadbang_sendMessage(DnBase *c, int, DnMessage *m) {
    cVar_onMessage(c, &state(c).nameStore, 0, m, nameStore_sendMessage);
    sendSampleRateQuery(c, m, rateQuery_sendMessage);
  }
  // name store -> size message ["table" $1 "size"] -> size query
  static void nameStore_sendMessage(DnBase *c, int, DnMessage *m) {
    sendTableSizeQuery(c, m, sizeQuery_sendMessage);
  }
  // size query (S) -> delay-d maximum delay; size trimmer
  static void sizeQuery_sendMessage(DnBase *c, int, DnMessage *m) {
    sVarf_onMessage(c, &ctx_intern_wex(c)->delayDMaximumDelay, m);
    cBinop_k_onMessage(c, nullptr, BINOP_SUB, 2.0f, 0, m, sizeTrimmer_sendMessage);
  }
  // size trimmer -> delay-d wrap length
  static void sizeTrimmer_sendMessage(DnBase *c, int, DnMessage *m) {
    sVarf_onMessage(c, &ctx_intern_wex(c)->delayDWrapLength, m);
  }
  // rate query -> millisecond divider
  static void rateQuery_sendMessage(DnBase *c, int, DnMessage *m) {
    cBinop_k_onMessage(c, nullptr, BINOP_DIV, 1000.0f, 0, m, millisecondDivider_sendMessage);
  }
  // millisecond divider -> samples per millisecond
  static void millisecondDivider_sendMessage(DnBase *c, int, DnMessage *m) {
    sVarf_onMessage(c, &ctx_intern_wex(c)->samplesPerMillisecond, m);
  }
};

// ---------------------------------------------------------------------------
// The load sequence: 37 bangs at one timestamp, delivered in this order.

constexpr SendMessageCallback kLoadSequence[WEX_NUM_LOAD_BANGS] = {
    WriteLoop<0>::loadbang_sendMessage,          //  1 write loop "del-d"
    WriteLoop<1>::loadbang_sendMessage,          //  2 write loop "del-band2"
    WriteLoop<2>::loadbang_sendMessage,          //  3 write loop "del-send-fb"
    WriteLoop<3>::loadbang_sendMessage,          //  4 write loop "del-send-bwg-fb"
    WriteLoop<4>::loadbang_sendMessage,          //  5 write loop "del-band3"
    WriteLoop<5>::loadbang_sendMessage,          //  6 write loop "del-band1"
    PhaseSetter<0>::loadbang_sendMessage,        //  7 phase setter, carrier phasor
    BandPass<1>::loadbang_sendMessage,           //  8 band-pass, band-2 filter
    GainCalculator<0>::loadbang_sendMessage,     //  9 gain, band-2 gain
    BandPass<1>::overrideLoadbang_sendMessage,   // 10 Q override, band-2 filter
    FrequencyFrontEnd<1>::loadbang_sendMessage,  // 11 front end, band-2 read loop
    HighPass::loadbang_sendMessage,              // 12 high-pass, exciter filter A
    LowPass<0>::loadbang_sendMessage,            // 13 low-pass, delay-time noise filter
    LowPass<1>::loadbang_sendMessage,            // 14 low-pass, exciter filter B
    LowPass<2>::loadbang_sendMessage,            // 15 low-pass, tone filter
    LowPass<3>::loadbang_sendMessage,            // 16 low-pass, envelope filter
    NoiseSeeder<0>::loadbang_sendMessage,        // 17 noise seeder, exciter noise
    BandPass<2>::loadbang_sendMessage,           // 18 band-pass, band-3 filter
    GainCalculator<1>::loadbang_sendMessage,     // 19 gain, band-3 gain
    BandPass<2>::overrideLoadbang_sendMessage,   // 20 Q override, band-3 filter
    FrequencyFrontEnd<2>::loadbang_sendMessage,  // 21 front end, band-3 read loop
    NoiseSeeder<1>::loadbang_sendMessage,        // 22 noise seeder, delay-time noise
    NoiseSeeder<2>::loadbang_sendMessage,        // 23 noise seeder, envelope noise
    LowPass<4>::loadbang_sendMessage,            // 24 low-pass, tone level filter
    BandPass<0>::loadbang_sendMessage,           // 25 band-pass, band-1 filter
    GainCalculator<2>::loadbang_sendMessage,     // 26 gain, band-1 gain
    BandPass<0>::overrideLoadbang_sendMessage,   // 27 Q override, band-1 filter
    FrequencyFrontEnd<0>::loadbang_sendMessage,  // 28 front end, band-1 read loop
    LowPass<5>::loadbang_sendMessage,            // 29 low-pass, delay-time filter
    LowPass<6>::loadbang_sendMessage,            // 30 low-pass, send-feedback filter
    PhaseSetter<1>::loadbang_sendMessage,        // 31 phase setter, modulator phasor
    ReadLoop<1>::loadbang_sendMessage,           // 32 start, band-2 read loop
    DelayDSetup::loadbang_sendMessage,           // 33 delay-d parameter set-up
    ReadLoop<3>::loadbang_sendMessage,           // 34 start, read loop "del-send-fb"
    ReadLoop<4>::loadbang_sendMessage,           // 35 start, read loop "del-send-bwg-fb"
    ReadLoop<2>::loadbang_sendMessage,           // 36 start, band-3 read loop
    ReadLoop<0>::loadbang_sendMessage,           // 37 start, band-1 read loop
};

}  // namespace

uint32_t ctx_intern_initControlGraph(Context_wex *o) {
  uint32_t bytes = 0;
  bytes += WriteLoop<0>::init(o) + WriteLoop<1>::init(o) + WriteLoop<2>::init(o) +
           WriteLoop<3>::init(o) + WriteLoop<4>::init(o) + WriteLoop<5>::init(o);
  bytes += ReadLoop<0>::init(o) + ReadLoop<1>::init(o) + ReadLoop<2>::init(o) +
           ReadLoop<3>::init(o) + ReadLoop<4>::init(o);
  bytes +=
      FrequencyFrontEnd<0>::init(o) + FrequencyFrontEnd<1>::init(o) + FrequencyFrontEnd<2>::init(o);
  bytes += BandPass<0>::init(o) + BandPass<1>::init(o) + BandPass<2>::init(o);
  bytes += LowPass<0>::init(o) + LowPass<1>::init(o) + LowPass<2>::init(o) + LowPass<3>::init(o) +
           LowPass<4>::init(o) + LowPass<5>::init(o) + LowPass<6>::init(o);
  bytes += HighPass::init(o);
  bytes += NoiseSeeder<0>::init(o) + NoiseSeeder<1>::init(o) + NoiseSeeder<2>::init(o);
  bytes += GainCalculator<0>::init(o) + GainCalculator<1>::init(o) + GainCalculator<2>::init(o);
  bytes += PhaseSetter<0>::init(o) + PhaseSetter<1>::init(o);
  bytes += DelayDSetup::init(o);
  return bytes;
}

void ctx_intern_queueLoadSequence(Context_wex *o, uint32_t timestamp) {
  DnMessage *bang = DN_MSG_ON_STACK(1);
  for (SendMessageCallback loadbang : kLoadSequence) {
    msg_initWithBang(bang, timestamp);
    mq_addMessageByTimestamp(&o->base.mq, bang, 0, loadbang);
  }
}
