// Fuzz target: any byte stream through the MIDI parser and on to the
// messages for the receivers. Every message it gives is in range, and after
// any stream a complete note on is read as itself.
#include <cstdint>
#include <cstdlib>

#include "source/live/MidiParser.h"

namespace {

const char *const kReceivers[] = {"notein", "ctlin", "bendin", "pgmin", nullptr};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  MidiParser p;
  midi_init(&p);
  MidiReceivers r;
  midi_findReceivers(&r, kReceivers);
  MidiMessage m;
  LiveEvent e;
  for (size_t i = 0; i < size; i++) {
    if (!midi_feed(&p, data[i], &m)) continue;
    check(m.channel >= 1 && m.channel <= 16);
    check(m.kind == kMidiBend ? m.a <= 16383 : m.a <= 127);
    check(m.b <= 127);
    check(midi_toEvent(&m, &r, &e));
    check(e.numArgs == (m.kind == kMidiNote || m.kind == kMidiControl ? 3 : 2));
  }
  const uint8_t note[] = {0x9A, 60, 100};
  int got = 0;
  for (uint8_t b : note) {
    if (midi_feed(&p, b, &m)) {
      got++;
      check(m.kind == kMidiNote && m.a == 60 && m.b == 100 && m.channel == 11);
    }
  }
  check(got == 1);
  return 0;
}
