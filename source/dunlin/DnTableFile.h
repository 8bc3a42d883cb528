// Tables filled from sound files at load time: any file libsndfile reads,
// its channels mixed down to their mean, converted to the patch's rate by
// the runtime's own converter (DnResample), the same bits on every target.
#pragma once

#include <cstdint>

#include "source/dunlin/DnTable.h"

// Fills the table `o` (initialised) with the sound file at `path`, converted
// to sampleRate (a whole number of Hz). Its length becomes the converted
// length, or minLength where that is larger (the samples past the file read
// zero); a converted length above kDnTableMaxLength is refused, not cut.
// Adds the change in the table's bytes to *bytes and returns 0; or returns
// -1, the table unchanged, with "table 'NAME': PATH: reason" (the system's
// or libsndfile's reason) in dTable_loadError(). Main thread, before
// processing starts; reads a file and allocates, not real-time safe.
int dTableFile_load(DnTable *o, const char *name, const char *path, double sampleRate,
                    uint32_t minLength, uint32_t *bytes);
