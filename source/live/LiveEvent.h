// One message from outside (OSC, MIDI, an events file) for one of the
// patch's receivers: a fixed-size record, so that it travels through the
// hand-over rings by copy and the audio task never allocates for it.
#pragma once

#include <cstdint>

enum {
  kLiveMaxArgs = 8,     // arguments of one message; none is a bang
  kLiveTextBytes = 128  // bytes of all its symbols' texts, each with its NUL
};

enum LiveArgType : uint8_t {
  kLiveFloat = 0,   // values[i] holds the float
  kLiveSymbol = 1,  // text + textOffset[i] holds the NUL-terminated text
};

typedef struct LiveEvent {
  uint64_t frame;                    // frame at which it was applied (the applied ring only)
  uint64_t arrivalNs;                // CLOCK_MONOTONIC ns of its arrival, 0 when unknown
  int32_t receiver;                  // index into the patch's receivers (DnPatch.receivers)
  uint8_t numArgs;                   // 0 (a bang) to kLiveMaxArgs
  uint8_t types[kLiveMaxArgs];       // LiveArgType of each argument
  uint8_t textOffset[kLiveMaxArgs];  // symbols: offset of the text in `text`
  float values[kLiveMaxArgs];        // floats: the value
  uint8_t textUsed;                  // bytes of `text` in use
  char text[kLiveTextBytes];         // the symbols' texts, packed, each NUL-terminated
} LiveEvent;

// Clears e and addresses it to receiver. Real-time safe; any thread.
void live_initEvent(LiveEvent *e, int32_t receiver);
// Appends a float; false when the message has kLiveMaxArgs already. Any thread.
bool live_addFloat(LiveEvent *e, float value);
// Appends a symbol of `length` bytes (no NUL inside); false when the
// arguments or the text space are used up. Any thread.
bool live_addSymbol(LiveEvent *e, const char *text, uint32_t length);
// The text of symbol argument i. Any thread.
inline const char *live_symbol(const LiveEvent *e, int i) {
  return e->text + e->textOffset[i];
}
