"""The control graph (DnContext_NAMEGraph.cpp): one send function per
control object, passing each outlet's message to the objects wired to it,
the construction of the control objects, the load sequence and the
receiver directory. What each object does with a message comes from its
kind's `message` emitter (kinds.py)."""

from .check import outlets_of
from .ctext import c_comment, c_float, c_string, count, msg_symbol_to_hash
from .emit_common import GENERATED, Fields, analog_controls, fill, state_ref
from .kinds import CONTROL_KINDS, SIGNAL_KINDS
from .syntax import Obj


def receive_call(m, n, node, inlet, msg):
    """Statement delivering msg to inlet of a control node or a signal
    object's control inlet."""
    if isinstance(node, Obj):
        return fill(SIGNAL_KINDS[node.kind].message,
                    Fields(n, node.values, {'f': '&%s(c)->%s' % (n.get, node.name),
                                            'inlet': inlet, 'msg': msg}))
    kind = CONTROL_KINDS[node.kind]
    if kind.inline:
        return '%s_onMessage(c, %s);' % (node.fn, msg)
    return fill(kind.message, Fields(n, node.values, {
        'st': lambda: '&' + state_ref(n, node), 'inlet': inlet, 'msg': msg,
        'send': node.fn + '_sendMessage'}))


def target_label(n, node, inlet):
    if isinstance(node, Obj):
        return 'the %s %s, inlet %d' % (node.kind, node.name, inlet)
    return node.obj.name + ('' if inlet == 0 else ' inlet %d' % inlet)


def emit_graph(m, n, gen_from):
    p = m.p
    L = []
    w = L.append
    w(GENERATED % gen_from)
    w('// The control graph of the %s patch: one send function per object, the' % p.name)
    w('// construction of the control objects and the load sequence. A send function')
    w('// passes each outlet\'s message, in order, to the objects wired to it; every')
    w('// call completes its whole cascade before the next connection runs. A')
    w('// message box builds its message with the timestamp of the one it received.')
    w('')
    w('#include <cstdint>')
    w('')
    for h in ['ControlCast', 'ControlSystem', 'ControlUnop', 'DnCheck']:
        w('#include "source/dunlin/%s.h"' % h)
    w('#include "source/dunlin/%sRecord.h"' % n.unit)
    w('#include "source/dunlin/DnMessage.h"')
    w('#include "source/dunlin/MessageQueue.h"')
    w('')
    w('namespace {')
    w('')
    # Which functions exist: every object a message can reach, from a load
    # bang, a receiver or an analog control (a sub-graph's inlet that
    # nothing feeds reaches nothing, nor do the objects only it feeds).
    reached = set()
    todo = list(p.receivers.values()) + analog_controls(m) + \
        [nd for nd in m.nodes if nd.kind == 'loadbang']
    while todo:
        node = todo.pop()
        if node.fn in reached:
            continue
        reached.add(node.fn)
        for outs in node.outs.values():
            todo.extend(dst[1] for dst in outs if dst[0] == 'ctl')
    live = [nd for nd in m.nodes if nd.fn in reached]
    w('// Send functions, declared first: the graph has cycles through its delays.')
    for nd in live:
        if CONTROL_KINDS[nd.kind].inline:
            w('void %s_onMessage(DnBase *c, %sDnMessage *m);' % (nd.fn, 'const ' if nd.kind == 'msg' else ''))
        if nd.kind != 'send':
            w('void %s_sendMessage(DnBase *c, int outlet, DnMessage *m);' % nd.fn)
    w('')
    current = object()
    for nd in live:
        if nd.inst is not current:
            current = nd.inst
            w('// ' + '-' * 75)
            if nd.inst is None:
                w('// Top-level control objects.')
            else:
                g = nd.inst.graph
                args = ', '.join('%s %s' % (pn, fmt_arg(nd.inst.args[pn])) for pn, _ in g.params)
                w('// %s: %s%s' % (nd.inst.name, g.name, ' (%s)' % args if args else ''))
                if nd.inst.comment:
                    w('// %s' % c_comment(nd.inst.comment))
            w('')
        emit_node(m, n, nd, w)
    w('''// ---------------------------------------------------------------------------
// The load sequence: %s at one timestamp, delivered in this order.
''' % count(len(m.loads), 'bang'))
    if m.loads:
        w('constexpr SendMessageCallback kLoadSequence[%s_NUM_LOAD_BANGS] = {' % n.P)
        for i, nd in enumerate(m.loads, 1):
            w('    %s_sendMessage,  // %2d' % (nd.fn, i))
        w('};')
    w('')
    w('}  // namespace')
    w('')
    w('uint32_t ctx_intern_initControlGraph(%s *o) {' % n.ctx)
    w('  uint32_t bytes = 0;')
    for nd in m.nodes:
        if nd.state:
            w('  bytes += %s;' % control_init(n, nd))
    if not any(nd.state for nd in m.nodes):
        w('  (void)o;  // no control object has state')
    w('  return bytes;')
    w('}')
    w('')
    w('void ctx_intern_queueLoadSequence(%s *o, uint32_t timestamp) {' % n.ctx)
    if m.loads:
        w('''  DnMessage *bang = DN_MSG_ON_STACK(1);
  for (SendMessageCallback loadbang : kLoadSequence) {
    msg_initWithBang(bang, timestamp);
    mq_addMessageByTimestamp(&o->base.mq, bang, 0, loadbang);
  }''')
    else:
        w('  (void)o;  // the patch has no load bangs')
        w('  (void)timestamp;')
    w('}')
    if analog_controls(m):
        w('')
        w('void %s_pollAnalog(DnBase *c) {' % n.get)
        for nd in analog_controls(m):
            w('  cAnalog_poll(c, &%s, %s_sendMessage);' % (state_ref(n, nd), nd.fn))
        w('}')
    if p.receivers:
        w('')
        w('void %s_deliverToReceiver(DnBase *c, uint32_t receiverHash, DnMessage *m) {' % n.get)
        w('  switch (receiverHash) {')
        for name, nd in p.receivers.items():
            w('    case 0x%08Xu:  // "%s"' % (msg_symbol_to_hash(name), name))
            w('      ctx_scheduleMessage(c, m, %s_sendMessage, 0);' % nd.fn)
            w('      break;')
        w('    default:')
        w('      break;  // no such receiver: dropped')
        w('  }')
        w('}')
        w('')
        w('void %s_sendToReceiver(DnBase *c, int receiver, DnMessage *m) {' % n.get)
        w('  switch (receiver) {')
        for i, (name, nd) in enumerate(p.receivers.items()):
            w('    case %d:  // "%s"' % (i, name))
            w('      %s_sendMessage(c, 0, m);' % nd.fn)
            w('      break;')
        w('    default:')
        w('      break;  // no such receiver: dropped')
        w('  }')
        w('}')
    return '\n'.join(L) + '\n'


