"""The object kinds, one entry each: ports and their types, arguments, the
record and run kernels, and the C++ the unit writes for the object. A new
kind is one entry here and its kernel in source/dunlin. ORDER KINDS:
docs/patch-format.md.

An emitter is a template or a function. A template is a str.format text
whose fields the emitters fill on demand (emit_common.Fields): in every
emitter `f` (the object's record field, as a pointer), `v0`, `v1` (its
resolved arguments), `cf0`, `cf1` (those as float literals), `floats` (all
of them as float literals), `bool0` (argument 0 as true or false), `table`
(the enum constant of its table), `get` (the record's accessor); in a
message handler `msg`, `inlet`, and for control objects `st` (the record
field) and `send` (its send function); in a step `rr` (its run record),
`inK` (the vector into signal inlet K), `ninK` (the same, never
subnormal), `opK` and `nopK` (inlet K, or the constant argument that
stands for it), `k0` (argument 0 as a vector constant). A function is given
those fields and returns the text, or in a step None when it has written its
own statements through the step writer `sw`.
"""

import re

from .arguments import NONE, Args, Choice, Float, Int, Name, Table, substitute, want_args
from .ctext import c_float, c_string, count
from .errors import PatchError
from .lexer import unquote
from .numeric import f32, f32_bits, parse_float, product_never_edge

BINOPS = {
    'add': 'BINOP_ADD', 'sub': 'BINOP_SUB', 'mul': 'BINOP_MUL', 'div': 'BINOP_DIV',
    'idiv': 'BINOP_INT_DIV', 'rem': 'BINOP_REM', 'mod': 'BINOP_MOD', 'shl': 'BINOP_SHL',
    'shr': 'BINOP_SHR', 'and': 'BINOP_AND', 'xor': 'BINOP_XOR', 'or': 'BINOP_OR',
    'eq': 'BINOP_EQ', 'ne': 'BINOP_NE', 'land': 'BINOP_LAND', 'lor': 'BINOP_LOR',
    'lt': 'BINOP_LT', 'le': 'BINOP_LE', 'gt': 'BINOP_GT', 'ge': 'BINOP_GE',
    'max': 'BINOP_MAX', 'min': 'BINOP_MIN', 'pow': 'BINOP_POW', 'atan2': 'BINOP_ATAN2',
}
UNOPS = ['asin', 'asinh', 'acos', 'acosh', 'atan', 'atanh', 'sin', 'sinh', 'cos', 'cosh',
         'tan', 'tanh', 'exp', 'abs', 'sqrt', 'log', 'log2', 'log10', 'ceil', 'floor', 'round']
CASTS = {'bang': 'CAST_BANG', 'float': 'CAST_FLOAT', 'symbol': 'CAST_SYMBOL'}
PARAM_TYPES = {'float', 'int', 'symbol', 'table', 'signal'}


class ControlKind:
    """A control kind. `hot`: the inlets whose message may make the object
    send at once (None: all of them); the others only store, so a loop
    through them ends. `inline`: a stateless kind whose work is written in
    its own receive function (emit_graph), called by the objects that feed
    it."""

    def __init__(self, inlets, outlets, record=None, args=NONE, hot=None, init=None,
                 message=None, inline=False):
        self.inlets = inlets          # number of control inlets
        self.outlets = outlets        # number of outlets, or a function of the resolved arguments
        self.record = record          # record type, or None for stateless
        self.args = args              # Args, or a function (obj, where) -> values
        self.hot = hot
        self.init = init              # the record's construction call
        self.message = message        # the statement delivering msg to an inlet
        self.inline = inline


