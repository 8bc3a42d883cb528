// Table readers on 4-frame steps -- a streaming read at a moving position
// and a read at four explicit indices -- and the table head reader.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"
#include "source/dunlin/DnCheck.h"
#include "source/dunlin/DnMessage.h"
#include "source/dunlin/DnTable.h"
#include "source/dunlin/DnVector.h"
#include "source/dunlin/SignalTabwrite.h"

typedef struct SignalTabread {
  DnTable *table;     // bound table, or null; owned by the context
  uint32_t head;      // samples: position of the next streaming read
  bool alignedReads;  // positions set by message are rounded down to a multiple of 4
} SignalTabread;

typedef struct SignalTabhead {
  DnTable *table;  // table whose write head is read, or null; owned by the context
} SignalTabhead;

// Binds the table (may be null), position 0. Returns 0. Context thread.
uint32_t sTabread_init(SignalTabread *o, DnTable *table, bool alignedReads);
// Inlet 0: bang restarts at 0, a float sets the position (negative counts
// back from the end); ignored while no table is bound. Inlet 1: a symbol or
// hash binds the table of that name (null when none has it). Other inlets
// are ignored. Inline: a loop restarts its reader with a bang every few
// milliseconds; everything else goes to sTabread_onOtherMessage. Real-time
// safe; context thread.
void sTabread_onOtherMessage(DnBase *context, SignalTabread *o, int letIn, const DnMessage *m);
static inline void sTabread_onMessage(DnBase *context, SignalTabread *o, int letIn,
                                      const DnMessage *m) {
  if (letIn == 0 && msg_isBang(m, 0)) {
    if (o->table != nullptr) o->head = 0;
    return;
  }
  sTabread_onOtherMessage(context, o, letIn, m);
}

// Binds the table (may be null). Returns 0. Context thread.
uint32_t sTabhead_init(SignalTabhead *o, DnTable *table);
// A symbol or hash binds the table of that name (null when none has it).
// Real-time safe; context thread.
void sTabhead_onMessage(DnBase *context, SignalTabhead *o, const DnMessage *m);

// A streaming reader during a run of steps: where the run's first four
// samples are, and where the reader is after the run. Step s reads at
// p + 4s, so nothing of the run record changes from step to step.
typedef struct SignalTabreadRun {
  const float *p;  // the run's first four samples; null while no table is bound
  uint32_t after;  // samples: position after the run's last read
  int fit;         // steps of the run that read inside the table (sTabread_begin); 0 with no table
} SignalTabreadRun;

