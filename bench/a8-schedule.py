#!/usr/bin/env python3
"""A static in-order schedule of the wex step's loop on the Cortex-A8's NEON
unit, from the disassembly of the armhf build.

The A8 issues NEON instructions in order, from a queue behind the integer
pipeline: at most one data-processing instruction (integer ALU, integer
multiply, float) and one load, store or permute per cycle, the second only
beside an independent first. A dependent instruction waits until the value
it reads reaches the stage where it reads it. The timings below are the
Cortex-A8 TRM's NEON timing tables as this model uses them: cycles to issue
(D and Q forms), the stage each source is read in and the stage the result
is ready in (N1 = the issue cycle). Integer instructions are taken to run
ahead of the NEON queue, except where they wait for a NEON-to-core move.
The model ignores cache misses and the queue's own limits, so it is a floor
for the step as compiled, and it shows where the step waits.

Usage: bench/a8-schedule.py OBJDUMP OBJECT [FUNCTION]
  OBJECT: the patch's context object of the armhf build, e.g.
  build/armhf/source/dunlin/CMakeFiles/dunlin_wex.dir/__/__/patches/wex/source/dunlin/DnContext_wex.cpp.o
  FUNCTION: the run whose step loop is read (default: signalRun).
"""

import re
import signal
import subprocess
import sys
from collections import defaultdict

# class: (issue cycles D, issue cycles Q, source stage, result stage, pipe)
# pipe 'dp' is the data-processing pipe, 'ls' the load/store/permute pipe.
TIMING = {
    'fadd': (1, 2, 2, 5, 'dp'),    # vadd vsub vabd vmax vmin vabs vneg .f32, float compares
    'fmul': (1, 2, 2, 5, 'dp'),    # vmul.f32, by a scalar too
    'fmla': (1, 2, 2, 9, 'dp'),    # vmla vmls .f32: product, then sum (accumulator read at N6)
    'fcvt': (1, 2, 2, 5, 'dp'),    # vcvt between f32 and s32/u32, vrecpe
    'ialu': (1, 1, 2, 3, 'dp'),    # vadd.i vsub.i vand vorr veor vbic vbsl vmvn vmov.i vceq.i vcgt.u
    'ishf': (1, 1, 1, 3, 'dp'),    # vshr vshl by an immediate
    'imul': (2, 4, 2, 6, 'dp'),    # vmul.i32
    'load': (1, 2, 1, 3, 'ls'),    # vld1/vldr: 1 cycle per 128 bits; data ready at N3
    'store': (1, 2, 1, 1, 'ls'),   # vst1/vstr
    'perm': (1, 2, 1, 2, 'ls'),    # vdup from a lane, vext, vrev, vtrn, vswp, vmov of registers
    'tocore': (1, 1, 1, 20, 'ls'),  # vmov core, core, d: the value reaches the core ~20 cycles on
}
ACCUMULATE_STAGE = 6  # vmla's accumulator is read when the product is ready

CLASS_OF = [
    (r'^vml[as]\.f32', 'fmla'),
    (r'^vmul\.f32', 'fmul'),
    (r'^v(add|sub|abd|max|min|abs|neg)\.f32|^vc(gt|ge|eq|lt|le)\.f32', 'fadd'),
    (r'^vcvt|^vrecpe|^vrsqrte', 'fcvt'),
    (r'^vmul\.i', 'imul'),
    (r'^v(shr|shl|sra|qshl|rshr)', 'ishf'),
    (r'^v(add|sub)\.i|^v(and|orr|eor|bic|bsl|bit|bif|mvn|orn)|^vmov\.i|^vc(eq|gt|ge)\.[iusu]',
     'ialu'),
    (r'^v(ld1|ld2|ldr|ldm)', 'load'),
    (r'^v(st1|st2|str|stm)', 'store'),
    (r'^v(dup|ext|rev|trn|zip|uzp|swp)|^vmov(\.f32)?$', 'perm'),
]


