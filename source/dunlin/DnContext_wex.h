// The generated patch "wex": a banded-waveguide sound generator with no
// inputs and two identical outputs.
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

// Creates a wex context at the given sample rate (> 0) and queues its load
// sequence. Main thread, before processing starts; not real-time safe.
DnBase *dn_wex_new(double sampleRate);
// As dn_wex_new, with the sample clock starting at startTimestamp and the
// load sequence queued there (for tools and tests that run the patch across
// the 32-bit clock wrap). Main thread; not real-time safe.
DnBase *dn_wex_newAtTime(double sampleRate, uint32_t startTimestamp);
// Releases a context made by dn_wex_new. Main thread; not real-time safe.
void dn_wex_free(DnBase *context);
// Processes the largest multiple of 4 frames not above `frames`; returns it.
// Real-time safe; audio thread only.
int dn_wex_process(DnBase *context, float **inputs, float **outputs, int frames);
// As dn_wex_process with each direction's channels back to back in one buffer.
// Real-time safe; audio thread only.
int dn_wex_process_inline(DnBase *context, float *inputBuffers, float *outputBuffers, int frames);

// The patch's table directory: the table whose name hashes to tableHash, or
// null. Real-time safe; any thread that owns the context.
DnTable *ctx_intern_getTableForHash(DnBase *context, uint32_t tableHash);
// The patch's receiver directory; the patch has no receivers, so the message
// is dropped. Real-time safe; context thread.
void ctx_intern_scheduleMessageForReceiver(DnBase *context, const char *receiverName, DnMessage *m);
