#include "source/dunlin/ControlDelay.h"

#include "source/dunlin/ControlBinop.h"
#include "source/dunlin/DnCheck.h"
#include "source/dunlin/Utils_unix.h"

// ms * sampleRate / 1000 in double, truncated. A negative delay counts as 0:
// it would queue a copy before the message under delivery, which the block
// processing would then pop in place of that message.
static int32_t samplesFromMs(const DnBase *_c, float delayMs) {
  const int32_t d = cBinop_toInt32(static_cast<double>(delayMs) * _c->sampleRate / 1000.0);
  return (d < 0) ? 0 : d;
}

static void emptySlots(ControlDelay *o) {
  for (int i = 0; i < CDELAY_NUM_SLOTS; ++i) o->scheduled[i] = nullptr;
}

// Whether the queue holds copy m for delivery through sendMessage.
static bool isQueued(const DnBase *_c, const DnMessage *m, SendMessageCallback sendMessage) {
  for (const MessageNode *n = _c->mq.head; n != nullptr; n = n->next) {
    if (n->message == m) return n->sendMessage == sendMessage;
  }
  return false;
}

// Empties the slots whose copy has left the queue by other means than this
// delay (dn_cancelMessage, mq_clear), so no slot points at a released copy.
// A released copy's storage may since hold another queued copy; that one is
// kept only if it is this delay's (its own send function) and no earlier
// slot already holds it.
static void forgetReleasedCopies(const DnBase *_c, ControlDelay *o,
                                 SendMessageCallback sendMessage) {
  for (int i = 0; i < CDELAY_NUM_SLOTS; ++i) {
    DnMessage *copy = o->scheduled[i];
    if (copy == nullptr) continue;
    bool keep = isQueued(_c, copy, sendMessage);
    for (int j = 0; keep && j < i; ++j) keep = (o->scheduled[j] != copy);
    if (!keep) o->scheduled[i] = nullptr;
  }
}

static int firstEmptySlot(const ControlDelay *o) {
  int i = 0;
  while (i < CDELAY_NUM_SLOTS && o->scheduled[i] != nullptr) ++i;
  return i;
}

uint32_t cDelay_init(DnBase *_c, ControlDelay *o, float delayMs) {
  o->delay = samplesFromMs(_c, delayMs);
  emptySlots(o);
  return 0;
}

int cDelay_reclaimSlot(const DnBase *_c, ControlDelay *o, SendMessageCallback sendMessage) {
  forgetReleasedCopies(_c, o, sendMessage);
  const int i = firstEmptySlot(o);
  DN_CHECK_IN(i < 8, "ControlDelay", "cDelay_onMessage", "i < 8");
  return i;
}

void cDelay_onNamedOrSetting(DnBase *_c, ControlDelay *o, int letIn, DnMessage *m,
                             SendMessageCallback sendMessage) {
  switch (letIn) {
    case 0: {
      // Only a symbol (or its hash) can name "flush" or "clear".
      const bool named = msg_isSymbol(m, 0) || msg_isHash(m, 0);
      if (named && msg_compareSymbol(m, 0, "flush")) {
        // Every pending copy now, in slot order, stamped with the flush time.
        // Each slot is emptied before its copy goes out, so nothing done
        // downstream can cancel the copy under delivery a second time.
        forgetReleasedCopies(_c, o, sendMessage);
        for (int i = 0; i < CDELAY_NUM_SLOTS; ++i) {
          DnMessage *copy = o->scheduled[i];
          if (copy == nullptr) continue;
          o->scheduled[i] = nullptr;
          msg_setTimestamp(copy, msg_getTimestamp(m));
          sendMessage(_c, 0, copy);
          ctx_cancelMessage(_c, copy, sendMessage);
        }
      } else if (named && msg_compareSymbol(m, 0, "clear")) {
        forgetReleasedCopies(_c, o, sendMessage);
        for (int i = 0; i < CDELAY_NUM_SLOTS; ++i) {
          if (o->scheduled[i] != nullptr) ctx_cancelMessage(_c, o->scheduled[i], sendMessage);
        }
        emptySlots(o);
      } else {
        // Any other symbol is queued like every other message.
        cDelay_queue(_c, o, m, sendMessage);
      }
      break;
    }
    case 1:
      if (msg_isFloat(m, 0)) o->delay = samplesFromMs(_c, msg_getFloat(m, 0));
      break;
    case 2:
      if (msg_isFloat(m, 0)) {
        // Samples as an unsigned count, kept within the signed field.
        const uint32_t d = cBinop_toUint32(msg_getFloat(m, 0));
        o->delay = static_cast<int32_t>(dn_min_ui(d, static_cast<uint32_t>(INT32_MAX)));
      }
      break;
    default:
      break;
  }
}

void cDelay_restartOther(DnBase *_c, ControlDelay *o, DnMessage *m,
                         SendMessageCallback sendMessage) {
  cDelay_clearExecutingMessage(o, m);
  cDelay_onMessage(_c, o, 0, m, sendMessage);
}
