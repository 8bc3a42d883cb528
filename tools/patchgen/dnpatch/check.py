"""The third stage: the description checked whole and resolved into the
model the emitters read. Instances are made into control nodes, arguments
resolved, connections joined and typed; control loops that would never end
and signal inlets that cannot work are refused. Nothing is emitted until
this has passed."""

from .arguments import Where
from .ctext import count
from .errors import Line, PatchError
from .kinds import CONTROL_KINDS, SIGNAL_KINDS
from .lexer import unquote
from .names import check_generated_names
from .numeric import f32, parse_float, parse_int
from .syntax import Instance, Obj
from . import pool, schedule

PORTS = ('inlet', 'outlet')


class Model:
    """The checked patch: the description `p`, its signal objects and control
    nodes, their connections, the signal step's order and the load sequence."""


# A control node after instantiation: one object of one instance, or a
# top-level control object.
class Node:
    def __init__(self, obj, inst):
        self.obj = obj
        self.inst = inst
        self.kind = obj.kind
        self.outs = {}            # outlet -> [(node, inlet)]
        self.values = []          # resolved arguments
        prefix = inst.fn + '_' if inst else ''
        self.fn = prefix + obj.name

    @property
    def line(self):
        return self.obj.line


def resolve(p):
    m = Model()
    m.p = p
    m.sig = []                    # signal Obj in declaration order, the instances' among them
    m.top_sig = {}                # the top-level signal objects by name
    m.nodes = []                  # control nodes
    m.node_byname = {}            # qualified name -> Node
    m.sig_edges = []              # (src sig, outlet, dst sig, inlet, line)

    for o in p.objects:
        if o.domain == 'sig':
            o.order = (o.seq,)
            m.sig.append(o)
            m.top_sig[o.name] = o
            o.values = resolve_args(SIGNAL_KINDS[o.kind].args, o, Where(p, None, o.line))
    check_graph_cycles(p)
    # Instance arguments.
    for inst in p.instances:
        inst.args = instance_args(p, m, inst)
    m.arrays = check_arrays(p.instances)
    for base, group in m.arrays.items():
        if base in m.top_sig:
            raise PatchError(group[0].line, "'%s' is already defined" % base)
    for g in p.graphs.values():
        check_arrays(g.instances)
    check_generated_names(p, m)
    # The instances inside instances, each instance's signal objects joining
    # the step's where it is declared.
    m.instances = []              # every instance, each before those inside it
    for inst in p.instances:
        inst.order = (inst.seq,)
        expand(p, m, inst)
    m.sig.sort(key=lambda o: o.order)
    m.sig_byname = {o.name: o for o in m.sig}
    # Control nodes.
    for inst in m.instances:
        for o in inst.graph.objects:
            add_node(m, Node(o, inst), inst.name + '.' + o.name)
    for o in p.objects:
        if o.domain == 'ctl':
            add_node(m, Node(o, None), o.name)
            m.nodes[-1].qname = o.label  # the description's name (a voice allocator's: GRAPH)
    for n in m.nodes:
        n.values = resolve_args(CONTROL_KINDS[n.kind].args, n.obj, Where(p, n.inst, n.line))
        n.state = CONTROL_KINDS[n.kind].record
        if n.kind == 'receive':
            name = n.values[0]
            if name in p.receivers:
                raise PatchError(n.line, "receiver '%s' is declared twice" % name)
            p.receivers[name] = n
    for n in m.nodes:
        if n.kind == 'send' and n.values[0] not in p.receivers:
            raise PatchError(n.line, "unknown receiver '%s'" % n.values[0])
    # Connections.
    for inst in m.instances:
        for (src, sp, dst, dp, line) in inst.graph.connections:
            line = Line(line, line.path, len(inst.order))
            connect(m, lookup(p, m, src, inst, line, True), sp,
                    lookup(p, m, dst, inst, line, False), dp, line)
    for (src, sp, dst, dp, line) in p.connections:
        connect(m, lookup(p, m, src, None, line, True), sp,
                lookup(p, m, dst, None, line, False), dp, line)
    join_ports(m)
    check_control_cycles(m)
    check_signal_inlets(m)
    m.order = schedule.order_signal_step(m)
    m.loads = resolve_loads(p, m)
    m.pool_kb = pool.plan_pool(m)
    m.warnings = []               # (line, text), reported when the unit is written
    return m


