// The one small interface through which a program runs its patch. Every
// generated patch unit defines dn_patch for its own patch, so a program
// links exactly one patch, chosen when it is built.
#pragma once

#include "source/dunlin/DnBase.h"

typedef struct DnPatch {
  const char *name;       // the patch's name, as its description gives it
  int numInputChannels;   // audio channels the patch reads
  int numOutputChannels;  // audio channels the patch writes
  // A new context at the sample rate (Hz, > 0), its load sequence queued.
  // Main thread, before processing starts; not real-time safe.
  DnBase *(*create)(double sampleRate);
  // Processes the largest multiple of 4 frames not above `frames`, each
  // direction's channels back to back in one buffer; returns that number.
  // Real-time safe; audio thread only.
  int (*process)(DnBase *context, float *inputBuffers, float *outputBuffers, int frames);
  // Frees a context made by create. Main thread; not real-time safe.
  void (*release)(DnBase *context);
  int numMatrixInputs;   // matrix inputs its analog-in and analog objects read (highest + 1)
  int numMatrixOutputs;  // matrix outputs its analog-out objects write (highest + 1)
  // The names of the patch's receivers, in declaration order, then null.
  const char *const *receivers;
  // Delivers m at once, with its cascade, to receivers[receiver]; an index
  // outside the list drops it. m is only read during the call. Real-time
  // safe; audio thread only, between process calls.
  void (*sendToReceiver)(DnBase *context, int receiver, DnMessage *m);
} DnPatch;

// The patch this program is built with.
extern const DnPatch dn_patch;