// Starts a run of `steps` streaming reads when a table is bound and all of
// them stay inside it, and returns true; otherwise returns false and starts
// nothing (sTabread_begin then starts the run, which stops the program at
// the step that would leave the table). t is the reader's table, o->table,
// which the caller may name where the compiler sees more of it (a table the
// reader is bound to for good). Such a run sets only p, which its steps
// read; sTabread_endReads needs nothing else. Real-time safe; context
// thread.
static inline bool sTabread_beginReads(const SignalTabread *o, const DnTable *t,
                                       SignalTabreadRun *r, int steps) {
  if (t == nullptr) return false;
  const uint32_t head = o->head;
  if (__builtin_expect(!sTabwrite_fits(t, head, steps), 0)) return false;
  r->p = dTable_samplesAt(t, head);
  return true;
}
// Starts a run of `steps` streaming reads, of zeros while no table is
// bound. A run that would leave the table reads its steps up to the one
// that would leave it, which stops the program as that step on its own
// would, so the stop comes in step order whatever the run's length.
// Real-time safe; context thread.
static inline void sTabread_begin(const SignalTabread *o, SignalTabreadRun *r, int steps) {
  r->fit = steps;
  if (sTabread_beginReads(o, o->table, r, steps)) {
    r->after = o->head + 4u * static_cast<uint32_t>(steps);
    return;
  }
  const DnTable *t = o->table;
  r->p = nullptr;
  r->after = o->head;
  r->fit = 0;
  if (t == nullptr) return;
  const uint32_t head = o->head;
  const uint32_t size = dTable_getSize(t);
  if (head <= size) {
    r->p = dTable_samplesAt(t, head);
    r->fit = static_cast<int>((size - head) / 4u);
  }
}
// Stops the program with the streaming read's check. Out of line: reached
// only on a fault.
[[noreturn]] void sTabread_leavesTable();
// Whether the run reads a table (else it reads zeros). Real-time safe;
// context thread.
static inline bool sTabread_reads(const SignalTabreadRun *r) {
  return r->p != nullptr;
}
// The four samples of step s of the run (s counts from 0; any alignment);
// zeros while no table is bound. kReads: the caller has found
// sTabread_reads true for the run, so the step need not test it. Real-time
// safe; context thread.
template <bool kReads = false>
static inline dn_vf4 sTabread_run(const SignalTabread *o, const SignalTabreadRun *r, int s) {
  if (!kReads && s >= r->fit) {
    if (o->table == nullptr) return dn_vf_zero();
    sTabread_leavesTable();
  }
  return dn_vf_load(r->p + 4 * s);
}
// Ends the run: the position follows the reads. Real-time safe; context
// thread.
static inline void sTabread_end(SignalTabread *o, const SignalTabreadRun *r) {
  if (o->table != nullptr) o->head = r->after;
}
// Ends a run of `steps` steps that sTabread_beginReads started: the
// position follows the reads, moving on from the record's own, which
// nothing changes during a run. Real-time safe; context thread.
static inline void sTabread_endReads(SignalTabread *o, const SignalTabreadRun *, int steps) {
  o->head += 4u * static_cast<uint32_t>(steps);
}

// Streaming read on its own: the four samples from `head` on (any
// alignment), then head += 4. Stops the program if they would leave the
// table; reads zeros and stays put while no table is bound. Real-time safe;
// context thread.
static inline dn_vf4 __dn_tabread_f(SignalTabread *o) {
  SignalTabreadRun r;
  sTabread_begin(o, &r, 1);
  const dn_vf4 v = sTabread_run(o, &r, 0);
  sTabread_end(o, &r);
  return v;
}

// An indexed reader during a run of steps: its table's samples and size
// (no message resizes or rebinds it during a run).
typedef struct SignalTabreadIndexRun {
  const float *buffer;  // the table's samples; null while no table is bound
  uint32_t size;        // the table's size, samples
#if defined(DN_VECTOR_SSE)
  dn_vi4 sizeFlipped;  // size ^ 2^31 in every lane, for an unsigned compare of all lanes
#endif
} SignalTabreadIndexRun;

// Starts a run of indexed reads when a table is bound and returns true;
// returns false and starts nothing when none is (sTabread_indexBegin then
// starts the run). t is the reader's table, as for sTabread_beginReads.
// Real-time safe; context thread.
static inline bool sTabread_indexBeginReads(const SignalTabread *, const DnTable *t,
                                            SignalTabreadIndexRun *r, int /*steps*/) {
  if (t == nullptr) return false;
  r->buffer = dTable_getBuffer(t);
  r->size = dTable_getSize(t);
#if defined(DN_VECTOR_SSE)
  r->sizeFlipped = _mm_set1_epi32(static_cast<int32_t>(r->size ^ 0x80000000u));
#endif
  return true;
}
// Starts a run of indexed reads, of zeros while no table is bound.
// Real-time safe; context thread.
static inline void sTabread_indexBegin(const SignalTabread *o, SignalTabreadIndexRun *r,
                                       int steps) {
  if (sTabread_indexBeginReads(o, o->table, r, steps)) return;
  r->buffer = nullptr;
  r->size = 0u;
#if defined(DN_VECTOR_SSE)
  r->sizeFlipped = _mm_set1_epi32(static_cast<int32_t>(0x80000000u));
#endif
}
static inline void sTabread_indexEnd(SignalTabread *, const SignalTabreadIndexRun *) {}