# Instances in all, the ones inside others counted: beyond this, nested
# arrays have surely multiplied past what a patch means.
MAX_INSTANCES = 1 << 16


def check_graph_cycles(p):
    """A sub-graph may not hold an instance of itself, directly or through
    others: refused at the instance line that closes the cycle."""
    state = {}

    def visit(g, path):
        state[g.name] = 'open'
        for inst in g.instances:
            h = inst.graph
            if state.get(h.name) == 'open':
                loop = [x.name for x in path[[x.name for x in path].index(h.name):]] + [h.name]
                raise PatchError(inst.line, "sub-graph cycle: %s (a sub-graph cannot hold an "
                                 "instance of itself, directly or not)" % ' -> '.join(loop))
            if h.name not in state:
                visit(h, path + [h])
        state[g.name] = 'done'
    for g in p.graphs.values():
        if g.name not in state:
            visit(g, [g])


def instance_args(p, m, inst):
    """An instance's arguments by its sub-graph's parameters. Inside an
    instance (inst.parent), $NAME passes on a parameter of the instance it
    is in, and a signal argument may also name a signal object of it."""
    g = inst.graph
    if len(inst.args) != len(g.params):
        names = ' '.join(n for n, _ in g.params)
        raise PatchError(inst.line, "sub-graph '%s' takes %s%s, %d given"
                         % (g.name, count(len(g.params), 'argument'),
                            ' (%s)' % names if names else '', len(inst.args)))
    values = {}
    for (pname, ptype), tok in zip(g.params, inst.args):
        parent = inst.parent
        if parent is not None and tok.startswith('$'):
            types = dict(parent.graph.params)
            given = types.get(tok[1:])
            if given is None:
                raise PatchError(inst.line, "sub-graph '%s' has no parameter '%s'"
                                 % (parent.graph.name, tok[1:]))
            fits = {'float': ('float', 'int'), 'int': ('int',), 'symbol': ('symbol',),
                    'table': ('table',), 'signal': ('signal',)}[ptype]
            if given not in fits:
                raise PatchError(inst.line, "argument %s: parameter '%s' is a %s, not a %s"
                                 % (pname, tok[1:], given, ptype))
            v = parent.args[tok[1:]]
            values[pname] = f32(float(v)) if ptype == 'float' else v
        elif parent is not None and ptype == 'signal' and tok in parent.sigs:
            o = parent.sigs[tok]
            if o.kind in PORTS:
                raise PatchError(inst.line, "argument %s: '%s' is a signal port; pass it as a "
                                 "connection into a port of '%s'" % (pname, tok, inst.name))
            values[pname] = o
        else:
            values[pname] = resolve_param(p, m, ptype, tok, inst.line, pname)
    return values


def check_arrays(instances):
    """Arrays of instances: indices 0, 1, ... in order, one sub-graph.
    Returns {base name: its instances}."""
    arrays = {}
    for inst in instances:
        arrays.setdefault(inst.base, []).append(inst)
    for base, group in arrays.items():
        indexed = [i for i in group if i.index is not None]
        if indexed and len(indexed) != len(group):
            raise PatchError(group[1].line, "'%s' is used both with and without an index" % base)
        if not indexed and len(group) > 1:
            raise PatchError(group[1].line, "'%s' is already defined" % base)
        for k, inst in enumerate(indexed):
            if inst.index != k:
                raise PatchError(inst.line, "instance '%s' should have index %d (indices count "
                                 "up from 0 in order)" % (inst.name, k))
            if inst.graph is not group[0].graph:
                raise PatchError(inst.line, "'%s' mixes sub-graphs '%s' and '%s'"
                                 % (base, group[0].graph.name, inst.graph.name))
    return arrays


