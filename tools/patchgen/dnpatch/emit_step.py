"""The signal step (in DnContext_NAME.cpp): the run states, the 4-frame step
that computes every signal object in the scheduled order, and the runs that
repeat it between deliveries of messages. Each object's part of the step
comes from its kind's `step` emitter (kinds.py); the StepWriter here gives
the emitters the vectors into their inlets and keeps what the whole step
must know (locals in use, tables written, pairs of readers)."""

import re

from .ctext import c_comment, c_float
from .emit_common import Fields, channel_params, fill, table_enum
from .emit_loop import write_loop
from .kinds import SIGNAL_KINDS, VECTOR_TYPES
from .numeric import f32_bits, is_subnormal, product_never_edge


def local(o):
    """The step's variable of a signal object: prefixed, so that no name of
    the description meets the step's own names, a keyword or a macro."""
    return 'sig_' + o.name


def noise_fed_biquads(m):
    """Names of the biquads whose input is a noise object's output alone:
    every nonzero value of it is at least sVari_noiseSmallest() in
    magnitude."""
    fed = set()
    for o in m.order:
        if o.kind == 'biquad':
            srcs = m.inputs_of[o.name].get(0, [])
            if len(srcs) == 1 and srcs[0].kind == 'noise':
                fed.add(o.name)
    return fed


def message_fed_varfs(m):
    """Names of the signal variables some control outlet sets."""
    fed = set()
    for node in m.nodes:
        for dsts in node.outs.values():
            for dst in dsts:
                if dst[0] == 'sig' and dst[1].kind == 'varf':
                    fed.add(dst[1].name)
    return fed


def index_pairs(m):
    """Indexed readers of one table that read neighbouring samples: the
    upper's index is the lower's plus the integer 1 (an add of the constant
    1 to the lower's index vector), and no table writer runs between them.
    Each pair is read as one, its two samples per lane in one load. Returns
    (upper, lower) pairs; a reader is in at most one."""
    pos = {o.name: i for i, o in enumerate(m.order)}
    readers = [o for o in m.order if o.kind == 'tabreadi']
    used = set()
    pairs = []

    def only_source(o):
        srcs = m.inputs_of[o.name].get(0, [])
        return srcs[0] if len(srcs) == 1 else None

    for up in readers:
        inc = only_source(up)
        if up.name in used or inc is None or inc.kind != 'iadd' or inc.values[0] != 1:
            continue
        base = only_source(inc)
        if base is None:
            continue
        for lo in readers:
            src = only_source(lo)
            if lo is up or lo.name in used or lo.values[0] != up.values[0] or \
                    src is None or src.name != base.name:
                continue
            a, b = sorted((pos[up.name], pos[lo.name]))
            if any(o.kind == 'tabwrite' for o in m.order[a + 1:b]):
                continue
            pairs.append((up, lo))
            used.update((up.name, lo.name))
            break
    return pairs


def pair_member(up):
    """The run state of the pair whose upper reader is up (no object name
    has an underscore)."""
    return 'pair_' + up.name


def flushed_local(src):
    return 'sigFlushed_' + src.name


