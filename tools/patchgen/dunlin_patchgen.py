#!/usr/bin/env python3
"""Turns a patch description (docs/patch-format.md) into a Dunlin context unit.

    dunlin_patchgen.py DESCRIPTION OUTPUT_DIR

writes OUTPUT_DIR/source/dunlin/DnContext_<name>.h, DnContext_<name>Record.h,
DnContext_<name>.cpp and DnContext_<name>Graph.cpp. A faulty description gets
one line "FILE:LINE: error: ..." on standard error, exit status 2, and no
file is written. Python 3 standard library only: it runs on the build
machine in every build, cross builds included.
"""

import heapq
import os
import re
import struct
import sys
import tempfile
from fractions import Fraction


class PatchError(Exception):
    def __init__(self, line, text):
        super().__init__(text)
        self.line = line
        self.text = text


# ---------------------------------------------------------------------------
# Numbers

def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def f32_bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def is_subnormal(x):
    """Whether x, as a float, is subnormal (a nonzero below 2^-126)."""
    bits = f32_bits(x)
    return bits & 0x7F800000 == 0 and bits & 0x007FFFFF != 0


def parse_float(text, line, what):
    try:
        v = float(text)
    except ValueError:
        raise PatchError(line, "%s '%s' is not a number" % (what, text))
    if v != v or v in (float('inf'), float('-inf')):
        raise PatchError(line, "%s '%s' is not a finite number" % (what, text))
    try:
        return f32(v)
    except OverflowError:
        raise PatchError(line, "%s '%s' does not fit a 32-bit float" % (what, text))


def parse_int(text, line, what, lo=-(1 << 31), hi=(1 << 32) - 1):
    try:
        v = int(text, 0)
    except ValueError:
        raise PatchError(line, "%s '%s' is not a whole number" % (what, text))
    if not lo <= v <= hi:
        raise PatchError(line, "%s %s is out of range %d to %d" % (what, text, lo, hi))
    return v


def c_float(v):
    """The shortest decimal literal that is exactly the 32-bit float v."""
    v = f32(v)
    for p in range(1, 10):
        s = '%.*g' % (p, v)
        if f32(float(s)) == v and (v != 0 or s.startswith('-') == (f32_bits(v) >> 31 == 1)):
            r = repr(float(s))
            if 'e' not in r and '.' not in r:
                r += '.0'
            return r + 'f'
    raise AssertionError(v)


def is_power_of_two(v):
    bits = f32_bits(v) & 0x7FFFFFFF
    return bits != 0 and (bits & 0x007FFFFF) == 0 and (bits >> 23) not in (0, 255)


# A product can differ between the SSE unit and the board only when its
# exact magnitude lies in [2^-126 - 2^-150, 2^-126): the unit judges
# tininess after rounding and keeps a product there that rounds up to
# 2^-126, the board judges it before rounding and flushes it. This band
# holds every such product with room to spare.
EDGE_LOW = Fraction(2) ** -126 - Fraction(2) ** -150
EDGE_HIGH = Fraction(2) ** -126


def next_float_up(v):
    """The float after the positive float v."""
    return struct.unpack('<f', struct.pack('<I', f32_bits(v) + 1))[0]


def product_never_edge(c):
    """Whether no float v makes the exact product v * c need the edge test of
    dn_vf_mul, so that dn_vf_mulNoTiny gives the same bits. In step mode v
    is a normal float or zero (subnormal operands count as zero). Decided
    exactly: with 1 > |c| >= 2^-126, the normal floats whose product with
    |c| falls in the band are those in [EDGE_LOW / |c|, EDGE_HIGH / |c|),
    which lies above 2^-126 and below 1 and holds at most a float or two;
    so it is enough to find the smallest float at or above its low end."""
    c = f32(c)
    bits = f32_bits(c) & 0x7FFFFFFF
    if bits < 0x00800000:
        return True   # zero or subnormal: counts as zero, every product is zero
    if abs(c) >= 1.0 or is_power_of_two(c):
        # At least 1 in magnitude: a normal v gives a product of at least
        # 2^-126. A power of two: the product is exact, tiny before rounding
        # exactly when it is tiny after.
        return True
    a = Fraction(abs(c))
    low = EDGE_LOW / a
    v = f32(float(low))
    while v > 0 and Fraction(v) >= low:
        v = struct.unpack('<f', struct.pack('<I', f32_bits(v) - 1))[0]
    while Fraction(v) < low:
        v = next_float_up(v)
    return Fraction(v) * a >= EDGE_HIGH


def msg_symbol_to_hash(text):
    """32-bit MurmurHash2, seed 0, over the symbol's bytes."""
    data = text.encode()
    m = 0x5BD1E995
    h = (0 ^ len(data)) & 0xFFFFFFFF
    n = len(data) // 4
    for i in range(n):
        k = struct.unpack_from('<I', data, 4 * i)[0]
        k = (k * m) & 0xFFFFFFFF
        k ^= k >> 24
        k = (k * m) & 0xFFFFFFFF
        h = (h * m) & 0xFFFFFFFF
        h ^= k
    rest = data[4 * n:]
    if len(rest) >= 3:
        h ^= rest[2] << 16
    if len(rest) >= 2:
        h ^= rest[1] << 8
    if len(rest) >= 1:
        h ^= rest[0]
        h = (h * m) & 0xFFFFFFFF
    h ^= h >> 13
    h = (h * m) & 0xFFFFFFFF
    h ^= h >> 15
    return h