def expand(p, m, inst):
    """inst (its arguments resolved) and the instances inside it: its own
    copies of its sub-graph's signal objects, then each inner instance,
    named PATH.NAME (a[1].b) with functions FN_NAME (a1_b)."""
    m.instances.append(inst)
    if len(m.instances) > MAX_INSTANCES:
        top = inst
        while top.parent is not None:
            top = top.parent
        raise PatchError(top.line, "the patch holds more than %d instances, counting those "
                         "inside instances" % MAX_INSTANCES)
    inst.sigs = {}
    for o in inst.graph.signals:
        flat = instance_signal(p, inst, o)
        inst.sigs[o.name] = flat
        m.sig.append(flat)
    inst.children = {}
    for decl in inst.graph.instances:
        child = Instance(inst.name + '.' + decl.name, decl.base, decl.index, decl.graph,
                         decl.args, decl.line, decl.comment)
        child.fn = inst.fn + '_' + decl.fn
        child.parent = inst
        child.order = inst.order + (decl.seq,)
        child.args = instance_args(p, m, child)
        inst.children[decl.name] = child
        expand(p, m, child)


def instance_signal(p, inst, o):
    """An instance's own copy of its sub-graph's signal object o, named for
    the step and the record INSTANCE_NAME (no name of the description has an
    underscore), its arguments resolved for the instance."""
    flat = Obj(inst.fn + '_' + o.name, 'sig', o.kind, o.args, o.line, o.comment, inst.graph)
    flat.label = inst.name + '.' + o.name
    flat.local = o.name
    flat.inst = inst
    flat.order = inst.order + (o.seq,)
    flat.values = resolve_args(SIGNAL_KINDS[o.kind].args, flat, Where(p, inst, o.line))
    return flat


def join_ports(m):
    """Signal ports are no objects of the step where they need not be: a
    port fed by one signal hands its readers that signal, one fed by none
    leaves them unconnected (reading 0); only a port fed by several stays,
    their sum computed once. A signal that feeds a port is quiet: it is no
    fault of a sub-graph that an outlet (or an inlet) goes unused. A joined
    connection keeps the line of the outermost of those it stands for, so a
    cycle through ports is reported where the ports are connected."""
    m.quiet = {e[0].name for e in m.sig_edges if e[1].kind in PORTS}
    m.quiet |= {o.name for o in m.sig if o.kind in PORTS}
    while True:
        into = {}
        for e in m.sig_edges:
            into.setdefault(e[1].name, []).append(e)
        alias = {o.name for o in m.sig if o.kind in PORTS and len(into.get(o.name, ())) <= 1}
        if not alias:
            return
        source = {}

        def source_of(port, path):
            # The signal a port stands for, through the ports it is fed by,
            # and the outermost line of the connections on the way.
            if port.name not in source:
                if port.name in path:
                    loop = path[path.index(port.name):] + [port.name]
                    closing = schedule.closing_line([into[x][0][3] for x in loop[1:]])
                    raise PatchError(closing, 'signal cycle without a delay: %s '
                                     '(break it with a table written and read back)'
                                     % ' -> '.join(m.sig_byname[x].label for x in loop))
                edges = into.get(port.name, [])
                src, line = (edges[0][0], edges[0][3]) if edges else (None, None)
                if src is not None and src.name in alias:
                    src, inner = source_of(src, path + [port.name])
                    line = schedule.closing_line([line, inner])
                source[port.name] = (src, line)
            return source[port.name]
        edges = []
        for e in m.sig_edges:
            if e[1].name in alias:
                continue
            if e[0].name in alias:
                src, line = source_of(e[0], [])
                if src is not None:
                    edges.append((src, e[1], e[2], schedule.closing_line([e[3], line])))
            else:
                edges.append(e)
        m.sig_edges = edges
        m.sig = [o for o in m.sig if o.name not in alias]
        for name in alias:
            del m.sig_byname[name]


def resolve_args(args, o, at):
    """An object's arguments by its kind's form (an Args or a function)."""
    return args.resolve(o, at) if hasattr(args, 'resolve') else args(o, at)


def add_node(m, node, qname):
    m.nodes.append(node)
    m.node_byname[qname] = node
    node.qname = qname


def resolve_param(p, m, ptype, tok, line, pname):
    if ptype == 'float':
        return parse_float(tok, line, "argument %s" % pname)
    if ptype == 'int':
        return parse_int(tok, line, "argument %s" % pname)
    if ptype == 'symbol':
        return unquote(tok)
    if ptype == 'table':
        name = unquote(tok)
        if name not in p.tables:
            raise PatchError(line, "unknown table '%s'" % name)
        return name
    if tok not in m.top_sig:
        raise PatchError(line, "argument %s: unknown signal object '%s'" % (pname, tok))
    return m.top_sig[tok]


