#include "source/dunlin/SignalTabwrite.h"

#include <cstring>

void sTabwrite_leavesTable() {
  dn_checkFailed("SignalTabwrite", "__dn_tabwrite_f", "(o->head + 4) <= dTable_getSize(o->table)");
}

uint32_t sTabwrite_init(SignalTabwrite *o, DnTable *table) {
  o->table = table;
  o->head = 0;
  return 0;
}

void sTabwrite_onOtherMessage(DnBase *context, SignalTabwrite *o, int letIn, const DnMessage *m) {
  if (letIn == 1) {
    // A bang is sTabwrite_onMessage's own.
    if (msg_isFloat(m, 0)) {
      const float f = msg_getFloat(m, 0);
      if (f < 0.0f) {
        o->head = kTabwriteStopped;
      } else if (f >= 0.0f) {
        // A position past any table fails the write's bounds check rather
        // than turning into the stop marker.
        o->head = f >= 4294967295.0f ? kTabwriteStopped - 1 : static_cast<uint32_t>(f);
      }
    } else if (msg_isSymbol(m, 0) && std::strcmp(msg_getSymbol(m, 0), "stop") == 0) {
      o->head = kTabwriteStopped;
    }
  } else if (letIn == 2) {
    if (msg_isSymbol(m, 0) || msg_isHash(m, 0)) {
      o->table = ctx_getTableForHash(context, msg_getHash(m, 0));
    }
  }
}
