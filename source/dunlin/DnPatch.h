// The one small interface through which a program runs a patch. Every
// generated patch unit defines its record as dn_patch_NAME, so the units of
// several patches link into one program, which finds them in its patch set.
#pragma once

#include <cstdio>

#include "source/dunlin/DnBase.h"

typedef struct DnPatch {
  const char *name;         // the patch's name, as its description gives it
  const char *description;  // the comment of its `patch` line, "" when it has none
  int numInputChannels;     // audio channels the patch reads
  int numOutputChannels;    // audio channels the patch writes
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

// The one patch of a program that links a single patch (a test of that
// patch): each patch's library defines it, beside its unit, as its record.
extern const DnPatch &dn_patch;

// The patches a program is built with (tarn and wex-render), sorted by name:
// dn_patchSetSize records, and the name of the one run when none is chosen.
extern const DnPatch *const dn_patchSet[];
extern const int dn_patchSetSize;
extern const char *const dn_defaultPatchName;

// The patch of the set named `name`, or null. Any thread; not real-time safe
// (it compares names).
const DnPatch *dn_findPatch(const char *name);
// Prints the set to `stream`, a line a patch: its name, then its description.
// Main thread; not real-time safe.
void dn_listPatches(FILE *stream);