def lookup(p, m, ref, inst, line, source):
    """An endpoint, the source of a connection or (source false) its
    destination: ('ctl', Node) or ('sig', Obj). A sub-graph's signal inlet
    is fed from outside and read inside, its outlet the reverse; from
    outside, only the ports of an instance's signal objects are reached."""
    if inst is not None:
        if ref.startswith('$'):
            pname = ref[1:]
            types = dict(inst.graph.params)
            if types.get(pname) != 'signal':
                raise PatchError(line, "'%s' is not a signal parameter of '%s'"
                                 % (ref, inst.graph.name))
            return ('sig', inst.args[pname])
        if ref in inst.sigs:
            o = inst.sigs[ref]
            if o.kind == 'inlet' and not source:
                raise PatchError(line, "'%s' is a signal inlet of sub-graph '%s': it is fed from "
                                 "outside (as INSTANCE.%s) and read inside, not fed inside"
                                 % (ref, inst.graph.name, ref))
            if o.kind == 'outlet' and source:
                raise PatchError(line, "'%s' is a signal outlet of sub-graph '%s': it is fed "
                                 "inside and read from outside (as INSTANCE.%s), not read inside"
                                 % (ref, inst.graph.name, ref))
            return ('sig', o)
        if ref in inst.graph.byname:
            return ('ctl', m.node_byname[inst.name + '.' + ref])
        if ref in m.top_sig:
            return ('sig', m.top_sig[ref])
        end = inner(m, inst.children, inst.name + '.', ref, line, source)
        if end:
            return end
        raise PatchError(line, "sub-graph '%s' has no object '%s'" % (inst.graph.name, ref))
    if ref in p.aliases:
        if ref.endswith('.out') and not source:
            raise PatchError(line, "'%s' is the sum of the voices' outlets: connect from it, not "
                             "into it" % ref)
        ref = p.aliases[ref]
    if ref in m.top_sig:
        return ('sig', m.top_sig[ref])
    if ref in m.node_byname:
        return ('ctl', m.node_byname[ref])
    end = inner(m, p.inst_byname, '', ref, line, source)
    if end:
        return end
    raise PatchError(line, "unknown object '%s'" % ref)


def inner(m, children, prefix, ref, line, source):
    """INST.NAME (or INST.INNER.NAME...) for the instances `children` whose
    names are prefix + INST: a control object at any depth, a signal port
    of INST itself. None when INST is none of them."""
    head, _, tail = ref.partition('.')
    target = children.get(head)
    if target is None or not tail:
        return None
    if prefix + ref in m.node_byname:
        return ('ctl', m.node_byname[prefix + ref])
    if tail in target.sigs:
        return ('sig', outside_port(target, tail, line, source))
    deeper = tail.partition('.')[0]
    if deeper in target.children:
        child = target.children[deeper]
        if tail.partition('.')[2] in child.sigs:
            raise PatchError(line, "'%s' is inside instance '%s': reach it through a signal port "
                             "of sub-graph '%s'" % (ref, head, target.graph.name))
        raise PatchError(line, "sub-graph '%s' has no object '%s'"
                         % (child.graph.name, tail.partition('.')[2]))
    raise PatchError(line, "sub-graph '%s' has no object '%s'" % (target.graph.name, tail))


def outside_port(inst, name, line, source):
    """Signal object `name` of inst, reached from outside: one of its ports,
    an inlet fed or an outlet read."""
    o = inst.sigs[name]
    g = inst.graph
    if o.kind not in PORTS:
        ports = [x.name for x in g.signals if x.kind in PORTS]
        raise PatchError(line, "'%s.%s' is not a signal port of sub-graph '%s' (its signal "
                         "ports: %s)" % (inst.name, name, g.name, ', '.join(ports) or 'none'))
    if o.kind == 'inlet' and source:
        raise PatchError(line, "'%s.%s' is a signal inlet of sub-graph '%s': connect into it, "
                         "not from it" % (inst.name, name, g.name))
    if o.kind == 'outlet' and not source:
        raise PatchError(line, "'%s.%s' is a signal outlet of sub-graph '%s': connect from it, "
                         "not into it" % (inst.name, name, g.name))
    return o


