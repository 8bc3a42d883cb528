/*
 * Forwards each inlet 0 message itself to the outlet chosen by the stored condition; inlet 1
 * changes that choice for later messages and sends nothing.
 */
#include "source/dunlin/ControlIf.h"

uint32_t cIf_init(ControlIf *o, bool k) {
  o->condition = k;
  return 0;
}

void cIf_onMessage(DnBase *_c, ControlIf *o, int letIn, DnMessage *m,
                   SendMessageCallback sendMessage) {
  switch (letIn) {
    case 0:
      sendMessage(_c, o->condition ? 1 : 0, m);
      break;
    case 1:
      if (msg_isFloat(m, 0)) o->condition = (msg_getFloat(m, 0) != 0.0f);  // NaN is true
      break;
    default:
      break;
  }
}
