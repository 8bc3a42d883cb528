"""The context unit (DnContext_NAME.cpp) around its signal step: the tables'
directory, construction and release, the receiver directory, and the block
function that runs the step between deliveries of messages."""

from .ctext import c_string, msg_symbol_to_hash, shown
from .emit_common import (GENERATED, Fields, analog_controls, channel_params, fill,
                          matrix_channels, table_enum)
from .emit_step import emit_step
from .kinds import SIGNAL_KINDS


def sig_init(n, o):
    """A signal object's construction call, from its kind's template."""
    return fill(SIGNAL_KINDS[o.kind].init, Fields(n, o.values, {'f': '&o->' + o.name, 'o': o}))


def sig_free(n, o):
    """A signal object's release call, for a kind that owns memory."""
    return fill(SIGNAL_KINDS[o.kind].free, Fields(n, o.values, {'f': '&o->' + o.name, 'o': o}))


def matrix_setup(n, ins, outs, analog):
    """The start of the block for a patch that uses the matrix: its analog
    controls queue what moved, and the step's matrix channels are found in the
    host's matrix, which must hold them."""
    if not ins and not outs and not analog:
        return ''
    L = ['']
    if analog:
        L.append('  %s_pollAnalog(context);  // queued before the first step' % n.get)
    if ins or outs:
        need_in = ins[-1] + 1 if ins else 0
        need_out = outs[-1] + 1 if outs else 0
        L.append('  DN_CHECK(dMatrix_covers(context->matrix, %d, %d, frames), kUnit,'
                 % (need_in, need_out))
        L.append('           "dMatrix_covers(context->matrix, %d, %d, frames)");'
                 % (need_in, need_out))
        for c in ins:
            L.append('  const float *ain%d = dMatrix_input(context->matrix, %d);' % (c, c))
        for c in outs:
            L.append('  float *aout%d = dMatrix_output(context->matrix, %d);' % (c, c))
    return '\n'.join(L)