class SignalKind:
    """A signal kind. Signal inlets as types ('f' float, 'i' integer, 'm'
    mask; None: one float inlet per output channel), control inlets, outlet
    type (or None). `constants`: constant arguments stand for the inlets
    from 1 on. `unflushed`: its output may hold subnormals (values from
    messages or tables, selections of them); the others are results of
    flushing arithmetic. `run`: the run kernels of a kind with state (run
    type, begin, end); a run is a stretch of steps with no message due, the
    object's state in its run record meanwhile. `usual`: a table object's
    usual run, where it has its table (and a writer writes), so that the
    usual steps need not test it: the begin that starts only such a run and
    says whether it did, and its end call (%s: the object and its run
    record). `inlets` may also be a function of the object (its arguments
    resolved) giving them. `free`: the record's release call, for a kind
    that owns memory. `memory`: its step reads or writes memory beyond its
    record and run state (as the table kinds do)."""

    def __init__(self, inlets, controls=(), out='f', record=None, args=NONE, init=None,
                 message=None, step=None, run=None, usual=None, constants=False,
                 unflushed=False, table=False, header=None, free=None, memory=False):
        self.inlets = inlets
        self.controls = controls
        self.out = out
        self.record = record
        self.args = args
        self.init = init
        self.message = message
        self.step = step
        self.run = run
        self.usual = usual
        self.constants = constants
        self.unflushed = unflushed
        self.table = table
        self.header = header          # a runtime header of its kernel beyond the usual ones
        self.free = free
        self.memory = memory


# ---------------------------------------------------------------------------
# Argument forms that are more than a list of values.

def _msg_args(o, at):
    if not o.args:
        raise PatchError(o.line, "message box '%s' needs at least one element" % o.name)
    out = []
    for tok in o.args:
        if tok == '$1':
            out.append(('copy', None))
        elif tok.startswith('"'):
            out.append(('symbol', unquote(tok)))
        elif re.match(r'^\$[0-9]+$', tok):
            raise PatchError(o.line, "message boxes copy only $1, not '%s'" % tok)
        elif tok.startswith('$'):
            v = substitute(tok, at.inst, o.line, 'number')
            out.append(('float', f32(float(v))))
        else:
            out.append(('float', parse_float(tok, o.line, 'element')))
    return out


def _var_args(o, at):
    a = o.args
    want_args(o, a, (1,))
    v = substitute(a[0], at.inst, o.line, 'value') if a[0].startswith('$') else None
    if v is not None:
        return [('symbol', v) if isinstance(v, str) else ('float', f32(float(v)))]
    if a[0].startswith('"'):
        return [('symbol', unquote(a[0]))]
    return [('float', parse_float(a[0], o.line, 'value'))]


def _input_channel(values, o, at):
    if values[0] >= at.p.inputs:
        raise PatchError(o.line, 'the patch has %s, no channel %d'
                         % (count(at.p.inputs, 'input channel'), values[0]))
    return values


def _analog_args(values, o, at):
    # The step is optional: by default about a 500th of the range.
    if len(values) == 1:
        values = values + [f32(0.002)]
    if not values[1] >= 0.0:
        raise PatchError(o.line, "the step of '%s' must be at least 0" % o.name)
    return values


def _var_init(F):
    t, x = F['values'][0]
    if t == 'symbol':
        return 'cVar_init_s(%s, %s)' % (F['f'], c_string(x))
    return 'cVar_init_f(%s, %s)' % (F['f'], c_float(x))


def _random_init(F):
    return 'cRandom_init(%s, static_cast<int32_t>(0x%08Xu))' % (F['f'], F['values'][0] & 0xFFFFFFFF)


# CVOICES_MAX_VOICES of source/dunlin/ControlVoices.h.
MAX_VOICES = 64

OPERATION = Choice(BINOPS, lambda w: "unknown operation '%s' (one of %s)" % (w, ' '.join(BINOPS)))
SEND = '{send});'

