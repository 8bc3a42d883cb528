"""The names the generated unit may use. Names of objects and instances
become field names of the generated record (the step's own variables carry
a prefix, so they never meet a user's name). A field cannot be a keyword,
an object-like macro of the headers the unit includes, the record's own
fields, or a type name the record uses; and the names the unit derives
from the description's (types, enum constants, functions) must not meet."""

import re

from .ctext import plural, upper_snake
from .errors import PatchError
from .kinds import CONTROL_KINDS

IDENT = re.compile(r'^[A-Za-z][A-Za-z0-9]*$')
INSTANCE_NAME = re.compile(r'^([A-Za-z][A-Za-z0-9]*)(?:\[([0-9]+)\])?$')

CXX_KEYWORDS = set('''
    alignas alignof and and_eq asm auto bitand bitor bool break case catch char char8_t
    char16_t char32_t class compl concept const consteval constexpr constinit const_cast
    continue co_await co_return co_yield decltype default delete do double dynamic_cast else
    enum explicit export extern false float for friend goto if inline int long mutable
    namespace new noexcept not not_eq nullptr operator or or_eq private protected public
    register reinterpret_cast requires return short signed sizeof static static_assert
    static_cast struct switch template this thread_local throw true try typedef typeid
    typename union unsigned using virtual void volatile wchar_t while xor xor_eq
    final override import module'''.split())
HEADER_MACROS = set('''
    INFINITY MAXFLOAT NAN NFDBITS NULL SNAN SNANF SNANF128 SNANF32 SNANF32X SNANF64 SNANF64X
    SNANL WCONTINUED WEXITED WNOHANG WNOWAIT WSTOPPED WUNTRACED EOF errno'''.split())
RECORD_FIELDS = {'base', 'table'}
RUNTIME_TYPE_PREFIX = re.compile(r'^(Dn|Signal|Control|Message)[A-Z]')
RUNTIME_TYPES = {'BinopOperation', 'UnopOperation', 'CastType', 'Element', 'ElementType',
                 'SendMessageCallback'}


def has_state(g):
    """Whether a sub-graph's record has a field: a control object with
    state, or an instance inside it with state."""
    return any(CONTROL_KINDS[o.kind].record for o in g.objects) or \
        any(has_state(i.graph) for i in g.instances)


def check_name(name, line, what):
    """Refuses a name the generated record cannot hold as a field."""
    if name in CXX_KEYWORDS:
        why = 'a C++ keyword'
    elif name in HEADER_MACROS:
        why = 'a macro of the C library'
    elif name in RECORD_FIELDS:
        why = "a field of the patch's record"
    elif name in RUNTIME_TYPES or RUNTIME_TYPE_PREFIX.match(name):
        why = "the form of the runtime's type names (Dn..., Signal..., Control..., Message...)"
    else:
        return
    raise PatchError(line, "%s name '%s' is reserved: it is %s" % (what, name, why))


def check_generated_names(p, m):
    """Names the generated unit derives from the description's names must
    not meet: its type names, its enum constants, its function names."""
    cap = p.name[:1].upper() + p.name[1:]
    own = {cap + 'Run': 'the run state of the step', cap + 'Table': 'the enum of the tables'}
    for t in own:
        if t in RUNTIME_TYPES or RUNTIME_TYPE_PREFIX.match(t):
            raise PatchError(p.name_line, "patch name '%s' is reserved: its type %s has the form "
                             "of the runtime's type names" % (p.name, t))
    types = dict(own)
    for g in p.graphs.values():
        t = cap + g.name[:1].upper() + g.name[1:]
        if t in types:
            raise PatchError(g.line, "sub-graph '%s' gives the type name %s, already %s"
                             % (g.name, t, types[t]))
        if t in RUNTIME_TYPES or RUNTIME_TYPE_PREFIX.match(t):
            raise PatchError(g.line, "sub-graph '%s' gives the type name %s, which has the form "
                             "of the runtime's type names" % (g.name, t))
        types[t] = "the record of sub-graph '%s'" % g.name
    names = [(o.name, o.line, 'object') for o in p.objects]
    names += [(o.name, o.line, 'object') for g in p.graphs.values()
              for o in g.objects + g.signals]
    names += [(b, line, 'instance') for b, line in p.inst_bases.items()]
    names += [(b, line, 'instance') for g in p.graphs.values() for b, line in g.inst_bases.items()]
    for name, line, what in sorted(names, key=lambda x: x[1]):
        if name in types:
            raise PatchError(line, "%s name '%s' is reserved: it is %s" % (what, name, types[name]))
    # Enum constants: the tables', the unit's own, the instance counts.
    P = p.name.upper()
    consts = [(0, '%s_%s' % (P, c), 'the unit\'s own constant')
              for c in ('NUM_TABLES', 'NUM_LOAD_BANGS', 'POOL_SIZE_KB', 'TABLE_INIT_LENGTH')]
    consts += [(p.table_lines[t], '%s_%s' % (P, upper_snake(t)), "table '%s'" % t)
               for t in p.tables]
    for base, group in m.arrays.items():
        if group[0].index is not None and has_state(group[0].graph):
            consts.append((group[0].line, '%s_NUM_%s' % (P, plural(upper_snake(base))),
                           "the count of instances '%s'" % base))
    seen = {}
    for line, c, what in sorted(consts, key=lambda x: x[0]):
        if c in seen:
            raise PatchError(line, "%s gives the constant %s, the same as %s"
                             % (what, c, seen[c]))
        seen[c] = what
    # Send functions, and the step's names of an instance's signal objects,
    # are INSTANCE[INDEX]_OBJECT.
    def named(i):
        return i.graph.objects or i.graph.signals or i.graph.instances
    for scope in [p.instances] + [g.instances for g in p.graphs.values()]:
        fns = {}
        for inst in scope:
            if inst.fn in fns and named(inst) and named(fns[inst.fn]):
                raise PatchError(inst.line, "instance '%s' gives the same function names (%s_...) "
                                 "as instance '%s'" % (inst.name, inst.fn, fns[inst.fn].name))
            fns.setdefault(inst.fn, inst)
    for inst in p.instances:
        if inst.fn == 'pair' and (inst.graph.signals or inst.graph.instances):
            raise PatchError(inst.line, "instance name 'pair' is reserved: the step names its "
                             "signal objects pair_..., as it names its pairs of table readers")