def outlets_of(end):
    domain, x = end
    if domain == 'ctl':
        outlets = CONTROL_KINDS[x.kind].outlets
        return outlets(x.values) if callable(outlets) else outlets
    return 0 if SIGNAL_KINDS[x.kind].out is None else 1


def describe(end):
    return "'%s'" % (end[1].qname if end[0] == 'ctl' else end[1].label)


def signal_inlets(m, o):
    """The types of a signal object's signal inlets: its kind's, less those
    its constant arguments stand for."""
    kind = SIGNAL_KINDS[o.kind]
    if kind.inlets is None:
        return 'f' * m.p.outputs
    if callable(kind.inlets):
        return kind.inlets(o)
    if kind.constants and o.values:
        return kind.inlets[:1]
    return kind.inlets


def connect(m, src, sp, dst, dp, line):
    if sp >= outlets_of(src):
        n = outlets_of(src)
        raise PatchError(line, "%s has no outlet %d (it has %s)"
                         % (describe(src), sp, 'none' if n == 0 else
                            'outlet 0' if n == 1 else 'outlets 0 to %d' % (n - 1)))
    if dst[0] == 'ctl':
        ins = CONTROL_KINDS[dst[1].kind].inlets
        if dp >= ins:
            raise PatchError(line, "%s has no inlet %d (it has %s)"
                             % (describe(dst), dp, 'none' if ins == 0 else
                                'inlet 0' if ins == 1 else 'inlets 0 to %d' % (ins - 1)))
        if src[0] == 'sig':
            raise PatchError(line, "signal outlet of %s cannot feed control inlet %d of %s"
                             % (describe(src), dp, describe(dst)))
        src[1].outs.setdefault(sp, []).append(dst + (dp, line))
        return
    o = dst[1]
    sig_ins = signal_inlets(m, o)
    ctl_ins = SIGNAL_KINDS[o.kind].controls
    if dp >= len(sig_ins) and dp not in ctl_ins:
        have = sorted(set(range(len(sig_ins))) | set(ctl_ins))
        raise PatchError(line, "%s has no inlet %d (it has %s)"
                         % (describe(dst), dp, ', '.join(map(str, have)) or 'none'))
    is_signal_inlet = dp < len(sig_ins)
    if src[0] == 'ctl':
        if is_signal_inlet:
            raise PatchError(line, "control outlet of %s cannot feed signal inlet %d of %s"
                             % (describe(src), dp, describe(dst)))
        src[1].outs.setdefault(sp, []).append(dst + (dp, line))
        return
    if not is_signal_inlet:
        raise PatchError(line, "signal outlet of %s cannot feed control inlet %d of %s"
                         % (describe(src), dp, describe(dst)))
    have, want = SIGNAL_KINDS[src[1].kind].out, sig_ins[dp]
    if have != want:
        names = {'f': 'float', 'i': 'integer', 'm': 'mask'}
        raise PatchError(line, "%s signal of %s cannot feed %s inlet %d of %s"
                         % (names[have], describe(src), names[want], dp, describe(dst)))
    m.sig_edges.append((src[1], dst[1], dp, line))


# The highest sample rate a patch runs at (wex-render's --rate bound): a
# delay whose time is under one sample there is no time at every rate.
HIGHEST_RATE = 1000000.0


def zero_time_delays(m):
    """The delays that send a message at the time they receive it: a delay
    whose time, in samples at the highest rate, truncates to 0 as the
    runtime converts it (at most 0 ms: a negative one counts as 0), and no
    message sets (nothing is wired to its inlets 1 and 2, the time in ms and
    in samples). A delay whose time messages set is taken as timed: the
    patch gives it its time before it first fires, as the table loops do."""
    timed = set()
    for node in m.nodes:
        for dsts in node.outs.values():
            for dst in dsts:
                if dst[0] == 'ctl' and dst[1].kind == 'delay' and dst[2] in (1, 2):
                    timed.add(dst[1])
    return {n for n in m.nodes if n.kind == 'delay' and n not in timed and
            f32(n.values[0]) * HIGHEST_RATE / 1000.0 < 1.0}