CONTROL_KINDS = {
    'loadbang': ControlKind(0, 1),
    'inlet': ControlKind(1, 1, inline=True),
    'msg': ControlKind(1, 1, args=_msg_args, inline=True),
    'system': ControlKind(1, 1, message='cSystem_onMessage(c, nullptr, 0, {msg}, ' + SEND),
    'var': ControlKind(2, 1, 'ControlVar', args=_var_args, hot={0}, init=_var_init,
                       message='cVar_onMessage(c, {st}, {inlet}, {msg}, ' + SEND),
    'binop': ControlKind(2, 1, 'ControlBinop', args=Args((2,), (OPERATION, Float('operand', True))),
                         hot={0}, init='cBinop_init({f}, {cf1})',
                         message='cBinop_onMessage(c, {st}, {v0}, {inlet}, {msg}, ' + SEND),
    'kbinop': ControlKind(1, 1, args=Args((2,), (OPERATION, Float('operand', True))), hot={0},
                          message='cBinop_k_onMessage(c, nullptr, {v0}, {cf1}, 0, {msg}, ' + SEND),
    'unop': ControlKind(1, 1, args=Args((1,), (Choice(
        {u: 'UNOP_' + u.upper() for u in UNOPS},
        lambda w: "unknown operation '%s' (one of %s)" % (w, ' '.join(UNOPS))),)),
        message='cUnop_onMessage(c, {v0}, {msg}, ' + SEND),
    'cast': ControlKind(1, 1, args=Args((1,), (Choice(
        CASTS, lambda w: "unknown cast '%s' (bang, float or symbol)" % w),)),
        message='cCast_onMessage(c, {v0}, 0, {msg}, ' + SEND),
    'if': ControlKind(2, 2, 'ControlIf', args=Args((1,), (Float('condition', True),),
                                                 then=lambda v, o, at: [v[0] != 0.0]),
                      hot={0}, init='cIf_init({f}, {bool0})',
                      message='cIf_onMessage(c, {st}, {inlet}, {msg}, ' + SEND),
    'delay': ControlKind(3, 1, 'ControlDelay', args=Args((1,), (Float('delay', True),)), hot=set(),
                         init='cDelay_init(&o->base, {f}, {cf0})',
                         message='cDelay_onMessage(c, {st}, {inlet}, {msg}, ' + SEND),
    'random': ControlKind(2, 1, 'ControlRandom', args=Args((1,), (Int('seed', subst=True),)),
                          hot={0}, init=_random_init,
                          message='cRandom_onMessage(c, {st}, {inlet}, {msg}, ' + SEND),
    'tabhead': ControlKind(1, 1, 'ControlTabhead', args=Args((1,), (Table(),)), hot={0},
                           init='cTabhead_init({f}, &o->table[{table}])',
                           message='cTabhead_onMessage(c, {st}, {inlet}, {msg}, ' + SEND),
    'slice': ControlKind(3, 2, 'ControlSlice', args=Args((2,), (Int('start'), Int('count'))),
                         hot={0}, init='cSlice_init({f}, {v0}, {v1})',
                         message='cSlice_onMessage(c, {st}, {inlet}, {msg}, ' + SEND),
    'table': ControlKind(1, 1, args=Args((1,), (Table(),)), hot={0},
                         message='dTable_onMessage(c, &{get}(c)->table[{table}], 0, {msg}, '
                         + SEND),
    'nonzero': ControlKind(1, 1, inline=True),
    'receive': ControlKind(0, 1, args=Args((1,), (Name(),))),
    'analog': ControlKind(0, 1, 'ControlAnalog',
                          args=Args((1, 2), (Int('channel', 0, 7), Float('step')),
                                    then=_analog_args),
                          init='cAnalog_init({f}, {v0}, {cf1})'),
    'send': ControlKind(1, 0, args=Args((1,), (Name(),)), inline=True),
    'voices': ControlKind(1, lambda v: v[0], 'ControlVoices',
                          args=Args((1,), (Int('voice count', 1, MAX_VOICES, subst=True),)), hot={0},
                          init='cVoices_init({f}, {v0})',
                          message='cVoices_onMessage(c, {st}, {inlet}, {msg}, ' + SEND),
}


# ---------------------------------------------------------------------------
# Signal step emitters that are more than one call.

def _varf_step(F):
    # Its lanes and their flushed copy are written once every reader is
    # known (the step writer keeps its place).
    F['sw'].variable(F['o'])


