"""The second stage: each line's tokens to a statement of the description
(syntax.py). Checks what one statement shows alone: its shape, names and
kinds; what needs the whole description is the checker's."""

import os
import re

from .errors import Line, PatchError
from .kinds import CONTROL_KINDS, MAX_VOICES, PARAM_TYPES, SIGNAL_KINDS
from .lexer import read_lines, split_comment, tokenize, unquote
from .names import IDENT, INSTANCE_NAME, check_name
from .numeric import parse_int, plain_number
from .syntax import Graph, Instance, Obj, Patch

# The header lines that give one number: their limits.
NUMBER_LINES = {'inputs': (0, 8), 'outputs': (1, 8), 'pool': (1, 1024),
                'table-length': (4, 1 << 24)}
# The options of a 'table' line: what each needs after it.
TABLE_OPTIONS = {'length': 'a number of samples', 'file': 'a path'}


def parse(path, library=None):
    """The description at path, with the files it includes: relative to the
    including file, else in the library folder."""
    p = Patch()
    p.library = library
    p.files = []                  # every file read, the description first
    p.read = set()                # their real paths: each is read once
    p.seq = 0                     # counts objects and instances in the order written
    parse_file(p, path, [(os.path.realpath(path), path)])
    resolve_nested(p)
    if not p.name:
        raise PatchError(1, "the description has no 'patch NAME' line")
    if p.outputs is None:
        raise PatchError(1, "the description has no 'outputs N' line")
    return p


def parse_file(p, path, stack):
    """One file's statements. stack: (real path, path shown) of the files
    being read, the description first; below it every file is included,
    and may hold only sub-graphs, 'include' lines and comments."""
    included = len(stack) > 1
    p.files.append(path)
    p.read.add(stack[-1][0])
    graph = None
    leading = not included
    for index, raw in enumerate(read_lines(path)):
        number = Line(index + 1, path)
        body, comment = split_comment(raw)
        tokens = tokenize(body, number)
        if not tokens:
            if leading and raw.strip().startswith('#'):
                p.header_comment.append(comment)
            continue
        leading = False
        word = tokens[0]
        if '->' in tokens:
            if included and not graph:
                raise PatchError(number, not_included(word))
            conn = parse_connection(tokens, number)
            (graph.connections if graph else p.connections).extend(conn)
        elif word in ('sig', 'ctl'):
            if included and not graph:
                raise PatchError(number, not_included(word))
            parse_object(p, graph, word, tokens, number, comment)
        elif word == 'graph':
            if graph:
                raise PatchError(number, "a sub-graph inside a sub-graph is not supported "
                                 "(or %s)" % unclosed(graph))
            graph = parse_graph(p, tokens, number, comment)
        elif word == 'end':
            if not graph:
                raise PatchError(number, "'end' without a sub-graph")
            graph = None
        elif word == 'instance' and graph:
            parse_instance(p, graph, tokens, number, comment)
        elif graph:
            raise PatchError(number, "'%s' cannot appear inside a sub-graph (or %s)"
                             % (word, unclosed(graph)))
        elif word == 'include':
            parse_include(p, tokens, number, stack)
        elif included:
            raise PatchError(number, not_included(word))
        elif word == 'patch':
            if len(tokens) != 2 or not re.match(r'^[a-z][a-z0-9]*$', tokens[1]):
                raise PatchError(number, "'patch' needs one lower-case name of letters and digits")
            if p.name:
                raise PatchError(number, 'the patch is already named')
            p.name, p.title, p.name_line = tokens[1], comment, number
        elif word in NUMBER_LINES:
            if word in p.given:
                raise PatchError(number, "a second '%s' line: '%s' is already given on line %d"
                                 % (word, word, p.given[word]))
            if len(tokens) != 2:
                raise PatchError(number, "'%s' needs one number" % word)
            v = parse_int(tokens[1], number, word, *NUMBER_LINES[word])
            setattr(p, word.replace('-', '_'), v)
            p.given[word] = number
        elif word == 'table':
            parse_table(p, tokens, number, path)
        elif word == 'instance':
            parse_instance(p, None, tokens, number, comment)
        elif word == 'voices':
            parse_voices(p, tokens, number, comment)
        elif word == 'load':
            if len(tokens) != 2:
                raise PatchError(number, "'load' needs one load bang")
            p.loads.append((tokens[1], number))
        else:
            raise PatchError(number, "unknown statement '%s'" % word)
    if graph:
        raise PatchError(graph.line, "sub-graph '%s' is not closed with 'end'" % graph.name)