def c_string(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def upper_snake(name):
    s = re.sub(r'([a-z0-9])([A-Z])', r'\1_\2', name)
    return re.sub(r'[^A-Za-z0-9]', '_', s).upper()


def plural(name):
    return name + ('ES' if name.endswith('S') else 'S')


def count(n, word, words=None):
    """'1 argument', '2 arguments'."""
    return '%d %s' % (n, word if n == 1 else (words or word + 's'))


IDENT = re.compile(r'^[A-Za-z][A-Za-z0-9]*$')
INSTANCE_NAME = re.compile(r'^([A-Za-z][A-Za-z0-9]*)(?:\[(\d+)\])?$')

# Names of objects and instances become field names of the generated record
# (the step's own variables carry a prefix, so they never meet a user's
# name). A field cannot be a keyword, an object-like macro of the headers the
# unit includes, the record's own fields, or a type name the record uses.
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

# ---------------------------------------------------------------------------
# Kinds. ORDER KINDS: docs/patch-format.md.

BINOPS = {
    'add': 'BINOP_ADD', 'sub': 'BINOP_SUB', 'mul': 'BINOP_MUL', 'div': 'BINOP_DIV',
    'idiv': 'BINOP_INT_DIV', 'rem': 'BINOP_REM', 'mod': 'BINOP_MOD', 'shl': 'BINOP_SHL',
    'shr': 'BINOP_SHR', 'and': 'BINOP_AND', 'xor': 'BINOP_XOR', 'or': 'BINOP_OR',
    'eq': 'BINOP_EQ', 'ne': 'BINOP_NE', 'land': 'BINOP_LAND', 'lor': 'BINOP_LOR',
    'lt': 'BINOP_LT', 'le': 'BINOP_LE', 'gt': 'BINOP_GT', 'ge': 'BINOP_GE',
    'max': 'BINOP_MAX', 'min': 'BINOP_MIN', 'pow': 'BINOP_POW', 'atan2': 'BINOP_ATAN2',
}
UNOPS = ['asin', 'asinh', 'acos', 'acosh', 'atan', 'atanh', 'sin', 'sinh', 'cos', 'cosh',
         'tan', 'tanh', 'exp', 'abs', 'sqrt', 'log', 'log2', 'log10', 'ceil', 'floor', 'round']
CASTS = {'bang': 'CAST_BANG', 'float': 'CAST_FLOAT', 'symbol': 'CAST_SYMBOL'}

# Control kinds: (inlets, outlets, record type or None for stateless).
CONTROL_KINDS = {
    'loadbang': (0, 1, None),
    'inlet': (1, 1, None),
    'msg': (1, 1, None),
    'system': (1, 1, None),
    'var': (2, 1, 'ControlVar'),
    'binop': (2, 1, 'ControlBinop'),
    'kbinop': (1, 1, None),
    'unop': (1, 1, None),
    'cast': (1, 1, None),
    'if': (2, 2, 'ControlIf'),
    'delay': (3, 1, 'ControlDelay'),
    'random': (2, 1, 'ControlRandom'),
    'tabhead': (1, 1, 'ControlTabhead'),
    'slice': (3, 2, 'ControlSlice'),
    'table': (1, 1, None),
    'nonzero': (1, 1, None),
    'receive': (0, 1, None),
    'send': (1, 0, None),
}

# Signal kinds: signal inlets as types ('f' float, 'i' integer, 'm' mask),
# control inlets, outlet type (or None), record type (or None).
SIGNAL_KINDS = {
    'noise': ('', (0,), 'f', 'SignalVari'),
    'varf': ('', (0,), 'f', 'SignalVarf'),
    'biquad': ('f', (1, 2, 3, 4, 5), 'f', 'SignalBiquad_k'),
    'phasor': ('f', (1,), 'f', 'SignalPhasor'),
    'cos': ('f', (), 'f', None),
    'tabread': ('', (0,), 'f', 'SignalTabread'),
    'tabreadi': ('i', (), 'f', 'SignalTabread'),
    'tabwrite': ('f', (1,), None, 'SignalTabwrite'),
    'tabhead': ('', (), 'f', 'SignalTabhead'),
    'add': ('ff', (), 'f', None),
    'sub': ('ff', (), 'f', None),
    'mul': ('ff', (), 'f', None),
    'min': ('ff', (), 'f', None),
    'max': ('ff', (), 'f', None),
    'clip': ('fff', (), 'f', None),
    'lt': ('ff', (), 'm', None),
    'gt': ('ff', (), 'm', None),
    'select': ('mff', (), 'f', None),
    'floor': ('f', (), 'f', None),
    'recip': ('f', (), 'f', None),
    'toint': ('f', (), 'i', None),
    'iadd': ('i', (), 'i', None),
    'const': ('', (), 'f', None),
    'lanes': ('', (), 'f', None),
    'in': ('', (), 'f', None),
    'out': (None, (), None, None),  # one float inlet per output channel
}
# Signal kinds whose output may hold subnormals (values from messages or
# tables, selections of them); the others are results of flushing arithmetic.
# Run kernels of the kinds with state: run type, begin, end (the call in the
# step is written in emit_step). A run is a stretch of steps with no message
# due; the object's state lives in its run record meanwhile.
RUN_KERNELS = {
    'noise': ('SignalVariRun', 'sVari_begin', 'sVari_end'),
    'varf': ('SignalVarfRun', 'sVarf_begin', 'sVarf_end'),
    'biquad': ('SignalBiquad_kRun', 'sBiquad_k_begin', 'sBiquad_k_end'),
    'phasor': ('SignalPhasorRun', 'sPhasor_begin', 'sPhasor_end'),
    'tabread': ('SignalTabreadRun', 'sTabread_begin', 'sTabread_end'),
    'tabreadi': ('SignalTabreadIndexRun', 'sTabread_indexBegin', 'sTabread_indexEnd'),
    'tabwrite': ('SignalTabwriteRun', 'sTabwrite_begin', 'sTabwrite_end'),
    'tabhead': ('SignalTabheadRun', 'sTabhead_begin', 'sTabhead_end'),
}
# A table object's usual run, where it has its table (and a writer writes),
# so that the usual steps need not test it: the begin that starts only such
# a run and says whether it did, and its end call (%s: the object and its
# run record).
USUAL_RUNS = {'tabread': ('sTabread_beginReads', 'sTabread_endReads(%s, steps)'),
              'tabreadi': ('sTabread_indexBeginReads', 'sTabread_indexEnd(%s)'),
              'tabwrite': ('sTabwrite_beginWrites', 'sTabwrite_endWrites(%s, steps)')}
UNFLUSHED = {'varf', 'tabread', 'tabreadi', 'tabhead', 'select', 'in'}
TABLE_SIGNAL_KINDS = {'tabread', 'tabreadi', 'tabwrite', 'tabhead'}
PARAM_TYPES = {'float', 'int', 'symbol', 'table', 'signal'}


class Obj:
    def __init__(self, name, domain, kind, args, line, comment, graph=None):
        self.name = name          # name within its graph, or top-level name
        self.domain = domain      # 'ctl' or 'sig'
        self.kind = kind
        self.args = args          # raw tokens; resolved per instance
        self.line = line
        self.comment = comment
        self.graph = graph


class Graph:
    def __init__(self, name, params, line, comment):
        self.name = name
        self.params = params      # [(name, type)]
        self.objects = []
        self.byname = {}
        self.connections = []     # (src, outlet, dst, inlet, line) as raw refs
        self.line = line
        self.comment = comment


class Instance:
    def __init__(self, name, base, index, graph, args, line, comment):
        self.name = name
        self.base = base
        self.index = index
        self.graph = graph
        self.args = args          # {param: resolved value}
        self.line = line
        self.comment = comment
        self.fn = base + ('' if index is None else str(index))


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


def tokenize(text, line):
    tokens = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch.isspace():
            i += 1
        elif ch == '"':
            j = text.find('"', i + 1)
            if j < 0:
                raise PatchError(line, 'unterminated quoted symbol')
            tokens.append(text[i:j + 1])
            i = j + 1
        elif text.startswith('->', i):
            tokens.append('->')
            i += 2
        else:
            j = i
            while j < len(text) and not text[j].isspace() and text[j] != '"' and \
                    not text.startswith('->', j):
                j += 1
            tokens.append(text[i:j])
            i = j
    return tokens


def split_comment(raw):
    inside = False
    for i, ch in enumerate(raw):
        if ch == '"':
            inside = not inside
        elif ch == '#' and not inside:
            return raw[:i], raw[i + 1:].strip()
    return raw, ''


def unquote(tok):
    return tok[1:-1] if len(tok) >= 2 and tok[0] == '"' and tok[-1] == '"' else tok


class Patch:
    def __init__(self):
        self.name = None
        self.title = ''
        self.inputs = 0
        self.outputs = None
        self.pool = 10
        self.table_length = 256
        self.tables = []          # names
        self.table_lines = {}
        self.receivers = {}       # name -> node
        self.graphs = {}
        self.instances = []
        self.inst_byname = {}
        self.inst_bases = {}      # NAME of NAME or NAME[i] -> first line
        self.objects = []         # top-level Obj
        self.obj_byname = {}
        self.connections = []     # top-level raw connections
        self.loads = []           # (ref, line)
        self.header_comment = []


# ---------------------------------------------------------------------------
# Parsing

def parse(path):
    p = Patch()
    try:
        with open(path, 'rb') as f:
            data = f.read()
    except OSError as e:
        raise PatchError(None, 'cannot read the description: %s' % e.strerror)
    try:
        lines = data.decode('utf-8').split('\n')
    except UnicodeDecodeError as e:
        raise PatchError(data[:e.start].count(b'\n') + 1,
                         'the description is not UTF-8 text (byte 0x%02X)' % data[e.start])
    graph = None
    leading = True
    for number, raw in enumerate(lines, 1):
        body, comment = split_comment(raw)
        tokens = tokenize(body, number)
        if not tokens:
            if leading and raw.strip().startswith('#'):
                p.header_comment.append(comment)
            continue
        leading = False
        word = tokens[0]
        if '->' in tokens:
            conn = parse_connection(tokens, number)
            (graph.connections if graph else p.connections).extend(conn)
        elif word in ('sig', 'ctl'):
            if len(tokens) < 3:
                raise PatchError(number, "'%s' needs a name and a kind" % word)
            name, kind = tokens[1], tokens[2]
            if not IDENT.match(name):
                raise PatchError(number, "object name '%s' is not a plain identifier" % name)
            check_name(name, number, 'object')
            kinds = SIGNAL_KINDS if word == 'sig' else CONTROL_KINDS
            if kind not in kinds:
                other = CONTROL_KINDS if word == 'sig' else SIGNAL_KINDS
                hint = " (it is a %s kind)" % ('control' if word == 'sig' else 'signal') \
                    if kind in other else ''
                raise PatchError(number, "unknown %s kind '%s'%s" %
                                 ('signal' if word == 'sig' else 'control', kind, hint))
            o = Obj(name, word, kind, tokens[3:], number, comment, graph)
            owner = graph.byname if graph else p.obj_byname
            if name in owner or (not graph and name in p.inst_bases):
                raise PatchError(number, "'%s' is already defined" % name)
            if graph and word == 'sig':
                raise PatchError(number, 'a sub-graph holds control objects only; '
                                 'pass signal objects in as signal parameters')
            if not graph and kind == 'inlet':
                raise PatchError(number, "'inlet' belongs inside a sub-graph")
            owner[name] = o
            (graph.objects if graph else p.objects).append(o)
        elif word == 'graph':
            if graph:
                raise PatchError(number, "a sub-graph inside a sub-graph is not supported "
                                 "(or sub-graph '%s' lacks its 'end')" % graph.name)
            if len(tokens) < 2 or not IDENT.match(tokens[1]):
                raise PatchError(number, "'graph' needs a plain name")
            params = []
            for tok in tokens[2:]:
                pname, _, ptype = tok.partition(':')
                if not IDENT.match(pname) or ptype not in PARAM_TYPES:
                    raise PatchError(number, "parameter '%s' is not NAME:TYPE with a type of %s"
                                     % (tok, ', '.join(sorted(PARAM_TYPES))))
                if any(pname == q for q, _ in params):
                    raise PatchError(number, "parameter '%s' is given twice" % pname)
                params.append((pname, ptype))
            if tokens[1] in p.graphs:
                raise PatchError(number, "sub-graph '%s' is already defined" % tokens[1])
            graph = Graph(tokens[1], params, number, comment)
            p.graphs[graph.name] = graph
        elif word == 'end':
            if not graph:
                raise PatchError(number, "'end' without a sub-graph")
            graph = None
        elif graph:
            raise PatchError(number, "'%s' cannot appear inside a sub-graph" % word)
        elif word == 'patch':
            if len(tokens) != 2 or not re.match(r'^[a-z][a-z0-9]*$', tokens[1]):
                raise PatchError(number, "'patch' needs one lower-case name of letters and digits")
            if p.name:
                raise PatchError(number, 'the patch is already named')
            p.name, p.title, p.name_line = tokens[1], comment, number
        elif word in ('inputs', 'outputs', 'pool', 'table-length'):
            if len(tokens) != 2:
                raise PatchError(number, "'%s' needs one number" % word)
            limits = {'inputs': (0, 8), 'outputs': (1, 8), 'pool': (1, 1024),
                      'table-length': (4, 1 << 24)}[word]
            v = parse_int(tokens[1], number, word, *limits)
            setattr(p, word.replace('-', '_'), v)
        elif word == 'table':
            if len(tokens) != 2:
                raise PatchError(number, "'table' needs one name")
            name = unquote(tokens[1])
            if not re.match(r'^[A-Za-z][A-Za-z0-9_-]*$', name):
                raise PatchError(number, "table name '%s' is not letters, digits, '-' and '_'"
                                 % name)
            if name in p.tables:
                raise PatchError(number, "table '%s' is already declared" % name)
            p.tables.append(name)
            p.table_lines[name] = number
        elif word == 'instance':
            if len(tokens) < 3:
                raise PatchError(number, "'instance' needs a name and a sub-graph")
            m = INSTANCE_NAME.match(tokens[1])
            if not m:
                raise PatchError(number, "instance name '%s' is not NAME or NAME[INDEX]"
                                 % tokens[1])
            if tokens[1] in p.inst_byname or m.group(1) in p.obj_byname:
                raise PatchError(number, "'%s' is already defined" % tokens[1])
            check_name(m.group(1), number, 'instance')
            p.inst_bases.setdefault(m.group(1), number)
            if tokens[2] not in p.graphs:
                raise PatchError(number, "unknown sub-graph '%s'" % tokens[2])
            inst = Instance(tokens[1], m.group(1),
                            None if m.group(2) is None else int(m.group(2)),
                            p.graphs[tokens[2]], tokens[3:], number, comment)
            p.instances.append(inst)
            p.inst_byname[tokens[1]] = inst
        elif word == 'load':
            if len(tokens) != 2:
                raise PatchError(number, "'load' needs one load bang")
            p.loads.append((tokens[1], number))
        else:
            raise PatchError(number, "unknown statement '%s'" % word)
    if graph:
        raise PatchError(graph.line, "sub-graph '%s' is not closed with 'end'" % graph.name)
    if not p.name:
        raise PatchError(1, "the description has no 'patch NAME' line")
    if p.outputs is None:
        raise PatchError(1, "the description has no 'outputs N' line")
    return p


def parse_connection(tokens, line):
    """'a[:outlet] -> b[:inlet] [-> c[:inlet] ...]': a chain; a middle
    element's port names its inlet, and it sends from outlet 0."""
    parts = []
    expect_ref = True
    for tok in tokens:
        if tok == '->':
            if expect_ref:
                raise PatchError(line, "'->' needs an object on each side")
            expect_ref = True
        else:
            if not expect_ref:
                raise PatchError(line, "objects in a connection are joined by '->'")
            parts.append(tok)
            expect_ref = False
    if expect_ref or len(parts) < 2:
        raise PatchError(line, "'->' needs an object on each side")
    out = []
    for i in range(len(parts) - 1):
        src, sport = split_port(parts[i], line)
        dst, dport = split_port(parts[i + 1], line)
        out.append((src, sport if i == 0 else 0, dst, dport, line))
    return out


def split_port(tok, line):
    name, sep, port = tok.partition(':')
    if not sep:
        return name, 0
    try:
        n = int(port)
    except ValueError:
        raise PatchError(line, "port '%s' of '%s' is not a number" % (port, name))
    if n < 0:
        raise PatchError(line, "port '%s' of '%s' is negative" % (port, name))
    return name, n


# ---------------------------------------------------------------------------
# Checking and resolution

class Model:
    pass


def resolve(p):
    m = Model()
    m.p = p
    m.sig = []                    # top-level signal Obj, declaration order
    m.sig_byname = {}
    m.nodes = []                  # control nodes
    m.node_byname = {}            # qualified name -> Node
    m.sig_ctl_in = []             # (ctl node, outlet, sig obj, inlet)
    m.sig_edges = []              # (src sig, outlet, dst sig, inlet, line)

    for o in p.objects:
        if o.domain == 'sig':
            m.sig.append(o)
            m.sig_byname[o.name] = o
            o.values = resolve_signal_args(p, o)
    # Instance arguments.
    for inst in p.instances:
        g = inst.graph
        if len(inst.args) != len(g.params):
            names = ' '.join(n for n, _ in g.params)
            raise PatchError(inst.line, "sub-graph '%s' takes %s%s, %d given"
                             % (g.name, count(len(g.params), 'argument'),
                                ' (%s)' % names if names else '', len(inst.args)))
        values = {}
        for (pname, ptype), tok in zip(g.params, inst.args):
            values[pname] = resolve_param(p, m, ptype, tok, inst.line, pname)
        inst.args = values
    # Arrays of instances: indices 0, 1, ... in order, one sub-graph.
    arrays = {}
    for inst in p.instances:
        arrays.setdefault(inst.base, []).append(inst)
    m.arrays = arrays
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
        if base in m.sig_byname:
            raise PatchError(group[0].line, "'%s' is already defined" % base)
    check_generated_names(p, m)
    # Control nodes.
    for inst in p.instances:
        for o in inst.graph.objects:
            add_node(m, Node(o, inst), inst.name + '.' + o.name)
    for o in p.objects:
        if o.domain == 'ctl':
            add_node(m, Node(o, None), o.name)
    for n in m.nodes:
        n.values = resolve_control_args(p, m, n)
        n.state = CONTROL_KINDS[n.kind][2]
        if n.kind == 'receive':
            name = n.values[0]
            if name in p.receivers:
                raise PatchError(n.line, "receiver '%s' is declared twice" % name)
            p.receivers[name] = n
    for n in m.nodes:
        if n.kind == 'send' and n.values[0] not in p.receivers:
            raise PatchError(n.line, "unknown receiver '%s'" % n.values[0])
    # Connections.
    for inst in p.instances:
        for (src, sp, dst, dp, line) in inst.graph.connections:
            connect(m, lookup(p, m, src, inst, line), sp, lookup(p, m, dst, inst, line), dp, line)
    for (src, sp, dst, dp, line) in p.connections:
        connect(m, lookup(p, m, src, None, line), sp, lookup(p, m, dst, None, line), dp, line)
    check_control_cycles(m)
    check_signal_inlets(m)
    m.order = order_signal_step(m)
    m.loads = resolve_loads(p, m)
    m.warnings = []               # (line, text), reported when the unit is written
    return m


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
    names += [(o.name, o.line, 'object') for g in p.graphs.values() for o in g.objects]
    names += [(b, line, 'instance') for b, line in p.inst_bases.items()]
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
        if group[0].index is not None and any(CONTROL_KINDS[o.kind][2]
                                              for o in group[0].graph.objects):
            consts.append((group[0].line, '%s_NUM_%s' % (P, plural(upper_snake(base))),
                           "the count of instances '%s'" % base))
    seen = {}
    for line, c, what in sorted(consts, key=lambda x: x[0]):
        if c in seen:
            raise PatchError(line, "%s gives the constant %s, the same as %s"
                             % (what, c, seen[c]))
        seen[c] = what
    # Send functions are named INSTANCE[INDEX]_OBJECT.
    fns = {}
    for inst in p.instances:
        if inst.fn in fns and inst.graph.objects and fns[inst.fn].graph.objects:
            raise PatchError(inst.line, "instance '%s' gives the same function names (%s_...) as "
                             "instance '%s'" % (inst.name, inst.fn, fns[inst.fn].name))
        fns.setdefault(inst.fn, inst)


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
    if tok not in m.sig_byname:
        raise PatchError(line, "argument %s: unknown signal object '%s'" % (pname, tok))
    return m.sig_byname[tok]


def substitute(tok, inst, line, want):
    """An argument token with $param replaced by the instance's value."""
    if tok.startswith('$') and not re.match(r'^\$\d+$', tok):
        pname = tok[1:]
        if inst is None:
            raise PatchError(line, "'%s' names a parameter outside a sub-graph" % tok)
        types = dict(inst.graph.params)
        if pname not in types:
            raise PatchError(line, "sub-graph '%s' has no parameter '%s'"
                             % (inst.graph.name, pname))
        allowed = {'number': ('float', 'int'), 'value': ('float', 'int', 'symbol', 'table'),
                   'table': ('table',), 'int': ('int',)}[want]
        if types[pname] not in allowed:
            raise PatchError(line, "parameter '%s' is a %s, not a %s" % (pname, types[pname], want))
        return inst.args[pname]
    return None


def arg_float(tok, inst, line, what):
    v = substitute(tok, inst, line, 'number')
    return f32(float(v)) if v is not None else parse_float(tok, line, what)


def arg_table(p, tok, inst, line):
    v = substitute(tok, inst, line, 'table')
    name = v if v is not None else unquote(tok)
    if name not in p.tables:
        raise PatchError(line, "unknown table '%s'" % name)
    return name


def want_args(o, args, counts):
    if len(args) not in counts:
        n = ' or '.join(str(c) for c in counts)
        raise PatchError(o.line, "'%s' (%s) takes %s argument%s, %d given"
                         % (o.name, o.kind, n, '' if counts == (1,) else 's', len(args)))


def resolve_control_args(p, m, n):
    o, inst, a = n.obj, n.inst, n.obj.args
    k = o.kind
    if k in ('loadbang', 'inlet', 'system', 'nonzero'):
        want_args(o, a, (0,))
        return []
    if k == 'msg':
        if not a:
            raise PatchError(o.line, "message box '%s' needs at least one element" % o.name)
        out = []
        for tok in a:
            if tok == '$1':
                out.append(('copy', None))
            elif tok.startswith('"'):
                out.append(('symbol', unquote(tok)))
            elif re.match(r'^\$\d+$', tok):
                raise PatchError(o.line, "message boxes copy only $1, not '%s'" % tok)
            elif tok.startswith('$'):
                v = substitute(tok, inst, o.line, 'number')
                out.append(('float', f32(float(v))))
            else:
                out.append(('float', parse_float(tok, o.line, 'element')))
        return out
    if k == 'var':
        want_args(o, a, (1,))
        v = substitute(a[0], inst, o.line, 'value') if a[0].startswith('$') else None
        if v is not None:
            return [('symbol', v) if isinstance(v, str) else ('float', f32(float(v)))]
        if a[0].startswith('"'):
            return [('symbol', unquote(a[0]))]
        return [('float', parse_float(a[0], o.line, 'value'))]
    if k in ('binop', 'kbinop'):
        want_args(o, a, (2,))
        if a[0] not in BINOPS:
            raise PatchError(o.line, "unknown operation '%s' (one of %s)"
                             % (a[0], ' '.join(BINOPS)))
        return [BINOPS[a[0]], arg_float(a[1], inst, o.line, 'operand')]
    if k == 'unop':
        want_args(o, a, (1,))
        if a[0] not in UNOPS:
            raise PatchError(o.line, "unknown operation '%s' (one of %s)" % (a[0], ' '.join(UNOPS)))
        return ['UNOP_' + a[0].upper()]
    if k == 'cast':
        want_args(o, a, (1,))
        if a[0] not in CASTS:
            raise PatchError(o.line, "unknown cast '%s' (bang, float or symbol)" % a[0])
        return [CASTS[a[0]]]
    if k == 'if':
        want_args(o, a, (1,))
        return [arg_float(a[0], inst, o.line, 'condition') != 0.0]
    if k == 'delay':
        want_args(o, a, (1,))
        return [arg_float(a[0], inst, o.line, 'delay')]
    if k == 'random':
        want_args(o, a, (1,))
        v = substitute(a[0], inst, o.line, 'int')
        return [v if v is not None else parse_int(a[0], o.line, 'seed')]
    if k in ('tabhead', 'table'):
        want_args(o, a, (1,))
        return [arg_table(p, a[0], inst, o.line)]
    if k == 'slice':
        want_args(o, a, (2,))
        return [parse_int(a[0], o.line, 'start'), parse_int(a[1], o.line, 'count')]
    if k in ('receive', 'send'):
        want_args(o, a, (1,))
        return [unquote(a[0])]
    raise AssertionError(k)


def resolve_signal_args(p, o):
    a, k = o.args, o.kind
    if k in ('tabread', 'tabreadi', 'tabwrite', 'tabhead'):
        want_args(o, a, (1,))
        return [arg_table(p, a[0], None, o.line)]
    if k == 'noise':
        want_args(o, a, (0, 2))
        return [parse_int(x, o.line, 'noise argument') for x in a] or [0, 0]
    if k in ('varf', 'const'):
        want_args(o, a, (1,))
        return [parse_float(a[0], o.line, 'value')]
    if k == 'biquad':
        want_args(o, a, (0, 5))
        return [parse_float(x, o.line, 'coefficient') for x in a] or [0.0] * 5
    if k == 'lanes':
        want_args(o, a, (4,))
        return [parse_float(x, o.line, 'lane value') for x in a]
    if k in ('add', 'sub', 'mul', 'min', 'max', 'lt', 'gt'):
        want_args(o, a, (0, 1))
        return [parse_float(x, o.line, 'constant operand') for x in a]
    if k == 'clip':
        want_args(o, a, (0, 2))
        return [parse_float(x, o.line, 'bound') for x in a]
    if k == 'iadd':
        want_args(o, a, (1,))
        return [parse_int(a[0], o.line, 'constant operand')]
    if k == 'in':
        want_args(o, a, (1,))
        ch = parse_int(a[0], o.line, 'channel', 0, 7)
        if ch >= p.inputs:
            raise PatchError(o.line, 'the patch has %s, no channel %d'
                             % (count(p.inputs, 'input channel'), ch))
        return [ch]
    want_args(o, a, (0,))
    return []


def lookup(p, m, ref, inst, line):
    """An endpoint: ('ctl', Node) or ('sig', Obj)."""
    if inst is not None:
        if ref.startswith('$'):
            pname = ref[1:]
            types = dict(inst.graph.params)
            if types.get(pname) != 'signal':
                raise PatchError(line, "'%s' is not a signal parameter of '%s'"
                                 % (ref, inst.graph.name))
            return ('sig', inst.args[pname])
        if ref in inst.graph.byname:
            return ('ctl', m.node_byname[inst.name + '.' + ref])
        if ref in m.sig_byname:
            return ('sig', m.sig_byname[ref])
        raise PatchError(line, "sub-graph '%s' has no object '%s'" % (inst.graph.name, ref))
    if ref in m.sig_byname:
        return ('sig', m.sig_byname[ref])
    if ref in m.node_byname:
        return ('ctl', m.node_byname[ref])
    head, _, tail = ref.partition('.')
    if head in p.inst_byname:
        raise PatchError(line, "sub-graph '%s' has no object '%s'"
                         % (p.inst_byname[head].graph.name, tail))
    raise PatchError(line, "unknown object '%s'" % ref)


def outlets_of(end):
    domain, x = end
    if domain == 'ctl':
        return CONTROL_KINDS[x.kind][1]
    return 0 if SIGNAL_KINDS[x.kind][2] is None else 1


def describe(end):
    return "'%s'" % (end[1].qname if end[0] == 'ctl' else end[1].name)


def signal_inlets(m, o):
    spec = SIGNAL_KINDS[o.kind][0]
    if spec is None:
        return 'f' * m.p.outputs
    if o.kind in ('add', 'sub', 'mul', 'min', 'max', 'lt', 'gt') and o.values:
        return spec[:1]
    if o.kind == 'clip' and o.values:
        return spec[:1]
    return spec


def connect(m, src, sp, dst, dp, line):
    if sp >= outlets_of(src):
        n = outlets_of(src)
        raise PatchError(line, "%s has no outlet %d (it has %s)"
                         % (describe(src), sp, 'none' if n == 0 else
                            'outlet 0' if n == 1 else 'outlets 0 to %d' % (n - 1)))
    if dst[0] == 'ctl':
        ins = CONTROL_KINDS[dst[1].kind][0]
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
    ctl_ins = SIGNAL_KINDS[o.kind][1]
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
    have, want = SIGNAL_KINDS[src[1].kind][2], sig_ins[dp]
    if have != want:
        names = {'f': 'float', 'i': 'integer', 'm': 'mask'}
        raise PatchError(line, "%s signal of %s cannot feed %s inlet %d of %s"
                         % (names[have], describe(src), names[want], dp, describe(dst)))
    m.sig_edges.append((src[1], dst[1], dp, line))


# Inlets whose message may make the object send at once. The others only
# store (a right operand, a condition, a delay time, a seed), and a delay
# sends later from the queue, so a loop through them ends.
HOT_INLETS = {'var': {0}, 'binop': {0}, 'kbinop': {0}, 'if': {0}, 'random': {0}, 'slice': {0},
              'delay': set(), 'table': {0}, 'tabhead': {0}}


def check_control_cycles(m):
    """A control loop that no delay or storing inlet breaks recurses forever
    at run time."""
    def succ(node):
        out = []
        for outlet in sorted(node.outs):
            for dst in node.outs[outlet]:
                if dst[0] != 'ctl':
                    continue
                target, inlet = dst[1], dst[2]
                if inlet in HOT_INLETS.get(target.kind, {inlet}):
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
                raise PatchError(line, 'control cycle without a delay: %s (it would never end; '
                                 'break it with a delay or a storing inlet)'
                                 % ' -> '.join(n.qname for n in loop))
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
                raise PatchError(o.line, "signal inlet %d of '%s' needs a connection" % (i, o.name))
            if t != 'f' and len(srcs) > 1:
                raise PatchError(o.line, "signal inlet %d of '%s' takes one connection, it has %d"
                                 % (i, o.name, len(srcs)))
        if o.kind == 'tabwrite':
            t = o.values[0]
            if t in writers:
                raise PatchError(o.line, "table '%s' already has a writer, '%s'"
                                 % (t, writers[t].name))
            writers[t] = o
    m.writers = writers
    outs = [o for o in m.sig if o.kind == 'out']
    if len(outs) > 1:
        raise PatchError(outs[1].line, "the patch has one 'out' object, '%s'" % outs[0].name)


def order_signal_step(m):
    """Declaration order where the data allows. Objects that use the same
    table keep their declaration order: a reader declared after the table's
    writer sees this step's samples, one declared before it the previous
    step's (the table is then the delay that may close a loop)."""
    index = {o.name: i for i, o in enumerate(m.sig)}
    succ = {o.name: set() for o in m.sig}
    for src, dst, dp, line in m.sig_edges:
        succ[src.name].add(dst.name)
    find_cycle(m, succ, index)
    table_edges = []
    for o in m.sig:
        if o.kind in ('tabread', 'tabreadi', 'tabhead') and o.values[0] in m.writers:
            w = m.writers[o.values[0]]
            table_edges.append((w.name, o.name) if index[w.name] < index[o.name]
                               else (o.name, w.name))
    for a, b in table_edges:
        succ[a].add(b)
    indeg = {n: 0 for n in succ}
    for a in succ:
        for b in succ[a]:
            indeg[b] += 1
    ready = sorted((index[n] for n in indeg if indeg[n] == 0))
    order = []
    heapq.heapify(ready)
    while ready:
        i = heapq.heappop(ready)
        o = m.sig[i]
        order.append(o)
        for b in succ[o.name]:
            indeg[b] -= 1
            if indeg[b] == 0:
                heapq.heappush(ready, index[b])
    if len(order) != len(m.sig):
        left = {n for n in indeg if indeg[n] > 0}
        for a, b in table_edges:
            reader = m.sig_byname[b]
            if a in left and b in left and reader.kind != 'tabwrite':
                raise PatchError(reader.line, "signal cycle without a delay through a table at "
                                 "'%s': it is declared after the writer '%s' of table '%s', so "
                                 "it reads this step's samples and cannot feed that writer; "
                                 "declare it before the writer" % (b, a, reader.values[0]))
        stuck = m.sig[min(index[n] for n in left)]
        raise PatchError(stuck.line, "signal cycle without a delay through a table at '%s'"
                         % stuck.name)
    return order


def find_cycle(m, succ, index):
    """A signal cycle is reported at the connection that closes it: of the
    connections that make up the cycle, the one written last."""
    written = {}
    for src, dst, dp, line in m.sig_edges:
        key = (src.name, dst.name)
        written[key] = min(line, written.get(key, line))
    WHITE, GREY, BLACK = 0, 1, 2
    colour = {n: WHITE for n in succ}
    for start in sorted(succ, key=lambda n: index[n]):
        if colour[start] != WHITE:
            continue
        stack = [(start, iter(sorted(succ[start], key=lambda n: index[n])))]
        path = [start]
        colour[start] = GREY
        while stack:
            node, it = stack[-1]
            nxt = next(it, None)
            if nxt is None:
                colour[node] = BLACK
                stack.pop()
                path.pop()
            elif colour[nxt] == GREY:
                loop = path[path.index(nxt):] + [nxt]
                closing = max(written[(a, b)] for a, b in zip(loop, loop[1:]))
                raise PatchError(closing, 'signal cycle without a delay: %s (break it with a '
                                 'table written and read back)' % ' -> '.join(loop))
            elif colour[nxt] == WHITE:
                colour[nxt] = GREY
                path.append(nxt)
                stack.append((nxt, iter(sorted(succ[nxt], key=lambda n: index[n]))))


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


# ---------------------------------------------------------------------------
# Emission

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
        if any(CONTROL_KINDS[o.kind][2] for o in inst.graph.objects):
            if inst.base not in [b for b, _ in seen]:
                seen.append((inst.base, m.arrays[inst.base]))
    return seen


def state_ref(n, node):
    """C expression of a stateful control node's record field, given c."""
    if node.inst is None:
        return '%s(c)->%s' % (n.get, node.obj.name)
    inst = node.inst
    idx = '' if inst.index is None else '[%d]' % inst.index
    return '%s(c)->%s%s.%s' % (n.get, inst.base, idx, node.obj.name)


def comment_of(text, fallback):
    return text if text else fallback


def emit_record(m, n, gen_from):
    p = m.p
    L = []
    w = L.append
    w('// Generated from %s by tools/patchgen/dunlin_patchgen.py: do not edit.' % gen_from)
    w('// The record of a %s patch context: the context base, the %s'
      % (p.name, count(len([o for o in m.sig if SIGNAL_KINDS[o.kind][3]]), 'signal object')))
    w('// with state in construction order, the control objects with state grouped')
    w('// by sub-graph instance, and the %s. Shared by the patch\'s source'
      % count(len(p.tables), 'table'))
    w('// files and by the tests that look into a running patch.')
    w('#pragma once')
    w('')
    w('#include <cstdint>')
    w('')
    for h in ['ControlBinop', 'ControlDelay', 'ControlIf', 'ControlRandom', 'ControlSlice',
              'ControlTabhead', 'ControlVar', 'DnBase', 'DnTable', 'SignalBiquad',
              'SignalPhasor', 'SignalTabread', 'SignalTabwrite', 'SignalVar', 'Utils_unix']:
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
              ('%s_POOL_SIZE_KB' % n.P, p.pool, "message pool of the context's queue"),
              ('%s_TABLE_INIT_LENGTH' % n.P, p.table_length, 'samples of every table at construction')]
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
    for base, insts in groups:
        g = insts[0].graph
        if g.name in emitted:
            continue  # another instance array of the same sub-graph
        emitted.add(g.name)
        fields = [(CONTROL_KINDS[o.kind][2], o) for o in g.objects if CONTROL_KINDS[o.kind][2]]
        if g.comment:
            w('// %s' % g.comment)
        w('typedef struct %s {' % graph_struct(n, g))
        wt = max(len(t) for t, _ in fields)
        wn = max(len(o.name) + 1 for _, o in fields)
        for t, o in fields:
            w('  %-*s %-*s  // %s' % (wt, t, wn, o.name + ';', comment_of(o.comment, o.kind)))
        w('} %s;' % graph_struct(n, g))
        w('')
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
    stateful = [o for o in m.sig if SIGNAL_KINDS[o.kind][3]]
    if stateful:
        w('  // Signal objects with state, construction order.')
        wt = max(len(SIGNAL_KINDS[o.kind][3]) for o in stateful)
        wn = max(len(o.name) + 1 for o in stateful)
        for o in stateful:
            w('  %-*s %-*s  // %s' % (wt, SIGNAL_KINDS[o.kind][3], wn, o.name + ';',
                                      comment_of(o.comment, signal_summary(o))))
        w('')
    top = [nd for nd in m.nodes if nd.inst is None and nd.state]
    if groups or top:
        w('  // Control objects with state, by sub-graph instance.')
        rows = []
        for base, insts in groups:
            t = graph_struct(n, insts[0].graph)
            if insts[0].index is None:
                rows.append((t, base + ';', insts[0].comment or 'sub-graph ' + insts[0].graph.name))
            else:
                rows.append((t, '%s[%s_NUM_%s];' % (base, n.P, plural(upper_snake(base))),
                             insts[0].comment or '%s of sub-graph %s'
                             % (count(len(insts), 'instance'), insts[0].graph.name)))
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
    return '\n'.join(L) + '\n'