class StepWriter:
    """The body of one step, written object by object in the scheduled
    order."""

    def __init__(self, m, n, pairs):
        self.m = m
        self.n = n
        self.body = []              # lines, and the variables' places (tuples)
        self.uses_zero = False
        # A signal variable's lanes and their flushed copy (flushed once per
        # run) each get a local only where a step reads them.
        self.varf_raw = set()
        self.varf_flushed = set()
        self.fed = {src.name for src, _, _, _ in m.sig_edges}
        self.set_by_messages = message_fed_varfs(m)
        self.factors = []   # the signal variables messages set that are factors of products
        # Writers of a table whose head a step reads move the head at every
        # step; the others only at the end of the run. A signal object's table
        # is the one it is declared with: no inlet of a writer or head reader
        # binds another.
        self.head_read = {o.values[0] for o in m.order if o.kind == 'tabhead'}
        self.written = {}  # table: its writer, once the step has run it
        self.noise_fed = noise_fed_biquads(m)
        self.pair_of = {}  # reader: its pair (upper, lower)
        for up, lo in pairs:
            self.pair_of[up.name] = self.pair_of[lo.name] = (up, lo)
        self.pairs_read = set()
        self.suffix = {}   # inside a feedback loop's pass: the pass's names of its objects
        self.looped = {o.name for z in m.loops for o in m.loops[z][1:]}
        uppers = {up.name for up, _ in pairs}
        self.pair_only = {o.name for o in m.order if o.kind == 'iadd' and all(
            dst.name in uppers for src, dst, _, _ in m.sig_edges if src.name == o.name)} & \
            {m.inputs_of[up.name][0][0].name for up, _ in pairs}

    def zero(self):
        self.uses_zero = True
        return 'zero'

    def sources(self, o, i):
        return self.m.inputs_of[o.name].get(i, [])

    def flushed(self, src):
        # Constants are as declared: a subnormal one is not flushed.
        if src.kind in ('const', 'lanes'):
            return all(not is_subnormal(x) for x in src.values)
        return not SIGNAL_KINDS[src.kind].unflushed

    def inlet(self, o, i, normal=False):
        """The vector into signal inlet i of o: the sum of what is connected
        there, or zero; with `normal`, never subnormal."""
        srcs = self.sources(o, i)
        if not srcs:
            return self.zero()
        if normal and len(srcs) == 1 and srcs[0].kind == 'varf':
            self.varf_flushed.add(srcs[0].name)
            return flushed_local(srcs[0])
        self.varf_raw.update(src.name for src in srcs if src.kind == 'varf')
        exprs = [local(src) + self.suffix.get(src.name, '') for src in srcs]
        e = exprs[0]
        for x in exprs[1:]:
            e = 'dn_vf_add(%s, %s)' % (e, x)
        if normal and len(srcs) == 1 and not self.flushed(srcs[0]):
            e = 'dn_vf_flush(%s)' % e
        return e

    def operand(self, o, i, normal=False):
        """Inlet i of o, or the constant argument that stands for it."""
        if o.values and SIGNAL_KINDS[o.kind].constants:
            return self.konst(o.values[i - 1])
        return self.inlet(o, i, normal)

    def konst(self, v):
        # By its bits: the vector layer may take it as a memory operand.
        return 'DnVfConstant<0x%08xu>() /* %s */' % (f32_bits(v), c_float(v))

    def note(self, o):
        return '  // %s' % c_comment(o.comment) if o.comment else ''

    def signal_product(self, o, a, b):
        """The product of two signals. A factor that is a variable alone
        has lanes known outside the step: one that no message sets keeps its
        declared value, decided here like a constant; one that messages set
        carries its own answer, found when it is set, in its record."""
        for i in (0, 1):
            srcs = self.sources(o, i)
            if len(srcs) == 1 and srcs[0].kind == 'varf':
                var = srcs[0]
                if var.name not in self.set_by_messages:
                    if product_never_edge(var.values[0]):
                        return 'dn_vf_mulNoTiny(%s, %s)' % (a, b)
                    continue
                if var.name not in self.factors:
                    self.factors.append(var.name)
                return 'sVarf_mulRun<kPlainFactors%s>(&o->%s, &r->%s, %s, %s)' % (
                    ', 1' if i == 1 else '', var.name, var.name, a, b)
        return 'dn_vf_mul(%s, %s)' % (a, b)

    def goes_nowhere(self, o):
        if o.name not in self.fed:
            # A half-built patch: the value is computed (a stateful object
            # still moves on) and goes nowhere. A sub-graph's outlet that
            # goes unused is no fault.
            self.body.append('  (void)%s;  // goes nowhere' % local(o))
            if o.name not in self.m.quiet:
                self.m.warnings.append((o.line, "the output of '%s' goes nowhere" % o.label))

    def variable(self, o):
        """A signal variable: its place, resolved once every reader is known."""
        self.body.append(('varf', o, '&o->' + o.name, '&r->' + o.name, self.note(o)))
        self.goes_nowhere(o)

    def pair_read(self, o):
        up, lo = self.pair_of[o.name]
        pair = pair_member(up)
        if o.name not in self.pairs_read:
            # The first of the two: both are read here, in one.
            self.pairs_read.update((up.name, lo.name))
            first = self.m.order.index(up) < self.m.order.index(lo)
            self.body.append('  const SignalTabreadPair %s = sTabread_indexPairRun<kUsual, %s>('
                             '&r->%s, &r->%s, &r->%s, %s);'
                             % (pair, 'true' if first else 'false', up.name, lo.name,
                                pair_member(up), self.inlet(lo, 0)))
        return '%s.%s' % (pair, 'upper' if o is up else 'lower')

    def tabwrite(self, o, f, rr, value):
        order = self.m.order
        self.written[o.values[0]] = o.name
        if o.values[0] not in self.head_read:
            fn = 'sTabwrite_run<kUsual>'
        elif all(order.index(h) > order.index(o) for h in order
                 if h.kind == 'tabhead' and h.values[0] == o.values[0]):
            # Every head reader takes the head from this writer's run.
            fn = 'sTabwrite_runPublished<kUsual, true>'
        else:
            fn = 'sTabwrite_runPublished<kUsual>'
        self.body.append('  %s(%s, %s, s, %s);%s' % (fn, f, rr, value, self.note(o)))

    def statement(self, o, text):
        """A statement of o's part of the step, for a kind with no output."""
        self.body.append('  %s;%s' % (text, self.note(o)))

    def outputs(self, o):
        for ch in range(self.m.p.outputs):
            # Each output channel is the sum of what it is sent, added
            # into silence.
            self.body.append('  dn_vf_store(out%d, dn_vf_add(%s, %s));%s'
                             % (ch, self.inlet(o, ch), self.zero(), self.note(o)))

    def matrix_output(self, o):
        # What it is sent, added into silence, as the audio outputs are.
        self.body.append('  dn_vf_store(aout%d, dn_vf_add(%s, %s));%s'
                         % (o.values[0], self.inlet(o, 0), self.zero(), self.note(o)))

    def fields(self, o):
        given = {'f': '&o->' + o.name, 'rr': '&r->' + o.name, 'sw': self, 'o': o,
                 'k0': lambda: self.konst(o.values[0])}
        for i in range(6):
            given['in%d' % i] = lambda i=i: self.inlet(o, i)
            given['nin%d' % i] = lambda i=i: self.inlet(o, i, True)
        for i in (1, 2):
            given['op%d' % i] = lambda i=i: self.operand(o, i)
            given['nop%d' % i] = lambda i=i: self.operand(o, i, True)
        return Fields(self.n, o.values, given)

    def write(self, o):
        """Object o's part of the step."""
        if o.name in self.looped:
            return  # written with its loop's z1
        if o.name in self.m.loops:
            write_loop(self, o, local)
            return
        e = fill(SIGNAL_KINDS[o.kind].step, self.fields(o))
        if e is None:
            return
        t = VECTOR_TYPES[SIGNAL_KINDS[o.kind].out]
        self.body.append('  const %s %s = %s;%s' % (t, local(o), e, self.note(o)))
        self.goes_nowhere(o)


