"""The command line: the stages run in order on one description, then the
unit's four files written, each replaced whole."""

import os
import sys
import tempfile

from .check import resolve
from .ctext import shown
from .emit_common import Names
from .emit_context import emit_context
from .emit_graph import emit_graph
from .emit_header import emit_header
from .emit_record import emit_record
from .errors import PatchError
from .parser import parse

USAGE = ('usage: dunlin_patchgen.py [--expect-name=NAME] [--library=DIR] [--depfile=FILE] '
         'DESCRIPTION OUTPUT_DIR\n')

# The shipped library of sub-graphs: patches/lib of the source tree.
DEFAULT_LIBRARY = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                '..', '..', '..', 'patches', 'lib'))
OPTIONS = ('--expect-name', '--library', '--depfile')


def generate(path, library=DEFAULT_LIBRARY):
    """(the description, {file name: text}, warnings as (line, text))."""
    p = parse(path, library)
    m = resolve(p)
    n = Names(p)
    gen_from = os.path.basename(path)
    files = {
        n.unit + '.h': emit_header(m, n, gen_from),
        n.unit + 'Record.h': emit_record(m, n, gen_from),
        n.unit + '.cpp': emit_context(m, n, gen_from),
        n.unit + 'Graph.cpp': emit_graph(m, n, gen_from),
    }
    for name, text in files.items():
        # A line ending in a backslash would splice the next into it.
        assert not any(line.endswith('\\') for line in text.split('\n')), name
    return p, files, sorted(m.warnings)


def replace_file(path, text):
    """Writes path whole: a reader sees the old file or the new one."""
    folder = os.path.dirname(path) or '.'
    fd, tmp = tempfile.mkstemp(dir=folder, prefix='.' + os.path.basename(path))
    with os.fdopen(fd, 'w', encoding='utf-8') as f:
        f.write(text)
    os.chmod(tmp, 0o644)
    os.replace(tmp, path)


def write_files(outdir, files):
    target = os.path.join(outdir, 'source', 'dunlin')
    os.makedirs(target, exist_ok=True)
    for name, text in files.items():
        replace_file(os.path.join(target, name), text)
    return [os.path.join(target, name) for name in files]


def make_path(path):
    """A path as a make rule writes it: spaces, '#' and '$' escaped."""
    return os.path.abspath(path).replace('$', '$$').replace('#', '\\#').replace(' ', '\\ ')


def depfile(outputs, inputs):
    """The rule that the unit's files depend on the description and every
    file it includes."""
    return '%s: %s\n' % (' '.join(make_path(x) for x in outputs),
                          ' '.join(make_path(x) for x in inputs))


def main(argv):
    opts = {}
    args = argv[1:]
    while args and args[0].startswith('--') and args[0].split('=', 1)[0] in OPTIONS:
        name, sep, value = args[0].partition('=')
        if not sep:
            if len(args) < 2:
                sys.stderr.write(USAGE)
                return 2
            value = args[1]
            args = args[1:]
        opts[name] = value
        args = args[1:]
    if len(args) != 2 or args[0] in ('-h', '--help'):
        sys.stderr.write(USAGE)
        return 2 if len(args) != 1 or args[0] not in ('-h', '--help') else 0
    path, outdir = args
    expect = opts.get('--expect-name')
    try:
        p, files, warnings = generate(path, opts.get('--library', DEFAULT_LIBRARY))
        if expect is not None and p.name != expect:
            raise PatchError(p.name_line, "the patch is named '%s'; the build expects '%s' "
                             "(the name of its file)" % (p.name, expect))
    except PatchError as e:
        sys.stderr.write(shown('%s: error: %s' % (e.where(path), e.text)) + '\n')
        return 2
    for line, text in warnings:
        sys.stderr.write(shown('%s:%d: warning: %s' % (getattr(line, 'path', path), line, text))
                         + '\n')
    try:
        written = write_files(outdir, files)
        if '--depfile' in opts:
            replace_file(opts['--depfile'], depfile(written, p.files))
    except OSError as e:
        sys.stderr.write(shown('%s: cannot write %s: %s' % (path, e.filename, e.strerror)) + '\n')
        return 1
    return 0
