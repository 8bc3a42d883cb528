#include "source/live/MidiParser.h"

#include <cstring>

namespace {

// Data bytes of a channel message, by the status's high nibble.
uint8_t dataBytes(uint8_t status) {
  const uint8_t kind = status & 0xF0;
  return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Data bytes of a system common message (0xF1..0xF6).
uint8_t commonDataBytes(uint8_t status) {
  switch (status) {
    case 0xF1:  // time code quarter frame
    case 0xF3:  // song select
      return 1;
    case 0xF2:  // song position
      return 2;
    default:  // tune request, and the undefined 0xF4 and 0xF5
      return 0;
  }
}

}  // namespace

void midi_init(MidiParser *p) {
  p->status = 0;
  p->data[0] = p->data[1] = 0;
  p->have = 0;
  p->sysex = false;
  p->skip = 0;
}

bool midi_feed(MidiParser *p, uint8_t byte, MidiMessage *out) {
  if (byte >= 0xF8) return false;  // real-time: may come anywhere, changes nothing
  if (byte & 0x80) {
    // Any other status byte ends a system exclusive and a message in progress.
    p->sysex = byte == 0xF0;
    p->have = 0;
    p->skip = 0;
    if (byte >= 0xF0) {
      p->status = 0;  // system messages cancel running status
      if (byte != 0xF0 && byte != 0xF7) p->skip = commonDataBytes(byte);
      return false;
    }
    p->status = byte;
    return false;
  }
  if (p->sysex) return false;
  if (p->skip > 0) {
    p->skip--;
    return false;
  }
  if (p->status == 0) return false;  // no status yet: garbage before the first
  p->data[p->have++] = byte;
  if (p->have < dataBytes(p->status)) return false;
  p->have = 0;

  const uint8_t kind = p->status & 0xF0;
  out->channel = static_cast<uint8_t>((p->status & 0x0F) + 1);
  out->b = 0;
  switch (kind) {
    case 0x80:  // note off: velocity 0, whatever the release velocity
      out->kind = kMidiNote;
      out->a = p->data[0];
      return true;
    case 0x90:
      out->kind = kMidiNote;
      out->a = p->data[0];
      out->b = p->data[1];
      return true;
    case 0xB0:
      out->kind = kMidiControl;
      out->a = p->data[0];
      out->b = p->data[1];
      return true;
    case 0xC0:
      out->kind = kMidiProgram;
      out->a = p->data[0];
      return true;
    case 0xE0:
      out->kind = kMidiBend;
      out->a = static_cast<uint16_t>(p->data[0] | (p->data[1] << 7));
      return true;
    default:  // polyphonic and channel pressure: parsed, not delivered
      return false;
  }
}

void midi_findReceivers(MidiReceivers *r, const char *const *receivers) {
  static const char *const kNames[4] = {"notein", "ctlin", "bendin", "pgmin"};  // ORDER MidiKind
  for (int k = 0; k < 4; k++) {
    r->index[k] = -1;
    for (int i = 0; receivers[i] != nullptr; i++) {
      if (std::strcmp(receivers[i], kNames[k]) == 0) r->index[k] = i;
    }
  }
}

bool midi_toEvent(const MidiMessage *m, const MidiReceivers *r, LiveEvent *e) {
  const int32_t receiver = r->index[m->kind];
  if (receiver < 0) return false;
  live_initEvent(e, receiver);
  switch (m->kind) {
    case kMidiNote:  // note velocity channel
      live_addFloat(e, m->a);
      live_addFloat(e, m->b);
      break;
    case kMidiControl:  // value controller channel
      live_addFloat(e, m->b);
      live_addFloat(e, m->a);
      break;
    case kMidiBend:     // value channel
    case kMidiProgram:  // program channel
      live_addFloat(e, m->a);
      break;
  }
  live_addFloat(e, m->channel);
  return true;
}