def signal_summary(o):
    if o.kind in TABLE_SIGNAL_KINDS:
        return '%s "%s"' % (o.kind, o.values[0])
    return o.kind


def emit_header(m, n, gen_from):
    p = m.p
    title = p.title or ('%s, %s' % (count(p.inputs, 'input'), count(p.outputs, 'output')))
    return '''// Generated from %(src)s by tools/patchgen/dunlin_patchgen.py: do not edit.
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
DnTable *ctx_intern_getTableForHash(DnBase *context, uint32_t tableHash);
// The patch's receiver directory: %(recv)s Real-time safe; context thread.
void ctx_intern_scheduleMessageForReceiver(DnBase *context, const char *receiverName, DnMessage *m);
''' % {'src': gen_from, 'p': p.name, 'title': title,
       'recv': 'a message for one of its receivers is queued for\n// delivery to it; any other is dropped.'
       if p.receivers else 'the patch has no receivers, so the message\n// is dropped.'}


def sig_init(n, o):
    f = '&o->' + o.name
    k, v = o.kind, o.values
    if k == 'noise':
        return 'sVari_init(%s, %d, %d, false)' % (f, v[0], v[1])
    if k == 'varf':
        return 'sVarf_init(%s, %s, 0.0f, false)' % (f, c_float(v[0]))
    if k == 'biquad':
        return 'sBiquad_k_init(%s, %s)' % (f, ', '.join(c_float(x) for x in v))
    if k == 'phasor':
        return 'sPhasor_init(%s, sampleRate)' % f
    if k in ('tabread', 'tabreadi'):
        return 'sTabread_init(%s, &t[%s], %s)' % (f, table_enum(n, v[0]),
                                                  'true' if k == 'tabread' else 'false')
    if k == 'tabwrite':
        return 'sTabwrite_init(%s, &t[%s])' % (f, table_enum(n, v[0]))
    if k == 'tabhead':
        return 'sTabhead_init(%s, &t[%s])' % (f, table_enum(n, v[0]))
    raise AssertionError(k)


