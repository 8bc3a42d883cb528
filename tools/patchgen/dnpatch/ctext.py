"""Text of the generated C++ and of messages: literals, hashes and the forms
of names the unit derives from the description's."""

import re
import struct
import unicodedata

from .numeric import f32, f32_bits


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


def is_control(ch):
    """Whether ch is a control, format or line-breaking character (a tab is
    none of these): invisible or harmful where text is shown or compiled."""
    return ch != '\t' and unicodedata.category(ch) in ('Cc', 'Cf', 'Zl', 'Zp')


def escape_char(ch):
    n = ord(ch)
    return '\\x%02X' % n if n < 0x100 else '\\u%04X' % n if n < 0x10000 else '\\U%08X' % n


def shown(text):
    """Text for a message on the terminal: control characters as \\xNN."""
    return ''.join(escape_char(ch) if is_control(ch) else ch for ch in text)


def c_comment(text):
    """Text of the description copied into a // comment of the unit: control
    characters as \\xNN, and a backslash that would end the line (and so
    splice the next line into the comment) as \\x5C."""
    text = shown(text)
    return text[:-1] + '\\x5C' if text.endswith('\\') else text


def c_string(text):
    """A C string literal of text: control characters as octal escapes,
    which no following character can extend."""
    out = []
    for ch in text:
        if ch in '\\"':
            out.append('\\' + ch)
        elif is_control(ch) and ord(ch) < 0x80:
            out.append('\\%03o' % ord(ch))
        else:
            out.append(ch)
    return '"' + ''.join(out) + '"'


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


def upper_snake(name):
    s = re.sub(r'([a-z0-9])([A-Z])', r'\1_\2', name)
    return re.sub(r'[^A-Za-z0-9]', '_', s).upper()


def plural(name):
    return name + ('ES' if name.endswith('S') else 'S')


def count(n, word, words=None):
    """'1 argument', '2 arguments'."""
    return '%d %s' % (n, word if n == 1 else (words or word + 's'))