def _biquad_step(F):
    sw, o = F['sw'], F['o']
    if o.name in sw.noise_fed:
        return 'sBiquad_k_run<kUsual>(%s, %s, %s)' % (F['f'], F['rr'], F['in0'])
    return 'sBiquad_k_run(%s, %s, %s)' % (F['f'], F['rr'], F['in0'])


def _tabreadi_step(F):
    sw, o = F['sw'], F['o']
    if o.name in sw.pair_of:
        return sw.pair_read(o)
    return 'sTabread_indexRun<kUsual>(%s, %s, %s)' % (F['f'], F['rr'], F['in0'])


def _tabhead_step(F):
    sw, o = F['sw'], F['o']
    if o.values[0] in sw.written:
        # The table's one writer has published this step's head.
        return 'sTabhead_runAfter<kUsual>(%s, %s, &r->%s, s)' % (F['f'], F['rr'],
                                                              sw.written[o.values[0]])
    return 'sTabhead_run(%s, %s)' % (F['f'], F['rr'])


def _tabwrite_step(F):
    sw, o = F['sw'], F['o']
    sw.tabwrite(o, F['f'], F['rr'], F['in0'])


def _mul_step(F):
    sw, o = F['sw'], F['o']
    v = o.values
    srcs = sw.sources(o, 0)
    if v and f32_bits(v[0]) == 0x3f800000 and srcs and (len(srcs) > 1 or sw.flushed(srcs[0])):
        # A product by 1 of a result of flush-to-zero arithmetic (never
        # subnormal) is that value itself.
        return F['in0']
    if v:
        # A constant whose products never need the edge test.
        safe = product_never_edge(v[0])
        return 'dn_vf_%s(%s, %s)' % ('mulNoTiny' if safe else 'mul', F['in0'], F['k0'])
    return sw.signal_product(o, F['in0'], F['in1'])


def _iadd_step(F):
    sw, o = F['sw'], F['o']
    if o.name in sw.pair_only:
        return None  # only a pair's upper reader reads it, which adds the 1 itself
    return 'dn_vi_add(%s, dn_vi_dup(%d))' % (F['in0'], o.values[0])


def _out_step(F):
    F['sw'].outputs(F['o'])


def _analog_out_step(F):
    F['sw'].matrix_output(F['o'])


# Delay lines: a writer `delwrite LONGEST` and its taps `deltap LINE MODE
# [DELAY] [ms]`. The schedule (schedule.delay_taps) finds each tap's writer
# (o.writer), whether the tap feeds it (o.feedback) and its shortest delay
# (o.shortest).
# ORDER DELAY MODES: SignalDelay.h.
DELAY_MODES = {'int': 'SIGNAL_DELAY_INT', 'linear': 'SIGNAL_DELAY_LINEAR',
               'cubic': 'SIGNAL_DELAY_CUBIC'}
DELAY_LONGEST = 1 << 22   # kDelayMaxSamples


def _deltap_args(o, at):
    """[line, mode, constant delay or None, in ms]."""
    a = list(o.args)
    in_ms = bool(a) and a[-1] == 'ms'
    if in_ms:
        a.pop()
    if 'ms' in a[2:]:
        raise PatchError(o.line, "the unit 'ms' of '%s' comes last, after the delay" % o.name)
    if len(a) == 4 and not in_ms:
        raise PatchError(o.line, "unknown unit '%s' of '%s' (ms, or none for samples)"
                         % (a[3], o.name))
    want_args(o, a, (2, 3))
    if a[1] not in DELAY_MODES:
        raise PatchError(o.line, "unknown delay mode '%s' (int, linear or cubic)" % a[1])
    delay = None
    if len(a) == 3:
        delay = substitute(a[2], at.inst, o.line, 'number') if a[2].startswith('$') else None
        delay = f32(float(delay)) if delay is not None else parse_float(a[2], o.line, 'delay')
        if delay < 0.0:
            raise PatchError(o.line, "the delay of '%s' must be at least 0, not %s"
                             % (o.name, a[2]))
    return [unquote(a[0]), a[1], delay, in_ms]