// Stops the program with the check of the first lane of bIn outside the
// table. Out of line: reached only on a fault.
[[noreturn]] void sTabread_indexFailed(int32_t i0, int32_t i1, int32_t i2, int32_t i3,
                                       uint32_t size);

// Whether the run reads a table (else it reads zeros). Real-time safe;
// context thread.
static inline bool sTabread_indexReads(const SignalTabreadIndexRun *r) {
  return r->buffer != nullptr;
}
// Indexed read of a run: lane k is the sample at index bIn[k]. Every lane
// is checked before any sample is read; zeros while no table is bound.
// kReads: the caller has found sTabread_indexReads true for the run.
// Real-time safe; context thread.
template <bool kReads = false>
static inline dn_vf4 sTabread_indexRun(const SignalTabread *, const SignalTabreadIndexRun *r,
                                       dn_vi4 indices) {
  if (!kReads && r->buffer == nullptr) return dn_vf_zero();
#if defined(DN_VECTOR_SSE)
  // All four lanes in one compare: with the top bits flipped, a signed
  // compare orders the lanes as unsigned ones (a negative index is a large
  // one). The indices then leave the register as two pairs, each split
  // into two unsigned values, which need no sign extension.
  const __m128i flipped = _mm_xor_si128(indices, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
  const __m128i inside = _mm_cmpgt_epi32(r->sizeFlipped, flipped);
  if (__builtin_expect(_mm_movemask_ps(_mm_castsi128_ps(inside)) != 0xF, 0)) {
    sTabread_indexFailed(dn_vi_lane(indices, 0), dn_vi_lane(indices, 1), dn_vi_lane(indices, 2),
                         dn_vi_lane(indices, 3), r->size);
  }
  const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(indices));
  const uint64_t hi = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi32(indices, 0xEE)));
  const float *b = r->buffer;
  return _mm_setr_ps(b[static_cast<uint32_t>(lo)], b[lo >> 32], b[static_cast<uint32_t>(hi)],
                     b[hi >> 32]);
#else
  int32_t bIn[4];
  dn_vi_toCore(bIn, indices);
  // A negative index is a large unsigned one.
  const uint32_t size = r->size;
  if (__builtin_expect(
          static_cast<uint32_t>(bIn[0]) >= size || static_cast<uint32_t>(bIn[1]) >= size ||
              static_cast<uint32_t>(bIn[2]) >= size || static_cast<uint32_t>(bIn[3]) >= size,
          0)) {
    sTabread_indexFailed(bIn[0], bIn[1], bIn[2], bIn[3], size);  // by value: bIn stays in registers
  }
  return dn_vf_gather(r->buffer, bIn);
#endif
}

// Two indexed readers read as one pair: the lower reads at i, the upper at
// i + 1 (the step's add of 1, wrapping), so each lane's two samples are
// neighbours and come in one 64-bit load. A pair run says whether the
// readers read one table and how far the lower index may go.
typedef struct SignalTabreadPairRun {
  const float *buffer;  // the upper reader's samples (the lower's too while limit > 0)
  uint32_t limit;       // lower indices below it read inside the table for both; 0: none do
#if defined(DN_VECTOR_SSE)
  dn_vi4 limitFlipped;  // limit ^ 2^31 in every lane, for an unsigned compare of all lanes
#endif
} SignalTabreadPairRun;

// The two vectors of a pair's read.
typedef struct SignalTabreadPair {
  dn_vf4 lower;  // lane k: the sample at index i[k]
  dn_vf4 upper;  // lane k: the sample at index i[k] + 1
} SignalTabreadPair;