def not_included(word):
    return ("an included file holds only sub-graphs ('graph' ... 'end'), 'include' lines and "
            "comments, not '%s'" % word)


def parse_include(p, tokens, number, stack):
    """'include FILE': FILE relative to the including file, else in the
    library folder; a file already read (by another route) is not read
    again, one that includes itself (directly or not) is refused."""
    if len(tokens) != 2:
        raise PatchError(number, "'include' needs one file name")
    name = unquote(tokens[1])
    if not name:
        raise PatchError(number, "'include' needs one file name")
    here = os.path.dirname(stack[-1][1])
    places = [here or '.']
    if p.library is not None and not os.path.isabs(name):
        places.append(p.library)
    for place in places:
        path = os.path.normpath(os.path.join(place, name))
        if os.path.isfile(path):
            break
    else:
        raise PatchError(number, "cannot find the included file '%s' (looked in %s)"
                         % (name, ' and '.join(places)))
    real = os.path.realpath(path)
    reals = [r for r, _ in stack]
    if real in reals:
        shown = [s for _, s in stack[reals.index(real):]] + [path]
        raise PatchError(number, 'include cycle: %s' % ' -> '.join(shown))
    if real in p.read:
        return
    parse_file(p, path, stack + [(real, path)])


def unclosed(graph):
    """The other reading of a statement that a sub-graph cannot hold."""
    return "sub-graph '%s' of line %d lacks its 'end'" % (graph.name, graph.line)


def parse_object(p, graph, word, tokens, number, comment):
    """'sig NAME KIND ARGS...' or 'ctl NAME KIND ARGS...'."""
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
    o.seq = p.seq
    p.seq += 1
    owner = graph.byname if graph else p.obj_byname
    if name in owner or name in (graph if graph else p).inst_bases:
        raise PatchError(number, "'%s' is already defined" % name)
    if not graph and kind in ('inlet', 'outlet'):
        raise PatchError(number, "'%s' belongs inside a sub-graph" % kind)
    owner[name] = o
    if graph:
        (graph.signals if word == 'sig' else graph.objects).append(o)
    else:
        p.objects.append(o)


def parse_graph(p, tokens, number, comment):
    """'graph NAME PARAM:TYPE...': the sub-graph it opens."""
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
    return graph


def parse_table(p, tokens, number, path):
    """'table NAME [length N] [file PATH]', each option at most once. A
    relative PATH is taken from the description's folder and kept absolute."""
    if len(tokens) < 2:
        raise PatchError(number, "'table' needs a name")
    name = unquote(tokens[1])
    if not re.match(r'^[A-Za-z][A-Za-z0-9_-]*$', name):
        raise PatchError(number, "table name '%s' is not letters, digits, '-' and '_'"
                         % name)
    if name in p.tables:
        raise PatchError(number, "table '%s' is already declared" % name)
    options = tokens[2:]
    given = {}
    for i in range(0, len(options), 2):
        word = options[i]
        if word not in TABLE_OPTIONS:
            raise PatchError(number, "table '%s': '%s' is neither 'length N' nor 'file PATH'"
                             % (name, word))
        if word in given:
            raise PatchError(number, "table '%s': '%s' is given twice" % (name, word))
        if i + 1 >= len(options):
            raise PatchError(number, "table '%s': '%s' needs %s"
                             % (name, word, TABLE_OPTIONS[word]))
        given[word] = options[i + 1]
    if 'length' in given:
        lo, hi = NUMBER_LINES['table-length']
        p.table_sizes[name] = parse_int(given['length'], number, "table '%s': length" % name,
                                        lo, hi)
    if 'file' in given:
        file = unquote(given['file'])
        if not file:
            raise PatchError(number, "table '%s': 'file' needs a path, not an empty one" % name)
        if not os.path.isabs(file):
            folder = os.path.dirname(os.path.abspath(path))
            file = os.path.normpath(os.path.join(folder, file))
        p.table_files[name] = file
    p.tables.append(name)
    p.table_lines[name] = number