def emit_context(m, n, gen_from):
    p = m.p
    L = []
    w = L.append
    w('// Generated from %s by tools/patchgen/dunlin_patchgen.py: do not edit.' % gen_from)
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
    w('#include "source/dunlin/DnPatch.h"')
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
  c->scheduleMessageForReceiverFunction = ctx_intern_scheduleMessageForReceiver;
  c->getTableForHashFunction = ctx_intern_getTableForHash;
  mq_initWithPoolSize(&c->mq, %(P)s_POOL_SIZE_KB);  // the queue is not an object: not counted
  c->printHook = nullptr;
  c->sendHook = nullptr;
  c->basePath = nullptr;
  c->userData = nullptr;
  c->name = "%(p)s";
''' % {'ctx': n.ctx, 'ni': p.inputs, 'no': p.outputs, 'P': n.P, 'p': p.name})
    stateful = [o for o in m.sig if SIGNAL_KINDS[o.kind][3]]
    w('  // Signal objects with state, in construction order.')
    w('  uint32_t bytes = static_cast<uint32_t>(sizeof(%s));' % n.ctx)
    if p.tables:
        w('  DnTable *t = o->table;')
    if not any(o.kind == 'phasor' for o in stateful):
        w('  (void)sampleRate;  // no phasor needs it')
    for o in stateful:
        w('  bytes += %s;' % sig_init(n, o))
    w('')
    w('  // The tables, then the control graph.')
    if p.tables:
        w('  for (int i = 0; i < %s_NUM_TABLES; i++) bytes += dTable_init(&t[i], %s_TABLE_INIT_LENGTH);'
          % (n.P, n.P))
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
    if p.tables:
        w('  for (int i = 0; i < %s_NUM_TABLES; i++) dTable_free(&o->table[i]);' % n.P)
    w('''  ctx_setBasePath(context, nullptr);
  mq_free(&context->mq);
  std::free(o);
}
''')
    if p.tables:
        w('''DnTable *ctx_intern_getTableForHash(DnBase *context, uint32_t tableHash) {
  %(ctx)s *o = %(get)s(context);
  for (int i = 0; i < %(P)s_NUM_TABLES; i++) {
    if (k%(Cap)sTableHashes[i] == tableHash) return &o->table[i];
  }
  return nullptr;
}
''' % {'ctx': n.ctx, 'get': n.get, 'P': n.P, 'Cap': n.Cap})
    else:
        w('DnTable *ctx_intern_getTableForHash(DnBase *, uint32_t) {')
        w('  return nullptr;  // the patch has no tables')
        w('}')
        w('')
    if p.receivers:
        w('void ctx_intern_scheduleMessageForReceiver(DnBase *context, const char *receiverName, '
          'DnMessage *m) {')
        w('  ctx_intern_deliverToReceiver(context, msg_symbolToHash(receiverName), m);')
        w('}')
    else:
        w('void ctx_intern_scheduleMessageForReceiver(DnBase *, const char *, DnMessage *) {')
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
    ins = ', '.join(['const float *in%d' % i for i in range(p.inputs)])
    w('''// Message delivery in IEEE mode, out of line for the same reason.
