#include "source/dunlin/ControlSystem.h"

// The answer to a query, or false when the query has none.
static bool answer(DnBase *_c, const DnMessage *m, float *value) {
  if (msg_compareSymbol(m, 0, "samplerate")) {
    *value = static_cast<float>(_c->sampleRate);
  } else if (msg_compareSymbol(m, 0, "numInputChannels")) {
    *value = static_cast<float>(_c->numInputChannels);
  } else if (msg_compareSymbol(m, 0, "numOutputChannels")) {
    *value = static_cast<float>(_c->numOutputChannels);
  } else if (msg_compareSymbol(m, 0, "currentTime")) {
    *value = static_cast<float>(msg_getTimestamp(m));
  } else if (msg_compareSymbol(m, 0, "table")) {
    // Elements 1 and 2 are both read, with the checked accessors, before the
    // table is looked up: a short query stops the program whatever its name.
    const uint32_t name = msg_getHash(m, 1);
    const bool length = msg_compareSymbol(m, 2, "length");
    const bool size = msg_compareSymbol(m, 2, "size");
    const bool head = msg_compareSymbol(m, 2, "head");
    const DnTable *table = ctx_getTableForHash(_c, name);
    if (table == nullptr) return false;
    if (length) {
      *value = static_cast<float>(dTable_getLength(table));
    } else if (size) {
      *value = static_cast<float>(dTable_getSize(table));
    } else if (head) {
      *value = static_cast<float>(dTable_getHead(table));
    } else {
      return false;
    }
  } else {
    return false;
  }
  return true;
}

void cSystem_onMessage(DnBase *_c, void *o, int letIn, DnMessage *m,
                       SendMessageCallback sendMessage) {
  (void)o;
  (void)letIn;
  float value = 0.0f;
  if (!answer(_c, m, &value)) return;
  DnMessage *out = DN_MSG_ON_STACK(1);
  msg_initWithFloat(out, msg_getTimestamp(m), value);
  sendMessage(_c, 0, out);
}
