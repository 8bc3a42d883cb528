// The MIDI byte parser: raw MIDI bytes in, channel messages out. Running
// status is kept; system exclusive, system common and real-time bytes are
// skipped; a data byte without a status, or a message cut by a new status
// byte, is dropped, so a stream resynchronises at the next status byte.
#pragma once

#include <cstdint>

#include "source/live/LiveEvent.h"

typedef enum MidiKind : uint8_t {
  kMidiNote = 0,     // note on or off: a = note, b = velocity (0 for note off)
  kMidiControl = 1,  // control change: a = controller, b = value
  kMidiBend = 2,     // pitch bend: a = value 0..16383 (8192 centre)
  kMidiProgram = 3,  // program change: a = program
} MidiKind;

typedef struct MidiMessage {
  MidiKind kind;    // which message
  uint8_t channel;  // 1..16
  uint16_t a;       // first value (see MidiKind)
  uint8_t b;        // second value, 0 when the kind has none
} MidiMessage;

typedef struct MidiParser {
  uint8_t status;   // running channel status (0x80..0xEF), 0 when none
  uint8_t data[2];  // data bytes of the message in progress
  uint8_t have;     // data bytes collected
  bool sysex;       // inside a system exclusive message
  uint8_t skip;     // data bytes of a system common message still to skip
} MidiParser;

// A parser waiting for its first status byte. Any thread.
void midi_init(MidiParser *p);
// Feeds one byte; true when it completes a message, written to *out.
// Real-time safe; one thread per parser.
bool midi_feed(MidiParser *p, uint8_t byte, MidiMessage *out);

// The patch's MIDI receivers by MidiKind: notein, ctlin, bendin, pgmin.
typedef struct MidiReceivers {
  int32_t index[4];  // index into the patch's receiver list, -1 when it has none
} MidiReceivers;

// Looks the four names up in the null-terminated receiver list. Any thread.
void midi_findReceivers(MidiReceivers *r, const char *const *receivers);
// The message for its receiver: notein [note velocity channel], ctlin [value
// controller channel], bendin [value channel], pgmin [program channel].
// False when the patch has no such receiver. Real-time safe; any thread.
bool midi_toEvent(const MidiMessage *m, const MidiReceivers *r, LiveEvent *e);
