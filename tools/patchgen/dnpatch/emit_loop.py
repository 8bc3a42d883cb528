"""A feedback loop through a z1 in the signal step: the loop's objects
(schedule.feedback_loops) computed four times, pass k with the z1's output
for frame k (the loop's input to the z1 at frame k - 1, or the previous
step's last frame) in every lane; each object's vector is then lane k of
pass k, for k = 0 to 3 (sZ1_lanes), where something outside the loop
reads it. The objects compute each lane from the
same lane of their inputs alone, so lane k of pass k is frame k."""

from .emit_common import fill
from .kinds import SIGNAL_KINDS, VECTOR_TYPES


def write_loop(sw, z, local):
    members = [o for o in sw.m.order if o.name in {x.name for x in sw.m.loops[z.name]}]
    f, rr = '&o->' + z.name, '&r->' + z.name
    feed = 'sigFeed_' + z.name
    sw.body.append('  // The feedback loop through %s, frame by frame.' % z.name)
    for k in range(4):
        sw.suffix = {o.name: 'Pass%d' % k for o in members}
        into = 'sZ1_previous(%s, %s)' % (f, rr) if k == 0 else \
            'dn_vf_splat<%d>(%sPass%d)' % (k - 1, feed, k - 1)
        sw.body.append('  const dn_vf4 %sPass%d = %s;' % (local(z), k, into))
        for o in members[1:]:
            e = fill(SIGNAL_KINDS[o.kind].step, sw.fields(o))
            sw.body.append('  const %s %sPass%d = %s;'
                           % (VECTOR_TYPES[SIGNAL_KINDS[o.kind].out], local(o), k, e))
        sw.body.append('  const dn_vf4 %sPass%d = %s;' % (feed, k, sw.inlet(z, 0)))
    sw.suffix = {}
    names = {o.name for o in members}
    # The objects whose vector is read outside the loop (or by nothing).
    read = {src.name for src, dst, dp, line in sw.m.sig_edges
            if src.name in names and dst.name not in names} | (names - sw.fed)
    for o in members:
        if o.name not in read:
            continue
        passes = ['%sPass%d' % (local(o), k) for k in range(4)]
        if SIGNAL_KINDS[o.kind].out == 'f':
            e = 'sZ1_lanes(%s)' % ', '.join(passes)
        else:
            e = 'dn_vf_asInt(sZ1_lanes(%s))' % ', '.join('dn_vi_asFloat(%s)' % x for x in passes)
        sw.body.append('  const %s %s = %s;' % (VECTOR_TYPES[SIGNAL_KINDS[o.kind].out], local(o), e))
    sw.body.append('  sZ1_keep(%s, %s, %sPass3);' % (f, rr, feed))
    for o in members:
        sw.goes_nowhere(o)