def emit_step(m, n, w):
    p = m.p
    stateful = [o for o in m.sig if SIGNAL_KINDS[o.kind].record]
    run = n.Cap + 'Run'
    w("// The signal objects' run states: what each keeps in registers across the")
    w('// steps of a run, between two deliveries of messages.')
    w('struct %s {' % run)
    for o in stateful:
        w('  %s %s;' % (SIGNAL_KINDS[o.kind].run[0], o.name))
    pairs = index_pairs(m)
    for up, lo in pairs:
        w('  SignalTabreadPairRun %s;  // %s and %s, read as one' % (pair_member(up), up.name, lo.name))
    if not stateful:
        w('  char unused;  // no signal object has state')
    w('};')
    w('')
    params = ['const %s *o' % n.ctx, '%s *r' % run, 'int s'] + \
        [t + c for t, c in channel_params(m)]
    w('// One 4-frame step of the signal chain. Every signal is a vector of four')
    w('// frames; each operation is one flush-to-zero vector operation of the')
    w('// vector layer, in the grouping of the description. Objects that use the')
    w('// same table run in the order the description declares them. The vector')
    w('// of the signal object NAME is sig_NAME; s is the step\'s number in its')
    w('// run, from 0. With kUsual, the run is the usual one: every table reader')
    w('// has its table and every writer writes, so no step tests it, and the')
    w('// weights of every biquad fed by noise make no tiny product with a')
    w('// noise value, so only its state is tested. With kPlainFactors, no')
    w('// product by a signal variable needs its edge test. Inlined into')
    w('// signalRun.')
    w('template <bool kUsual, bool kPlainFactors>')
    w('__attribute__((always_inline)) inline void signalStep(%s) {' % ', '.join(params))
    if not stateful:
        w('  (void)o;  // no signal object has state')
        w('  (void)r;')
    if not any(o.kind in ('tabwrite', 'tabread') for o in m.order):
        w('  (void)s;  // no object needs the step number')
    sw = StepWriter(m, n, pairs)
    owners = []  # the object each entry of the body belongs to
    for o in m.order:
        sw.write(o)
        owners += [o] * (len(sw.body) - len(owners))
    body = sw.body
    if sw.uses_zero:
        # A constant, so that a sum with it may read it as a memory operand.
        w('  const DnVfConstant<0x00000000u> zero{};')
    if not any(o.kind == 'out' for o in m.order):
        for ch in range(p.outputs):
            body.append('  dn_vf_store(out%d, dn_vf_zero());  // nothing is sent to the outputs' % ch)
    for i in range(p.inputs):
        if not any(o.kind == 'in' and o.values[0] == i for o in m.order):
            body.append('  (void)in%d;  // input channel %d is not used' % (i, i))
    for line in rendered(sw, body):
        w(line)
    w('}')
    w('')
    ahead = emit_stages(m, n, w, sw, body, owners + [None] * (len(body) - len(owners)))
    emit_runs(m, n, w, stateful, pairs, sw.factors, ahead)


