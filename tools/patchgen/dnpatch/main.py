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

USAGE = 'usage: dunlin_patchgen.py [--expect-name=NAME] DESCRIPTION OUTPUT_DIR\n'


def generate(path):
    """(the description, {file name: text}, warnings as (line, text))."""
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
    for name, text in files.items():
        # A line ending in a backslash would splice the next into it.
        assert not any(line.endswith('\\') for line in text.split('\n')), name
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
        sys.stderr.write(USAGE)
        return 2 if len(argv) != 2 else 0
    path, outdir = argv[1], argv[2]
    try:
        p, files, warnings = generate(path)
        if expect is not None and p.name != expect:
            raise PatchError(p.name_line, "the patch is named '%s'; the build expects '%s' "
                             "(the name of its file)" % (p.name, expect))
    except PatchError as e:
        where = path if e.line is None else '%s:%d' % (path, e.line)
        sys.stderr.write(shown('%s: error: %s' % (where, e.text)) + '\n')
        return 2
    for line, text in warnings:
        sys.stderr.write(shown('%s:%d: warning: %s' % (path, line, text)) + '\n')
    try:
        write_files(outdir, files)
    except OSError as e:
        sys.stderr.write(shown('%s: cannot write %s: %s' % (path, e.filename, e.strerror)) + '\n')
        return 1
    return 0
