/*
 * Converts a message according to its first element and sends the result on outlet 0 with the same
 * timestamp; a combination without a conversion sends nothing.
 */
#include "source/dunlin/ControlCast.h"

void cCast_onMessage(DnBase *_c, CastType castTo, int letIn, DnMessage *m,
                     SendMessageCallback sendMessage) {
  (void)letIn;
  DnMessage *out = DN_MSG_ON_STACK(1);
  const uint32_t t = msg_getTimestamp(m);
  switch (castTo) {
    case CAST_BANG:
      sendMessage(_c, 0, msg_initWithBang(out, t));
      break;
    case CAST_FLOAT:
      // Symbols and bangs are dropped here, not turned into a number.
      if (msg_isFloat(m, 0)) sendMessage(_c, 0, msg_initWithFloat(out, t, msg_getFloat(m, 0)));
      break;
    case CAST_SYMBOL:
      // A bang or a float becomes the name of its type; a symbol passes as it is.
      switch (msg_getType(m, 0)) {
        case BANG:
          sendMessage(_c, 0, msg_initWithSymbol(out, t, "bang"));
          break;
        case FLOAT:
          sendMessage(_c, 0, msg_initWithSymbol(out, t, "float"));
          break;
        case SYMBOL:
          // Forwards m itself, so any further elements survive, unlike in the one-element results
          // above.
          sendMessage(_c, 0, m);
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}
