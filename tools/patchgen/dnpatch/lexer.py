"""The first stage: the description's bytes to numbered lines, each line to
its tokens and its comment."""

import re
import unicodedata

from .ctext import escape_char
from .errors import PatchError


# A line ends at LF, CR LF or a lone CR, as the compiler reads its source.
LINE_END = re.compile(r'\r\n|\r|\n')
LINE_END_BYTES = re.compile(rb'\r\n|\r|\n')
BOM = '\ufeff'


def read_lines(path):
    """The description's lines, numbered from 1 by their index + 1. A
    byte-order mark before the first line is not part of it."""
    try:
        with open(path, 'rb') as f:
            data = f.read()
    except OSError as e:
        raise PatchError(None, 'cannot read the description: %s' % e.strerror, path)
    try:
        text = data.decode('utf-8')
    except UnicodeDecodeError as e:
        raise PatchError(len(LINE_END_BYTES.findall(data[:e.start])) + 1,
                         'the description is not UTF-8 text (byte 0x%02X)' % data[e.start], path)
    if text.startswith(BOM):
        text = text[1:]
    return LINE_END.split(text)


def split_comment(raw):
    """(text before the comment, the comment stripped); a '#' inside a quoted
    symbol is part of it."""
    inside = False
    for i, ch in enumerate(raw):
        if ch == '"':
            inside = not inside
        elif ch == '#' and not inside:
            return raw[:i], raw[i + 1:].strip()
    return raw, ''


BLANKS = ' \t'


def tokenize(text, line):
    """Words, quoted symbols (with their quotes) and '->', separated by
    spaces and tabs. Outside a comment a control character (other than a
    tab) is refused: it has no meaning in a statement and would reach the
    unit's strings unseen; so is other white space between words (a form
    feed, a no-break space, a line separator), which would part them
    unseen."""
    bad = next((ch for ch in text if unicodedata.category(ch) == 'Cc' and ch != '\t'), None)
    if bad is not None:
        raise PatchError(line, 'control character %s outside a comment' % escape_char(bad))
    tokens = []
    i = 0
    while i < len(text):
        ch = text[i]
        if ch in BLANKS:
            i += 1
        elif ch.isspace():
            raise PatchError(line, 'white space %s between words: words are separated by '
                             'spaces and tabs' % escape_char(ch))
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


def unquote(tok):
    return tok[1:-1] if len(tok) >= 2 and tok[0] == '"' and tok[-1] == '"' else tok
