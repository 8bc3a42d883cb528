/*
 * Answers a bang on inlet 0 with the selected table's head as a float, while inlet 1 changes which
 * table that is and sends nothing.
 */
#include "source/dunlin/ControlTabhead.h"

uint32_t cTabhead_init(ControlTabhead *o, DnTable *table) {
  o->table = table;
  return 0;
}

void cTabhead_onMessage(DnBase *_c, ControlTabhead *o, int letIn, DnMessage *m,
                        SendMessageCallback sendMessage) {
  switch (letIn) {
    case 0:
      // Without a table (an unknown name was selected) a bang answers nothing.
      if (msg_isBang(m, 0) && o->table != nullptr) {
        DnMessage *out = DN_MSG_ON_STACK(1);
        msg_initWithFloat(out, msg_getTimestamp(m), static_cast<float>(dTable_getHead(o->table)));
        sendMessage(_c, 0, out);
      }
      break;
    case 1:
      if (msg_isSymbol(m, 0) || msg_isHash(m, 0)) {
        // An unknown name overwrites the earlier table with null instead of keeping it.
        o->table = ctx_getTableForHash(_c, msg_getHash(m, 0));
      }
      break;
    default:
      break;
  }
}