def rendered(sw, entries, read=None):
    """The step's lines for entries of the body: a signal variable's locals
    are written where it stands, for the readers it has (in a part of the
    step, `read`: only those of its locals that the part reads)."""
    out = []
    for b in entries:
        if isinstance(b, tuple):
            _, o, f, rr, note = b
            if (o.name in sw.varf_raw or o.name not in sw.fed) and \
                    (read is None or local(o) in read):
                out.append('  const dn_vf4 %s = sVarf_run(%s, %s);%s' % (local(o), f, rr, note))
            if o.name in sw.varf_flushed and (read is None or flushed_local(o) in read):
                out.append('  const dn_vf4 %s = sVarf_runFlushed(%s, %s);%s'
                           % (flushed_local(o), f, rr, note))
            continue
        out.append(b)
    return out


# Kinds whose step reads or writes memory other than the object's own
# record and run state: tables, delay lines and the block's channels, audio
# and matrix; and z1, which writes its feedback loop's objects with it (all
# of them behind).
MEMORY_KINDS = {k for k, kind in SIGNAL_KINDS.items() if kind.table or kind.memory} | \
    {'in', 'out', 'analog-in', 'analog-out', 'z1'}
# Kinds whose step is a value known for the whole run: written again in
# every part of the step that reads it.
FREE_KINDS = {'varf', 'const', 'lanes'}