def classify(mnemonic, operands):
    if mnemonic == 'vmov' and re.match(r'^r\d|^(sl|fp|ip|lr)', operands[0] if operands else ''):
        return 'tocore'
    for pattern, cls in CLASS_OF:
        if re.search(pattern, mnemonic):
            return cls
    return None


def d_regs(op):
    """The D registers an operand names (a Q register is two)."""
    op = op.strip('{}[]!')
    m = re.match(r'^([dq])(\d+)(\[\d\])?$', op)
    if not m:
        return []
    n = int(m.group(2))
    return ['d%d' % n] if m.group(1) == 'd' else ['d%d' % (2 * n), 'd%d' % (2 * n + 1)]


def reg_list(text):
    """The D registers of an operand list, ranges such as {d16-d19} included."""
    out = []
    for a, b in re.findall(r'\b([dq]\d+)(?:-([dq]\d+))?', text):
        if b:
            out += ['d%d' % k for k in range(int(a[1:]), int(b[1:]) + 1)]
        else:
            out += d_regs(a)
    return out


def core_reg(op):
    op = op.strip('{}[]!')
    return op if re.match(r'^(r\d+|sl|fp|ip|lr|sp)$', op) else None


def loop_body(lines, function):
    """The instructions of the function's innermost step loop: from the
    target of its longest backward branch to that branch, leaving out the
    stretches that a forward branch skips when they hold a call (the rare
    paths)."""
    start = next(i for i, l in enumerate(lines) if re.search(r'::%s\(' % function, l) and l.endswith('>:'))
    end = next(i for i in range(start + 1, len(lines)) if not lines[i].strip())
    insns = []
    for l in lines[start + 1:end]:
        m = re.match(r'^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$', l)
        if m:
            text = re.sub(r'\s*[@;].*$', '', m.group(3))
            insns.append((int(m.group(1), 16), m.group(2), text))
    def hot(lo, hi):
        body = [x for x in insns if lo <= x[0] <= hi]
        skip = []
        for addr, mn, ops in body:
            t = re.match(r'^([0-9a-f]+)\b', ops)
            if re.match(r'^b(ne|eq|hi|ls|cc|cs|gt|lt|ge|le|mi|pl)(\.[nw])?$', mn) and t:
                target = int(t.group(1), 16)
                if target > addr and any(addr < a < target and m2 == 'bl' for a, m2, _ in body):
                    skip.append((addr, target))
        return [x for x in body if not any(a < x[0] < b for a, b in skip)]
    best = None
    for addr, mn, ops in insns:
        m = re.match(r'^b(ne|eq|hi|ls|cc|cs|gt|lt|ge|le|mi|pl)(\.[nw])?$', mn)
        t = re.match(r'^([0-9a-f]+)\b', ops)
        if m and t and int(t.group(1), 16) < addr:
            body = hot(int(t.group(1), 16), addr)
            if any(x[1] == 'bl' for x in body):
                continue  # a rare path that calls out, not the step loop
            if best is None or len(body) > len(best[0]):
                best = (body, int(t.group(1), 16), addr)
    return best[0], (best[1], best[2])


