"""The fourth stage: the order of the signal step. Declaration order where
the data allows; a cycle without a delay is refused with its path."""

import heapq

from .errors import PatchError


# Kinds that a feedback loop through a z1 may hold: each computes a lane
# from the same lane of its inputs alone, so the loop can be computed frame
# by frame. ORDER KINDS.
FRAME_KINDS = {'add', 'sub', 'mul', 'min', 'max', 'clip', 'lt', 'gt', 'select', 'floor',
               'recip', 'toint', 'iadd', 'cos', 'sin', 'tanh', 'exp', 'log', 'sqrt', 'pow',
               'inlet', 'outlet'}


def feedback_loops(m, succ, index):
    """The objects of each z1's feedback loop: those on a path from its
    output back to its input, in declaration order, the z1 first. The
    connections into such a z1 take no part in the order of the step. Two
    loops never share an object: each z1 would be in the other's loop, and
    a z1 is not a kind a loop may hold."""
    loops = {}
    for z in m.sig:
        if z.kind != 'z1':
            continue
        into = {src.name for src, dst, dp, line in m.sig_edges if dst is z}
        ahead = reach(succ, [z.name])
        if not into & ahead:
            continue
        pred = {}
        for src, dst, dp, line in m.sig_edges:
            if dst is not z:
                pred.setdefault(dst.name, set()).add(src.name)
        back = reach(pred, list(into & ahead))
        members = (ahead & back) | {z.name}
        for name in sorted(members, key=lambda x: index[x]):
            o = m.sig_byname[name]
            if o is not z and o.kind not in FRAME_KINDS:
                raise PatchError(o.line, "'%s' (%s) is in the feedback loop of z1 '%s': a loop "
                                 "through a z1 is computed frame by frame and may hold only "
                                 "stateless kinds (%s)" % (o.label, o.kind, z.label,
                                                         ' '.join(sorted(FRAME_KINDS))))
        loops[z.name] = [z] + sorted((m.sig_byname[x] for x in members - {z.name}),
                                     key=lambda o: index[o.name])
    return loops


def reach(succ, starts):
    seen, todo = set(), list(starts)
    while todo:
        n = todo.pop()
        if n not in seen:
            seen.add(n)
            todo.extend(succ.get(n, ()))
    return seen


def order_signal_step(m):
    """Declaration order where the data allows. Objects that use the same
    table keep their declaration order: a reader declared after the table's
    writer sees this step's samples, one declared before it the previous
    step's (the table is then the delay that may close a loop). The
    objects of a z1's feedback loop (m.loops) come together, the z1 first,
    where all their inputs from outside the loop are ready."""
    index = {o.name: i for i, o in enumerate(m.sig)}
    succ = {o.name: set() for o in m.sig}
    for src, dst, dp, line in m.sig_edges:
        succ[src.name].add(dst.name)
    m.loops = feedback_loops(m, succ, index)
    loop_of = {o.name: z for z, members in m.loops.items() for o in members}
    for a in succ:
        # A z1 delays what its own loop sends it by a frame: in the step it
        # comes later.
        if a in loop_of:
            succ[a].discard(loop_of[a])
    find_cycle(m, succ, index)
    table_edges = []
    for o in m.sig:
        if o.kind in ('tabread', 'tabreadi', 'tabhead') and o.values[0] in m.writers:
            w = m.writers[o.values[0]]
            table_edges.append((w.name, o.name) if index[w.name] < index[o.name]
                               else (o.name, w.name))
    for a, b in table_edges + delay_taps(m, succ, table_edges):
        succ[a].add(b)
    # Each loop counts as one object, its z1.
    rep = {o.name: loop_of.get(o.name, o.name) for o in m.sig}
    joined = {n: set() for n in set(rep.values())}
    for a, outs in succ.items():
        joined[rep[a]] |= {rep[b] for b in outs if rep[b] != rep[a]}
    indeg = {n: 0 for n in joined}
    for a in joined:
        for b in joined[a]:
            indeg[b] += 1
    ready = sorted((index[n] for n in indeg if indeg[n] == 0))
    order = []
    heapq.heapify(ready)
    while ready:
        i = heapq.heappop(ready)
        o = m.sig[i]
        if o.name in m.loops:
            order.extend(loop_order(m.loops[o.name], succ, index))
        else:
            order.append(o)
        for b in joined[o.name]:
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
                                 "declare it before the writer"
                                 % (reader.label, m.sig_byname[a].label, reader.values[0]))
        stuck = m.sig[min(index[n] for n in left)]
        raise PatchError(stuck.line, "signal cycle without a delay through a table at '%s'"
                         % stuck.label)
    return order


# The shortest delay of a tap by its mode: a Lagrange tap reads one frame
# newer than its delay. A tap that feeds its own line reads only frames of
# earlier steps: 4 more.
SHORTEST_DELAY = {'int': 0.0, 'linear': 0.0, 'cubic': 1.0}
FEEDBACK_DELAY = 4.0


