"""The public header (DnContext_NAME.h): what a program calls to make, run
and release the patch."""

from .ctext import c_comment, count
from .emit_common import GENERATED


def emit_header(m, n, gen_from):
    p = m.p
    title = c_comment(p.title) if p.title else ('%s, %s' % (count(p.inputs, 'input'), count(p.outputs, 'output')))
    return GENERATED % gen_from + '''
// The generated patch "%(p)s": %(title)s
#pragma once

#include <cstdint>

#include "source/dunlin/DnBase.h"

// Creates a %(p)s context at the given sample rate (> 0) and queues its load
// sequence. Main thread, before processing starts; not real-time safe.
DnBase *dn_%(p)s_new(double sampleRate);
// As dn_%(p)s_new, with the sample clock starting at startTimestamp and the
// load sequence queued there (for tools and tests that run the patch across
// the 32-bit clock wrap). Main thread; not real-time safe.
DnBase *dn_%(p)s_newAtTime(double sampleRate, uint32_t startTimestamp);
// Releases a context made by dn_%(p)s_new. Main thread; not real-time safe.
void dn_%(p)s_free(DnBase *context);
// Processes the largest multiple of 4 frames not above `frames`; returns it.
// Real-time safe; audio thread only.
int dn_%(p)s_process(DnBase *context, float **inputs, float **outputs, int frames);
// As dn_%(p)s_process with each direction's channels back to back in one buffer.
// Real-time safe; audio thread only.
int dn_%(p)s_process_inline(DnBase *context, float *inputBuffers, float *outputBuffers, int frames);

// The patch's table directory: the table whose name hashes to tableHash, or
// null. Real-time safe; any thread that owns the context.
DnTable *ctx_intern_%(p)s_getTableForHash(DnBase *context, uint32_t tableHash);
// The patch's receiver directory: %(recv)s Real-time safe; context thread.
void ctx_intern_%(p)s_scheduleMessageForReceiver(DnBase *context, const char *receiverName,
                                               DnMessage *m);
''' % {'p': p.name, 'title': title,
       'recv': 'a message for one of its receivers is queued for\n// delivery to it; any other is dropped.'
       if p.receivers else 'the patch has no receivers, so the message\n// is dropped.'}
