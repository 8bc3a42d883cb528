"""The first stage: the description's bytes to numbered lines, each line to
its tokens and its comment."""

from .errors import PatchError


def read_lines(path):
    """The description's lines, numbered from 1 by their index + 1."""
    try:
        with open(path, 'rb') as f:
            data = f.read()
    except OSError as e:
        raise PatchError(None, 'cannot read the description: %s' % e.strerror)
    try:
        return data.decode('utf-8').split('\n')
    except UnicodeDecodeError as e:
        raise PatchError(data[:e.start].count(b'\n') + 1,
                         'the description is not UTF-8 text (byte 0x%02X)' % data[e.start])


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


def tokenize(text, line):
    """Words, quoted symbols (with their quotes) and '->'."""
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


def unquote(tok):
    return tok[1:-1] if len(tok) >= 2 and tok[0] == '"' and tok[-1] == '"' else tok
