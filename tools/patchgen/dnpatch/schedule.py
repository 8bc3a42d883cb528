"""The fourth stage: the order of the signal step. Declaration order where
the data allows; a cycle without a delay is refused with its path."""

import heapq

from .errors import PatchError


def order_signal_step(m):
    """Declaration order where the data allows. Objects that use the same
    table keep their declaration order: a reader declared after the table's
    writer sees this step's samples, one declared before it the previous
    step's (the table is then the delay that may close a loop)."""
    index = {o.name: i for i, o in enumerate(m.sig)}
    succ = {o.name: set() for o in m.sig}
    for src, dst, dp, line in m.sig_edges:
        succ[src.name].add(dst.name)
    find_cycle(m, succ, index)
    table_edges = []
    for o in m.sig:
        if o.kind in ('tabread', 'tabreadi', 'tabhead') and o.values[0] in m.writers:
            w = m.writers[o.values[0]]
            table_edges.append((w.name, o.name) if index[w.name] < index[o.name]
                               else (o.name, w.name))
    for a, b in table_edges:
        succ[a].add(b)
    indeg = {n: 0 for n in succ}
    for a in succ:
        for b in succ[a]:
            indeg[b] += 1
    ready = sorted((index[n] for n in indeg if indeg[n] == 0))
    order = []
    heapq.heapify(ready)
    while ready:
        i = heapq.heappop(ready)
        o = m.sig[i]
        order.append(o)
        for b in succ[o.name]:
            indeg[b] -= 1
            if indeg[b] == 0:
                heapq.heappush(ready, index[b])
    if len(order) != len(m.sig):
        left = {n for n in indeg if indeg[n] > 0}
        for a, b in table_edges:
            reader = m.sig_byname[b]
            if a in left and b in left and reader.kind != 'tabwrite':
                raise PatchError(reader.line, "signal cycle without a delay through a table at "
                                 "'%s': it is declared after the writer '%s' of table '%s', so "
                                 "it reads this step's samples and cannot feed that writer; "
                                 "declare it before the writer" % (b, a, reader.values[0]))
        stuck = m.sig[min(index[n] for n in left)]
        raise PatchError(stuck.line, "signal cycle without a delay through a table at '%s'"
                         % stuck.name)
    return order


def find_cycle(m, succ, index):
    """A signal cycle is reported at the connection that closes it: of the
    connections that make up the cycle, the one written last."""
    written = {}
    for src, dst, dp, line in m.sig_edges:
        key = (src.name, dst.name)
        written[key] = min(line, written.get(key, line))
    WHITE, GREY, BLACK = 0, 1, 2
    colour = {n: WHITE for n in succ}
    for start in sorted(succ, key=lambda n: index[n]):
        if colour[start] != WHITE:
            continue
        stack = [(start, iter(sorted(succ[start], key=lambda n: index[n])))]
        path = [start]
        colour[start] = GREY
        while stack:
            node, it = stack[-1]
            nxt = next(it, None)
            if nxt is None:
                colour[node] = BLACK
                stack.pop()
                path.pop()
            elif colour[nxt] == GREY:
                loop = path[path.index(nxt):] + [nxt]
                closing = max(written[(a, b)] for a, b in zip(loop, loop[1:]))
                raise PatchError(closing, 'signal cycle without a delay: %s (break it with a '
                                 'table written and read back)' % ' -> '.join(loop))
            elif colour[nxt] == WHITE:
                colour[nxt] = GREY
                path.append(nxt)
                stack.append((nxt, iter(sorted(succ[nxt], key=lambda n: index[n]))))
