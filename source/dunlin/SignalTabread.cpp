/*
 * Sets up the table readers, handles their messages and holds the paths taken when a read fails
 * its bounds test. Messages change only the bound table and the position; the inline steps in the
 * header pick these up when a run begins. The failure functions repeat the reads' tests lane by
 * lane, so the stop names the check that the separate reads would have hit first.
 */
#include "source/dunlin/SignalTabread.h"

namespace {

// A non-negative float position truncated, saturating at 2^32 - 1.
uint32_t toPosition(float f) {
  // Tested before the cast, since converting a float of 2^32 or more to uint32_t is undefined.
  return f >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(f);
}

bool namesTable(const DnMessage *m) {
  return msg_isSymbol(m, 0) || msg_isHash(m, 0);
}

}  // namespace

// Needs an address: sTabhead_begin points here when no table is bound, so the step loads a head
// without a null test.
const uint32_t kTabheadNone = 0;

void sTabread_leavesTable() {
  dn_checkFailed("SignalTabread", "__dn_tabread_f", "(o->head + 4) <= dTable_getSize(o->table)");
}

void sTabread_indexFailed(int32_t i0, int32_t i1, int32_t i2, int32_t i3, uint32_t size) {
  const int32_t bIn[4] = {i0, i1, i2, i3};
  DN_CHECK_IN((bIn[0] >= 0) && (static_cast<uint32_t>(bIn[0]) < size), "SignalTabread",
              "__dn_tabread_if", "(bIn[0] >= 0) && (bIn[0] < dTable_getSize(o->table))");
  DN_CHECK_IN((bIn[1] >= 0) && (static_cast<uint32_t>(bIn[1]) < size), "SignalTabread",
              "__dn_tabread_if", "(bIn[1] >= 0) && (bIn[1] < dTable_getSize(o->table))");
  DN_CHECK_IN((bIn[2] >= 0) && (static_cast<uint32_t>(bIn[2]) < size), "SignalTabread",
              "__dn_tabread_if", "(bIn[2] >= 0) && (bIn[2] < dTable_getSize(o->table))");
  DN_CHECK_IN((bIn[3] >= 0) && (static_cast<uint32_t>(bIn[3]) < size), "SignalTabread",
              "__dn_tabread_if", "(bIn[3] >= 0) && (bIn[3] < dTable_getSize(o->table))");
  // Keeps the noreturn promise on the path where all four checks pass.
  dn_checkFailed("SignalTabread", "__dn_tabread_if", "indices inside the table");
}

SignalTabreadPair sTabread_indexPairApart(const SignalTabreadIndexRun *upper,
                                          const SignalTabreadIndexRun *lower, dn_vi4 lowerIndices,
                                          bool upperFirst) {
  const dn_vi4 upperIndices = dn_vi_add(lowerIndices, dn_vi_dup(1));
  SignalTabreadPair out;
  if (upperFirst) {
    // The null reader is fine here: sTabread_indexRun leaves that parameter unnamed and works from
    // the run record.
    out.upper = sTabread_indexRun(nullptr, upper, upperIndices);
    out.lower = sTabread_indexRun(nullptr, lower, lowerIndices);
  } else {
    out.lower = sTabread_indexRun(nullptr, lower, lowerIndices);
    out.upper = sTabread_indexRun(nullptr, upper, upperIndices);
  }
  return out;
}

void sTabread_indexPairFailed(dn_vi4 lowerIndices, uint32_t size, bool upperFirst) {
  int32_t lower[4], upper[4];
  dn_vi_toCore(lower, lowerIndices);
  for (int k = 0; k < 4; ++k) {
    upper[k] = static_cast<int32_t>(static_cast<uint32_t>(lower[k]) + 1u);  // as the step adds
  }
  // Each read as its own would check it: all of its lanes at once.
  const int32_t *reads[2] = {upperFirst ? upper : lower, upperFirst ? lower : upper};
  for (const int32_t *i : reads) {
    // With size 8 and a lower lane of 7, the lower read passes and the upper read, at 8, is
    // reported.
    if (static_cast<uint32_t>(i[0]) >= size || static_cast<uint32_t>(i[1]) >= size ||
        static_cast<uint32_t>(i[2]) >= size || static_cast<uint32_t>(i[3]) >= size) {
      sTabread_indexFailed(i[0], i[1], i[2], i[3], size);
    }
  }
  dn_checkFailed("SignalTabread", "__dn_tabread_if", "indices inside the table");
}

uint32_t sTabread_init(SignalTabread *o, DnTable *table, bool alignedReads) {
  o->table = table;
  o->head = 0;
  o->alignedReads = alignedReads;
  return 0;
}

void sTabread_onOtherMessage(DnBase *context, SignalTabread *o, int letIn, const DnMessage *m) {
  if (letIn == 0) {
    // A bang is sTabread_onMessage's own.
    if (o->table == nullptr) return;
    if (msg_isFloat(m, 0)) {
      const float f = msg_getFloat(m, 0);
      if (f >= 0.0f) {
        o->head = toPosition(f);
      } else if (f < 0.0f) {
        // In a table of 102 samples, -8.5 truncates to 8 and gives 94.
        o->head = dTable_getSize(o->table) - toPosition(-f);
      } else {
        return;  // NaN
      }
      // Rounding follows the subtraction, so the final position is the multiple of 4: 94 becomes
      // 92.
      if (o->alignedReads) o->head &= ~3u;
    }
  } else if (letIn == 1) {
    // The position is kept, so streaming goes on from the same head in the new table.
    if (namesTable(m)) o->table = ctx_getTableForHash(context, msg_getHash(m, 0));
  }
}

uint32_t sTabhead_init(SignalTabhead *o, DnTable *table) {
  o->table = table;
  return 0;
}

void sTabhead_onMessage(DnBase *context, SignalTabhead *o, const DnMessage *m) {
  if (namesTable(m)) o->table = ctx_getTableForHash(context, msg_getHash(m, 0));
}
