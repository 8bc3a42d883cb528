"""The message pool the patch needs, found from the patch itself. The pool
(source/dunlin/MessagePool) holds the queued copies: 512-byte slabs carved
as needed into chunks of one of four sizes (32, 64, 128, 256 bytes), never
given back. Inside the patch only two things queue copies: the load
sequence (one bang per load bang, all queued at construction) and the
delays (each holds at most CDELAY_NUM_SLOTS copies of what it was sent).
The pool is made large enough for all of them at once; messages sent to
the patch's receivers from outside need the room a `pool` line gives."""

from .ctext import count
from .errors import PatchError

SLAB_BYTES = 512
CHUNK_BYTES = (32, 64, 128, 256)
HEADER_BYTES = 8            # timestamp, element count, byte count
ELEMENT_BYTES = 16          # type and value; on the 64-bit host, the larger layout
DELAY_SLOTS = 8             # CDELAY_NUM_SLOTS
DEFAULT_KB = 10
LIMIT_KB = 1024
BANG_BYTES = HEADER_BYTES + ELEMENT_BYTES

# Kinds that send on what they receive at inlet 0 (or a part of it).
PASSING = {'inlet', 'if', 'nonzero', 'delay', 'slice', 'receive'}


def message_bytes(elements, texts=()):
    """Bytes of a queued copy: header, elements, and each symbol's text."""
    return HEADER_BYTES + ELEMENT_BYTES * elements + sum(len(t.encode()) + 1 for t in texts)


def chunk_class(nbytes):
    """The chunk size class of a copy of nbytes, or None above the largest."""
    for i, size in enumerate(CHUNK_BYTES):
        if nbytes <= size:
            return i
    return None


def sent_sizes(m):
    """The largest message each control node sends, in bytes, from what the
    patch itself makes (a message from outside counts as one element)."""
    into = {n: [] for n in m.nodes}   # node: the nodes wired to its inlet 0
    for node in m.nodes:
        for dsts in node.outs.values():
            for dst in dsts:
                if dst[0] == 'ctl' and dst[2] == 0:
                    into[dst[1]].append(node)
        if node.kind == 'send':
            into[m.p.receivers[node.values[0]]].append(node)

    def own(node):
        if node.kind == 'msg':
            return message_bytes(len(node.values),
                                 [v for t, v in node.values if t == 'symbol'])
        if node.kind == 'cast' and node.values[0] == 'CAST_SYMBOL':
            return message_bytes(1, ['symbol'])
        return BANG_BYTES

    size = {n: own(n) for n in m.nodes}
    changed = True
    while changed:
        changed = False
        for node in m.nodes:
            if node.kind in PASSING or node.kind == 'send' or (
                    node.kind == 'cast' and node.values[0] == 'CAST_SYMBOL'):
                s = max([size[node]] + [size[src] for src in into[node]])
                if s > size[node]:
                    size[node], changed = s, True
    return size, into


def plan_pool(m):
    """The pool's size in KB: the patch's need, at least the default or the
    `pool` line's. A `pool` line below the need, a need above the limit, or
    a message too large for the queue that a delay may be sent, is refused."""
    p = m.p
    size, into = sent_sizes(m)
    chunks = [0] * len(CHUNK_BYTES)
    chunks[chunk_class(BANG_BYTES)] += len(m.loads)
    delays = [n for n in m.nodes if n.kind == 'delay']
    for d in delays:
        nbytes = max([BANG_BYTES] + [size[src] for src in into[d]])
        c = chunk_class(nbytes)
        if c is None:
            big = max(into[d], key=lambda src: size[src])
            raise PatchError(d.line, "delay '%s' may be sent '%s', a message of %d bytes: the "
                             "queue holds messages of at most %d bytes"
                             % (d.qname, big.qname, nbytes, CHUNK_BYTES[-1]))
        chunks[c] += DELAY_SLOTS
    slabs = sum(-(-n * size_ // SLAB_BYTES) for n, size_ in zip(chunks, CHUNK_BYTES))
    need = -(-slabs * SLAB_BYTES // 1024)
    what = '%s and %s of up to %d copies each' % (count(len(m.loads), 'load bang'),
                                                   count(len(delays), 'delay'), DELAY_SLOTS)
    if need > LIMIT_KB:
        raise PatchError(p.name_line, 'the patch may queue %s at once (%s): a message pool of '
                         '%d KB, above the limit of %d KB'
                         % (count(sum(chunks), 'message'), what, need, LIMIT_KB))
    if 'pool' in p.given and p.pool < need:
        raise PatchError(p.given['pool'], "pool %d KB is less than the %d KB the patch may "
                         "queue at once (%s); give at least 'pool %d', or no 'pool' line"
                         % (p.pool, need, what, need))
    return max(p.pool, need)