def emit_context(m, n, gen_from):
    p = m.p
    L = []
    w = L.append
    w(GENERATED % gen_from)
    w('// The %s patch context: construction, release, the table and receiver' % p.name)
    w('// directories, and the block function with its 4-frame signal step.')
    w('')
    w('#include "source/dunlin/%s.h"' % n.unit)
    w('')
    w('#include <cstdlib>')
    w('#include <cstring>')
    w('')
    w('#include "source/dunlin/DnCheck.h"')
    w('#include "source/dunlin/%sRecord.h"' % n.unit)
    if any(matrix_channels(m)):
        w('#include "source/dunlin/DnMatrix.h"')
    w('#include "source/dunlin/DnPatch.h"')
    if p.table_files:
        w('#include "source/dunlin/DnTableFile.h"')
    w('#include "source/dunlin/DnVector.h"')
    w('')
    tenum = n.P + '_TABLE'
    if p.tables:
        w('// ORDER %s' % tenum)
        w('const char *const k%sTableNames[%s_NUM_TABLES] = {' % (n.Cap, n.P))
        w('    %s,' % ', '.join(c_string(t) for t in p.tables))
        w('};')
        w('// ORDER %s: msg_symbolToHash of k%sTableNames.' % (tenum, n.Cap))
        w('const uint32_t k%sTableHashes[%s_NUM_TABLES] = {' % (n.Cap, n.P))
        w('    %s,' % ', '.join('0x%08Xu' % msg_symbol_to_hash(t) for t in p.tables))
        w('};')
    else:
        w('const char *const k%sTableNames[1] = {nullptr};  // no tables' % n.Cap)
        w('const uint32_t k%sTableHashes[1] = {0u};' % n.Cap)
    w('')
    w('namespace {')
    w('')
    w('constexpr const char *kUnit = "%s";' % n.unit)
    w('')
    w('// Builds the context; sampleRate has been checked by the caller.')
    w('DnBase *build(double sampleRate, uint32_t startTimestamp) {')
    w('''  // One zeroed block for the whole record, aligned for its vector fields;
  // the tables' addresses stay fixed for the life of the context.
  void *block = nullptr;
  const size_t alignment =
      alignof(%(ctx)s) > sizeof(void *) ? alignof(%(ctx)s) : sizeof(void *);
  if (posix_memalign(&block, alignment, sizeof(%(ctx)s)) != 0) return nullptr;
  std::memset(block, 0, sizeof(%(ctx)s));
  %(ctx)s *o = static_cast<%(ctx)s *>(block);
  DnBase *c = &o->base;

  c->numInputChannels = %(ni)d;
  c->numOutputChannels = %(no)d;
  c->sampleRate = sampleRate;
  c->blockStartTimestamp = startTimestamp;
  c->scheduleMessageForReceiverFunction = %(get)s_scheduleMessageForReceiver;
  c->getTableForHashFunction = %(get)s_getTableForHash;
  mq_initWithPoolSize(&c->mq, %(P)s_POOL_SIZE_KB);  // the queue is not an object: not counted
  c->printHook = nullptr;
  c->sendHook = nullptr;
  c->basePath = nullptr;
  c->userData = nullptr;
  c->name = "%(p)s";
''' % {'ctx': n.ctx, 'ni': p.inputs, 'no': p.outputs, 'P': n.P, 'p': p.name, 'get': n.get})
    stateful = [o for o in m.sig if SIGNAL_KINDS[o.kind].record]
    w('  // Signal objects with state, in construction order.')
    w('  uint32_t bytes = static_cast<uint32_t>(sizeof(%s));' % n.ctx)
    if p.tables:
        w('  DnTable *t = o->table;')
    inits = [sig_init(n, o) for o in stateful]
    if not any('sampleRate' in x for x in inits) and not p.table_files:
        w('  (void)sampleRate;  // no signal object or sound file needs it')
    for x in inits:
        w('  bytes += %s;' % x)
    w('')
    w('  // The tables, then the control graph.')
    if p.tables and not p.table_sizes:
        w('  for (int i = 0; i < %s_NUM_TABLES; i++) bytes += dTable_init(&t[i], %s_TABLE_INIT_LENGTH);'
          % (n.P, n.P))
    elif p.tables:
        for t in p.tables:
            size = p.table_sizes.get(t)
            w('  bytes += dTable_init(&t[%s], %s);'
              % (table_enum(n, t), size if size is not None else n.P + '_TABLE_INIT_LENGTH'))
    if p.table_files:
        w('  // The tables filled from sound files, converted to the patch\'s rate, each')
        w('  // as long as its file or its own length; a file that cannot be loaded')
        w('  // fails the construction, with its reason in dTable_loadError().')
        for t in p.tables:
            if t in p.table_files:
                w('  if (dTableFile_load(&t[%s], %s, %s, sampleRate, %du, &bytes) != 0) {'
                  % (table_enum(n, t), c_string(t), c_string(p.table_files[t]),
                     p.table_sizes.get(t, 0)))
                w('    dn_%s_free(c);' % p.name)
                w('    return nullptr;')
                w('  }')
    w('  bytes += ctx_intern_initControlGraph(o);')
    w('  c->numBytesAllocated = bytes;')
    w('')
    w('  ctx_intern_queueLoadSequence(o, startTimestamp);')
    w('  return c;')
    w('}')
    w('')
    w('}  // namespace')
    w('')
    w('''DnBase *dn_%(p)s_new(double sampleRate) {
  DN_CHECK(sampleRate > 0.0, kUnit, "sampleRate > 0.0");
  return build(sampleRate, 0u);
}

DnBase *dn_%(p)s_newAtTime(double sampleRate, uint32_t startTimestamp) {
  DN_CHECK(sampleRate > 0.0, kUnit, "sampleRate > 0.0");
  return build(sampleRate, startTimestamp);
}

void dn_%(p)s_free(DnBase *context) {
  if (context == nullptr) return;
  %(ctx)s *o = %(get)s(context);''' % {'p': p.name, 'ctx': n.ctx, 'get': n.get})
    for o in stateful:
        if SIGNAL_KINDS[o.kind].free:
            w('  %s;' % sig_free(n, o))
    if p.tables:
        w('  for (int i = 0; i < %s_NUM_TABLES; i++) dTable_free(&o->table[i]);' % n.P)
    w('''  ctx_setBasePath(context, nullptr);
  mq_free(&context->mq);
  std::free(o);
}
''')
    if p.tables:
        w('''DnTable *%(get)s_getTableForHash(DnBase *context, uint32_t tableHash) {
  %(ctx)s *o = %(get)s(context);
  for (int i = 0; i < %(P)s_NUM_TABLES; i++) {
    if (k%(Cap)sTableHashes[i] == tableHash) return &o->table[i];
  }
  return nullptr;
}
''' % {'ctx': n.ctx, 'get': n.get, 'P': n.P, 'Cap': n.Cap})
    else:
        w('DnTable *%s_getTableForHash(DnBase *, uint32_t) {' % n.get)
        w('  return nullptr;  // the patch has no tables')
        w('}')
        w('')
    if p.receivers:
        w('void %s_scheduleMessageForReceiver(DnBase *context, const char *receiverName, '
          'DnMessage *m) {' % n.get)
        w('  %s_deliverToReceiver(context, msg_symbolToHash(receiverName), m);' % n.get)
        w('}')
    else:
        w('void %s_scheduleMessageForReceiver(DnBase *, const char *, DnMessage *) {' % n.get)
        w('  // The patch declares no receivers: no name matches, and the message is')
        w('  // neither delivered nor queued.')
        w('}')
    w('')
    w('namespace {')
    w('')
    emit_step(m, n, w)
    w('')
    w('}  // namespace')
    w('')
    w('''// Message delivery in IEEE mode, out of line for the same reason.
DN_MODE_BOUNDARY void dn_%s_deliverMessagesBefore(DnBase *context, uint32_t t) {
  ctx_intern_deliverMessagesBefore(context, t);
}
''' % p.name)
    audio = p.inputs + p.outputs
    chans = [c for _, c in channel_params(m)]
    cparams = [t + c for t, c in channel_params(m)][:audio]
    ins, outs = matrix_channels(m)
    analog = analog_controls(m)
    w('namespace {')
    w('')
    w('// The block of `frames` (at least 4) frames of dn_%s_process, on the' % p.name)
    w("// channels' own pointers; inlined into both process functions.")
    w('__attribute__((always_inline)) inline int processBlock(%s) {'
      % ', '.join(['DnBase *context'] + cparams + ['int frames']))
    w('''  %(ctx)s *o = %(get)s(context);
  const int n = frames & ~3;%(matrix)s
  uint32_t t = context->blockStartTimestamp;
  // The block runs in step mode and switches to IEEE mode only to deliver
  // messages; the loop itself does no float arithmetic.
  const DnVectorMode caller = dn_vSaveMode();
  const DnVectorMode step = dn_vStepMode(caller), ieee = dn_vIeeeMode(caller);
  dn_vLoadMode(step);
  uint32_t left = static_cast<uint32_t>(n) / 4u;  // steps left in the block
  do {
    t += 4u;  // the first frame after this run's first step
    if (ctx_intern_hasMessageBefore(context, t)) {
      dn_vLoadMode(ieee);
      dn_%(p)s_deliverMessagesBefore(context, t);
      dn_vLoadMode(step);
    }
    // The run goes on while the next queued message falls due after the
    // end of its steps: a message stamped at or after t + 4j is delivered
    // before step j at the earliest. Nothing else queues messages meanwhile.
    uint32_t steps = left;
    if (mq_hasMessage(&context->mq)) {
      const uint32_t ahead = (mq_peekTimestamp(&context->mq) - t) / 4u + 1u;
      if (ahead < steps) steps = ahead;
    }''' % {'ctx': n.ctx, 'get': n.get, 'p': p.name, 'matrix': matrix_setup(n, ins, outs, analog)})
    w('    signalRun(%s);' % ', '.join(['o'] + chans + ['static_cast<int>(steps)']))
    for c in chans:
        w('    %s += 4u * steps;' % c)
    w('''    t += 4u * (steps - 1u);
    left -= steps;
  } while (left > 0);
  dn_vLoadMode(caller);
  context->blockStartTimestamp = t;
  return n;
}

}  // namespace
''')
    in_name = 'inputs' if p.inputs else '/*inputs*/'
    w('int dn_%s_process(DnBase *context, float **%s, float **outputs, int frames) {'
      % (p.name, in_name))
    w('  if (frames < 4) return frames & ~3;  // nothing to process; the pointers are not read')
    w('  return processBlock(%s);' % ', '.join(
        ['context'] + ['inputs[%d]' % i for i in range(p.inputs)] +
        ['outputs[%d]' % i for i in range(p.outputs)] + ['frames']))
    w('}')
    w('')
    w('int dn_%s_process_inline(DnBase *context, float *inputBuffers, float *outputBuffers, '
      'int frames) {' % p.name)
    if p.inputs == 0:
        w('  (void)inputBuffers;                  // no input channels: never touched, may be null')
    w('  if (frames < 4) return frames & ~3;  // nothing to process; no pointers to build')
    w('  return processBlock(%s);' % ', '.join(
        ['context'] +
        ['inputBuffers' + ('' if i == 0 else ' + %d * frames' % i if i > 1 else ' + frames')
         for i in range(p.inputs)] +
        ['outputBuffers' + ('' if i == 0 else ' + %d * frames' % i if i > 1 else ' + frames')
         for i in range(p.outputs)] + ['frames']))
    w('}')
    w('')
    w('namespace {')
    w('')
    w('// The patch\'s receivers in declaration order, then null.')
    w('const char *const kReceiverNames[] = {%s};'
      % ', '.join([c_string(name) for name in p.receivers] + ['nullptr']))
    if not p.receivers:
        w('')
        w('void sendToNoReceiver(DnBase *, int, DnMessage *) {}  // the patch has no receivers')
    w('')
    w('}  // namespace')
    w('')
    w('// The patch as programs see it (DnPatch.h): the record a program\'s patch set')
    w('// lists, under a name of its own so that several units link side by side.')
    # The inputs read: by the step's analog-in objects and by the analog
    # controls.
    read = ins + [nd.values[0] for nd in analog]
    # The description as --list-patches prints it: its control characters
    # shown as \xNN, never sent raw to the terminal.
    w('extern const DnPatch dn_patch_%s;' % p.name)
    w('const DnPatch dn_patch_%s = {' % p.name)
    w('    "%s", %s, %d, %d, dn_%s_new, dn_%s_process_inline, dn_%s_free,'
      % (p.name, c_string(shown(p.title or '')), p.inputs, p.outputs, p.name, p.name, p.name))
    w('    %d, %d, kReceiverNames, %s};'
      % (max(read) + 1 if read else 0, outs[-1] + 1 if outs else 0,
         n.get + '_sendToReceiver' if p.receivers else 'sendToNoReceiver'))
    return '\n'.join(L) + '\n'
