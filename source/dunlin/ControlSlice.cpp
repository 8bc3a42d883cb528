/*
 * Copies a run of elements from the incoming message into a new one and sends it on outlet 0;
 * inlets 1 and 2 just update the stored range.
 */
#include "source/dunlin/ControlSlice.h"

#include "source/dunlin/ControlBinop.h"

uint32_t cSlice_init(ControlSlice *o, int start, int count) {
  o->start = start;
  o->count = count;
  return 0;
}

void cSlice_onMessage(DnBase *_c, ControlSlice *o, int letIn, DnMessage *m,
                      SendMessageCallback sendMessage) {
  switch (letIn) {
    case 0: {
      // A negative start counts as 0, so the slice never reads before the message.
      const int start = (o->start < 0) ? 0 : o->start;
      const int numElements = msg_getNumElements(m);
      // A start past the end sends nothing, which also keeps n at 1 or more below.
      if (start >= numElements) break;
      int n = numElements - start;
      // A count of 0 or less means up to the end, and a larger one is clipped: 5 elements with
      // start 3 and count 4 give 2.
      if (o->count > 0 && o->count < n) n = o->count;
      DnMessage *out = DN_MSG_ON_STACK(n);
      msg_init(out, n, msg_getTimestamp(m));
      for (int i = 0; i < n; ++i) msg_setElementToFrom(out, i, m, start + i);
      sendMessage(_c, 0, out);
      break;
    }
    case 1:
      if (msg_isFloat(m, 0)) {
        o->start = cBinop_toInt32(msg_getFloat(m, 0));
        if (msg_getNumElements(m) > 1 && msg_isFloat(m, 1)) {
          o->count = cBinop_toInt32(msg_getFloat(m, 1));
        }
      }
      break;
    case 2:
      if (msg_isFloat(m, 0)) o->count = cBinop_toInt32(msg_getFloat(m, 0));
      break;
    default:
      break;
  }
}