def _deltap_inlets(o):
    # The delay as a signal, unless a constant is given.
    return '' if o.values[2] is not None else 'f'


def _deltap_init(F):
    o = F['o']
    name, mode, delay, in_ms = o.values
    return 'sDelay_tapInit(%s, %s, %s, %s, %s, %s, sampleRate)' % (
        F['f'], DELAY_MODES[mode], c_float(o.shortest), c_float(o.writer.values[0]),
        c_float(delay if delay is not None else 0.0), 'true' if in_ms else 'false')


def _deltap_step(F):
    o = F['o']
    name, mode, delay, in_ms = o.values
    # A tap that feeds its line runs before the writer; any other after it.
    after = 'false' if o.feedback else 'true'
    line = '&r->' + o.writer.name
    if delay is not None:
        return 'sDelay_tapConstant<%s, %s>(%s, %s, %s)' % (DELAY_MODES[mode], after, F['f'],
                                                            F['rr'], line)
    return 'sDelay_tap<%s, %s, %s>(%s, %s, %s, %s)' % (
        DELAY_MODES[mode], after, 'true' if in_ms else 'false', F['f'], F['rr'], line, F['in0'])


def _delwrite_step(F):
    F['sw'].statement(F['o'], 'sDelay_write(%s, %s, %s)' % (F['f'], F['rr'], F['in0']))


TABLE_READ_USUAL = ('sTabread_beginReads', 'sTabread_endReads(%s, steps)')

