"""Arguments of an object: the forms the kind table declares them in, and
their resolution for one object (of one instance, inside a sub-graph, where
$NAME takes the instance's value)."""

import re

from .errors import PatchError
from .lexer import unquote
from .numeric import f32, parse_float, parse_int


class Where:
    """What an argument is resolved against: the patch, the instance (None at
    the top level) and the object's line."""

    def __init__(self, p, inst, line):
        self.p = p
        self.inst = inst
        self.line = line


def substitute(tok, inst, line, want):
    """An argument token with $param replaced by the instance's value."""
    if tok.startswith('$') and not re.match(r'^\$[0-9]+$', tok):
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
                         % (o.label, o.kind, n, '' if counts == (1,) else 's', len(args)))


# The forms of one argument. Each resolves a token at a Where; inside a
# sub-graph a $NAME may stand for a number (`subst` says whether one may at
# the top level too, where it is refused as a parameter outside a
# sub-graph rather than as a number that does not parse).

class Float:
    def __init__(self, what, subst=False):
        self.what, self.subst = what, subst

    def resolve(self, tok, at):
        if self.subst or at.inst is not None:
            return arg_float(tok, at.inst, at.line, self.what)
        return parse_float(tok, at.line, self.what)


class Int:
    def __init__(self, what, lo=-(1 << 31), hi=(1 << 32) - 1, subst=False):
        self.what, self.lo, self.hi, self.subst = what, lo, hi, subst

    def resolve(self, tok, at):
        v = substitute(tok, at.inst, at.line, 'int') if self.subst or at.inst is not None \
            else None
        if v is None:
            return parse_int(tok, at.line, self.what, self.lo, self.hi)
        if not self.lo <= v <= self.hi:
            raise PatchError(at.line, "%s %s (%s) is out of range %d to %d"
                             % (self.what, v, tok, self.lo, self.hi))
        return v


class Table:
    def resolve(self, tok, at):
        return arg_table(at.p, tok, at.inst, at.line)


class Name:
    """A receiver's name, quoted or not."""

    def resolve(self, tok, at):
        return unquote(tok)


class Choice:
    """One word of a fixed set: `names` maps each to what the unit writes,
    `unknown` is the error's text for any other (given the word)."""

    def __init__(self, names, unknown):
        self.names, self.unknown = names, unknown

    def resolve(self, tok, at):
        if tok not in self.names:
            raise PatchError(at.line, self.unknown(tok))
        return self.names[tok]


class Args:
    """An object's arguments: how many it may be given, the form of each (one
    form for all, or one per position), the values when none is given, and
    a last step over the resolved values (given them and the Where)."""

    def __init__(self, counts, forms=(), default=None, then=None):
        self.counts = counts
        self.forms = forms
        self.default = default
        self.then = then

    def resolve(self, o, at):
        want_args(o, o.args, self.counts)
        forms = self.forms if isinstance(self.forms, (tuple, list)) else \
            [self.forms] * len(o.args)
        values = [form.resolve(tok, at) for form, tok in zip(forms, o.args)]
        if not values and self.default is not None:
            values = list(self.default)
        return self.then(values, o, at) if self.then else values


NONE = Args((0,))