def ahead_objects(m):
    """The objects that can run one step ahead of the rest: those that touch
    no memory but their own record and run state and are fed by no object
    that does. Their order among themselves, and each object's own order
    of steps, is kept, so they compute the same values; only the work of
    two steps overlaps. Empty when there is nothing to overlap."""
    behind = {o.name for o in m.sig if o.kind in MEMORY_KINDS}
    for o in m.order:
        if any(src.name in behind for srcs in m.inputs_of[o.name].values() for src in srcs):
            behind.add(o.name)
    ahead = [o for o in m.order if o.name not in behind and o.kind not in FREE_KINDS]
    if not ahead or not behind:
        return []
    return ahead


def emit_stages(m, n, w, sw, body, owners):
    """On SSE2 the usual run starts each step's objects that run ahead (see
    ahead_objects) one step early, so that the out-of-order core has two
    independent chains of work in its window instead of one long one: the
    step in two parts, and the record of what the first hands to the
    second. Returns the record's type name, or None."""
    early = {o.name for o in ahead_objects(m)}
    if not early:
        return None
    names = re.compile(r'\b(?:sig|sigFlushed)_([A-Za-z][A-Za-z0-9_]*)\b')
    parts = ([], [])  # entries of the part ahead and of the part behind
    free = []
    for b, o in zip(body, owners):
        if o is not None and o.kind in FREE_KINDS:
            free.append((b, o))
        else:
            parts[0 if o is not None and o.name in early else 1].append(b)

    def text(entries):
        # The code alone: a comment may hold any name.
        return '\n'.join(re.sub(r'//.*', '', x) for x in entries if isinstance(x, str))

    def reads(code, name):
        return re.search(r'[(,]\s*%s\s*[,)]' % name, code) is not None
    behind_text = text(parts[1])
    handed = []
    for o in m.order:
        if o.name in early and local(o) in set('sig_' + x for x in names.findall(behind_text)):
            handed.append(o)
    if any(x not in early and x not in {f.name for _, f in free}
           for x in names.findall(text(parts[0]))):
        raise AssertionError('a part ahead reads a value of the part behind')
    # Each part writes the variables and constants it reads, and of a
    # variable only the locals (raw, flushed) that it reads.
    staged = []
    reads_of = []
    for k, entries in enumerate(parts):
        used = set(names.findall(text(entries)))
        mine = [b for b, o in free if o.name in used or (k == 1 and o.name not in sw.fed)]
        staged.append(mine + entries)
        locals_read = set(re.findall(r'\b(?:sig|sigFlushed)_[A-Za-z][A-Za-z0-9_]*\b',
                                     text(entries)))
        # A variable nothing reads (k == 1, not fed) keeps its raw local.
        locals_read |= {local(o) for b, o in free if o.name not in sw.fed}
        reads_of.append(locals_read)
    ahead_type = n.Cap + 'Ahead'
    w('// What the part of a step that runs ahead hands to the rest of its step.')
    w('struct %s {' % ahead_type)
    for o in handed:
        w('  %s %s;  // %s' % (VECTOR_TYPES[SIGNAL_KINDS[o.kind].out], o.name,
                               c_comment(o.comment) if o.comment else 'the step\'s %s' % local(o)))
    if not handed:
        w('  char unused;  // nothing is handed on')
    w('};')
    w('')
    run = n.Cap + 'Run'
    lines = rendered(sw, staged[0], reads_of[0])
    joined = text(lines)
    w('// The objects of a step that run ahead: they touch no memory but their')
    w('// own records and run states, and no object that does feeds them, so')
    w('// the usual run may start step s + 1 with them before step s has ended.')
    w('// Inlined into signalRun.')
    w('template <bool kUsual, bool kPlainFactors>')
    w('__attribute__((always_inline)) inline void signalStepAhead(const %s *o, %s *r, %s *a) {'
      % (n.ctx, run, ahead_type))
    if 'o->' not in joined:
        w('  (void)o;  // no object ahead has a record')
    if 'r->' not in joined:
        w('  (void)r;')
    if reads(joined, 'zero'):
        w('  const DnVfConstant<0x00000000u> zero{};')
    for line in lines:
        w(line)
    for o in handed:
        w('  a->%s = %s;' % (o.name, local(o)))
    if not handed:
        w('  (void)a;')
    w('}')
    w('')
    params = ['const %s *o' % n.ctx, '%s *r' % run, 'int s'] + \
        [t + c for t, c in channel_params(m)] + ['const %s &a' % ahead_type]
    lines = rendered(sw, staged[1], reads_of[1])
    joined = text(lines)
    w('// The rest of the step, after its part ahead. Inlined into signalRun.')
    w('template <bool kUsual, bool kPlainFactors>')
    w('__attribute__((always_inline)) inline void signalStepBehind(%s) {' % ', '.join(params))
    for what in ('o', 'r'):
        if what + '->' not in joined:
            w('  (void)%s;' % what)
    if not reads(joined, 's'):
        w('  (void)s;')
    if reads(joined, 'zero'):
        w('  const DnVfConstant<0x00000000u> zero{};')
    for o in handed:
        w('  const %s %s = a.%s;' % (VECTOR_TYPES[SIGNAL_KINDS[o.kind].out], local(o), o.name))
    if not handed:
        w('  (void)a;')
    for line in lines:
        w(line)
    w('}')
    w('')
    return ahead_type