def fmt_arg(v):
    if isinstance(v, Obj):
        return v.label
    if isinstance(v, float):
        return c_float(v)[:-1]
    if isinstance(v, str):
        return '"%s"' % v
    return str(v)


def emit_node(m, n, nd, w):
    k = nd.kind
    if CONTROL_KINDS[k].inline:
        w('// %s: %s' % (nd.obj.name, inline_summary(nd)))
        w('void %s_onMessage(DnBase *c, %sDnMessage *m) {' % (nd.fn, 'const ' if k == 'msg' else ''))
        if k == 'msg':
            elems = nd.values
            if len(elems) == 1 and elems[0][0] != 'copy':
                w('  DnMessage *r = DN_MSG_ON_STACK(1);')
                if elems[0][0] == 'symbol':
                    w('  msg_initWithSymbol(r, msg_getTimestamp(m), %s);' % c_string(elems[0][1]))
                else:
                    w('  msg_initWithFloat(r, msg_getTimestamp(m), %s);' % c_float(elems[0][1]))
            else:
                w('  DnMessage *r = DN_MSG_ON_STACK(%d);' % len(elems))
                w('  msg_init(r, %d, msg_getTimestamp(m));' % len(elems))
                for i, (t, v) in enumerate(elems):
                    if t == 'copy':
                        w('  msg_setElementToFrom(r, %d, m, 0);' % i)
                    elif t == 'symbol':
                        w('  msg_setSymbol(r, %d, %s);' % (i, c_string(v)))
                    else:
                        w('  msg_setFloat(r, %d, %s);' % (i, c_float(v)))
            w('  %s_sendMessage(c, 0, r);' % nd.fn)
        elif k == 'nonzero':
            w('  if (msg_getHash(m, 0) == 0u) return;  // the float 0.0 is dropped')
            w('  %s_sendMessage(c, 0, m);' % nd.fn)
        elif k == 'inlet':
            w('  %s_sendMessage(c, 0, m);' % nd.fn)
        elif k == 'send':
            target = m.p.receivers[nd.values[0]]
            w('  %s_sendMessage(c, 0, m);  // receiver "%s"'
              % (target.fn, nd.values[0]))
        w('}')
        if k == 'send':
            w('')
            return
    outs = nd.outs
    labels = []
    for outlet in sorted(outs):
        labels.append('; '.join(target_label(n, d[1], d[2]) for d in outs[outlet]))
    arrow = ' -> ' + ' | '.join(labels) if labels else ' (not connected)'
    if k == 'delay':
        arrow = ' fires -> ' + ('; '.join(labels) if labels else 'nothing')
    comment = ('// %s%s' % (nd.obj.name, arrow) + ('' if not nd.obj.comment else '  (%s)' % c_comment(nd.obj.comment))
               if len('// %s%s' % (nd.obj.name, arrow)) < 96 else '// %s' % nd.obj.name)
    if k == 'delay' and restarts_itself(nd):
        # A loop. The signal objects' handlers send nothing and leave the
        # queue and this delay alone, so they go first and the restart, which
        # forgets the copy and queues it again, ends the function. A loop
        # restarts with a bang, which the table readers' and writers'
        # handlers take inline: for them that copy of the calls makes no
        # call but the queue's and needs no stack frame. Any other message
        # takes the copy out of line.
        calls = [receive_call(m, n, d[1], d[2], 'm') for d in outs[0] if d[1] is not nd]
        calls.append('cDelay_restart(c, &%s, m, %s_sendMessage);' % (state_ref(n, nd), nd.fn))
        w('__attribute__((noinline)) void %s_sendOther(DnBase *c, DnMessage *m) {' % nd.fn)
        for call in calls:
            w('  ' + call)
        w('}')
        w(comment)
        w('void %s_sendMessage(DnBase *c, int, DnMessage *m) {' % nd.fn)
        w('  if (!msg_isBang(m, 0)) {')
        w('    %s_sendOther(c, m);' % nd.fn)
        w('    return;')
        w('  }')
        for call in calls:
            w('  ' + call)
        w('}')
        w('')
        return
    w(comment)
    # An object of several outlets says which one it sends on, even where only
    # one of them is connected.
    multi = any(outs[o] for o in outs) and outlets_of(('ctl', nd)) > 1
    uses_c = bool(outs) or k == 'delay'
    uses_m = uses_c
    w('void %s_sendMessage(DnBase *%s, int%s, DnMessage *%s) {'
      % (nd.fn, 'c' if uses_c else '', ' outlet' if multi else '', 'm' if uses_m else ''))
    if k == 'delay':
        w('  cDelay_clearExecutingMessage(&%s, m);' % state_ref(n, nd))
    if multi:
        first = True
        for outlet in sorted(outs):
            w('  %sif (outlet == %d) {' % ('' if first else '} else ', outlet))
            for d in outs[outlet]:
                w('    ' + receive_call(m, n, d[1], d[2], 'm'))
            first = False
        w('  }')
    else:
        for outlet in sorted(outs):
            for d in outs[outlet]:
                w('  ' + receive_call(m, n, d[1], d[2], 'm'))
    w('}')
    w('')


def restarts_itself(nd):
    """Whether a delay's outlet feeds its own inlet 0 once and otherwise only
    signal objects' control inlets."""
    ds = nd.outs.get(0, [])
    own = [d for d in ds if d[1] is nd]
    return (len(own) == 1 and own[0][2] == 0
            and all(d[1] is nd or d[0] == 'sig' for d in ds))


def inline_summary(nd):
    if nd.kind == 'msg':
        parts = []
        for t, v in nd.values:
            parts.append('$1' if t == 'copy' else '"%s"' % v if t == 'symbol' else c_float(v)[:-1])
        return 'message box [%s]' % ' '.join(parts)
    return {'nonzero': 'passes any message whose element 0 does not hash to 0',
            'inlet': 'entry point of the sub-graph',
            'send': 'to receiver "%s"' % (nd.values[0] if nd.values else '')}[nd.kind]


def control_init(n, nd):
    """A stateful control node's construction call, from its kind's template."""
    f = '&' + state_ref(n, nd).replace('%s(c)->' % n.get, 'o->')
    return fill(CONTROL_KINDS[nd.kind].init, Fields(n, nd.values, {'f': f}))
