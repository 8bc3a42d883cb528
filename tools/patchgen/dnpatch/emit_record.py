"""The record header (DnContext_NAMERecord.h): the context record with every
object's state, the tables' enum and directories, the unit's constants,
and the calls the unit's files make of each other."""

from .ctext import c_comment, count, plural, upper_snake
from .emit_common import GENERATED, comment_of, graph_struct, has_state, state_graphs, table_enum
from .kinds import CONTROL_KINDS, SIGNAL_KINDS


def emit_record(m, n, gen_from):
    p = m.p
    L = []
    w = L.append
    w(GENERATED % gen_from)
    w('// The record of a %s patch context: the context base, the %s'
      % (p.name, count(len([o for o in m.sig if SIGNAL_KINDS[o.kind].record]), 'signal object')))
    w('// with state in construction order, the control objects with state grouped')
    w('// by sub-graph instance, and the %s. Shared by the patch\'s source'
      % count(len(p.tables), 'table'))
    w('// files and by the tests that look into a running patch.')
    w('#pragma once')
    w('')
    w('#include <cstdint>')
    w('')
    analog = ['ControlAnalog'] if any(nd.kind == 'analog' for nd in m.nodes) else []
    voices = ['ControlVoices'] if any(nd.kind == 'voices' for nd in m.nodes) else []
    for h in analog + voices + ['ControlBinop', 'ControlDelay', 'ControlIf', 'ControlRandom', 'ControlSlice',
                       'ControlTabhead', 'ControlVar', 'DnBase', 'DnTable', 'SignalBiquad',
                       'SignalPhasor', 'SignalTabread', 'SignalTabwrite', 'SignalVar',
                       'Utils_unix']:
        w('#include "source/dunlin/%s.h"' % h)
    for h in sorted({SIGNAL_KINDS[o.kind].header for o in m.sig} - {None}):
        w('#include "source/dunlin/%s.h"' % h)
    w('')
    tenum = n.P + '_TABLE'
    if p.tables:
        w('// The tables, in directory order. ORDER %s: k%sTableNames, k%sTableHashes.'
          % (tenum, n.Cap, n.Cap))
        w('enum %sTable {' % n.Cap)
        for i, t in enumerate(p.tables):
            w('  %s%s,' % (table_enum(n, t), ' = 0' if i == 0 else ''))
        w('  %s_NUM_TABLES' % n.P)
        w('};')
    else:
        w('enum { %s_NUM_TABLES = 0 };  // the patch has no tables' % n.P)
    w('extern const char *const k%sTableNames[%s_NUM_TABLES + 1];' % (n.Cap, n.P)
      if not p.tables else 'extern const char *const k%sTableNames[%s_NUM_TABLES];' % (n.Cap, n.P))
    w('extern const uint32_t k%sTableHashes[%s_NUM_TABLES%s];'
      % (n.Cap, n.P, ' + 1' if not p.tables else ''))
    w('')
    w('enum {')
    consts = [('%s_NUM_LOAD_BANGS' % n.P, len(m.loads), 'bangs queued at construction'),
              ('%s_POOL_SIZE_KB' % n.P, m.pool_kb, "message pool of the context's queue"),
              ('%s_TABLE_INIT_LENGTH' % n.P, p.table_length, 'samples of a table at construction that has no length or file of its own')]
    width = max(len('%s = %d,' % (a, b)) for a, b, _ in consts)
    for a, b, c in consts:
        w('  %-*s  // %s' % (width, '%s = %d,' % (a, b), c))
    w('};')
    w('')
    groups = state_graphs(m)
    if groups:
        w('// Control objects with state, one record per sub-graph. Stateless objects')
        w('// (message boxes, casts, constant-operand arithmetic, queries) live only in')
        w('// the send functions.')
        w('')
    emitted = set()

    def record(g):
        # The records of the instances inside it come first.
        if g.name in emitted:
            return  # another instance array of the same sub-graph
        emitted.add(g.name)
        inner = [(b, i) for b, i in arrays_of(g.instances) if has_state(i[0].graph)]
        for _, insts in inner:
            record(insts[0].graph)
        fields = [(CONTROL_KINDS[o.kind].record, o.name + ';', comment_of(o.comment, o.kind))
                  for o in g.objects if CONTROL_KINDS[o.kind].record]
        for base, insts in inner:
            h = insts[0].graph
            if insts[0].index is None:
                fields.append((graph_struct(n, h), base + ';',
                               comment_of(insts[0].comment, 'sub-graph ' + h.name)))
            else:
                fields.append((graph_struct(n, h), '%s[%d];' % (base, len(insts)),
                               comment_of(insts[0].comment, '%s of sub-graph %s'
                                          % (count(len(insts), 'instance'), h.name))))
        if g.comment:
            w('// %s' % c_comment(g.comment))
        w('typedef struct %s {' % graph_struct(n, g))
        wt = max(len(t) for t, _, _ in fields)
        wn = max(len(f) for _, f, _ in fields)
        for t, f, c in fields:
            w('  %-*s %-*s  // %s' % (wt, t, wn, f, c))
        w('} %s;' % graph_struct(n, g))
        w('')
    for base, insts in groups:
        record(insts[0].graph)
    arrays = [(b, i) for b, i in groups if i[0].index is not None]
    if arrays:
        w('// Instance counts of the sub-graph arrays.')
        w('enum {')
        for base, insts in arrays:
            w('  %s_NUM_%s = %d,' % (n.P, plural(upper_snake(base)), len(insts)))
        w('};')
        w('')
    w('typedef struct %s {' % n.ctx)
    w('  DnBase base;  // must come first: the context is handed around as DnBase *')
    w('')
    stateful = [o for o in m.sig if SIGNAL_KINDS[o.kind].record]
    if stateful:
        w('  // Signal objects with state, construction order.')
        wt = max(len(SIGNAL_KINDS[o.kind].record) for o in stateful)
        wn = max(len(o.name) + 1 for o in stateful)
        for o in stateful:
            w('  %-*s %-*s  // %s' % (wt, SIGNAL_KINDS[o.kind].record, wn, o.name + ';',
                                      comment_of(o.comment, signal_summary(o))))
        w('')
    top = [nd for nd in m.nodes if nd.inst is None and nd.state]
    if groups or top:
        w('  // Control objects with state, by sub-graph instance.')
        rows = []
        for base, insts in groups:
            t = graph_struct(n, insts[0].graph)
            if insts[0].index is None:
                rows.append((t, base + ';', comment_of(insts[0].comment,
                                                         'sub-graph ' + insts[0].graph.name)))
            else:
                rows.append((t, '%s[%s_NUM_%s];' % (base, n.P, plural(upper_snake(base))),
                             comment_of(insts[0].comment, '%s of sub-graph %s'
                                        % (count(len(insts), 'instance'), insts[0].graph.name))))
        for nd in top:
            rows.append((nd.state, nd.obj.name + ';', comment_of(nd.obj.comment, nd.kind)))
        wt = max(len(a) for a, _, _ in rows)
        wn = max(len(b) for _, b, _ in rows)
        for a, b, c in rows:
            w('  %-*s %-*s  // %s' % (wt, a, wn, b, c))
        w('')
    if p.tables:
        w('  DnTable table[%s_NUM_TABLES];  // the tables, ORDER %s; owned' % (n.P, tenum))
    w('} %s;' % n.ctx)
    w('')
    w('static inline %s *%s(DnBase *base) {' % (n.ctx, n.get))
    w('  return reinterpret_cast<%s *>(base);' % n.ctx)
    w('}')
    w('')
    w('''// The due rule. Times compare as serial numbers, so the order holds across
// the wrap of the 32-bit clock. Real-time safe; context thread.
// Whether a message stamped before t is queued.
static inline bool ctx_intern_hasMessageBefore(const DnBase *c, uint32_t t) {
  return mq_hasMessage(&c->mq) && dn_timeBefore(mq_peekTimestamp(&c->mq), t);
}
// Delivers, in queue order, every queued message stamped before t; the head
// is looked at afresh after each delivery, so messages that a delivery
// schedules before t go out in this same call. The block function calls
// this before each 4-frame step.
static inline void ctx_intern_deliverMessagesBefore(DnBase *c, uint32_t t) {
  while (ctx_intern_hasMessageBefore(c, t)) mq_deliverHead(&c->mq, c);
}

// Builds every control object at its construction value; returns the bytes
// allocated. Main thread, at construction; not real-time safe.
uint32_t ctx_intern_initControlGraph(%s *o);
// Queues the %s at the given timestamp. Main thread, at
// construction; not real-time safe.
void ctx_intern_queueLoadSequence(%s *o, uint32_t timestamp);''' % (n.ctx, count(len(m.loads),
                                                                               'load bang'), n.ctx))
    if analog:
        w('// Once per block, before its first step: each analog control queues its')
        w("// channel's value when it has moved. Real-time safe; context thread.")
        w('void %s_pollAnalog(DnBase *c);' % n.get)
    if p.receivers:
        w('// Queues a copy of m, at its timestamp, for the receiver whose name hashes')
        w('// to receiverHash; drops it when there is none. Real-time safe; context')
        w('// thread.')
        w('void %s_deliverToReceiver(DnBase *c, uint32_t receiverHash, DnMessage *m);' % n.get)
        w('// Delivers m now, in the calling thread, to the receiver at index receiver')
        w('// of the patch\'s receiver list; drops it for any other index. Real-time')
        w('// safe; context thread.')
        w('void %s_sendToReceiver(DnBase *c, int receiver, DnMessage *m);' % n.get)
    return '\n'.join(L) + '\n'


def arrays_of(instances):
    """Instances grouped by base name, in first-use order."""
    groups = {}
    for inst in instances:
        groups.setdefault(inst.base, []).append(inst)
    return list(groups.items())


def signal_summary(o):
    if SIGNAL_KINDS[o.kind].table:
        return '%s "%s"' % (o.kind, o.values[0])
    return o.kind
