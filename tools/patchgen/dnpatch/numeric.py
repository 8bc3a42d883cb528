"""Numbers of the description as 32-bit floats and whole numbers, and the
float facts the step emitter decides by."""

import struct
from fractions import Fraction

from .errors import PatchError


def f32(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def f32_bits(x):
    return struct.unpack('<I', struct.pack('<f', x))[0]


def is_subnormal(x):
    """Whether x, as a float, is subnormal (a nonzero below 2^-126)."""
    bits = f32_bits(x)
    return bits & 0x7F800000 == 0 and bits & 0x007FFFFF != 0


def plain_number(text):
    """Whether text can be a number of the description: ASCII with no '_'
    (Python's own parsers also take other digits and digit groups)."""
    return text.isascii() and '_' not in text and text.strip() == text


def parse_float(text, line, what):
    try:
        if not plain_number(text):
            raise ValueError(text)
        v = float(text)
    except ValueError:
        raise PatchError(line, "%s '%s' is not a number" % (what, text))
    if v != v or v in (float('inf'), float('-inf')):
        raise PatchError(line, "%s '%s' is not a finite number" % (what, text))
    try:
        return f32(v)
    except OverflowError:
        raise PatchError(line, "%s '%s' does not fit a 32-bit float" % (what, text))


def parse_int(text, line, what, lo=-(1 << 31), hi=(1 << 32) - 1):
    try:
        if not plain_number(text):
            raise ValueError(text)
        v = int(text, 0)
    except ValueError:
        raise PatchError(line, "%s '%s' is not a whole number" % (what, text))
    if not lo <= v <= hi:
        raise PatchError(line, "%s %s is out of range %d to %d" % (what, text, lo, hi))
    return v


def is_power_of_two(v):
    bits = f32_bits(v) & 0x7FFFFFFF
    return bits != 0 and (bits & 0x007FFFFF) == 0 and (bits >> 23) not in (0, 255)


# A product can differ between the SSE unit and the board only when its
# exact magnitude lies in [2^-126 - 2^-150, 2^-126): the unit judges
# tininess after rounding and keeps a product there that rounds up to
# 2^-126, the board judges it before rounding and flushes it. This band
# holds every such product with room to spare.
EDGE_LOW = Fraction(2) ** -126 - Fraction(2) ** -150
EDGE_HIGH = Fraction(2) ** -126


def next_float_up(v):
    """The float after the positive float v."""
    return struct.unpack('<f', struct.pack('<I', f32_bits(v) + 1))[0]


def product_never_edge(c):
    """Whether no float v makes the exact product v * c need the edge test of
    dn_vf_mul, so that dn_vf_mulNoTiny gives the same bits. In step mode v
    is a normal float or zero (subnormal operands count as zero). Decided
    exactly: with 1 > |c| >= 2^-126, the normal floats whose product with
    |c| falls in the band are those in [EDGE_LOW / |c|, EDGE_HIGH / |c|),
    which lies above 2^-126 and below 1 and holds at most a float or two;
    so it is enough to find the smallest float at or above its low end."""
    c = f32(c)
    bits = f32_bits(c) & 0x7FFFFFFF
    if bits < 0x00800000:
        return True   # zero or subnormal: counts as zero, every product is zero
    if abs(c) >= 1.0 or is_power_of_two(c):
        # At least 1 in magnitude: a normal v gives a product of at least
        # 2^-126. A power of two: the product is exact, tiny before rounding
        # exactly when it is tiny after.
        return True
    a = Fraction(abs(c))
    low = EDGE_LOW / a
    v = f32(float(low))
    while v > 0 and Fraction(v) >= low:
        v = struct.unpack('<f', struct.pack('<I', f32_bits(v) - 1))[0]
    while Fraction(v) < low:
        v = next_float_up(v)
    return Fraction(v) * a >= EDGE_HIGH