def parse_instance(p, graph, tokens, number, comment):
    """'instance NAME[INDEX] GRAPH ARGS...', at the top level or inside a
    sub-graph; there, its sub-graph may be defined later (resolve_nested)."""
    if len(tokens) < 3:
        raise PatchError(number, "'instance' needs a name and a sub-graph")
    m = INSTANCE_NAME.match(tokens[1])
    if not m:
        raise PatchError(number, "instance name '%s' is not NAME or NAME[INDEX]"
                         % tokens[1])
    owner = graph if graph else p
    objects = graph.byname if graph else p.obj_byname
    if tokens[1] in owner.inst_byname or m.group(1) in objects:
        raise PatchError(number, "'%s' is already defined" % tokens[1])
    if not graph and m.group(1) in p.aliases:
        # A voices line made this array and its allocator: no more of it.
        raise PatchError(number, "'%s' is already defined" % m.group(1))
    check_name(m.group(1), number, 'instance')
    owner.inst_bases.setdefault(m.group(1), number)
    if not graph and tokens[2] not in p.graphs:
        raise PatchError(number, "unknown sub-graph '%s'" % tokens[2])
    inst = Instance(tokens[1], m.group(1),
                    None if m.group(2) is None else int(m.group(2)),
                    p.graphs[tokens[2]] if not graph else tokens[2], tokens[3:], number, comment)
    inst.seq = p.seq
    p.seq += 1
    owner.instances.append(inst)
    owner.inst_byname[tokens[1]] = inst


def resolve_nested(p):
    """The sub-graph of each instance inside a sub-graph, by its name."""
    for g in p.graphs.values():
        for inst in g.instances:
            if inst.graph not in p.graphs:
                raise PatchError(inst.line, "unknown sub-graph '%s'" % inst.graph)
            inst.graph = p.graphs[inst.graph]


def parse_voices(p, tokens, number, comment):
    """'voices N GRAPH ARGS...': the instances GRAPH[0] to GRAPH[N-1] of a
    sub-graph with a control inlet 'note' and a signal outlet 'out'; the
    voice allocator that hands each its notes, reached as GRAPH; and the sum
    of their outlets, reached as GRAPH.out. The allocator and the sum are
    named GRAPH_voices and GRAPH_out in the unit (no name of the description
    has an underscore)."""
    if len(tokens) < 3:
        raise PatchError(number, "'voices' needs a voice count and a sub-graph")
    n = parse_int(tokens[1], number, 'voice count', 1, MAX_VOICES)
    name = tokens[2]
    g = p.graphs.get(name)
    if g is None:
        raise PatchError(number, "unknown sub-graph '%s'" % name)
    note, out = g.byname.get('note'), g.byname.get('out')
    if note is None or note.domain != 'ctl' or note.kind != 'inlet':
        raise PatchError(number, "sub-graph '%s' has no control inlet 'note' ('ctl note inlet'), "
                         "through which each voice takes its notes" % name)
    if out is None or out.domain != 'sig' or out.kind != 'outlet':
        raise PatchError(number, "sub-graph '%s' has no signal outlet 'out' ('sig out outlet'), "
                         "which the voices' sum adds up" % name)
    if name in p.inst_bases or name in p.obj_byname:
        raise PatchError(number, "'%s' is already defined" % name)
    if name == 'pair':
        raise PatchError(number, "voices of a sub-graph named 'pair' are reserved: the step "
                         "names its pairs of table readers pair_...")
    for k in range(n):
        parse_instance(p, None, ['instance', '%s[%d]' % (name, k), name] + tokens[3:], number,
                       comment)
    for o, label in ((Obj(name + '_voices', 'ctl', 'voices', [str(n)], number, comment), name),
                     (Obj(name + '_out', 'sig', 'outlet', [], number, comment), name + '.out')):
        o.label = label
        o.seq = p.seq
        p.seq += 1
        p.obj_byname[o.name] = o
        p.objects.append(o)
        p.aliases[label] = o.name
    for k in range(n):
        p.connections.append((name + '_voices', k, '%s[%d].note' % (name, k), 0, number))
        p.connections.append(('%s[%d].out' % (name, k), 0, name + '_out', 0, number))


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
        if not plain_number(port):
            raise ValueError(port)
        n = int(port)
    except ValueError:
        raise PatchError(line, "port '%s' of '%s' is not a number" % (port, name))
    if n < 0:
        raise PatchError(line, "port '%s' of '%s' is negative" % (port, name))
    return name, n