// Starts a pair's run once both readers' runs have started, and returns
// whether they read one table (of at least one sample). When they do not
// (different tables, or either none), no lower index is inside (limit 0).
// Real-time safe; context thread.
static inline bool sTabread_pairBegin(SignalTabreadPairRun *p, const SignalTabreadIndexRun *upper,
                                      const SignalTabreadIndexRun *lower) {
  const bool together = upper->buffer != nullptr && upper->buffer == lower->buffer &&
                        upper->size == lower->size && upper->size > 0u;
  p->buffer = upper->buffer;
  p->limit = together ? upper->size - 1u : 0u;
#if defined(DN_VECTOR_SSE)
  p->limitFlipped = _mm_set1_epi32(static_cast<int32_t>(p->limit ^ 0x80000000u));
#endif
  return together;
}

// The pair read apart, as the two separate indexed reads in the readers'
// order (upper first when upperFirst): a fault stops the program with the
// check of the reader and lane it would stop with, and a reader with no
// table reads zeros. Out of line: reached only when the pair's test fails.
// Real-time safe; context thread.
SignalTabreadPair sTabread_indexPairApart(const SignalTabreadIndexRun *upper,
                                          const SignalTabreadIndexRun *lower, dn_vi4 lowerIndices,
                                          bool upperFirst);
// Stops the program as sTabread_indexPairApart would for a pair that reads
// one table of `size` samples (sTabread_pairBegin true) and whose test has
// failed: some lane of one of the two reads is then outside. By value, so
// that the run state stays in registers. Out of line: reached only on a
// fault.
[[noreturn]] void sTabread_indexPairFailed(dn_vi4 lowerIndices, uint32_t size, bool upperFirst);

// Indexed read of a pair during a run: lower at lowerIndices, upper at
// lowerIndices + 1. One test covers both readers' lanes; when it fails the
// pair is read apart. kTogether: the caller has found sTabread_pairBegin
// true for the run, so a failed test is a fault and the step makes no call
// that returns. Real-time safe; context thread.
template <bool kTogether, bool kUpperFirst>
static inline SignalTabreadPair sTabread_indexPairRun(const SignalTabreadIndexRun *upper,
                                                      const SignalTabreadIndexRun *lower,
                                                      const SignalTabreadPairRun *p,
                                                      dn_vi4 lowerIndices) {
  SignalTabreadPair out;
#if defined(DN_VECTOR_SSE)
  // Every lane's i below size - 1: then i + 1 is inside too and does not
  // wrap. Top bits flipped so that a signed compare is an unsigned one.
  const __m128i flipped =
      _mm_xor_si128(lowerIndices, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
  const __m128i inside = _mm_cmpgt_epi32(p->limitFlipped, flipped);
  const bool outside = _mm_movemask_ps(_mm_castsi128_ps(inside)) != 0xF;
#else
  int32_t bIn[4];
  dn_vi_toCore(bIn, lowerIndices);  // NEON: two pair moves
  const uint32_t limit = p->limit;
  const bool outside =
      static_cast<uint32_t>(bIn[0]) >= limit || static_cast<uint32_t>(bIn[1]) >= limit ||
      static_cast<uint32_t>(bIn[2]) >= limit || static_cast<uint32_t>(bIn[3]) >= limit;
#endif
  if (__builtin_expect(outside, 0)) {
    if constexpr (kTogether) {
      sTabread_indexPairFailed(lowerIndices, upper->size, kUpperFirst);
    } else {
      return sTabread_indexPairApart(upper, lower, lowerIndices, kUpperFirst);
    }
  }
  const float *b = p->buffer;
#if defined(DN_VECTOR_SSE)
  const uint64_t lo = static_cast<uint64_t>(_mm_cvtsi128_si64(lowerIndices));
  const uint64_t hi =
      static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_shuffle_epi32(lowerIndices, 0xEE)));
  const float *n0 = b + static_cast<uint32_t>(lo);
  const float *n1 = b + (lo >> 32);
  const float *n2 = b + static_cast<uint32_t>(hi);
  const float *n3 = b + (hi >> 32);
  // Lanes 0 and 1's neighbours in one register, lanes 2 and 3's in another;
  // the even samples are then the lower taps, the odd ones the upper.
  const __m128 n01 =
      _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(n0))),
                   reinterpret_cast<const __m64 *>(n1));
  const __m128 n23 =
      _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(n2))),
                   reinterpret_cast<const __m64 *>(n3));
  out.lower = _mm_shuffle_ps(n01, n23, _MM_SHUFFLE(2, 0, 2, 0));
  out.upper = _mm_shuffle_ps(n01, n23, _MM_SHUFFLE(3, 1, 3, 1));
