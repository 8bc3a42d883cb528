#include "source/dunlin/ControlVoices.h"

#include "source/dunlin/DnCheck.h"

uint32_t cVoices_init(ControlVoices *o, int32_t numVoices) {
  DN_CHECK(numVoices >= 1 && numVoices <= CVOICES_MAX_VOICES, "ControlVoices",
           "numVoices >= 1 && numVoices <= CVOICES_MAX_VOICES");
  o->numVoices = numVoices;
  o->pad = 0;
  o->count = 0;
  for (ControlVoicesSlot &v : o->voice) v = ControlVoicesSlot{0.0f, 0.0f, 0u, 0u, 0u};
  return 0;
}

static void sendNote(DnBase *_c, int voice, uint32_t timestamp, float note, float velocity,
                     float channel, SendMessageCallback sendMessage) {
  DnMessage *out = DN_MSG_ON_STACK(3);
  msg_init(out, 3, timestamp);
  msg_setFloat(out, 0, note);
  msg_setFloat(out, 1, velocity);
  msg_setFloat(out, 2, channel);
  sendMessage(_c, voice, out);
}

// The voice holding the note on the channel, or -1.
static int holder(const ControlVoices *o, float note, float channel) {
  for (int k = 0; k < o->numVoices; ++k) {
    const ControlVoicesSlot &v = o->voice[k];
    if (v.held != 0u && v.note == note && v.channel == channel) return k;
  }
  return -1;
}

// Among the voices whose `held` is `held`, the one with the smallest
// `since` (the lowest outlet of equals), or -1 when there is none.
static int oldest(const ControlVoices *o, uint32_t held) {
  int best = -1;
  for (int k = 0; k < o->numVoices; ++k) {
    const ControlVoicesSlot &v = o->voice[k];
    if (v.held == held && (best < 0 || v.since < o->voice[best].since)) best = k;
  }
  return best;
}

void cVoices_onMessage(DnBase *_c, ControlVoices *o, int letIn, DnMessage *m,
                       SendMessageCallback sendMessage) {
  if (letIn != 0) return;
  const int n = msg_getNumElements(m);
  if (n < 2 || !msg_isFloat(m, 0) || !msg_isFloat(m, 1)) return;
  const float note = msg_getFloat(m, 0);
  const float velocity = msg_getFloat(m, 1);
  const float channel = (n > 2 && msg_isFloat(m, 2)) ? msg_getFloat(m, 2) : 0.0f;
  // A NaN never equals itself, so its note could never be released.
  if (note != note || velocity != velocity || channel != channel) return;
  const uint32_t t = msg_getTimestamp(m);
  int k = holder(o, note, channel);
  if (!(velocity > 0.0f)) {
    if (k < 0) return;
    o->voice[k].held = 0u;
    o->voice[k].since = ++o->count;
    sendNote(_c, k, t, note, 0.0f, channel, sendMessage);
    return;
  }
  if (k < 0) k = oldest(o, 0u);
  const bool stealing = k < 0;
  if (stealing) k = oldest(o, 1u);
  ControlVoicesSlot &v = o->voice[k];
  const float oldNote = v.note;
  const float oldChannel = v.channel;
  // The state is whole before anything is sent, so a cascade that comes back
  // here sees this note held.
  v.note = note;
  v.channel = channel;
  v.held = 1u;
  v.since = ++o->count;
  if (stealing) sendNote(_c, k, t, oldNote, 0.0f, oldChannel, sendMessage);
  sendNote(_c, k, t, note, velocity, channel, sendMessage);
}