def delay_taps(m, succ, table_edges):
    """Each delay tap runs after its line's writer in the step and reads this
    step's frames, unless it feeds that writer: a path of connections leads
    from it to the writer, where a line leads from its writer to its taps
    and a table from its writer to the readers that see this step. Such a
    tap runs before the writer (o.feedback), so the loop through the line is
    a delay of at least its 4 frames. Finds each tap's writer (o.writer) and
    shortest delay (o.shortest), and refuses a constant delay in samples
    outside [shortest, longest]. Returns the edges of the step's order."""
    taps = [o for o in m.sig if o.kind == 'deltap']
    lead = {a: set(b) for a, b in succ.items()}
    for a, b in table_edges:
        if m.sig_byname[a].kind == 'tabwrite':
            lead[a].add(b)
    for t in taps:
        w = tap_writer(m, t)
        if w.kind != 'delwrite':
            raise PatchError(t.line, "'%s' is a %s, not a delay line (delwrite), so tap '%s' "
                             "cannot read it" % (w.label, w.kind, t.label))
        t.writer = w
        lead[w.name].add(t.name)
    edges = []
    for t in taps:
        name, mode, delay, in_ms = t.values
        t.feedback = t.writer.name in reach(lead, [t.name])
        t.shortest = SHORTEST_DELAY[mode] + (FEEDBACK_DELAY if t.feedback else 0.0)
        edges.append((t.name, t.writer.name) if t.feedback else (t.writer.name, t.name))
        if delay is None or in_ms:
            continue  # clamped as the patch runs: a signal, or a time at the patch's rate
        longest = t.writer.values[0]
        if delay > longest:
            raise PatchError(t.line, "the delay of tap '%s', %g samples, is longer than its line "
                             "'%s' holds (%d)" % (t.label, delay, t.writer.label, longest))
        if delay < t.shortest:
            if t.feedback:
                raise PatchError(t.line, "tap '%s' feeds its own line '%s' (a loop through the "
                                 "line), so it reads only frames of earlier steps: its delay "
                                 "must be at least %g samples%s, not %g"
                                 % (t.label, t.writer.label, t.shortest,
                                    ' for a cubic tap' if mode == 'cubic' else '', delay))
            raise PatchError(t.line, "the delay of cubic tap '%s' must be at least 1 sample "
                             "(it reads a frame one newer than its delay), not %g"
                             % (t.label, delay))
    return edges


def tap_writer(m, t):
    """The writer a tap names: in a sub-graph, one of the instance's own
    signal objects, a signal parameter ($NAME) or a top-level object; at the
    top level, a top-level object."""
    name, inst = t.values[0], getattr(t, 'inst', None)
    w = None
    if inst is not None and name.startswith('$'):
        if dict(inst.graph.params).get(name[1:]) != 'signal':
            raise PatchError(t.line, "'%s' is not a signal parameter of '%s'"
                             % (name, inst.graph.name))
        w = inst.args[name[1:]]
    elif inst is not None:
        w = inst.sigs.get(name)
    if w is None:
        w = m.top_sig.get(name)
    if w is None:
        raise PatchError(t.line, "unknown delay line '%s' of tap '%s'" % (name, t.label))
    return w


def loop_order(members, succ, index):
    """A loop's objects in data order (the z1 first, as nothing in the loop
    feeds it within the step), declaration order where the data allows."""
    names = {o.name for o in members}
    indeg = {o.name: 0 for o in members}
    for o in members:
        for b in succ[o.name] & names:
            indeg[b] += 1
    ready = [index[n] for n in indeg if indeg[n] == 0]
    heapq.heapify(ready)
    by_index = {index[o.name]: o for o in members}
    order = []
    while ready:
        o = by_index[heapq.heappop(ready)]
        order.append(o)
        for b in succ[o.name] & names:
            indeg[b] -= 1
            if indeg[b] == 0:
                heapq.heappush(ready, index[b])
    return order


def written_rank(line):
    """A connection's line, ordered as written: the outermost scope last (a
    cycle's connections there are in one file; those inside instances may
    come from other files), then by line."""
    return (-line.depth, line)


def closing_line(lines):
    """Of the lines of a cycle's connections, the one that closes it: the
    last written of those in the outermost scope the cycle reaches."""
    return max(lines, key=written_rank)


def find_cycle(m, succ, index):
    """A signal cycle is reported at the connection that closes it: of the
    connections that make up the cycle, the one written last (closing_line)."""
    written = {}
    for src, dst, dp, line in m.sig_edges:
        key = (src.name, dst.name)
        written[key] = min(line, written.get(key, line), key=written_rank)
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
                closing = closing_line([written[(a, b)] for a, b in zip(loop, loop[1:])])
                raise PatchError(closing, 'signal cycle without a delay: %s (break it with a '
                                 'table written and read back)'
                                 % ' -> '.join(m.sig_byname[x].label for x in loop))
            elif colour[nxt] == WHITE:
                colour[nxt] = GREY
                path.append(nxt)
                stack.append((nxt, iter(sorted(succ[nxt], key=lambda n: index[n]))))
