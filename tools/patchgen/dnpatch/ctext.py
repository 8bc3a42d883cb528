"""Text of the generated C++ and of messages: literals, hashes and the forms
of names the unit derives from the description's."""

import re
import struct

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


def c_string(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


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