def emit_runs(m, n, w, stateful, pairs, factors, ahead=None):
    """The runs of steps: the usual one, and the tested ones it falls back to."""
    p = m.p
    run = n.Cap + 'Run'
    rparams = ['%s *o' % n.ctx] + [t + c for t, c in channel_params(m)] + ['int steps']
    args = ['o', '&r', 's'] + ['%s + 4 * s' % c for _, c in channel_params(m)]
    # The usual run: no biquad fed by noise needs its input tested, every
    # table reader has its table and every writer writes. The table objects'
    # usual begins start their runs and check their bounds.
    noise_fed = noise_fed_biquads(m)
    usual = ['sBiquad_k_safeInputsFrom(&o->%s, sVari_noiseSmallest())' % o.name
             for o in m.order if o.name in noise_fed]
    tables = [o for o in stateful if SIGNAL_KINDS[o.kind].usual]
    others = [o for o in stateful if not SIGNAL_KINDS[o.kind].usual]
    # A table object is bound to its declared table for good (no inlet of
    # one binds another), so its usual begin is given the table itself.
    usual += ['%s(&o->%s, &o->table[%s], &r.%s, steps)'
              % (SIGNAL_KINDS[o.kind].usual[0], o.name, table_enum(n, o.values[0]), o.name)
              for o in tables]
    # And the readers of each pair read one table together.
    usual += ['sTabread_pairBegin(&r.%s, &r.%s, &r.%s)' % (pair_member(up), up.name, lo.name)
              for up, lo in pairs]
    rargs = ['o'] + [c for _, c in channel_params(m)] + ['steps']

    def pair_begins():
        # Once both readers of a pair have started their runs.
        for up, lo in pairs:
            w('  sTabread_pairBegin(&r.%s, &r.%s, &r.%s);' % (pair_member(up), up.name, lo.name))
    if usual:
        w('// `steps` 4-frame steps that are not the usual run (see signalRun): every')
        w('// signal object starts its run, the steps test each case, and every object')
        w('// ends its run. Out of line, so that the usual run is compiled on its own.')
        w('DN_MODE_BOUNDARY void signalRunTested(%s) {' % ', '.join(rparams))
        w('  %s r;' % run)
        for o in stateful:
            w('  %s(&o->%s, &r.%s, steps);' % (SIGNAL_KINDS[o.kind].run[1], o.name, o.name))
        pair_begins()
        w('  for (int s = 0; s < steps; ++s) signalStep<false, false>(%s);' % ', '.join(args))
        for o in stateful:
            w('  %s(&o->%s, &r.%s);' % (SIGNAL_KINDS[o.kind].run[2], o.name, o.name))
        w('}')
        w('')
    # With signal variables among the factors of products, the usual run has
    # two forms: signalRun, whose steps test no such product, and
    # signalRunFactorsTested, whose steps test those that need it; each is
    # compiled on its own.
    forms = [('signalRunFactorsTested', 'false'), ('signalRun', 'true')] if factors else \
        [('signalRun', 'false')]
    for name, plain in forms:
        if name == 'signalRun':
            w('// `steps` 4-frame steps with no message due between them: every signal')
            w('// object starts its run (state into registers, table bounds checked for')
            w('// the whole run), the steps run, and every object ends its run (state back')
            w('// into the record). Runs in step mode; out of line, so all of its float')
            w('// work stays inside the mode (DnVector.h).')
        else:
            w('// signalRun when a product by a signal variable needs its edge test: its')
            w('// steps test those products whose variables say so. Out of line, so that')
            w('// signalRun is compiled on its own.')
        w('DN_MODE_BOUNDARY void %s(%s) {' % (name, ', '.join(rparams)))
        w('  %s r;' % run)
        if name == 'signalRun' and factors:
            w('  // Usually no product by a signal variable needs its edge test: the')
            w('  // variables say so, decided when they were set.')
            w('  if (__builtin_expect(!(%s), 0)) {' % ' &&\n                          '.join(
                'sVarf_plainProducts(&o->%s)' % x for x in factors))
            w('    signalRunFactorsTested(%s);' % ', '.join(rargs))
            w('    return;')
            w('  }')
        if usual:
            w('  // Usually no biquad fed by noise needs its input tested, every table')
            w('  // reader has its table and every writer writes: the table objects\'')
            w('  // usual begins start their runs in order, each checking its bounds, until')
            w('  // one finds its object otherwise; then the run starts again as one that')
            w('  // tests each case. No other begin can stop the program or change a')
            w('  // record, so the bounds are still checked in the objects\' order.')
            w('  if (__builtin_expect(!(%s), 0)) {' % ' &&\n                          '.join(['steps > 0'] + usual))
            w('    signalRunTested(%s);' % ', '.join(rargs))
            w('    return;')
            w('  }')
        for o in others:
            w('  %s(&o->%s, &r.%s, steps);' % (SIGNAL_KINDS[o.kind].run[1], o.name, o.name))
        w('')
        loop = '  for (int s = 0; s < steps; ++s) signalStep<true, %s>(%s);' % (plain, ', '.join(args))
        if ahead and name == 'signalRun':
            behind = ['o', '&r', 's - 1'] + ['%s + 4 * (s - 1)' % c for _, c in channel_params(m)] + \
                ['ahead']
            w('#if defined(DN_VECTOR_SSE)')
            w('  // Step s - 1 finishes while step s runs its part ahead.')
            w('  {')
            w('    %s ahead{}, next{};' % ahead)
            w('    for (int s = 0; s <= steps; ++s) {')
            w('      if (s < steps) signalStepAhead<true, %s>(o, &r, &next);' % plain)
            w('      if (s > 0) signalStepBehind<true, %s>(%s);' % (plain, ', '.join(behind)))
            w('      ahead = next;')
            w('    }')
            w('  }')
            w('#else')
            w(loop)
            w('#endif')
        else:
            w(loop)
        if stateful:
            w('')
        for o in stateful:
            end = SIGNAL_KINDS[o.kind].usual[1] if SIGNAL_KINDS[o.kind].usual else SIGNAL_KINDS[o.kind].run[2] + '(%s)'
            w('  %s;' % (end % ('&o->%s, &r.%s' % (o.name, o.name))))
        w('}')
        if name != 'signalRun':
            w('')