DN_MODE_BOUNDARY void deliverMessagesBefore(DnBase *context, uint32_t t) {
  ctx_intern_deliverMessagesBefore(context, t);
}
''')
    chans = ['in%d' % i for i in range(p.inputs)] + ['out%d' % i for i in range(p.outputs)]
    cparams = ['const float *in%d' % i for i in range(p.inputs)] + \
        ['float *out%d' % i for i in range(p.outputs)]
    w('namespace {')
    w('')
    w('// The block of `frames` (at least 4) frames of dn_%s_process, on the' % p.name)
    w("// channels' own pointers; inlined into both process functions.")
    w('__attribute__((always_inline)) inline int processBlock(%s) {'
      % ', '.join(['DnBase *context'] + cparams + ['int frames']))
    w('''  %(ctx)s *o = %(get)s(context);
  const int n = frames & ~3;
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
      deliverMessagesBefore(context, t);
      dn_vLoadMode(step);
    }
    // The run goes on while the next queued message falls due after the
    // end of its steps: a message stamped at or after t + 4j is delivered
    // before step j at the earliest. Nothing else queues messages meanwhile.
    uint32_t steps = left;
    if (mq_hasMessage(&context->mq)) {
      const uint32_t ahead = (mq_peekTimestamp(&context->mq) - t) / 4u + 1u;
      if (ahead < steps) steps = ahead;
    }''' % {'ctx': n.ctx, 'get': n.get})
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
    w('// The patch as programs see it (DnPatch.h).')
    w('const DnPatch dn_patch = {"%s", %d, %d, dn_%s_new, dn_%s_process_inline, dn_%s_free};'
      % (p.name, p.inputs, p.outputs, p.name, p.name, p.name))
    return '\n'.join(L) + '\n'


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


def emit_step(m, n, w):
    p = m.p
    stateful = [o for o in m.sig if SIGNAL_KINDS[o.kind][3]]
    run = n.Cap + 'Run'
    w("// The signal objects' run states: what each keeps in registers across the")
    w('// steps of a run, between two deliveries of messages.')
    w('struct %s {' % run)
    for o in stateful:
        w('  %s %s;' % (RUN_KERNELS[o.kind][0], o.name))
    pairs = index_pairs(m)
    for up, lo in pairs:
        w('  SignalTabreadPairRun %s;  // %s and %s, read as one' % (pair_member(up), up.name, lo.name))
    if not stateful:
        w('  char unused;  // no signal object has state')
    w('};')
    w('')
    params = ['const %s *o' % n.ctx, '%s *r' % run, 'int s'] + \
        ['const float *in%d' % i for i in range(p.inputs)] + \
        ['float *out%d' % i for i in range(p.outputs)]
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
    body = []
    uses_zero = [False]

    def zero():
        uses_zero[0] = True
        return 'zero'

    def flushed(src):
        # Constants are as declared: a subnormal one is not flushed.
        if src.kind in ('const', 'lanes'):
            return all(not is_subnormal(x) for x in src.values)
        return src.kind not in UNFLUSHED

    # A signal variable's lanes and their flushed copy (flushed once per
    # run) each get a local only where a step reads them.
    varf_raw = set()
    varf_flushed = set()

    def flushed_local(src):
        return 'sigFlushed_' + src.name

    def inlet(o, i, normal=False):
        srcs = m.inputs_of[o.name].get(i, [])
        if not srcs:
            return zero()
        if normal and len(srcs) == 1 and srcs[0].kind == 'varf':
            varf_flushed.add(srcs[0].name)
            return flushed_local(srcs[0])
        varf_raw.update(src.name for src in srcs if src.kind == 'varf')
        exprs = [local(src) for src in srcs]
        e = exprs[0]
        for x in exprs[1:]:
            e = 'dn_vf_add(%s, %s)' % (e, x)
        if normal and len(srcs) == 1 and not flushed(srcs[0]):
            e = 'dn_vf_flush(%s)' % e
        return e

    def konst(v):
        # By its bits: the vector layer may take it as a memory operand.
        return 'DnVfConstant<0x%08xu>() /* %s */' % (f32_bits(v), c_float(v))

    fed = {src.name for src, _, _, _ in m.sig_edges}
    set_by_messages = message_fed_varfs(m)
    factors = []   # the signal variables messages set that are factors of products

    def signal_product(o, a, b):
        """The product of two signals. A factor that is a variable alone
        has lanes known outside the step: one that no message sets keeps its
        declared value, decided here like a constant; one that messages set
        carries its own answer, found when it is set, in its record."""
        for i in (0, 1):
            srcs = m.inputs_of[o.name].get(i, [])
            if len(srcs) == 1 and srcs[0].kind == 'varf':
                var = srcs[0]
                if var.name not in set_by_messages:
                    if product_never_edge(var.values[0]):
                        return 'dn_vf_mulNoTiny(%s, %s)' % (a, b)
                    continue
                if var.name not in factors:
                    factors.append(var.name)
                return 'sVarf_mulRun<kPlainFactors%s>(&o->%s, &r->%s, %s, %s)' % (
                    ', 1' if i == 1 else '', var.name, var.name, a, b)
        return 'dn_vf_mul(%s, %s)' % (a, b)
    # Writers of a table whose head a step reads move the head at every
    # step; the others only at the end of the run. A signal object's table
    # is the one it is declared with: no inlet of a writer or head reader
    # binds another.
    head_read = {o.values[0] for o in m.order if o.kind == 'tabhead'}
    written = {}  # table: its writer, once the step has run it
    noise_fed = noise_fed_biquads(m)
    pair_of = {}  # reader: its pair (upper, lower)
    for up, lo in pairs:
        pair_of[up.name] = pair_of[lo.name] = (up, lo)
    pair_read = set()
    uppers = {up.name for up, _ in pairs}
    pair_only = {o.name for o in m.order if o.kind == 'iadd' and all(
        dst.name in uppers for src, dst, _, _ in m.sig_edges if src.name == o.name)} & \
        {m.inputs_of[up.name][0][0].name for up, _ in pairs}

    for o in m.order:
        k, v = o.kind, o.values
        f = '&o->' + o.name
        rr = '&r->' + o.name
        note = '  // %s' % o.comment if o.comment else ''
        if k == 'noise':
            e = 'sVari_noiseRun(%s, %s)' % (f, rr)
        elif k == 'varf':
            # Resolved below, once every reader is known.
            body.append(('varf', o, f, rr, note))
            if o.name not in fed:
                body.append('  (void)%s;  // goes nowhere' % local(o))
                m.warnings.append((o.line, "the output of '%s' goes nowhere" % o.name))
            continue
        elif k == 'biquad':
            if o.name in noise_fed:
                e = 'sBiquad_k_run<kUsual>(%s, %s, %s)' % (f, rr, inlet(o, 0))
            else:
                e = 'sBiquad_k_run(%s, %s, %s)' % (f, rr, inlet(o, 0))
        elif k == 'phasor':
            e = 'sPhasor_run(%s, %s, %s)' % (f, rr, inlet(o, 0))
        elif k == 'cos':
            e = 'sPhasor_cosine(%s)' % inlet(o, 0)
        elif k == 'tabread':
            e = 'sTabread_run<kUsual>(%s, %s, s)' % (f, rr)
        elif k == 'tabreadi' and o.name in pair_of:
            up, lo = pair_of[o.name]
            pair = pair_member(up)
            if o.name not in pair_read:
                # The first of the two: both are read here, in one.
                pair_read.update((up.name, lo.name))
                first = m.order.index(up) < m.order.index(lo)
                body.append('  const SignalTabreadPair %s = sTabread_indexPairRun<kUsual, %s>(&r->%s, '
                            '&r->%s, &r->%s, %s);'
                            % (pair, 'true' if first else 'false', up.name, lo.name,
                               pair_member(up), inlet(lo, 0)))
            e = '%s.%s' % (pair, 'upper' if o is up else 'lower')
        elif k == 'tabreadi':
            e = 'sTabread_indexRun<kUsual>(%s, %s, %s)' % (f, rr, inlet(o, 0))
        elif k == 'tabhead':
            if v[0] in written:
                # The table's one writer has published this step's head.
                e = 'sTabhead_runAfter<kUsual>(%s, %s, &r->%s, s)' % (f, rr, written[v[0]])
            else:
                e = 'sTabhead_run(%s, %s)' % (f, rr)
        elif k == 'tabwrite':
            written[v[0]] = o.name
            if o.values[0] not in head_read:
                fn = 'sTabwrite_run<kUsual>'
            elif all(m.order.index(h) > m.order.index(o) for h in m.order
                     if h.kind == 'tabhead' and h.values[0] == o.values[0]):
                # Every head reader takes the head from this writer's run.
                fn = 'sTabwrite_runPublished<kUsual, true>'
            else:
                fn = 'sTabwrite_runPublished<kUsual>'
            body.append('  %s(%s, %s, s, %s);%s' % (fn, f, rr, inlet(o, 0), note))
            continue
        elif k in ('add', 'sub'):
            b = konst(v[0]) if v else inlet(o, 1)
            e = 'dn_vf_%s(%s, %s)' % (k, inlet(o, 0), b)
        elif k == 'mul':
            srcs = m.inputs_of[o.name].get(0, [])
            if v and f32_bits(v[0]) == 0x3f800000 and srcs and \
                    (len(srcs) > 1 or flushed(srcs[0])):
                # A product by 1 of a result of flush-to-zero arithmetic
                # (never subnormal) is that value itself.
                e = inlet(o, 0)
            elif v:
                # A constant whose products never need the edge test.
                safe = product_never_edge(v[0])
                e = 'dn_vf_%s(%s, %s)' % ('mulNoTiny' if safe else 'mul', inlet(o, 0), konst(v[0]))
            else:
                e = signal_product(o, inlet(o, 0), inlet(o, 1))
        elif k in ('min', 'max'):
            b = konst(v[0]) if v else inlet(o, 1, True)
            e = 'dn_vf_%sNormal(%s, %s)' % (k, inlet(o, 0, True), b)
        elif k == 'clip':
            lo = konst(v[0]) if v else inlet(o, 1, True)
            hi = konst(v[1]) if v else inlet(o, 2, True)
            e = 'dn_vf_maxNormal(dn_vf_minNormal(%s, %s), %s)' % (inlet(o, 0, True), hi, lo)
        elif k in ('lt', 'gt'):
            a = inlet(o, 0, True)
            b = konst(v[0]) if v else inlet(o, 1, True)
            e = 'dn_vf_cmpgtNormal(%s, %s)' % ((a, b) if k == 'gt' else (b, a))
        elif k == 'select':
            e = 'dn_vf_select(%s, %s, %s)' % (inlet(o, 0), inlet(o, 1), inlet(o, 2))
        elif k == 'floor':
            e = 'dn_vf_floor(%s)' % inlet(o, 0)
        elif k == 'recip':
            e = 'dn_vf_recipEstimate(%s)' % inlet(o, 0)
        elif k == 'toint':
            e = 'dn_vf_toInt(%s)' % inlet(o, 0)
        elif k == 'iadd':
            if o.name in pair_only:
                continue  # only a pair's upper reader reads it, which adds the 1 itself
            e = 'dn_vi_add(%s, dn_vi_dup(%d))' % (inlet(o, 0), v[0])
        elif k == 'const':
            e = konst(v[0])
        elif k == 'lanes':
            e = 'dn_vf_set(%s)' % ', '.join(c_float(x) for x in v)
        elif k == 'in':
            e = 'dn_vf_load(in%d)' % v[0]
        elif k == 'out':
            for ch in range(p.outputs):
                # Each output channel is the sum of what it is sent, added
                # into silence.
                body.append('  dn_vf_store(out%d, dn_vf_add(%s, %s));%s'
                            % (ch, inlet(o, ch), zero(), note))
            continue
        else:
            raise AssertionError(k)
        t = {'f': 'dn_vf4', 'i': 'dn_vi4', 'm': 'dn_vi4'}[SIGNAL_KINDS[k][2]]
        body.append('  const %s %s = %s;%s' % (t, local(o), e, note))
        if o.name not in fed:
            # A half-built patch: the value is computed (a stateful object
            # still moves on) and goes nowhere.
            body.append('  (void)%s;  // goes nowhere' % local(o))
            m.warnings.append((o.line, "the output of '%s' goes nowhere" % o.name))
    if uses_zero[0]:
        # A constant, so that a sum with it may read it as a memory operand.
        w('  const DnVfConstant<0x00000000u> zero{};')
    if not any(o.kind == 'out' for o in m.order):
        for ch in range(p.outputs):
            body.append('  dn_vf_store(out%d, dn_vf_zero());  // nothing is sent to the outputs' % ch)
    for i in range(p.inputs):
        if not any(o.kind == 'in' and o.values[0] == i for o in m.order):
            body.append('  (void)in%d;  // input channel %d is not used' % (i, i))
    for b in body:
        if isinstance(b, tuple):
            _, o, f, rr, note = b
            if o.name in varf_raw or o.name not in fed:
                w('  const dn_vf4 %s = sVarf_run(%s, %s);%s' % (local(o), f, rr, note))
            if o.name in varf_flushed:
                w('  const dn_vf4 %s = sVarf_runFlushed(%s, %s);%s'
                  % (flushed_local(o), f, rr, note))
            continue
        w(b)
    w('}')
    w('')
    rparams = ['%s *o' % n.ctx] + ['const float *in%d' % i for i in range(p.inputs)] + \
        ['float *out%d' % i for i in range(p.outputs)] + ['int steps']
    args = ['o', '&r', 's'] + ['in%d + 4 * s' % i for i in range(p.inputs)] + \
        ['out%d + 4 * s' % i for i in range(p.outputs)]
    # The usual run: no biquad fed by noise needs its input tested, every
    # table reader has its table and every writer writes. The table objects'
    # usual begins start their runs and check their bounds.
    noise_fed = noise_fed_biquads(m)
    usual = ['sBiquad_k_safeInputsFrom(&o->%s, sVari_noiseSmallest())' % o.name
             for o in m.order if o.name in noise_fed]
    tables = [o for o in stateful if o.kind in USUAL_RUNS]
    others = [o for o in stateful if o.kind not in USUAL_RUNS]
    # A table object is bound to its declared table for good (no inlet of
    # one binds another), so its usual begin is given the table itself.
    usual += ['%s(&o->%s, &o->table[%s], &r.%s, steps)'
              % (USUAL_RUNS[o.kind][0], o.name, table_enum(n, o.values[0]), o.name)
              for o in tables]
    # And the readers of each pair read one table together.
    usual += ['sTabread_pairBegin(&r.%s, &r.%s, &r.%s)' % (pair_member(up), up.name, lo.name)
              for up, lo in pairs]
    rargs = ['o'] + ['in%d' % i for i in range(p.inputs)] + \
        ['out%d' % i for i in range(p.outputs)] + ['steps']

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
            w('  %s(&o->%s, &r.%s, steps);' % (RUN_KERNELS[o.kind][1], o.name, o.name))
        pair_begins()
        w('  for (int s = 0; s < steps; ++s) signalStep<false, false>(%s);' % ', '.join(args))
        for o in stateful:
            w('  %s(&o->%s, &r.%s);' % (RUN_KERNELS[o.kind][2], o.name, o.name))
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
            w('  %s(&o->%s, &r.%s, steps);' % (RUN_KERNELS[o.kind][1], o.name, o.name))
        w('')
        w('  for (int s = 0; s < steps; ++s) signalStep<true, %s>(%s);' % (plain, ', '.join(args)))
        if stateful:
            w('')
        for o in stateful:
            end = USUAL_RUNS[o.kind][1] if o.kind in USUAL_RUNS else RUN_KERNELS[o.kind][2] + '(%s)'
            w('  %s;' % (end % ('&o->%s, &r.%s' % (o.name, o.name))))
        w('}')
        if name != 'signalRun':
            w('')


# Control graph ------------------------------------------------------------

INLINE_KINDS = ('msg', 'inlet', 'nonzero', 'send')


def receive_call(m, n, node, inlet, msg):
    """Statement delivering msg to inlet of a control node or a signal
    object's control inlet."""
    if isinstance(node, Obj):
        f = '&%s(c)->%s' % (n.get, node.name)
        k = node.kind
        if k == 'biquad':
            return 'sBiquad_k_onMessage(%s, %d, %s);' % (f, inlet, msg)
        if k == 'noise':
            return 'sVari_onMessage(c, %s, %s);' % (f, msg)
        if k == 'varf':
            return 'sVarf_onMessage(c, %s, %s);' % (f, msg)
        if k == 'phasor':
            return 'sPhasor_onMessage(c, %s, %d, %s);' % (f, inlet, msg)
        if k == 'tabread':
            return 'sTabread_onMessage(c, %s, %d, %s);' % (f, inlet, msg)
        if k == 'tabwrite':
            return 'sTabwrite_onMessage(c, %s, %d, %s);' % (f, inlet, msg)
        raise AssertionError(k)
    k, v = node.kind, node.values
    send = node.fn + '_sendMessage'
    st = '&' + state_ref(n, node) if node.state else None
    if k == 'var':
        return 'cVar_onMessage(c, %s, %d, %s, %s);' % (st, inlet, msg, send)
    if k == 'binop':
        return 'cBinop_onMessage(c, %s, %s, %d, %s, %s);' % (st, v[0], inlet, msg, send)
    if k == 'kbinop':
        return 'cBinop_k_onMessage(c, nullptr, %s, %s, 0, %s, %s);' % (v[0], c_float(v[1]), msg, send)
    if k == 'unop':
        return 'cUnop_onMessage(c, %s, %s, %s);' % (v[0], msg, send)
    if k == 'cast':
        return 'cCast_onMessage(c, %s, 0, %s, %s);' % (v[0], msg, send)
    if k == 'if':
        return 'cIf_onMessage(c, %s, %d, %s, %s);' % (st, inlet, msg, send)
    if k == 'delay':
        return 'cDelay_onMessage(c, %s, %d, %s, %s);' % (st, inlet, msg, send)
    if k == 'random':
        return 'cRandom_onMessage(c, %s, %d, %s, %s);' % (st, inlet, msg, send)
    if k == 'tabhead':
        return 'cTabhead_onMessage(c, %s, %d, %s, %s);' % (st, inlet, msg, send)
    if k == 'slice':
        return 'cSlice_onMessage(c, %s, %d, %s, %s);' % (st, inlet, msg, send)
    if k == 'system':
        return 'cSystem_onMessage(c, nullptr, 0, %s, %s);' % (msg, send)
    if k == 'table':
        return 'dTable_onMessage(c, &%s(c)->table[%s], 0, %s, %s);' % (
            n.get, table_enum(n, v[0]), msg, send)
    if k in INLINE_KINDS:
        return '%s_onMessage(c, %s);' % (node.fn, msg)
    raise AssertionError(k)


def target_label(n, node, inlet):
    if isinstance(node, Obj):
        return 'the %s %s, inlet %d' % (node.kind, node.name, inlet)
    return node.obj.name + ('' if inlet == 0 else ' inlet %d' % inlet)


def emit_graph(m, n, gen_from):
    p = m.p
    L = []
    w = L.append
    w('// Generated from %s by tools/patchgen/dunlin_patchgen.py: do not edit.' % gen_from)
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
    # Which functions exist: every object that receives or is a load bang.
    targeted = set()
    for node in m.nodes:
        for outs in node.outs.values():
            for dst in outs:
                if dst[0] == 'ctl':
                    targeted.add(dst[1].fn)
    for node in p.receivers.values():
        targeted.add(node.fn)
    live = [nd for nd in m.nodes if nd.fn in targeted or nd.kind == 'loadbang']
    w('// Send functions, declared first: the graph has cycles through its delays.')
    for nd in live:
        if nd.kind in INLINE_KINDS:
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
                    w('// %s' % nd.inst.comment)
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
    if p.receivers:
        w('')
        w('void ctx_intern_deliverToReceiver(DnBase *c, uint32_t receiverHash, DnMessage *m) {')
        w('  switch (receiverHash) {')
        for name, nd in p.receivers.items():
            w('    case 0x%08Xu:  // "%s"' % (msg_symbol_to_hash(name), name))
            w('      ctx_scheduleMessage(c, m, %s_sendMessage, 0);' % nd.fn)
            w('      break;')
        w('    default:')
        w('      break;  // no such receiver: dropped')
        w('  }')
        w('}')
    return '\n'.join(L) + '\n'


def fmt_arg(v):
    if isinstance(v, Obj):
        return v.name
    if isinstance(v, float):
        return c_float(v)[:-1]
    if isinstance(v, str):
        return '"%s"' % v
    return str(v)


def emit_node(m, n, nd, w):
    k = nd.kind
    if k in INLINE_KINDS:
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
    comment = ('// %s%s' % (nd.obj.name, arrow) + ('' if not nd.obj.comment else '  (%s)' % nd.obj.comment)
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
    multi = len([o for o in outs if outs[o]]) > 1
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
    f = '&' + state_ref(n, nd).replace('%s(c)->' % n.get, 'o->')
    k, v = nd.kind, nd.values
    if k == 'var':
        t, x = v[0]
        if t == 'symbol':
            return 'cVar_init_s(%s, %s)' % (f, c_string(x))
        return 'cVar_init_f(%s, %s)' % (f, c_float(x))
    if k == 'binop':
        return 'cBinop_init(%s, %s)' % (f, c_float(v[1]))
    if k == 'if':
        return 'cIf_init(%s, %s)' % (f, 'true' if v[0] else 'false')
    if k == 'delay':
        return 'cDelay_init(&o->base, %s, %s)' % (f, c_float(v[0]))
    if k == 'random':
        s = v[0] & 0xFFFFFFFF
        return 'cRandom_init(%s, static_cast<int32_t>(0x%08Xu))' % (f, s)
    if k == 'tabhead':
        return 'cTabhead_init(%s, &o->table[%s])' % (f, table_enum(n, v[0]))
    if k == 'slice':
        return 'cSlice_init(%s, %d, %d)' % (f, v[0], v[1])
    raise AssertionError(k)


# ---------------------------------------------------------------------------

def generate(path):
    p = parse(path)
    m = resolve(p)
    n = Names(p)
    gen_from = os.path.basename(path)
    files = {
        n.unit + '.h': emit_header(m, n, gen_from),
        n.unit + 'Record.h': emit_record(m, n, gen_from),
        n.unit + '.cpp': emit_context(m, n, gen_from),
        n.unit + 'Graph.cpp': emit_graph(m, n, gen_from),
    }
    if p.receivers:
        files[n.unit + 'Record.h'] += (
            '// Queues a copy of m, at its timestamp, for the receiver whose name hashes\n'
            '// to receiverHash; drops it when there is none. Real-time safe; context\n'
            '// thread.\n'
            'void ctx_intern_deliverToReceiver(DnBase *c, uint32_t receiverHash, DnMessage *m);\n')
    return p, files, sorted(m.warnings)


def write_files(outdir, files):
    target = os.path.join(outdir, 'source', 'dunlin')
    os.makedirs(target, exist_ok=True)
    for name, text in files.items():
        path = os.path.join(target, name)
        fd, tmp = tempfile.mkstemp(dir=target, prefix='.' + name)
        with os.fdopen(fd, 'w', encoding='utf-8') as f:
            f.write(text)
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)


def main(argv):
    expect = None
    if len(argv) >= 2 and argv[1].startswith('--expect-name='):
        expect = argv[1].split('=', 1)[1]
        argv = argv[:1] + argv[2:]
    if len(argv) != 3 or argv[1] in ('-h', '--help'):
        sys.stderr.write('usage: dunlin_patchgen.py [--expect-name=NAME] DESCRIPTION OUTPUT_DIR\n')
        return 2 if len(argv) != 2 else 0
    path, outdir = argv[1], argv[2]
    try:
        p, files, warnings = generate(path)
        if expect is not None and p.name != expect:
            raise PatchError(p.name_line, "the patch is named '%s'; the build expects '%s' "
                             "(the name of its file)" % (p.name, expect))
    except PatchError as e:
        where = path if e.line is None else '%s:%d' % (path, e.line)
        sys.stderr.write('%s: error: %s\n' % (where, e.text))
        return 2
    for line, text in warnings:
        sys.stderr.write('%s:%d: warning: %s\n' % (path, line, text))
    try:
        write_files(outdir, files)
    except OSError as e:
        sys.stderr.write('%s: cannot write %s: %s\n' % (path, e.filename, e.strerror))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
