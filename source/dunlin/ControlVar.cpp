/*
 * Holds one value that messages replace and a bang on inlet 0 sends out. Both inlets store through
 * the same helper, whose result tells inlet 0 whether there is something to forward.
 */
#include "source/dunlin/ControlVar.h"

uint32_t cVar_init_f(ControlVar *o, float k) {
  o->element.type = FLOAT;
  o->element.data.f = k;
  return 0;
}

uint32_t cVar_init_s(ControlVar *o, const char *s) {
  o->element.type = HASH;
  o->element.data.h = msg_symbolToHash(s);
  return 0;
}

void cVar_free(ControlVar *o) {
  (void)o;
}

// Stores element 0 (a float, or the hash of a symbol or hash); returns false
// for a bang, which stores nothing.
static bool store(ControlVar *o, const DnMessage *m) {
  switch (msg_getType(m, 0)) {
    case FLOAT:
      o->element.type = FLOAT;
      o->element.data.f = msg_getFloat(m, 0);
      return true;
    case SYMBOL:
    case HASH:
      // The text is dropped here, so a later bang emits a hash even if a symbol was stored.
      o->element.type = HASH;
      o->element.data.h = msg_getHash(m, 0);
      return true;
    default:
      return false;
  }
}

void cVar_onMessage(DnBase *_c, ControlVar *o, int letIn, DnMessage *m,
                    SendMessageCallback sendMessage) {
  switch (letIn) {
    case 0:
      if (msg_isBang(m, 0)) {
        DnMessage *out = DN_MSG_ON_STACK(1);
        if (o->element.type == FLOAT) {
          msg_initWithFloat(out, msg_getTimestamp(m), o->element.data.f);
        } else {
          msg_initWithHash(out, msg_getTimestamp(m), o->element.data.h);
        }
        sendMessage(_c, 0, out);
      } else if (store(o, m)) {
        // The incoming message itself goes on, so a symbol stays a symbol and further elements
        // survive, though just element 0 was stored.
        sendMessage(_c, 0, m);
      }
      break;
    case 1:
      store(o, m);
      break;
    default:
      break;
  }
}