def schedule(body):
    ready = defaultdict(int)      # register: cycle its value is ready (for a read at N1)
    core_ready = defaultdict(int)
    t = 0                         # issue cycle of the previous NEON instruction
    prev = None                   # (pipe, cycles, the registers it writes)
    free = {'dp': 0, 'ls': 0}     # first cycle each pipe can take a new instruction
    rows = []
    for addr, mn, ops in body:
        operands = [o.strip() for o in re.split(r',\s*(?![^{]*\})', ops)] if ops else []
        if not mn.startswith('v'):
            # Integer work runs ahead of the NEON queue; a register it reads
            # from a NEON-to-core move delays what it writes.
            regs = [core_reg(x) for x in re.split(r'[\s,\[\]{}!]+', ops) if core_reg(x)]
            if regs:
                late = max(core_ready[r] for r in regs[1:]) if len(regs) > 1 else 0
                core_ready[regs[0]] = max(core_ready[regs[0]], late + 1)
            continue
        cls = classify(mn, operands)
        if cls is None:
            continue
        d_cyc, q_cyc, src_stage, res_stage, pipe = TIMING[cls]
        quad = any(o.strip('{}').startswith('q') for o in operands)
        cycles = q_cyc if quad else d_cyc
        regs = reg_list(ops.split('[')[0])
        if cls in ('load', 'store'):
            cycles = max(1, (len(regs) + 1) // 2)
        dst, srcs = [], []
        if cls == 'store':
            srcs = regs
        elif cls == 'load':
            dst = regs
        elif cls == 'tocore':
            srcs = [r for o in operands for r in d_regs(o)]
        elif operands:
            dst = d_regs(operands[0])
            srcs = [r for o in operands[1:] for r in d_regs(o)]
            if cls in ('fmla', 'perm') or mn.startswith(('vbsl', 'vbit', 'vbif')) or \
                    mn.startswith(('vtrn', 'vzip', 'vuzp', 'vswp')):
                srcs += dst    # read-modify-write
        addr_regs = [core_reg(x) for x in re.findall(r'\[([^\],]+)', ops) if core_reg(x)]
        earliest = max([t] + [core_ready[r] for r in addr_regs])
        for r in set(srcs):
            stage = ACCUMULATE_STAGE if cls == 'fmla' and r in dst else src_stage
            earliest = max(earliest, ready[r] - (stage - 1))
        # In order; beside the previous one only in the other pipe and
        # independent of it.
        if prev is not None:
            p_pipe, p_cycles, p_dst = prev
            pair = p_pipe != pipe and not (set(srcs) & set(p_dst)) and earliest <= t
            earliest = max(earliest, t if pair else t + p_cycles)
        earliest = max(earliest, free[pipe])
        stall = earliest - (max(t + (prev[1] if prev else 0), free[pipe]) if prev else 0)
        issue = earliest
        free[pipe] = issue + cycles
        for r in dst:
            ready[r] = issue + res_stage + (1 if quad and cycles > 1 else 0)
        if cls == 'tocore':
            for o in operands:
                if core_reg(o):
                    core_ready[o] = issue + res_stage
        rows.append((addr, mn, ops, cls, issue, max(0, stall)))
        t = issue
        prev = (pipe, cycles, dst)
    last = rows[-1]
    return rows, last[4] + (prev[1] if prev else 1)


def main():
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)  # a reader that stops early ends the output
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    objdump, obj = sys.argv[1], sys.argv[2]
    function = sys.argv[3] if len(sys.argv) > 3 else 'signalRun'
    text = subprocess.run([objdump, '-d', '--no-show-raw-insn', '-C', obj], capture_output=True,
                          text=True, check=True).stdout
    body, (lo, hi) = loop_body(text.split('\n'), function)
    rows, cycles = schedule(body)
    neon = len(rows)
    print('step loop of %s at 0x%x-0x%x: %d instructions, %d of them NEON' %
          (function, lo, hi, len(body), neon))
    print('in-order NEON schedule: %d cycles per 4-frame step (%.1f per frame)' %
          (cycles, cycles / 4))
    busy = sum((TIMING[c][1] if 'q' in o else TIMING[c][0]) for _, _, o, c, _, _ in rows
               if TIMING[c][4] == 'dp')
    print('data-processing pipe busy %d cycles (the floor without stalls)' % busy)
    by_class = defaultdict(lambda: [0, 0])
    for _, _, _, cls, _, stall in rows:
        by_class[cls][0] += 1
        by_class[cls][1] += stall
    print('\nstall cycles by the class of the waiting instruction:')
    for cls, (n, stall) in sorted(by_class.items(), key=lambda x: -x[1][1]):
        print('  %-7s %3d instructions, %4d cycles waiting' % (cls, n, stall))
    print('\nlongest waits:')
    for addr, mn, ops, cls, issue, stall in sorted(rows, key=lambda r: -r[5])[:12]:
        print('  %5x  %-10s %-36s waits %2d (issues at cycle %d)' % (addr, mn, ops[:36], stall, issue))
    return 0


if __name__ == '__main__':
    sys.exit(main())
