"""What the emitters share: the unit's names, and the filling of the kind
table's templates."""

from .ctext import c_comment, c_float, upper_snake
from .names import has_state

GENERATED = '// Generated from %s by tools/patchgen/dunlin_patchgen.py: do not edit.'


class Names:
    def __init__(self, p):
        self.p = p.name                       # wex
        self.P = p.name.upper()               # WEX
        self.Cap = p.name[:1].upper() + p.name[1:]  # Wex
        self.ctx = 'Context_' + p.name
        self.get = 'ctx_intern_' + p.name
        self.unit = 'DnContext_' + p.name


def table_enum(n, t):
    return '%s_%s' % (n.P, upper_snake(t))


def graph_struct(n, g):
    return n.Cap + g.name[:1].upper() + g.name[1:]


def state_graphs(m):
    """Sub-graphs with state, and their instance arrays, in first-use order."""
    seen = []
    for inst in m.p.instances:
        if has_state(inst.graph):
            if inst.base not in [b for b, _ in seen]:
                seen.append((inst.base, m.arrays[inst.base]))
    return seen


def state_ref(n, node):
    """C expression of a stateful control node's record field, given c: the
    instance's record inside the records of the instances it is in."""
    if node.inst is None:
        return '%s(c)->%s' % (n.get, node.obj.name)
    path = []
    inst = node.inst
    while inst is not None:
        path.insert(0, inst.base + ('' if inst.index is None else '[%d]' % inst.index))
        inst = inst.parent
    return '%s(c)->%s.%s' % (n.get, '.'.join(path), node.obj.name)


def comment_of(text, fallback):
    """A comment of the description for the unit, or the fallback."""
    return c_comment(text) if text else fallback


class Fields:
    """The fields of a kind's template (kinds.py), each made when a template
    first asks for it: `given` holds values and functions of no argument."""

    def __init__(self, n, values, given):
        self.n = n
        self.values = values
        self.given = given
        self.made = {}

    def __getitem__(self, key):
        if key not in self.made:
            self.made[key] = self.make(key)
        return self.made[key]

    def make(self, key):
        if key in self.given:
            v = self.given[key]
            return v() if callable(v) else v
        v = self.values
        if key == 'values':
            return v
        if key in ('v0', 'v1'):
            return v[int(key[1])]
        if key in ('cf0', 'cf1'):
            return c_float(v[int(key[2])])
        if key == 'floats':
            return ', '.join(c_float(x) for x in v)
        if key == 'bool0':
            return 'true' if v[0] else 'false'
        if key == 'table':
            return table_enum(self.n, v[0])
        if key == 'get':
            return self.n.get
        raise KeyError(key)


def fill(template, fields):
    """A kind's emitter applied: a template filled, or a function called."""
    if callable(template):
        return template(fields)
    return template.format_map(fields)


def matrix_channels(m):
    """The matrix channels the step reads and writes: the sorted channels of
    the analog-in objects and of the analog-out objects."""
    ins = sorted({o.values[0] for o in m.sig if o.kind == 'analog-in'})
    outs = sorted({o.values[0] for o in m.sig if o.kind == 'analog-out'})
    return ins, outs


def channel_params(m):
    """The block's channel pointers, in order (audio inputs and outputs, then
    the matrix inputs and outputs the step uses), as (C++ type, name)."""
    p = m.p
    ins, outs = matrix_channels(m)
    return ([('const float *', 'in%d' % i) for i in range(p.inputs)] +
            [('float *', 'out%d' % i) for i in range(p.outputs)] +
            [('const float *', 'ain%d' % c) for c in ins] +
            [('float *', 'aout%d' % c) for c in outs])


def analog_controls(m):
    """The control objects of kind analog, in declaration order."""
    return [nd for nd in m.nodes if nd.kind == 'analog']
