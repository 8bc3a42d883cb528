// The generated patch "wex": a banded-waveguide sound generator with no
// inputs and two identical outputs.
#pragma once

#include "source/dunlin/DnBase.h"

// Creates a wex context at the given sample rate (> 0) and queues its load
// sequence. Main thread, before processing starts; not real-time safe.
DnBase *dn_wex_new(double sampleRate);
// Releases a context made by dn_wex_new. Main thread; not real-time safe.
void dn_wex_free(DnBase *context);
// Processes the largest multiple of 4 frames not above `frames`; returns it.
// Real-time safe; audio thread only.
int dn_wex_process(DnBase *context, float **inputs, float **outputs, int frames);
// As dn_wex_process with each direction's channels back to back in one buffer.
// Real-time safe; audio thread only.
int dn_wex_process_inline(DnBase *context, float *inputBuffers, float *outputBuffers, int frames);
