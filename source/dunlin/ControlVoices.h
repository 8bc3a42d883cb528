// A voice allocator: hands [note velocity channel] messages to a fixed set
// of voices, one outlet each, so that N copies of an instrument play N notes
// at once.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

enum { CVOICES_MAX_VOICES = 64 };

typedef struct ControlVoicesSlot {
  float note;      // the note this voice holds (while `held`)
  float channel;   // its channel
  uint32_t held;   // 1 from its note on to its note off or its stealing, else 0
  uint32_t pad;    // keeps `since` 8-byte aligned on every target
  uint64_t since;  // the allocator's count at the voice's last note on (held) or note off
                   // (free); 0 for a voice never used
} ControlVoicesSlot;

typedef struct ControlVoices {
  int32_t numVoices;  // voices in use, and outlets; 1 to CVOICES_MAX_VOICES
  uint32_t pad;       // keeps `count` 8-byte aligned on every target
  uint64_t count;     // note ons and note offs taken so far
  ControlVoicesSlot voice[CVOICES_MAX_VOICES];  // voice k is outlet k; the first numVoices in use
} ControlVoices;

// Every voice free; stops the program when numVoices is outside 1 to
// CVOICES_MAX_VOICES. Main thread or context thread. Returns 0 (no bytes
// allocated).
uint32_t cVoices_init(ControlVoices *o, int32_t numVoices);

// Inlet 0: [note velocity channel] (a missing channel counts as 0; a message
// whose first two elements are not numbers, or whose note, velocity or
// channel is not a number (NaN), is ignored). A velocity of 0 or below is a
// note off. A note on goes to the free voice released longest ago (never-used
// voices first, lowest outlet first), or, when every voice holds a note, to
// the voice whose note began longest ago, which first gets [old note 0
// channel] at the same time. A note on for a note and channel a voice holds
// goes to that voice again, which then counts as begun now. A note off goes
// to the voice holding that note and channel, and frees it; one that no voice
// holds is dropped. Each voice is sent [note velocity channel] on its outlet,
// at the timestamp of the message. Real-time safe; context thread.
void cVoices_onMessage(DnBase *_c, ControlVoices *o, int letIn, DnMessage *m,
                       SendMessageCallback sendMessage);