def check_control_cycles(m):
    """A control loop that no delay or storing inlet breaks recurses forever
    at run time; one that only a delay of no time breaks repeats forever at
    one time, and the block never ends."""
    find_control_cycle(m, set(), 'control cycle without a delay: %s (it would never end; '
                       'break it with a delay or a storing inlet)')
    zero = zero_time_delays(m)
    if zero:
        find_control_cycle(m, zero, 'control cycle at one time: %s (the delay %s sends at the '
                           'time it receives, so the cycle would never end; give it a time '
                           'of at least 0.001 ms)')


def find_control_cycle(m, delays, text):
    """Refuses the first control cycle through hot inlets and the inlets 0
    of `delays`, at the connection that closes it. text: the message, with
    the cycle's path and (when `delays` is not empty) the delays in it."""
    def succ(node):
        out = []
        for outlet in sorted(node.outs):
            for dst in node.outs[outlet]:
                if dst[0] != 'ctl':
                    continue
                target, inlet = dst[1], dst[2]
                hot = CONTROL_KINDS[target.kind].hot
                if hot is None or inlet in hot or (inlet == 0 and target in delays):
                    out.append((target, dst[3]))
        if node.kind == 'send':
            out.append((m.p.receivers[node.values[0]], node.line))
        return out
    colour = {}
    for start in m.nodes:
        if start in colour:
            continue
        colour[start] = 1
        stack, path = [(start, iter(succ(start)))], [start]
        while stack:
            node, it = stack[-1]
            nxt, line = next(it, (None, None))
            if nxt is None:
                colour[node] = 2
                stack.pop()
                path.pop()
            elif colour.get(nxt) == 1:
                loop = path[path.index(nxt):] + [nxt]
                names = ' -> '.join(n.qname for n in loop)
                if not delays:
                    raise PatchError(line, text % names)
                late = ', '.join("'%s' (%g ms)" % (n.qname, n.values[0])
                                 for n in loop[:-1] if n in delays)
                raise PatchError(line, text % (names, late))
            elif nxt not in colour:
                colour[nxt] = 1
                path.append(nxt)
                stack.append((nxt, iter(succ(nxt))))


def check_signal_inlets(m):
    m.inputs_of = {o.name: {} for o in m.sig}
    for src, dst, dp, line in m.sig_edges:
        m.inputs_of[dst.name].setdefault(dp, []).append(src)
    writers = {}
    for o in m.sig:
        ins = signal_inlets(m, o)
        for i, t in enumerate(ins):
            srcs = m.inputs_of[o.name].get(i, [])
            if t != 'f' and not srcs:
                raise PatchError(o.line, "signal inlet %d of '%s' needs a connection" % (i, o.label))
            if t != 'f' and len(srcs) > 1:
                raise PatchError(o.line, "signal inlet %d of '%s' takes one connection, it has %d"
                                 % (i, o.label, len(srcs)))
        if o.kind == 'tabwrite':
            t = o.values[0]
            if t in writers:
                raise PatchError(o.line, "table '%s' already has a writer, '%s'"
                                 % (t, writers[t].label))
            writers[t] = o
        if o.kind == 'analog-out':
            ch = ('matrix', o.values[0])
            if ch in writers:
                raise PatchError(o.line, "matrix output %d already has a writer, '%s'"
                                 % (o.values[0], writers[ch].label))
            writers[ch] = o
    m.writers = {t: w for t, w in writers.items() if not isinstance(t, tuple)}
    outs = [o for o in m.sig if o.kind == 'out']
    if len(outs) > 1:
        raise PatchError(outs[1].line, "the patch has one 'out' object, '%s'" % outs[0].label)


def resolve_loads(p, m):
    bangs = [n for n in m.nodes if n.kind == 'loadbang']
    if not p.loads:
        return bangs
    out = []
    for ref, line in p.loads:
        n = m.node_byname.get(ref)
        if n is None:
            raise PatchError(line, "unknown load bang '%s'" % ref)
        if n.kind != 'loadbang':
            raise PatchError(line, "'%s' is a %s, not a loadbang" % (ref, n.kind))
        if n in out:
            raise PatchError(line, "load bang '%s' is listed twice" % ref)
        out.append(n)
    for n in bangs:
        if n not in out:
            raise PatchError(n.line, "load bang '%s' is missing from the 'load' list" % n.qname)
    return out
