// Queries about the context and its tables: "samplerate",
// "numInputChannels", "numOutputChannels", "currentTime" and
// "table" <name> "length" | "size" | "head".
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

// o and letIn are ignored. Real-time safe; context thread.
void cSystem_onMessage(DnBase *_c, void *o, int letIn, DnMessage *m,
                       SendMessageCallback sendMessage);
