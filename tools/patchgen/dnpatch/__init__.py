"""The patch generator: a description (docs/patch-format.md) in, a Dunlin
context unit out, through a row of stages. Read them in this order:

    lexer.py      text to lines and tokens
    parser.py     statements to the description as written (syntax.py)
    kinds.py      the object kinds: ports, types, arguments and the C++ each emits
    check.py      the description checked whole and resolved into a model
    schedule.py   the order of the signal step
    pool.py       the message pool the patch needs
    emit_*.py     the unit: header, record, context, step and control graph
    main.py       the command line and the files written

Every stage raises PatchError (errors.py) on the first fault it finds; no
file is written unless every stage has passed. Python 3 standard library
only: it runs on the build machine in every build, cross builds included.
"""