SIGNAL_KINDS = {
    'noise': SignalKind('', (0,), record='SignalVari', args=Args((0, 2), Int('noise argument'),
                                                                 default=(0, 0)),
                        init='sVari_init({f}, {v0}, {v1}, false)',
                        message='sVari_onMessage(c, {f}, {msg});',
                        step='sVari_noiseRun({f}, {rr})',
                        run=('SignalVariRun', 'sVari_begin', 'sVari_end')),
    'varf': SignalKind('', (0,), record='SignalVarf', args=Args((1,), Float('value')),
                       init='sVarf_init({f}, {cf0}, 0.0f, false)',
                       message='sVarf_onMessage(c, {f}, {msg});', step=_varf_step,
                       run=('SignalVarfRun', 'sVarf_begin', 'sVarf_end'), unflushed=True),
    'biquad': SignalKind('f', (1, 2, 3, 4, 5), record='SignalBiquad_k',
                         args=Args((0, 5), Float('coefficient'), default=(0.0,) * 5),
                         init='sBiquad_k_init({f}, {floats})',
                         message='sBiquad_k_onMessage({f}, {inlet}, {msg});', step=_biquad_step,
                         run=('SignalBiquad_kRun', 'sBiquad_k_begin', 'sBiquad_k_end')),
    'sbiquad': SignalKind('ffffff', record='SignalSbiquad', init='sSbiquad_init({f})',
                          step='sSbiquad_run({f}, {rr}, {in0}, {in1}, {in2}, {in3}, {in4}, {in5})',
                          run=('SignalSbiquadRun', 'sSbiquad_begin', 'sSbiquad_end'),
                          header='SignalSbiquad'),
    'z1': SignalKind('f', record='SignalZ1', init='sZ1_init({f})', step='sZ1_run({f}, {rr}, {in0})',
                     run=('SignalZ1Run', 'sZ1_begin', 'sZ1_end'), unflushed=True,
                     header='SignalZ1'),
    'phasor': SignalKind('f', (1,), record='SignalPhasor', init='sPhasor_init({f}, sampleRate)',
                         message='sPhasor_onMessage(c, {f}, {inlet}, {msg});',
                         step='sPhasor_run({f}, {rr}, {in0})',
                         run=('SignalPhasorRun', 'sPhasor_begin', 'sPhasor_end')),
    'cos': SignalKind('f', step='sPhasor_cosine({in0})'),
    'blsaw': SignalKind('f', (1,), record='SignalPhasor', init='sPhasor_init({f}, sampleRate)',
                        message='sPhasor_onMessage(c, {f}, {inlet}, {msg});',
                        step='sBlep_saw({f}, {rr}, {in0})',
                        run=('SignalPhasorRun', 'sPhasor_begin', 'sPhasor_end'), header='SignalBlep'),
    'blsquare': SignalKind('f', (1,), record='SignalPhasor', init='sPhasor_init({f}, sampleRate)',
                           message='sPhasor_onMessage(c, {f}, {inlet}, {msg});',
                           step='sBlep_square({f}, {rr}, {in0})',
                           run=('SignalPhasorRun', 'sPhasor_begin', 'sPhasor_end'),
                           header='SignalBlep'),
    'adsr': SignalKind('', (0, 1, 2, 3, 4), record='SignalAdsr',
                       args=Args((4,), (Float('attack time', True), Float('decay time', True),
                                        Float('sustain level', True),
                                        Float('release time', True))),
                       init='sAdsr_init({f}, {floats}, sampleRate, c->blockStartTimestamp)',
                       message='sAdsr_onMessage(c, {f}, {inlet}, {msg});', step='sAdsr_run({f}, {rr})',
                       run=('SignalAdsrRun', 'sAdsr_begin', 'sAdsr_end'), header='SignalAdsr'),
    'tabread': SignalKind('', (0,), record='SignalTabread', args=Args((1,), Table()),
                          init='sTabread_init({f}, &t[{table}], true)',
                          message='sTabread_onMessage(c, {f}, {inlet}, {msg});',
                          step='sTabread_run<kUsual>({f}, {rr}, s)',
                          run=('SignalTabreadRun', 'sTabread_begin', 'sTabread_end'),
                          usual=TABLE_READ_USUAL, unflushed=True, table=True),
    'tabreadi': SignalKind('i', record='SignalTabread', args=Args((1,), Table()),
                           init='sTabread_init({f}, &t[{table}], false)', step=_tabreadi_step,
                           run=('SignalTabreadIndexRun', 'sTabread_indexBegin',
                                'sTabread_indexEnd'),
                           usual=('sTabread_indexBeginReads', 'sTabread_indexEnd(%s)'),
                           unflushed=True, table=True),
    'tabwrite': SignalKind('f', (1,), out=None, record='SignalTabwrite', args=Args((1,), Table()),
                           init='sTabwrite_init({f}, &t[{table}])',
                           message='sTabwrite_onMessage(c, {f}, {inlet}, {msg});',
                           step=_tabwrite_step,
                           run=('SignalTabwriteRun', 'sTabwrite_begin', 'sTabwrite_end'),
                           usual=('sTabwrite_beginWrites', 'sTabwrite_endWrites(%s, steps)'),
                           table=True),
    'tabhead': SignalKind('', record='SignalTabhead', args=Args((1,), Table()),
                          init='sTabhead_init({f}, &t[{table}])', step=_tabhead_step,
                          run=('SignalTabheadRun', 'sTabhead_begin', 'sTabhead_end'),
                          unflushed=True, table=True),
    'add': SignalKind('ff', args=Args((0, 1), Float('constant operand')), constants=True,
                      step='dn_vf_add({in0}, {op1})'),
    'sub': SignalKind('ff', args=Args((0, 1), Float('constant operand')), constants=True,
                      step='dn_vf_sub({in0}, {op1})'),
    'mul': SignalKind('ff', args=Args((0, 1), Float('constant operand')), constants=True,
                      step=_mul_step),
    'min': SignalKind('ff', args=Args((0, 1), Float('constant operand')), constants=True,
                      step='dn_vf_minNormal({nin0}, {nop1})'),
    'max': SignalKind('ff', args=Args((0, 1), Float('constant operand')), constants=True,
                      step='dn_vf_maxNormal({nin0}, {nop1})'),
    'clip': SignalKind('fff', args=Args((0, 2), Float('bound')), constants=True,
                       step='dn_vf_maxNormal(dn_vf_minNormal({nin0}, {nop2}), {nop1})'),
    'lt': SignalKind('ff', out='m', args=Args((0, 1), Float('constant operand')), constants=True,
                     step='dn_vf_cmpgtNormal({nop1}, {nin0})'),
    'gt': SignalKind('ff', out='m', args=Args((0, 1), Float('constant operand')), constants=True,
                     step='dn_vf_cmpgtNormal({nin0}, {nop1})'),
    'select': SignalKind('mff', step='dn_vf_select({in0}, {in1}, {in2})', unflushed=True),
    'sin': SignalKind('f', step='sFunc_sin({in0})', header='SignalFunc'),
    'tanh': SignalKind('f', step='sFunc_tanh({in0})', header='SignalFunc'),
    'exp': SignalKind('f', step='sFunc_exp({in0})', header='SignalFunc'),
    'log': SignalKind('f', step='sFunc_log({in0})', header='SignalFunc'),
    'sqrt': SignalKind('f', step='sFunc_sqrt({in0})', header='SignalFunc'),
    'pow': SignalKind('ff', args=Args((0, 1), Float('constant exponent')), constants=True,
                      step='sFunc_pow({in0}, {op1})', header='SignalFunc'),
    'div': SignalKind('ff', args=Args((0, 1), Float('constant divisor')), constants=True,
                      step='sDiv_run({in0}, {op1})', header='SignalDiv'),
    'floor': SignalKind('f', step='dn_vf_floor({in0})'),
    'recip': SignalKind('f', step='dn_vf_recipEstimate({in0})'),
    'toint': SignalKind('f', out='i', step='dn_vf_toInt({in0})'),
    'iadd': SignalKind('i', out='i', args=Args((1,), Int('constant operand')), step=_iadd_step),
    'const': SignalKind('', args=Args((1,), Float('value')), step='{k0}'),
    'lanes': SignalKind('', args=Args((4,), Float('lane value')), step='dn_vf_set({floats})'),
    'delwrite': SignalKind('f', out=None, record='SignalDelay',
                           args=Args((1,), Int('longest delay', 1, DELAY_LONGEST)),
                           init='sDelay_init({f}, {v0}u)', step=_delwrite_step,
                           run=('SignalDelayRun', 'sDelay_begin', 'sDelay_end'),
                           free='sDelay_free({f})', header='SignalDelay', memory=True),
    # Control inlet 0 sets a constant delay; a signal delay takes signal inlet 0.
    'deltap': SignalKind(_deltap_inlets, (0,), record='SignalDelayTap', args=_deltap_args,
                         init=_deltap_init, message='sDelay_tapOnMessage(c, {f}, {inlet}, {msg});',
                         step=_deltap_step,
                         run=('SignalDelayTapRun', 'sDelay_tapBegin', 'sDelay_tapEnd'),
                         unflushed=True, header='SignalDelay', memory=True),
    'in': SignalKind('', args=Args((1,), Int('channel', 0, 7), then=_input_channel),
                     step='dn_vf_load(in{v0})', unflushed=True),
    'out': SignalKind(None, out=None, step=_out_step),
    'analog-in': SignalKind('', args=Args((1,), Int('channel', 0, 7)), step='dn_vf_load(ain{v0})',
                            unflushed=True),
    'analog-out': SignalKind('f', out=None, args=Args((1,), Int('channel', 0, 7)),
                             step=_analog_out_step),
    # A sub-graph's signal ports. One fed by at most one signal is no object
    # in the step: its readers read that signal (check.py); one fed by more
    # is their sum, computed once.
    'inlet': SignalKind('f', step='{in0}'),
    'outlet': SignalKind('f', step='{in0}'),
}

# The vector type of each signal type.
VECTOR_TYPES = {'f': 'dn_vf4', 'i': 'dn_vi4', 'm': 'dn_vi4'}