#else
  const float *n0 = b + static_cast<uint32_t>(bIn[0]);
  const float *n1 = b + static_cast<uint32_t>(bIn[1]);
  const float *n2 = b + static_cast<uint32_t>(bIn[2]);
  const float *n3 = b + static_cast<uint32_t>(bIn[3]);
#if defined(DN_VECTOR_NEON)
  // One D register per lane; transposing lanes 0 and 1's (and 2 and 3's)
  // puts the lower taps in one register of each pair, the upper in the other.
  const float32x2x2_t t01 = vtrn_f32(vld1_f32(n0), vld1_f32(n1));
  const float32x2x2_t t23 = vtrn_f32(vld1_f32(n2), vld1_f32(n3));
  out.lower = vcombine_f32(t01.val[0], t23.val[0]);
  out.upper = vcombine_f32(t01.val[1], t23.val[1]);
#else
  out.lower = dn_vf_set(n0[0], n1[0], n2[0], n3[0]);
  out.upper = dn_vf_set(n0[1], n1[1], n2[1], n3[1]);
#endif
#endif
  return out;
}

// Indexed read on its own. Real-time safe; context thread.
static inline dn_vf4 __dn_tabread_if(SignalTabread *o, dn_vi4 indices) {
  SignalTabreadIndexRun r;
  sTabread_indexBegin(o, &r, 1);
  return sTabread_indexRun(o, &r, indices);
}

// A head reader during a run of steps: where its table's write head is (a
// writer moves it from step to step).
typedef struct SignalTabheadRun {
  const uint32_t *head;  // the table's head, or a zero while no table is bound
} SignalTabheadRun;

extern const uint32_t kTabheadNone;  // the head read with no table: 0

static inline void sTabhead_begin(const SignalTabhead *o, SignalTabheadRun *r, int /*steps*/) {
  r->head = o->table == nullptr ? &kTabheadNone : &o->table->head;
}
// The table's write head as a float in all lanes; zeros while no table is
// bound. Real-time safe; context thread.
static inline dn_vf4 sTabhead_run(const SignalTabhead *, const SignalTabheadRun *r) {
  return dn_vf_loadDupUint(r->head);
}
static inline void sTabhead_end(SignalTabhead *, const SignalTabheadRun *) {}
// The head of step s for a head reader that runs after its table's writer,
// whose run w publishes the head at every step (sTabwrite_runPublished).
// kWrites: the caller has found sTabwrite_writes true for w's run, so the
// head is the one w has just published, taken from w's run state instead
// of the table (on SSE2, where that saves the table's round trip; the NEON
// step would move it from a core register). Real-time safe; context thread.
template <bool kWrites = false>
static inline dn_vf4 sTabhead_runAfter(const SignalTabhead *o, const SignalTabheadRun *r,
                                       const SignalTabwriteRun *w, int s) {
#if defined(DN_VECTOR_SSE)
  if (kWrites) {
    const uint32_t head = w->head + 4u * static_cast<uint32_t>(s + 1);
    return dn_vf_loadDupUint(&head);
  }
#endif
  (void)w;
  (void)s;
  return sTabhead_run(o, r);
}

// Head read on its own. Real-time safe; context thread.
static inline dn_vf4 __dn_tabhead_f(const SignalTabhead *o) {
  SignalTabheadRun r;
  sTabhead_begin(o, &r, 1);
  return sTabhead_run(o, &r);
}
