#!/usr/bin/env python3
"""Turns a patch description (docs/patch-format.md) into a Dunlin context unit.

    dunlin_patchgen.py [--expect-name=NAME] DESCRIPTION OUTPUT_DIR

writes OUTPUT_DIR/source/dunlin/DnContext_<name>.h, DnContext_<name>Record.h,
DnContext_<name>.cpp and DnContext_<name>Graph.cpp. A faulty description gets
one line "FILE:LINE: error: ..." on standard error, exit status 2, and no
file is written. The generator itself is the package dnpatch beside this
script, one module per stage (dnpatch/__init__.py lists them).
"""

import os
import sys

# The package is read from the source tree; no bytecode is left beside it.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from dnpatch.main import main  # noqa: E402

if __name__ == '__main__':
    sys.exit(main(sys.argv))
