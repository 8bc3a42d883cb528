#!/usr/bin/env python3
"""The patch generator's checks: every faulty description gets one error line
naming its file and line, exit status 2, and no output; a good one generates
the unit, with table reads ordered by declaration around their writer.

    patchgen_test.py GENERATOR
"""

import importlib
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import unicodedata
import unittest
from fractions import Fraction

GENERATOR = None

# A small patch every case starts from: one table written by a filtered noise
# and read back, one load-time message.
BASE = """\
patch t
outputs 1
table buf
sig noise1 noise
sig lp biquad
sig w tabwrite buf
sig rd tabread buf
sig o out
noise1 -> lp -> w
rd -> o
ctl lb loadbang
ctl k msg 1 2
lb -> k -> noise1
"""
BASE_LINES = BASE.count('\n')

# A sub-graph with signal ports and one instance of it, v.
PORTS = ['graph g1', '  sig in inlet', '  sig ph phasor', '  sig out outlet', '  in -> ph -> out',
         'end', 'instance v g1', 'v.out -> o']

# A sub-graph that voices can play: a control inlet 'note', a signal outlet
# 'out'.
VOICE = ['graph g1', '  ctl note inlet', '  sig tone varf 0', '  sig out outlet', '  tone -> out',
         '  note -> tone', 'end']

# (what, lines added after BASE, line of the fault counted from the first
# added line, text the error must contain)
BAD = [
    # Unknown kinds and statements.
    ('unknown signal kind', ['sig x reverb'], 1, "unknown signal kind 'reverb'"),
    ('control kind used as signal', ['sig x var 1'], 1,
     "unknown signal kind 'var' (it is a control kind)"),
    ('unknown control kind', ['ctl x metro 10'], 1, "unknown control kind 'metro'"),
    ('unknown statement', ['oscillator x'], 1, "unknown statement 'oscillator'"),
    # Wrong inlets and outlets.
    ('control outlet out of range', ['lb:1 -> k'], 1, "'lb' has no outlet 1"),
    ('control inlet out of range', ['lb -> k:3'], 1, "'k' has no inlet 3"),
    ('signal inlet out of range', ['noise1 -> lp:7'], 1, "'lp' has no inlet 7"),
    ('outlet of an object without one', ['w -> o'], 1, "'w' has no outlet 0"),
    ('inlet of a loadbang', ['ctl lb2 loadbang', 'k -> lb2'], 2, "'lb2' has no inlet 0"),
    ('unknown object', ['lb -> nothing'], 1, "unknown object 'nothing'"),
    # Signal and control mixed up.
    ('control into a signal inlet', ['lb -> lp'], 1,
     "control outlet of 'lb' cannot feed signal inlet 0 of 'lp'"),
    ('signal into a control inlet', ['noise1 -> lp:1'], 1,
     "signal outlet of 'noise1' cannot feed control inlet 1 of 'lp'"),
    ('signal into a control object', ['noise1 -> k'], 1,
     "signal outlet of 'noise1' cannot feed control inlet 0 of 'k'"),
    ('integer signal into a float inlet', ['sig i toint', 'noise1 -> i', 'i -> o'], 3,
     "integer signal of 'i' cannot feed float inlet 0 of 'o'"),
    ('index read without its index', ['sig ri tabreadi buf'], 1,
     "signal inlet 0 of 'ri' needs a connection"),
    # Cycles.
    # A cycle is reported at the connection that closes it.
    ('signal cycle', ['sig a add', 'sig b mul 2', 'a -> b -> a'], 3,
     'signal cycle without a delay: a -> b -> a'),
    ('signal cycle closed on a later line', ['sig a add', 'sig b mul 2', 'b -> a:1', 'noise1 -> a',
                                             'a -> b'], 5,
     'signal cycle without a delay: a -> b -> a'),
    ('cycle through a read that sees this step',
     ['table fb', 'sig fw tabwrite fb', 'sig fr tabread fb', 'fr -> fw'], 3,
     "signal cycle without a delay through a table at 'fr'"),
    # Delay lines: a tap reads a delwrite; a constant delay in samples lies in
    # [shortest, longest]; a tap that feeds its own line reads earlier steps.
    ('tap of no line', ['sig t deltap nowhere int 3'], 1,
     "unknown delay line 'nowhere' of tap 't'"),
    ('tap of something else', ['sig t deltap lp int 3'], 1,
     "'lp' is a biquad, not a delay line (delwrite), so tap 't' cannot read it"),
    ('unknown delay mode', ['sig dl delwrite 10', 'sig t deltap dl spline 3'], 2,
     "unknown delay mode 'spline' (int, linear or cubic)"),
    ('tap without a mode', ['sig dl delwrite 10', 'sig t deltap dl'], 2,
     "'t' (deltap) takes 2 or 3 arguments, 1 given"),
    ('unknown unit word', ['sig dl delwrite 10', 'sig t deltap dl int 3 s'], 2,
     "unknown unit 's' of 't' (ms, or none for samples)"),
    ('unit word before the delay', ['sig dl delwrite 10', 'sig t deltap dl int ms 3'], 2,
     "the unit 'ms' of 't' comes last, after the delay"),
    ('negative delay', ['sig dl delwrite 10', 'sig t deltap dl int -1 ms'], 2,
     "the delay of 't' must be at least 0, not -1"),
    ('delay longer than the line', ['sig dl delwrite 10', 'sig t deltap dl linear 10.5'], 2,
     "the delay of tap 't', 10.5 samples, is longer than its line 'dl' holds (10)"),
    ('cubic tap at less than a sample', ['sig dl delwrite 10', 'sig t deltap dl cubic 0.5',
                                         't -> o'], 2,
     "the delay of cubic tap 't' must be at least 1 sample"),
    ('feedback tap under a step', ['sig t deltap dl linear 3.5', 'sig g mul 0.5',
                                   'sig dl delwrite 10', 'noise1 -> dl', 't -> g -> dl'], 1,
     "tap 't' feeds its own line 'dl' (a loop through the line), so it reads only frames of "
     "earlier steps: its delay must be at least 4 samples, not 3.5"),
    ('cubic feedback tap under five samples', ['sig dl delwrite 10', 'sig t deltap dl cubic 4.5',
                                               't -> dl'], 2,
     "its delay must be at least 5 samples for a cubic tap, not 4.5"),
    ('feedback through a second line', ['sig a delwrite 10', 'sig b delwrite 10',
                                        'sig ta deltap a int 2', 'sig tb deltap b int 9',
                                        'ta -> b', 'tb -> a'], 3,
     "tap 'ta' feeds its own line 'a'"),
    ('tap of a parameter that is no signal', ['graph g n:float', 'sig t deltap $n int 3',
                                              'sig out outlet', 't -> out', 'end',
                                              'instance gi g 1'], 2,
     "'$n' is not a signal parameter of 'g'"),
    ('line of no length', ['sig dl delwrite 0'], 1, 'longest delay 0 is out of range'),
    ('line too long', ['sig dl delwrite 4194305'], 1,
     'longest delay 4194305 is out of range 1 to 4194304'),
    ('signal into a constant tap', ['sig dl delwrite 10', 'sig t deltap dl int 3',
                                    'noise1 -> t'], 3, 'cannot feed control inlet 0'),
    ('message into a signal tap', ['sig dl delwrite 10', 'sig t deltap dl int',
                                   'ctl r receive "d"', 'r -> t'], 4,
     'cannot feed signal inlet 0'),
    ('delay line in a z1 loop', ['sig z z1', 'sig dl delwrite 10', 'sig t deltap dl int',
                                 'z -> t', 't -> z'], 3,
     "'t' (deltap) is in the feedback loop of z1 'z'"),
    # A loop through a z1 is computed frame by frame: stateless kinds only.
    ('object with state in a z1 loop', ['sig z z1', 'sig f biquad', 'z -> f -> z'], 2,
     "'f' (biquad) is in the feedback loop of z1 'z'"),
    ('second z1 in a z1 loop', ['sig z z1', 'sig zb z1', 'sig a add', 'z -> a -> zb -> z'], 2,
     "'zb' (z1) is in the feedback loop of z1 'z'"),
    ('cycle beside a z1 loop', ['sig z z1', 'sig a add', 'sig b mul 2', 'z -> a -> z',
                                'a -> b -> a:1'], 5, 'signal cycle without a delay: a -> b -> a'),
    ('control cycle', ['ctl a kbinop add 1', 'ctl b cast float', 'k -> a -> b -> a'], 3,
     'control cycle without a delay: a -> b -> a'),
    ('control cycle through a send', ['ctl r receive "loop"', 'ctl s send "loop"', 'r -> s'], 2,
     'control cycle without a delay: r -> s -> r'),
    # Unknown tables and receivers.
    ('unknown table of a signal object', ['sig r2 tabread nowhere'], 1,
     "unknown table 'nowhere'"),
    ('unknown table of a control object', ['ctl h tabhead nowhere'], 1,
     "unknown table 'nowhere'"),
    ('unknown receiver', ['ctl s send "nobody"', 'lb -> s'], 1, "unknown receiver 'nobody'"),
    ('two writers of one table', ['sig w2 tabwrite buf'], 1,
     "table 'buf' already has a writer, 'w'"),
    # A table's own length and its sound file.
    ('table length missing', ['table t2 length'], 1, "table 't2': 'length' needs a number"),
    ('table length too short', ['table t2 length 3'], 1,
     "table 't2': length 3 is out of range 4 to 16777216"),
    ('table length too long', ['table t2 file a.wav length 16777217'], 1,
     "table 't2': length 16777217 is out of range 4 to 16777216"),
    ('table length not a number', ['table t2 length 1e3'], 1,
     "table 't2': length '1e3' is not a whole number"),
    ('table length given twice', ['table t2 length 8 length 16'], 1,
     "table 't2': 'length' is given twice"),
    ('table file missing', ['table t2 length 8 file'], 1, "table 't2': 'file' needs a path"),
    ('table file empty', ['table t2 file ""'], 1,
     "table 't2': 'file' needs a path, not an empty one"),
    ('table file given twice', ['table t2 file a.wav file b.wav'], 1,
     "table 't2': 'file' is given twice"),
    ('unknown table option', ['table t2 size 8'], 1,
     "table 't2': 'size' is neither 'length N' nor 'file PATH'"),
    # A table object keeps its declared table: the runs rely on it.
    ('another table for a reader', ['lb -> rd:1'], 1, "'rd' has no inlet 1"),
    ('another table for a writer', ['lb -> w:2'], 1, "'w' has no inlet 2"),
    ('another table for an index reader', ['sig ri tabreadi buf', 'lb -> ri:1'], 2,
     "'ri' has no inlet 1"),
    # Arguments that do not parse.
    ('constant that is not a number', ['sig g mul 1.5x'], 1,
     "constant operand '1.5x' is not a number"),
    ('delay that is not a number', ['ctl d delay ten'], 1, "delay 'ten' is not a number"),
    ('unknown binary operation', ['ctl b binop frob 1'], 1, "unknown operation 'frob'"),
    ('unknown cast', ['ctl c cast list'], 1, "unknown cast 'list'"),
    ('seed out of range', ['ctl r random 0x1FFFFFFFF'], 1, 'seed 0x1FFFFFFFF is out of range'),
    ('too many arguments', ['sig b2 biquad 1 2 3'], 1,
     "'b2' (biquad) takes 0 or 5 arguments, 3 given"),
    ('float too large', ['sig big varf 1e39'], 1, "value '1e39' does not fit a 32-bit float"),
    ('message box copying $2', ['ctl m2 msg $2'], 1, "message boxes copy only $1, not '$2'"),
    ('port that is not a number', ['lb:x -> k'], 1, "port 'x' of 'lb' is not a number"),
    ('dangling arrow', ['lb ->'], 1, "'->' needs an object on each side"),
    ('unterminated symbol', ['ctl m3 msg "open'], 1, 'unterminated quoted symbol'),
    ('input channel the patch lacks', ['sig i0 in 0'], 1,
     'the patch has 0 input channels, no channel 0'),
    # The analog matrix: eight channels each way, one writer per output.
    ('matrix input beyond the matrix', ['sig knob analog-in 8'], 1, 'channel 8 is out of range 0 to 7'),
    ('matrix output beyond the matrix', ['sig d analog-out -1'], 1,
     'channel -1 is out of range 0 to 7'),
    ('analog control beyond the matrix', ['ctl knob analog 9'], 1, 'channel 9 is out of range 0 to 7'),
    ('analog control with a negative step', ['ctl knob analog 1 -0.5'], 1,
     "the step of 'knob' must be at least 0"),
    ('analog control with too many arguments', ['ctl knob analog 1 0.1 2'], 1,
     "'knob' (analog) takes 1 or 2 arguments, 3 given"),
    ('matrix input without a channel', ['sig knob analog-in'], 1,
     "'knob' (analog-in) takes 1 argument, 0 given"),
    ('second writer of a matrix output',
     ['sig d1 analog-out 3', 'sig d2 analog-out 3', 'rd -> d1', 'rd -> d2'], 2,
     "matrix output 3 already has a writer, 'd1'"),
    ('analog control into a signal inlet', ['ctl knob analog 0', 'knob -> lp'], 2,
     "control outlet of 'knob' cannot feed signal inlet 0 of 'lp'"),
    ('matrix input into a control inlet', ['sig knob analog-in 0', 'knob -> lp:1'], 2,
     "signal outlet of 'knob' cannot feed control inlet 1 of 'lp'"),
    # Sub-graphs and instances.
    ('sub-graph argument count', ['graph g1 f:float', '  ctl v var $f', 'end',
                                  'instance g g1'], 4, "sub-graph 'g1' takes 1 argument (f), 0 given"),
    ('sub-graph argument that is not a number',
     ['graph g1 f:float', '  ctl v var $f', 'end', 'instance g g1 fast'], 4,
     "argument f 'fast' is not a number"),
    ('sub-graph signal argument unknown',
     ['graph g1 s:signal', '  ctl v var 1', '  v -> $s:1', 'end', 'instance g g1 nosuch'], 5,
     "argument s: unknown signal object 'nosuch'"),
    ('unknown parameter', ['graph g1', '  ctl v var $f', 'end', 'instance g g1'], 2,
     "sub-graph 'g1' has no parameter 'f'"),
    ('unknown object of an instance', ['graph g1', '  ctl v var 1', 'end', 'instance g g1',
                                       'g.nothing -> k'], 5, "sub-graph 'g1' has no object 'nothing'"),
    ('unclosed sub-graph', ['graph g1', '  ctl v var 1'], 1, "sub-graph 'g1' is not closed"),
    ('sub-graph inside a sub-graph', ['graph g1', 'graph g2', '  ctl v var 1', 'end', 'end'], 2,
     'a sub-graph inside a sub-graph is not supported'),
    ('instance indices out of order', ['graph g1', '  ctl v var 1', 'end',
                                       'instance g[1] g1'], 4, "should have index 0"),
    # Names the generated unit cannot use: they become record fields, types,
    # constants and function names of the C++ it writes.
    ('keyword as a signal object', ['sig class phasor'], 1,
     "object name 'class' is reserved: it is a C++ keyword"),
    ('keyword as a stateless object', ['sig int add 1'], 1, "object name 'int' is reserved"),
    ('keyword as a sub-graph object', ['graph g1', '  ctl delete var 1', 'end'], 2,
     "object name 'delete' is reserved: it is a C++ keyword"),
    ('keyword as an instance', ['graph g1', '  ctl v var 1', 'end', 'instance new g1'], 4,
     "instance name 'new' is reserved: it is a C++ keyword"),
    ("the record's own field", ['ctl base var 1'], 1,
     "object name 'base' is reserved: it is a field of the patch's record"),
    ('a macro of the headers', ['sig NAN const 1'], 1,
     "object name 'NAN' is reserved: it is a macro of the C library"),
    ("a runtime type's name", ['sig SignalPhasor phasor'], 1,
     "object name 'SignalPhasor' is reserved: it is the form of the runtime's type names"),
    ("the unit's own type name", ['sig TRun phasor'], 1,
     "object name 'TRun' is reserved: it is the run state of the step"),
    ("a sub-graph record's type name", ['graph loop', '  ctl v var 1', 'end', 'ctl TLoop var 1'],
     4, "object name 'TLoop' is reserved: it is the record of sub-graph 'loop'"),
    ('two sub-graphs with one record type', ['graph loop', '  ctl v var 1', 'end', 'graph Loop',
                                            '  ctl v var 1', 'end'], 4,
     "sub-graph 'Loop' gives the type name TLoop, already the record of sub-graph 'loop'"),
    ('tables with one constant by case', ['table Buf'], 1,
     "table 'Buf' gives the constant T_BUF, the same as table 'buf'"),
    ('tables with one constant by punctuation', ['table a-b', 'table a_b'], 2,
     "table 'a_b' gives the constant T_A_B, the same as table 'a-b'"),
    ("a table named like the unit's constant", ['table pool-size-kb'], 1,
     "table 'pool-size-kb' gives the constant T_POOL_SIZE_KB, the same as the unit's own"),
    ('instance arrays with one count', ['graph g1', '  ctl v var 1', 'end', 'instance loop[0] g1',
                                        'instance Loop[0] g1'], 5,
     "the count of instances 'Loop' gives the constant T_NUM_LOOPS, the same as the count of "
     "instances 'loop'"),
    ('instances with one function name', ['graph g1', '  ctl v var 1', 'end', 'instance a0 g1',
                                          'instance a[0] g1'], 5,
     "instance 'a[0]' gives the same function names (a0_...) as instance 'a0'"),
    ('an object named like an instance array', ['graph g1', '  ctl v var 1', 'end',
                                                'instance a[0] g1', 'ctl a var 1'], 5,
     "'a' is already defined"),
    # The voice allocator has one outlet per voice, 1 to 64 of them.
    ('no voices', ['ctl v voices 0'], 1, 'voice count 0 is out of range 1 to 64'),
    ('too many voices', ['ctl v voices 65'], 1, 'voice count 65 is out of range 1 to 64'),
    ('a voice beyond the count', ['ctl v voices 2', 'ctl n var 0', 'v:2 -> n'], 3,
     "'v' has no outlet 2 (it has outlets 0 to 1)"),
    # Voices: a sub-graph with a control inlet 'note' and a signal outlet
    # 'out', 1 to 64 voices, and names of their own.
    ('voices without a note inlet', ['graph g1', '  sig out outlet', 'end', 'voices 2 g1'], 4,
     "sub-graph 'g1' has no control inlet 'note' ('ctl note inlet')"),
    ('voices whose note is no inlet', ['graph g1', '  ctl note var 0', '  sig out outlet', 'end',
                                       'voices 2 g1'], 5, "sub-graph 'g1' has no control inlet 'note'"),
    ('voices without an out outlet', ['graph g1', '  ctl note inlet', 'end', 'voices 2 g1'], 4,
     "sub-graph 'g1' has no signal outlet 'out' ('sig out outlet')"),
    ('voices whose out is an inlet', ['graph g1', '  ctl note inlet', '  sig out inlet', 'end',
                                      'voices 2 g1'], 5, "sub-graph 'g1' has no signal outlet 'out'"),
    ('no voices of a sub-graph', VOICE + ['voices 0 g1'], 8, 'voice count 0 is out of range 1 to 64'),
    ('too many voices of a sub-graph', VOICE + ['voices 65 g1'], 8,
     'voice count 65 is out of range 1 to 64'),
    ('voices without a count', VOICE + ['voices g1'], 8,
     "'voices' needs a voice count and a sub-graph"),
    ('voices of an unknown sub-graph', ['voices 2 nothing'], 1, "unknown sub-graph 'nothing'"),
    ('voices named like an object', VOICE + ['ctl g1 var 0', 'voices 2 g1'], 9,
     "'g1' is already defined"),
    ('an object named like voices', VOICE + ['voices 2 g1', 'ctl g1 var 0'], 9,
     "'g1' is already defined"),
    ('voices given twice', VOICE + ['voices 2 g1', 'voices 3 g1'], 9, "'g1' is already defined"),
    ('an instance added to the voices', VOICE + ['voices 2 g1', 'instance g1[2] g1'], 9,
     "'g1' is already defined"),
    ('an instance named like voices', VOICE + ['voices 2 g1', 'instance g1 g1'], 9,
     "'g1' is already defined"),
    ('voices with the wrong arguments', VOICE + ['voices 2 g1 7'], 8,
     "sub-graph 'g1' takes 0 arguments, 1 given"),
    ('an allocator outlet beyond the voices', VOICE + ['voices 2 g1', 'ctl n var 0', 'g1:2 -> n'],
     10, "'g1' has no outlet 2 (it has outlets 0 to 1)"),
    ('into the sum of the voices', VOICE + ['voices 2 g1', 'noise1 -> g1.out'], 9,
     "'g1.out' is the sum of the voices' outlets: connect from it, not into it"),
    # Zero-time control cycles: a delay of no time that nothing retimes
    # re-enters the cascade at the time it left it.
    ('delay 0 restarting itself', ['ctl d delay 0', 'lb -> d -> d'], 2,
     "control cycle at one time: d -> d (the delay 'd' (0 ms) sends at the time it receives"),
    ('negative delay restarting itself', ['ctl d delay -5', 'lb -> d -> d'], 2,
     "control cycle at one time: d -> d (the delay 'd' (-5 ms)"),
    ('delay of less than a sample at every rate restarting itself',
     ['ctl d delay 0.0009', 'lb -> d -> d'], 2,
     "control cycle at one time: d -> d (the delay 'd' (0.0009 ms) sends at the time it receives"),
    ('delay 0 through a message box', ['ctl d delay 0', 'ctl m msg 1', 'lb -> d -> m -> d'], 3,
     'control cycle at one time: d -> m -> d'),
    ('delay 0 of an instance', ['graph g1 t:float', '  ctl i inlet', '  ctl d delay $t',
                                '  i -> d -> d', 'end', 'instance g g1 0', 'lb -> g.i'], 4,
     "control cycle at one time: g.d -> g.d (the delay 'g.d' (0 ms)"),
    # Numbers are ASCII digits, with no digit groups.
    ('full-width digits', ['sig g mul \uff10.\uff15'], 1,
     "constant operand '\uff10.\uff15' is not a number"),
    ('Arabic-Indic digit', ['ctl r random \u0661'], 1, "seed '\u0661' is not a whole number"),
    ('digit groups in a float', ['sig g mul 1_000'], 1, "constant operand '1_000' is not a number"),
    ('digit groups in an integer', ['ctl r random 1_000'], 1, "seed '1_000' is not a whole number"),
    ('non-ASCII port', ['lb:\u0661 -> k'], 1, "port '\u0661' of 'lb' is not a number"),
    ('non-ASCII instance index', ['graph g1', '  ctl v var 1', 'end', 'instance g[\u0660] g1'], 4,
     "instance name 'g[\u0660]' is not NAME or NAME[INDEX]"),
    # Header lines given twice.
    ('a second outputs line', ['outputs 2'], 1,
     "a second 'outputs' line: 'outputs' is already given on line 2"),
    ('a second inputs line', ['inputs 1', 'inputs 1'], 2,
     "a second 'inputs' line: 'inputs' is already given on line %d" % (BASE_LINES + 1)),
    # A sub-graph whose 'end' is missing is named, with its line, where a
    # statement shows it.
    ('missing end before a load line', ['graph g1', '  ctl v var 1', 'load lb'], 3,
     "'load' cannot appear inside a sub-graph (or sub-graph 'g1' of line %d lacks its 'end')"
     % (BASE_LINES + 1)),
    ('missing end at the end of the file', ['graph g1', '  ctl v var 1', 'instance g g1'], 1,
     "sub-graph 'g1' is not closed with 'end'"),
    ('missing end before a table', ['graph g1', '  ctl v var 1', 'table late'], 3,
     "(or sub-graph 'g1' of line %d lacks its 'end')" % (BASE_LINES + 1)),
    # A delay queues a copy of what it is sent: one larger than the queue's
    # largest chunk would stop the program there.
    ('message too large for a delay', ['ctl big msg ' + ' '.join(['1'] * 16), 'ctl d delay 1',
                                       'lb -> big -> d'], 2,
     "delay 'd' may be sent 'big', a message of 264 bytes: the queue holds messages of at most "
     "256 bytes"),
    # Control characters outside a comment.
    ('NUL in a statement', ['sig x\x00 phasor'], 1, 'control character \\x00 outside a comment'),
    ('escape in a symbol', ['ctl m9 msg "a\x1bb"'], 1,
     'control character \\x1B outside a comment'),
    # Signal ports: an inlet is fed from outside and read inside, an outlet
    # the reverse; from outside only ports are reached.
    ('signal port at the top level', ['sig p inlet'], 1, "'inlet' belongs inside a sub-graph"),
    ('instance outlet fed from outside', PORTS + ['noise1 -> v.out'], 9,
     "'v.out' is a signal outlet of sub-graph 'g1': connect from it, not into it"),
    ('instance inlet read from outside', PORTS + ['v.in -> o'], 9,
     "'v.in' is a signal inlet of sub-graph 'g1': connect into it, not from it"),
    ('inner signal object reached from outside', PORTS + ['v.ph -> o'], 9,
     "'v.ph' is not a signal port of sub-graph 'g1' (its signal ports: in, out)"),
    ('inlet fed inside', PORTS[:5] + ['  noise1 -> in'] + PORTS[5:], 6,
     "'in' is a signal inlet of sub-graph 'g1': it is fed from outside (as INSTANCE.in) and "
     "read inside, not fed inside"),
    ('outlet read inside', PORTS[:5] + ['  out -> ph'] + PORTS[5:], 6,
     "'out' is a signal outlet of sub-graph 'g1': it is fed inside and read from outside (as "
     "INSTANCE.out), not read inside"),
    ('control into a signal inlet port', PORTS + ['lb -> v.in'], 9,
     "control outlet of 'lb' cannot feed signal inlet 0 of 'v.in'"),
    ('integer signal into a signal port', PORTS + ['sig ti toint', 'noise1 -> ti', 'ti -> v.in'],
     11, "integer signal of 'ti' cannot feed float inlet 0 of 'v.in'"),
    ('signal port into a control inlet', PORTS + ['v.out -> k'], 9,
     "signal outlet of 'v.out' cannot feed control inlet 0 of 'k'"),
    ('signal cycle through ports alone', ['graph g1', '  sig in inlet', '  sig out outlet',
                                          '  in -> out', 'end', 'instance v g1', 'v.out -> v.in',
                                          'v.out -> o'], 7,
     'signal cycle without a delay: v.out -> v.in -> v.out'),
    # A cycle closed through an instance's ports is reported where they are
    # connected, not inside the sub-graph (which may be a library file).
    ('signal cycle through an instance', PORTS[:6] + ['instance v g1', 'v.out -> o',
                                                      'v.out -> v.in'], 9,
     'signal cycle without a delay: v.ph -> v.ph'),
    ('signal cycle through two instances', PORTS[:6] + ['instance v g1', 'instance u g1',
                                                        'v.out -> u.in', 'u.out -> o',
                                                        'u.out -> v.in'], 11,
     'signal cycle without a delay: v.ph -> u.ph -> v.ph'),
    ('signal cycle through nested ports', PORTS[:6] + ['graph g2', '  sig in inlet',
                                                       '  sig out outlet', '  instance u g1',
                                                       '  in -> u.in', '  u.out -> out', 'end',
                                                       'instance v g2', 'v.out -> o',
                                                       'v.out -> v.in'], 16,
     'signal cycle without a delay: v.u.ph -> v.u.ph'),
    # Faults inside an instance name its objects as INSTANCE.OBJECT, at the
    # sub-graph's line.
    ('arguments of an object of an instance', ['graph g1', '  sig x inlet 3', 'end',
                                                'instance v g1'], 2,
     "'v.x' (inlet) takes 0 arguments, 1 given"),
    ('signal cycle inside an instance', ['graph g1', '  sig a add', '  sig b mul 2',
                                         '  a -> b -> a', 'end', 'instance v g1'], 4,
     'signal cycle without a delay: v.a -> v.b -> v.a'),
    ('index read of an instance without its index', ['graph g1', '  sig ri tabreadi buf', 'end',
                                                      'instance v g1'], 2,
     "signal inlet 0 of 'v.ri' needs a connection"),
    ('argument of an instance out of its range', ['graph g1 c:int', '  sig a analog-in $c',
                                                  'end', 'instance v g1 9'], 2,
     'channel 9 ($c) is out of range 0 to 7'),
    ('an instance named like the pairs of readers', PORTS[:7] + ['instance pair g1'], 8,
     "instance name 'pair' is reserved"),
    # Sub-graphs inside sub-graphs.
    ('sub-graph holding itself', ['graph g1', '  ctl v var 1', '  instance again g1', 'end'], 3,
     'sub-graph cycle: g1 -> g1 (a sub-graph cannot hold an instance of itself, directly or not)'),
    ('sub-graphs holding each other', ['graph g1', '  instance b g2', 'end', 'graph g2',
                                       '  instance c g3', 'end', 'graph g3', '  instance a g1',
                                       'end'], 8, 'sub-graph cycle: g1 -> g2 -> g3 -> g1'),
    ('unknown sub-graph of an inner instance', ['graph g1', '  instance b nothing', 'end'], 2,
     "unknown sub-graph 'nothing'"),
    ('inner instance argument of the wrong type',
     ['graph g2 t:table', '  ctl h tabhead $t', 'end', 'graph g1 f:float',
      '  instance b g2 $f', 'end', 'instance a g1 1'], 5,
     "argument t: parameter 'f' is a float, not a table"),
    ('inner instance argument of an unknown parameter',
     ['graph g2 f:float', '  ctl v var $f', 'end', 'graph g1', '  instance b g2 $f', 'end',
      'instance a g1'], 5, "sub-graph 'g1' has no parameter 'f'"),
    ('port passed as a signal argument',
     ['graph g2 s:signal', '  sig c cos', '  $s -> c', 'end', 'graph g1', '  sig in inlet',
      '  instance b g2 in', 'end', 'instance a g1'], 7,
     "argument s: 'in' is a signal port; pass it as a connection into a port of 'a.b'"),
    ('port of an inner instance reached from outside', PORTS[:6] + [
        'graph g2', '  sig out outlet', '  instance w g1', '  w.out -> out', 'end',
        'instance v g2', 'v.w.out -> o'], 13,
     "'v.w.out' is inside instance 'v': reach it through a signal port of sub-graph 'g2'"),
    ('inner instances with one function name', ['graph g2', '  ctl v var 1', 'end', 'graph g1',
                                                '  instance b0 g2', '  instance b[0] g2', 'end'],
     6, "instance 'b[0]' gives the same function names (b0_...) as instance 'b0'"),
    ('inner instance named like an object', ['graph g2', '  ctl v var 1', 'end', 'graph g1',
                                             '  ctl b var 1', '  instance b g2', 'end'], 6,
     "'b' is already defined"),
    ('fault inside an inner instance', ['graph g2', '  sig a add', '  sig b mul 2', '  a -> b -> a',
                                        'end', 'graph g1', '  instance w[0] g2', 'end',
                                        'instance v g1'], 4,
     'signal cycle without a delay: v.w[0].a -> v.w[0].b -> v.w[0].a'),
    # Sixteen levels of two instances each, in one instance: 2^17 - 1 in all.
    ('too many instances inside instances',
     ['graph g0', '  ctl v var 1', 'end'] +
     [x for k in range(1, 17) for x in ('graph g%d' % k, '  instance a g%d' % (k - 1),
                                        '  instance b g%d' % (k - 1), 'end')] +
     ['instance top g16'], 68,
     'the patch holds more than 65536 instances, counting those inside instances'),
    # The load sequence.
    ('load of something else', ['load k'], 1, "'k' is a msg, not a loadbang"),
    ('load bang missing from the list', ['ctl lb2 loadbang', 'load lb'], 1,
     "load bang 'lb2' is missing from the 'load' list"),
]


def generator_module(name):
    """A module of the generator's package, which sits beside its command."""
    sys.dont_write_bytecode = True
    sys.path.insert(0, os.path.dirname(os.path.abspath(GENERATOR)))
    try:
        return importlib.import_module('dnpatch.' + name)
    finally:
        sys.path.pop(0)


def run(text, name='patch.dnp'):
    work = tempfile.mkdtemp()
    path = os.path.join(work, name)
    with open(path, 'w') as f:
        f.write(text)
    out = os.path.join(work, 'out')
    proc = subprocess.run([sys.executable, GENERATOR, path, out], capture_output=True, text=True)
    return proc, path, out


class Checks(unittest.TestCase):
    def test_each_fault_gets_one_error_with_its_line_and_nothing_is_written(self):
        for what, extra, line, text in BAD:
            with self.subTest(what):
                proc, path, out = run(BASE + '\n'.join(extra) + '\n')
                self.assertEqual(proc.returncode, 2, proc.stderr)
                lines = proc.stderr.splitlines()
                self.assertEqual(len(lines), 1, proc.stderr)
                self.assertTrue(lines[0].startswith('%s:%d: error: ' % (path, BASE_LINES + line)),
                                lines[0])
                self.assertIn(text, lines[0])
                self.assertEqual(proc.stdout, '')
                self.assertFalse(os.path.exists(out), 'output written for a faulty description')

    def test_faults_in_the_header_lines(self):
        cases = [('patch T\noutputs 1\n', 1, "'patch' needs one lower-case name"),
                 ('outputs 1\n', 1, "no 'patch NAME' line"),
                 ('patch t\n', 1, "no 'outputs N' line"),
                 ('patch t\noutputs 9\n', 2, 'outputs 9 is out of range 1 to 8'),
                 ('patch t\noutputs 1\ntable a\ntable a\n', 4, "table 'a' is already declared"),
                 ('patch dn\noutputs 1\n', 1,
                  "patch name 'dn' is reserved: its type DnRun has the form of the runtime's")]
        for text, line, message in cases:
            with self.subTest(message):
                proc, path, out = run(text)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
                self.assertTrue(proc.stderr.startswith('%s:%d: error: ' % (path, line)), proc.stderr)
                self.assertIn(message, proc.stderr)
                self.assertFalse(os.path.exists(out))


    def test_faults_of_the_file_itself(self):
        # Not UTF-8: the line of the first bad byte.
        work = tempfile.mkdtemp()
        path = os.path.join(work, 'patch.dnp')
        with open(path, 'wb') as f:
            f.write(b'patch t\noutputs 1\n# caf\xe9\n')
        out = os.path.join(work, 'out')
        for desc, want in ((path, '%s:3: error: the description is not UTF-8 text (byte 0xE9)'),
                           (os.path.join(work, 'missing.dnp'),
                            '%s: error: cannot read the description: ')):
            with self.subTest(want):
                proc = subprocess.run([sys.executable, GENERATOR, desc, out], capture_output=True,
                                      text=True)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
                self.assertTrue(proc.stderr.startswith(want % desc), proc.stderr)
                self.assertFalse(os.path.exists(out))


    def test_line_endings_and_a_byte_order_mark_read_as_plain_lines(self):
        # The same description, and the same fault on the same line, in each
        # form: the errors and the units agree with the LF original.
        good = BASE + '# a comment\n'
        bad = BASE + 'sig x reverb\n'
        forms = (('LF', lambda t: t), ('CRLF', lambda t: t.replace('\n', '\r\n')),
                 ('CR', lambda t: t.replace('\n', '\r')),
                 ('BOM', lambda t: '\ufeff' + t), ('BOM and CRLF', lambda t: '\ufeff' + t.replace(
                     '\n', '\r\n')))

        def units(out):
            d = os.path.join(out, 'source', 'dunlin')
            files = {}
            for name in sorted(os.listdir(d)):
                with open(os.path.join(d, name), 'rb') as f:
                    files[name] = f.read()
            return files
        want = None
        for what, form in forms:
            with self.subTest(what):
                proc, path, out = run(form(good))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, '')
                want = want or units(out)
                self.assertEqual(units(out), want)
                proc, path, out = run(form(bad))
                self.assertEqual(proc.stderr, "%s:%d: error: unknown signal kind 'reverb'\n"
                                 % (path, BASE_LINES + 1))
        # The line of a byte that is not UTF-8 counts CR and CRLF endings.
        for what, end in (('CR', b'\r'), ('CRLF', b'\r\n')):
            with self.subTest('not UTF-8, ' + what):
                work = tempfile.mkdtemp()
                path = os.path.join(work, 'patch.dnp')
                with open(path, 'wb') as f:
                    f.write(end.join([b'patch t', b'outputs 1', b'# caf\xe9', b'']))
                proc = subprocess.run([sys.executable, GENERATOR, path, os.path.join(work, 'o')],
                                      capture_output=True, text=True)
                self.assertTrue(proc.stderr.startswith('%s:3: error: the description is not '
                                                       'UTF-8' % path), proc.stderr)

    def test_control_characters_are_shown_escaped(self):
        # Whatever the description holds, an error line shows no control
        # or invisible character raw.
        cases = (('NUL', 'sig x\x00 phasor', '\\x00'),
                 ('a byte-order mark within the text', 'oscillator\ufeff', '\\uFEFF'),
                 ('a zero-width space', 'sig x re\u200bverb', "unknown signal kind 're\\u200Bverb'"),
                 ('DEL', 'ctl m9 msg "\x7f"', '\\x7F'),
                 # Words are separated by spaces and tabs only: other white
                 # space is refused, not taken for a blank unseen.
                 ('a form feed between words', 'sig x\x0cphasor', '\\x0C'),
                 ('an information separator between words', 'sig x\x1fphasor', '\\x1F'),
                 ('a next-line character between words', 'sig x\x85phasor', '\\x85'),
                 ('a line separator between words', 'sig x\u2028phasor', '\\u2028'),
                 ('a no-break space between words', 'sig x\u00a0phasor', '\\xA0'))
        for what, line, shown in cases:
            with self.subTest(what):
                proc, path, out = run(BASE + line + '\n')
                self.assertEqual(proc.returncode, 2)
                self.assertIn(shown, proc.stderr)
                self.assertEqual(proc.stderr.count('\n'), 1, repr(proc.stderr))
                raw = [c for c in proc.stderr[:-1] if c not in '\t' and
                       unicodedata.category(c) in ('Cc', 'Cf', 'Zl', 'Zp')]
                self.assertEqual(raw, [], repr(proc.stderr))


class Output(unittest.TestCase):
    def test_a_good_description_generates_the_unit(self):
        proc, path, out = run(BASE)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, '')
        self.assertEqual(sorted(os.listdir(os.path.join(out, 'source', 'dunlin'))),
                         ['DnContext_t.cpp', 'DnContext_t.h', 'DnContext_tGraph.cpp',
                          'DnContext_tRecord.h'])

    def step_of(self, text, warnings=''):
        proc, path, out = run(text)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, warnings % {'path': path})
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
            code = f.read()
        return code[code.index('void signalStep'):code.index('void signalRun')]

    def test_table_lengths_and_files_reach_the_construction(self):
        # A relative path is baked in absolute, from the description's
        # folder; an absolute one as it is written.
        text = BASE + ('table own length 12\n'
                       'table near file "sounds/../kick.wav"\n'
                       'table far file /srv/snare.wav length 96000\n')
        proc, path, out = run(text)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
            unit = f.read()
        kick = os.path.join(os.path.dirname(path), 'kick.wav')
        for line in ['bytes += dTable_init(&t[T_BUF], T_TABLE_INIT_LENGTH);',
                     'bytes += dTable_init(&t[T_OWN], 12);',
                     'bytes += dTable_init(&t[T_FAR], 96000);',
                     'if (dTableFile_load(&t[T_NEAR], "near", "%s", sampleRate, 0u, &bytes) != 0) {'
                     % kick,
                     'if (dTableFile_load(&t[T_FAR], "far", "/srv/snare.wav", sampleRate, 96000u, '
                     '&bytes) != 0) {',
                     '    dn_t_free(c);']:
            self.assertIn(line, unit)
        self.assertNotIn('dTableFile_load(&t[T_OWN]', unit)
        self.assertNotIn('dTableFile_load(&t[T_BUF]', unit)

    def test_a_read_declared_before_its_writer_sees_the_previous_step(self):
        # Writer declared after the reader: the read comes first in the step,
        # even though nothing in the data asks for it.
        step = self.step_of(BASE.replace('sig w tabwrite buf\nsig rd tabread buf\n',
                                         'sig rd tabread buf\nsig w tabwrite buf\n'))
        self.assertLess(step.index('sTabread_run<kUsual>(&o->rd'),
                        step.index('sTabwrite_run<kUsual>(&o->w'))
        step = self.step_of(BASE)
        self.assertLess(step.index('sTabwrite_run<kUsual>(&o->w'),
                        step.index('sTabread_run<kUsual>(&o->rd'))

    def test_a_tap_runs_after_its_writer_unless_it_feeds_it(self):
        # Wherever it is declared, a tap reads this step's frames, unless a
        # path leads from it to its writer (through other lines too): then
        # it runs first and reads earlier steps. Such a loop is no cycle.
        text = BASE + '\n'.join([
            'sig early deltap dl int 0', 'sig back deltap dl cubic 5', 'sig other deltap dl2 int 4',
            'sig dl delwrite 100', 'sig sum add', 'sig dl2 delwrite 8', 'sig late deltap dl2 int 0',
            'noise1 -> sum', 'back -> sum:1', 'sum -> dl', 'early -> dl2', 'other -> o',
            'late -> o', 'sig ms deltap dl linear 2 ms', 'ms -> o', '']) + 'early -> o\n'
        step = self.step_of(text)
        write, write2 = step.index('sDelay_write(&o->dl,'), step.index('sDelay_write(&o->dl2,')
        self.assertLess(step.index('sDelay_tapConstant<SIGNAL_DELAY_CUBIC, false>(&o->back'), write)
        for tap, line, after in (('early', 'dl', write), ('other', 'dl2', write2),
                                 ('late', 'dl2', write2), ('ms', 'dl', write)):
            self.assertGreater(step.index('>(&o->%s, &r->%s, &r->%s)' % (tap, tap, line)), after)
        self.assertIn('sDelay_tapConstant<SIGNAL_DELAY_INT, true>(&o->early', step)
        proc, path, out = run(text)
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
            code = f.read()
        # Each line is released with the context; a time in ms is converted at
        # the patch's rate.
        self.assertIn('sDelay_free(&o->dl);', code)
        self.assertIn('sDelay_free(&o->dl2);', code)
        self.assertIn('sDelay_tapInit(&o->ms, SIGNAL_DELAY_LINEAR, 0.0f, 100.0f, 2.0f, true, '
                      'sampleRate)', code)
        # A constant tap's delay set by message: control inlet 0.
        proc, path, out = run(text + 'ctl r receive "d"\nr -> ms\n')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_tGraph.cpp')) as f:
            self.assertIn('sDelay_tapOnMessage(c, &', f.read())

    def test_only_a_biquad_fed_by_noise_alone_skips_its_input_test_in_the_usual_run(self):
        proc, path, out = run(BASE)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
            code = f.read()
        self.assertIn('sBiquad_k_run<kUsual>(&o->lp', code)
        self.assertIn('sBiquad_k_safeInputsFrom(&o->lp, sVari_noiseSmallest())', code)
        for what, extra in (('noise and another signal', 'sig one const 1\none -> lp\n'),
                            ('noise through a product', None)):
            with self.subTest(what):
                text = BASE + extra if extra else BASE.replace(
                    'noise1 -> lp -> w', 'sig g mul 2\nnoise1 -> g -> lp -> w')
                step = self.step_of(text)
                self.assertIn('sBiquad_k_run(&o->lp', step)
                self.assertNotIn('sBiquad_k_run<kUsual>', step)

    def test_a_writer_moves_its_tables_head_at_every_step_only_where_a_step_reads_it(self):
        # A head reader after the writer takes the head from the writer's
        # run in the usual run; one before it reads the table, which the
        # writer then moves at every step.
        other = BASE.replace('table buf\n', 'table buf\ntable other\n')
        before = BASE.replace('sig w tabwrite buf\n', 'sig h tabhead buf\nsig w tabwrite buf\n')
        for what, text, call, head in (
                ('no head reader', BASE, 'sTabwrite_run<kUsual>(&o->w', None),
                ('a head reader of another table', other + 'sig h tabhead other\nh -> o\n',
                 'sTabwrite_run<kUsual>(&o->w', 'sTabhead_run(&o->h, &r->h)'),
                ('a head reader of its table after it', BASE + 'sig h tabhead buf\nh -> o\n',
                 'sTabwrite_runPublished<kUsual, true>(&o->w',
                 'sTabhead_runAfter<kUsual>(&o->h, &r->h, &r->w, s)'),
                ('a head reader of its table before it', before + 'h -> o\n',
                 'sTabwrite_runPublished<kUsual>(&o->w', 'sTabhead_run(&o->h, &r->h)'),
                ('head readers before and after it',
                 before + 'sig h2 tabhead buf\nh -> o\nh2 -> o\n',
                 'sTabwrite_runPublished<kUsual>(&o->w',
                 'sTabhead_runAfter<kUsual>(&o->h2, &r->h2, &r->w, s)')):
            with self.subTest(what):
                step = self.step_of(text)
                self.assertIn(call, step)
                if head:
                    self.assertIn(head, step)

    def test_a_product_by_a_constant_skips_its_edge_test_only_where_no_float_needs_it(self):
        # (constant, whether some normal float makes a product with it whose
        # exact magnitude lies in [2^-126 - 2^-150, 2^-126), where the SSE
        # unit and the board can differ)
        cases = (('0.1', False), ('-0.7', False), ('0.8', False), ('0.9', False),
                 ('0.99', True), ('0.81', True), ('0.3', True), ('-0.75', True),
                 ('0.99999994', True),    # the float just below 1
                 ('0.5', False), ('1.1754944e-38', False),  # powers of two: exact products
                 ('15', False), ('-1', False), ('0', False),
                 ('1e-40', False))        # subnormal: counts as zero
        for const, edge in cases:
            with self.subTest(const):
                step = self.step_of(BASE.replace('noise1 -> lp -> w',
                                                 'sig g mul %s\nnoise1 -> g -> lp -> w' % const))
                line = next(l for l in step.splitlines() if 'sig_g =' in l)
                self.assertIn('dn_vf_mul(' if edge else 'dn_vf_mulNoTiny(', line)

    def test_a_product_by_a_variable_is_decided_by_its_value(self):
        # A variable that messages set decides at run time (its run state);
        # one that nothing sets keeps its declared value, decided here.
        set_by = 'ctl gm msg 0.5\nlb -> gm -> v\n'
        cases = (('set by a message, right', 'sig v varf 1\n' + set_by + 'noise1 -> g\nv -> g:1',
                  'sVarf_mulRun<kPlainFactors, 1>(&o->v, &r->v, sig_noise1, sig_v)'),
                 ('set by a message, left', 'sig v varf 1\n' + set_by + 'v -> g\nnoise1 -> g:1',
                  'sVarf_mulRun<kPlainFactors>(&o->v, &r->v, sig_v, sig_noise1)'),
                 ('never set, 0.9', 'sig v varf 0.9\nnoise1 -> g\nv -> g:1',
                  'dn_vf_mulNoTiny(sig_noise1, sig_v)'),
                 ('never set, 0.81', 'sig v varf 0.81\nnoise1 -> g\nv -> g:1',
                  'dn_vf_mul(sig_noise1, sig_v)'),
                 ('summed with another signal', 'sig v varf 1\n' + set_by +
                  'noise1 -> g\nv -> g:1\nnoise1 -> g:1',
                  'dn_vf_mul(sig_noise1, dn_vf_add(sig_v, sig_noise1))'),
                 ('two signals', 'noise1 -> g\nnoise1 -> g:1', 'dn_vf_mul(sig_noise1, sig_noise1)'))
        for what, lines, product in cases:
            with self.subTest(what):
                step = self.step_of(BASE.replace('noise1 -> lp -> w',
                                                 'sig g mul\n%s\ng -> lp -> w' % lines))
                line = next(l for l in step.splitlines() if 'sig_g =' in l)
                self.assertIn('= %s;' % product, line)

    def test_the_usual_run_tests_products_by_variables_only_when_one_says_so(self):
        def runs(text):
            proc, path, out = run(text)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
                code = f.read()
            return code[code.index('void signalRunTested'):]

        two = BASE.replace('noise1 -> lp -> w', 'sig v varf 1\nsig u varf 1\nsig g mul\nsig h mul\n'
                           'ctl gm msg 0.5\nlb -> gm -> v\nlb -> gm -> u\n'
                           'noise1 -> g\nv -> g:1\nu -> h\ng -> h:1\nh -> lp -> w')
        code = runs(two)
        usual = code[code.index('void signalRun('):]
        self.assertIn('signalStep<false, false>', code[:code.index('void signalRunFactorsTested')])
        self.assertIn('signalStep<true, false>', code[code.index('void signalRunFactorsTested'):
                                                      code.index('void signalRun(')])
        self.assertIn('signalStep<true, true>', usual)
        self.assertIn('if (__builtin_expect(!(sVarf_plainProducts(&o->v) &&\n'
                      '                          sVarf_plainProducts(&o->u)), 0)) {\n'
                      '    signalRunFactorsTested(', usual)
        for what, text in (('no variable', BASE),
                           ('a variable nothing sets', BASE.replace(
                               'noise1 -> lp -> w', 'sig v varf 0.9\nsig g mul\n'
                               'noise1 -> g\nv -> g:1\ng -> lp -> w'))):
            with self.subTest(what):
                code = runs(text)
                self.assertNotIn('signalRunFactorsTested', code)
                self.assertNotIn('sVarf_plainProducts', code)
                self.assertIn('signalStep<true, false>', code)

    def test_the_constant_rule_agrees_with_a_search_of_the_floats_near_the_edge(self):
        # The generator's rule against every float within 16 of the float
        # nearest 2^-126 / |c|, for constants spread over [2^-126, 1).
        gen = generator_module('numeric')
        low = Fraction(2) ** -126 - Fraction(2) ** -150
        high = Fraction(2) ** -126

        def as_float(bits):
            return struct.unpack('<f', struct.pack('<I', bits))[0]

        rng = random.Random(13)
        seen = set()
        for _ in range(3000):
            c = as_float(rng.randrange(0x00800001, 0x3F800000))
            if gen.is_power_of_two(c):
                continue
            near = struct.unpack('<I', struct.pack('<f', float(high / Fraction(c))))[0]
            edge = any(low <= Fraction(as_float(b)) * Fraction(c) < high
                       for b in range(near - 16, near + 17) if b >= 0x00800000)
            seen.add(edge)
            self.assertEqual(gen.product_never_edge(c), not edge, repr(c))
            self.assertEqual(gen.product_never_edge(-c), not edge, repr(-c))
        self.assertEqual(seen, {False, True})

    def test_control_loops_broken_by_a_delay_or_a_storing_inlet_are_accepted(self):
        for loop in (['ctl d delay 10', 'lb -> d -> d'],
                     # One sample at 1000000 Hz, the highest rate a patch runs at.
                     ['ctl d delay 0.001', 'lb -> d -> d'],
                     ['ctl v var 1', 'ctl n kbinop add 1', 'lb -> v -> n -> v:1'],
                     # Timed in samples, then in ms, before it first fires.
                     ['ctl d delay 0', 'ctl t msg 480', 'lb -> t -> d:2', 'lb -> d -> d'],
                     ['ctl d delay 0', 'ctl t msg 10', 'lb -> t -> d:1', 'lb -> d -> d']):
            with self.subTest(loop[0]):
                proc, path, out = run(BASE + '\n'.join(loop) + '\n')
                self.assertEqual(proc.returncode, 0, proc.stderr)

    def send_function_of(self, text, fn):
        proc, path, out = run(text)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_tGraph.cpp')) as f:
            code = f.read()
        start = code.index('void %s_sendMessage(DnBase *c, int, DnMessage *m) {' % fn)
        return code[start:code.index('\n}\n', start)]

    def test_an_object_of_several_outlets_with_one_wired_sends_only_from_that_one(self):
        for text, fn, wired in [(BASE + 'ctl g if 0\nlb -> g\ng:1 -> k\n', 'g', 1),
                                (BASE + 'ctl v voices 3\nlb -> v\nv:0 -> k\n', 'v', 0)]:
            proc, path, out = run(text)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(os.path.join(out, 'source', 'dunlin', 'DnContext_tGraph.cpp')) as f:
                code = f.read()
            start = code.index('void %s_sendMessage(DnBase *c, int outlet, DnMessage *m) {' % fn)
            self.assertEqual(code[start:code.index('\n}\n', start)].split('\n')[1:],
                             ['  if (outlet == %d) {' % wired, '    k_onMessage(c, m);', '  }'])

    def test_a_delay_restarting_itself_and_signal_objects_restarts_last(self):
        loop = BASE + 'ctl d delay 1\nlb -> d\nd -> w:1\nd -> d\nd -> rd\n'
        send = self.send_function_of(loop, 'd')
        # The handlers in their order, then the restart; a bang's copy inline.
        calls = ['sTabwrite_onMessage(c, &ctx_intern_t(c)->w, 1, m);',
                 'sTabread_onMessage(c, &ctx_intern_t(c)->rd, 0, m);',
                 'cDelay_restart(c, &ctx_intern_t(c)->d, m, d_sendMessage);']
        self.assertEqual([line.strip() for line in send.split('\n')[1:]],
                         ['if (!msg_isBang(m, 0)) {', 'd_sendOther(c, m);', 'return;', '}'] + calls)
        for what, extra in (('a control object fed too', 'ctl v var 1\nd -> v\n'),
                            ('its own inlet 1 instead', None)):
            with self.subTest(what):
                text = loop + extra if extra else loop.replace('d -> d\n', 'd -> d:1\n')
                send = self.send_function_of(text, 'd')
                self.assertNotIn('cDelay_restart', send)
                self.assertIn('cDelay_clearExecutingMessage(&ctx_intern_t(c)->d, m);', send)

    def test_a_signal_variable_is_read_flushed_only_by_the_inlets_that_take_no_subnormals(self):
        # A clip's bounds take flushed operands, read from the copy the run
        # flushes when it starts; a product reads the lanes themselves. Each
        # local exists only where a step reads it.
        clip = BASE.replace('rd -> o\n', 'sig v varf 1\nsig c clip\nrd -> o\nlp -> c -> o\n'
                                          'v -> c:1\nv -> c:2\n')
        both = clip.replace('lp -> c', 'sig g mul\nv -> g:1\nlp -> g -> c')
        for what, text, raw in (('bounds only', clip, False), ('bounds and a product', both, True)):
            with self.subTest(what):
                step = self.step_of(text)
                self.assertIn('const dn_vf4 sigFlushed_v = sVarf_runFlushed(&o->v, &r->v);', step)
                self.assertIn('sigFlushed_v), sigFlushed_v);', step)
                self.assertNotIn('dn_vf_flush(', step)
                self.assertEqual('const dn_vf4 sig_v = sVarf_run(&o->v, &r->v);' in step, raw)
                self.assertEqual('sig_lp, sig_v)' in step, raw)

    def test_a_product_by_one_is_left_out_only_where_its_operand_is_never_subnormal(self):
        # A filter's output is a result of flushed arithmetic; a table read
        # may hold a subnormal, which the product flushes.
        # A constant is as declared: a subnormal one is kept, and so is a
        # lane set with one subnormal value.
        for what, src, decl, kept in (
                ('filter output', 'lp', '', False), ('table read', 'rd', '', True),
                ('subnormal constant', 'tiny', 'sig tiny const -1e-40\n', True),
                ('normal constant', 'fine', 'sig fine const 0.25\n', False),
                ('lanes with a subnormal', 'few', 'sig few lanes 1 0 -2e-39 3\n', True)):
            with self.subTest(what):
                text = BASE.replace('rd -> o\n',
                                    'rd -> o\n%ssig one mul 1\n%s -> one -> o\n' % (decl, src))
                step = self.step_of(text)
                self.assertIn('const dn_vf4 sig_one = %s;' % (
                    'dn_vf_mulNoTiny(sig_%s, DnVfConstant<0x3f800000u>() /* 1.0f */)' % src
                    if kept else 'sig_%s' % src), step)

    def test_connections_into_one_signal_inlet_are_summed_in_order(self):
        step = self.step_of(BASE.replace('rd -> o\n', 'rd -> o\nlp -> o\nnoise1 -> o\n'))
        self.assertIn('dn_vf_store(out0, dn_vf_add(dn_vf_add(dn_vf_add(sig_rd, sig_lp), sig_noise1), '
                      'zero));', step)

    def test_neighbouring_index_reads_of_one_table_are_read_as_one_pair(self):
        # Taps at i + 1 and i of "buf", as an interpolating delay reads them.
        taps = ('sig pos const 3\nsig li toint\nsig ui iadd 1\n'
                'sig up tabreadi buf\nsig lo tabreadi buf\nsig d sub\n'
                'pos -> li -> ui -> up\nli -> lo\nup -> d\nlo -> d:1\nd -> o\n')
        other = BASE.replace('table buf\n', 'table buf\ntable other\n')
        fused = (
            ('upper declared first', BASE + taps, 'true'),
            ('lower declared first', BASE + taps.replace(
                'sig up tabreadi buf\nsig lo tabreadi buf\n',
                'sig lo tabreadi buf\nsig up tabreadi buf\n'), 'false'),
        )
        for what, text, upper_first in fused:
            with self.subTest(what):
                proc, path, out = run(text)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
                    code = f.read()
                step = code[code.index('void signalStep'):code.index('void signalRun')]
                self.assertIn('const SignalTabreadPair pair_up = sTabread_indexPairRun<kUsual, %s>('
                              '&r->up, &r->lo, &r->pair_up, sig_li);' % upper_first, step)
                self.assertIn('const dn_vf4 sig_up = pair_up.upper;', step)
                self.assertIn('const dn_vf4 sig_lo = pair_up.lower;', step)
                self.assertNotIn('sTabread_indexRun', step)
                self.assertNotIn('sig_ui', step)  # the pair adds the 1 itself
                # The usual run needs both readers on one table; the tested
                # run starts the pair whatever they read.
                usual = code[code.index('void signalRun('):]
                self.assertIn('sTabread_pairBegin(&r.pair_up, &r.up, &r.lo)), 0)) {', usual)
                tested = code[code.index('void signalRunTested('):code.index('void signalRun(')]
                self.assertIn('  sTabread_pairBegin(&r.pair_up, &r.up, &r.lo);\n', tested)
        apart = (
            ('the upper index two on', BASE + taps.replace('iadd 1', 'iadd 2')),
            ('another table', other + taps.replace('sig lo tabreadi buf', 'sig lo tabreadi other')),
            ('an upper index from another value',
             BASE + taps.replace('li -> lo\n', 'sig lj toint\npos -> lj -> lo\n')),
            ('a table writer between them',
             BASE.replace('sig w tabwrite buf\n', 'sig up tabreadi buf\nsig w tabwrite buf\n')
             + taps.replace('sig up tabreadi buf\n', '')),
        )
        for what, text in apart:
            with self.subTest(what):
                step = self.step_of(text)
                self.assertNotIn('Pair', step)
                self.assertIn('sTabread_indexRun<kUsual>(&o->up, &r->up, sig_ui)', step)
                self.assertIn('sTabread_indexRun<kUsual>(&o->lo, &r->lo, ', step)

    def test_comments_that_end_in_a_backslash_do_not_reach_the_next_line(self):
        # Every place a comment of the description is copied to: the title,
        # record fields of signal and control objects, sub-graphs and
        # instances, the step and the send functions.
        text = ('patch t  # title \\\noutputs 1\ntable buf\n'
                'sig rd tabread buf  # reader \\\nsig g mul 0.5  # product \\\n'
                'sig o out  # output \\\nrd -> g -> o\n'
                'ctl lb loadbang  # bang \\\nctl v var 1  # value \x01 \\\nlb -> v\n'
                'graph g1  # sub-graph \\\n  ctl d delay 5  # delay \\\n  ctl i inlet\n'
                '  i -> d -> rd\nend\ninstance h g1  # instance \\\nlb -> h.i\n')
        proc, path, out = run(text)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        code = ''
        for f in sorted(os.listdir(os.path.join(out, 'source', 'dunlin'))):
            with open(os.path.join(out, 'source', 'dunlin', f)) as unit:
                code += unit.read()
        self.assertEqual([l for l in code.split('\n') if l.endswith('\\')], [])
        for comment in ('title', 'reader', 'product', 'output', 'bang', 'value \\x01',
                        'sub-graph', 'delay', 'instance'):
            with self.subTest(comment):
                self.assertIn('%s \\x5C\n' % comment, code.replace(')\n', '\n'))
        self.assertNotIn('\x01', code)

    def test_the_description_reaches_the_list_of_patches_with_its_control_characters_shown(self):
        # --list-patches prints the registry's description as it is: an
        # escape sequence or a bell in the comment would reach the terminal.
        proc, path, out = run('patch t  # red \x1b[31mRED\x1b[0m bell\x07\noutputs 1\n'
                              'sig z const 0\nsig o out\nz -> o\n')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
            entry = next(l for l in f if l.lstrip().startswith('"t", '))
        self.assertIn(r'"red \\x1B[31mRED\\x1B[0m bell\\x07"', entry)

    def pool_of(self, text):
        proc, path, out = run(text)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
            self.assertIn('mq_initWithPoolSize(&c->mq, T_POOL_SIZE_KB);', f.read())
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_tRecord.h')) as f:
            line = next(l for l in f if 'T_POOL_SIZE_KB =' in l)
        return int(line.split('=')[1].split(',')[0])

    def test_the_message_pool_holds_what_the_patch_may_queue(self):
        # N instances each with a load bang and a delay: the load sequence
        # and every delay's 8 copies, bangs in 32-byte chunks, 16 to a
        # 512-byte slab (1000 instances: 9000 chunks, 563 slabs, 281.5 KB).
        def voices(n, pool=''):
            return ('patch t\noutputs 1\n%sgraph g1\n  ctl lb loadbang\n  ctl d delay 1\n'
                    '  lb -> d\nend\n' % pool +
                    ''.join('instance v[%d] g1\n' % i for i in range(n)))
        # (instances, KB): up to the default the pool stays 10 KB.
        for n, kb in ((1, 10), (35, 10), (36, 11), (1000, 282)):
            with self.subTest(n):
                self.assertEqual(self.pool_of(voices(n)), kb)
        # A pool line above the need is kept; one below it is refused at its
        # line; a need above the limit is refused at the patch line.
        self.assertEqual(self.pool_of(voices(10, 'pool 64\n')), 64)
        for text, line, message in (
                (voices(1000, 'pool 10\n'), 3, "pool 10 KB is less than the 282 KB the patch may "
                 "queue at once (1000 load bangs and 1000 delays of up to 8 copies each); give at "
                 "least 'pool 282', or no 'pool' line"),
                (voices(4000), 1, 'the patch may queue 36000 messages at once (4000 load bangs and '
                 '4000 delays of up to 8 copies each): a message pool of 1125 KB, above the limit '
                 'of 1024 KB')):
            with self.subTest(message[:30]):
                proc, path, out = run(text)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stderr, '%s:%d: error: %s\n' % (path, line, message))
        # A delay's copies are counted in the chunk of the largest message it
        # may be sent: 3 elements are 56 bytes, a 64-byte chunk, 8 to a slab.
        self.assertEqual(self.pool_of(
            'patch t\noutputs 1\nctl lb loadbang\nctl m msg 1 2 3\n' +
            ''.join('ctl d%d delay 1\nlb -> m -> d%d\n' % (i, i) for i in range(20))), 11)

    def test_objects_that_touch_no_table_run_one_step_ahead_on_sse2(self):
        # (what, description, objects ahead, objects behind, values handed on)
        fed = BASE.replace('rd -> o\n', 'sig g mul\nrd -> g -> o\nlp -> g:1\n')
        noise_out = 'patch t\noutputs 1\nsig n noise\nsig lp biquad\nsig o out\nn -> lp -> o\n'
        cases = (
            ('a filtered noise into a table', BASE, ['noise1', 'lp'], ['w', 'rd'], ['lp']),
            ('a product fed by a table read stays behind', fed, ['noise1', 'lp'],
             ['w', 'rd', 'g'], ['lp']),
            ('a chain into the output alone', noise_out, ['n', 'lp'], [], ['lp']),
        )
        for what, text, ahead, behind, handed in cases:
            with self.subTest(what):
                proc, path, out = run(text)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
                    code = f.read()
                record = code[code.index('struct TAhead {'):code.index('};', code.index('struct TAhead {'))]
                first = code[code.index('void signalStepAhead('):code.index('void signalStepBehind(')]
                rest = code[code.index('void signalStepBehind('):code.index('void signalRun')]
                # Where each object's step is: its value made, or its record used.
                def computes(part, name):
                    return re.search(r'\bsig_%s = (?!a\.)|\(&o->%s,' % (name, name), part)
                for name in ahead:
                    self.assertTrue(computes(first, name), name)
                    self.assertFalse(computes(rest, name), name)
                for name in behind:
                    self.assertTrue(computes(rest, name), name)
                    self.assertFalse(computes(first, name), name)
                self.assertNotIn('dn_vf_store(out', first)
                self.assertIn('dn_vf_store(out0', rest)
                self.assertEqual(re.findall(r'dn_vf4 (\w+);', record), handed)
                for name in handed:
                    self.assertIn('a->%s = sig_%s;' % (name, name), first)
                    self.assertIn('const dn_vf4 sig_%s = a.%s;' % (name, name), rest)
                usual = code[code.index('void signalRun('):]
                self.assertIn('#if defined(DN_VECTOR_SSE)', usual)
                self.assertIn('signalStepAhead<true, false>(o, &r, &next);', usual)
                self.assertIn('signalStepBehind<true, false>(o, &r, s - 1, out0 + 4 * (s - 1), ahead);',
                              usual)
                # The tested runs keep the whole step.
                tested = code[code.index('void signalRunTested('):code.index('void signalRun(')]
                self.assertIn('signalStep<false, false>(o, &r, s, out0 + 4 * s);', tested)
        # The matrix channels are memory too: their reader and writer, and
        # what the reader feeds, stay behind with the channels' pointers.
        proc, path, out = run('patch t\noutputs 1\nsig ai analog-in 0\nsig n noise\n'
                              'sig lp biquad\nsig m mul\nsig ao analog-out 1\nsig o out\n'
                              'n -> lp -> m:1\nai -> m -> ao\nlp -> o\n')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
            code = f.read()
        first = code[code.index('void signalStepAhead('):code.index('void signalStepBehind(')]
        rest = code[code.index('void signalStepBehind('):code.index('void signalRun')]
        for part, inside, outside in ((first, ['sig_lp = sBiquad'], ['ain0', 'aout1', 'sig_m = ']),
                                      (rest, ['ain0', 'aout1', 'sig_m = '], ['sig_lp = sBiquad'])):
            for text in inside:
                self.assertIn(text, part)
            for text in outside:
                self.assertNotIn(text, part)
        self.assertIn('signalStepBehind<true, false>(o, &r, s - 1, out0 + 4 * (s - 1), '
                      'ain0 + 4 * (s - 1), aout1 + 4 * (s - 1), ahead);', code)
        # Where every object touches memory or is fed by one that does,
        # nothing runs ahead and the step is as it was.
        proc, path, out = run('patch t\noutputs 1\ntable buf\nsig rd tabread buf\n'
                              'sig g mul 2\nsig o out\nrd -> g -> o\n')
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
            code = f.read()
        self.assertNotIn('Ahead', code)
        self.assertNotIn('DN_VECTOR_SSE', code)

    def test_an_output_that_goes_nowhere_is_a_warning_and_builds(self):
        # A half-built patch: each loose output is named on standard error,
        # and the step uses its value so that no compiler warns of it.
        step = self.step_of(BASE + 'sig dang phasor\nsig mask gt 0\nnoise1 -> mask\n',
                            "%%(path)s:%d: warning: the output of 'dang' goes nowhere\n"
                            "%%(path)s:%d: warning: the output of 'mask' goes nowhere\n"
                            % (BASE_LINES + 1, BASE_LINES + 2))
        self.assertIn('(void)sig_dang;', step)
        self.assertIn('(void)sig_mask;', step)
        self.assertNotIn('(void)sig_lp;', step)



def run_files(files, main='main.dnp'):
    """The generator on files[main] among the other files (relative paths,
    'lib/' the library folder), with a depfile: (process, work folder,
    output folder, depfile)."""
    work = tempfile.mkdtemp()
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(work, name)), exist_ok=True)
        with open(os.path.join(work, name), 'w') as f:
            f.write(text)
    out, dep = os.path.join(work, 'out'), os.path.join(work, 'main.d')
    proc = subprocess.run([sys.executable, GENERATOR, '--library=' + os.path.join(work, 'lib'),
                           '--depfile=' + dep, os.path.join(work, main), out],
                          capture_output=True, text=True)
    return proc, work, out, dep


# A description that includes FILES and plays instance v of sub-graph 'g1'
# (with a signal outlet 'out') on its output.
def player(*files):
    return ('patch t\noutputs 1\n' + ''.join('include %s\n' % f for f in files) +
            'sig o out\ninstance v g1\nv.out -> o\n')


def part(name='g1', body='  sig ph phasor\n  ph -> out\n'):
    return 'graph %s\n  sig out outlet\n%send\n' % (name, body)


class Includes(unittest.TestCase):
    def test_faults_are_reported_in_the_file_and_line_they_are_in(self):
        # (what, files, file and line of the fault, text of the error; {w}
        # is the work folder)
        cases = [
            ('include cycle', {'main.dnp': player('a.dnp'), 'a.dnp': 'include b.dnp\n' + part(),
                               'b.dnp': '# b\ninclude "a.dnp"\n'},
             'b.dnp:2', 'include cycle: {w}/a.dnp -> {w}/b.dnp -> {w}/a.dnp'),
            ('description that includes itself', {'main.dnp': player('main.dnp')},
             'main.dnp:3', 'include cycle: {w}/main.dnp -> {w}/main.dnp'),
            ('missing file', {'main.dnp': player('sub/a.dnp'), 'sub/a.dnp': 'include none.dnp\n'},
             'sub/a.dnp:1', "cannot find the included file 'none.dnp' (looked in {w}/sub and "
             "{w}/lib)"),
            ('fault inside an included sub-graph',
             {'main.dnp': player('a.dnp'), 'a.dnp': '\n# g1\n' + part(body='  sig ph reverb\n')},
             'a.dnp:5', "unknown signal kind 'reverb'"),
            ('connection fault inside an included sub-graph',
             {'main.dnp': player('a.dnp'), 'a.dnp': part(body='  sig ph phasor\n  ph:1 -> out\n')},
             'a.dnp:4', "'v.ph' has no outlet 1 (it has outlet 0)"),
            ('statement an included file cannot hold',
             {'main.dnp': player('a.dnp'), 'a.dnp': part() + 'table t\n'},
             'a.dnp:6', "an included file holds only sub-graphs ('graph' ... 'end'), 'include' "
             "lines and comments, not 'table'"),
            ('top-level object in an included file',
             {'main.dnp': player('a.dnp'), 'a.dnp': part() + 'sig x phasor\n'},
             'a.dnp:6', "an included file holds only sub-graphs ('graph' ... 'end'), 'include' "
             "lines and comments, not 'sig'"),
            ('sub-graph defined in two files',
             {'main.dnp': player('a.dnp', 'b.dnp'), 'a.dnp': part(), 'b.dnp': part()},
             'b.dnp:1', "sub-graph 'g1' is already defined"),
            ('unclosed sub-graph in an included file',
             {'main.dnp': player('a.dnp'), 'a.dnp': 'graph g1\n  sig out outlet\n'},
             'a.dnp:1', "sub-graph 'g1' is not closed with 'end'"),
            ('include without a file', {'main.dnp': 'patch t\noutputs 1\ninclude\n'},
             'main.dnp:3', "'include' needs one file name"),
        ]
        for what, files, where, text in cases:
            with self.subTest(what):
                proc, work, out, dep = run_files(files)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stderr, '%s/%s: error: %s\n' % (work, where,
                                                                       text.format(w=work)))
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(dep))

    def test_a_file_is_sought_beside_the_including_file_then_in_the_library(self):
        # Beside the including file comes first: lib/a.dnp's sub-graph (a
        # cosine) is not read when sub/a.dnp is there, and is where it is not.
        lib = part(body='  sig ph phasor\n  sig c cos\n  ph -> c -> out\n')
        for files, want, unwanted in [
                ({'main.dnp': player('sub/a.dnp'), 'sub/a.dnp': part(), 'lib/a.dnp': lib},
                 'sPhasor_run', 'sPhasor_cosine'),
                ({'main.dnp': player('sub/b.dnp'), 'sub/b.dnp': 'include a.dnp\n',
                  'lib/a.dnp': lib}, 'sPhasor_cosine', None)]:
            proc, work, out, dep = run_files(files)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
                code = f.read()
            self.assertIn(want, code)
            if unwanted:
                self.assertNotIn(unwanted, code)

    def test_a_file_included_by_two_routes_is_read_once_and_every_file_is_a_dependency(self):
        files = {'main.dnp': player('a.dnp', 'sub/b.dnp'), 'a.dnp': 'include sub/common.dnp\n',
                 'sub/b.dnp': '# b\ninclude common.dnp\n', 'sub/common.dnp': part()}
        proc, work, out, dep = run_files(files)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, '')
        unit = os.path.join(out, 'source', 'dunlin', 'DnContext_t')
        with open(dep) as f:
            self.assertEqual(f.read(), '%s: %s\n' % (
                ' '.join(unit + x for x in ('.h', 'Record.h', '.cpp', 'Graph.cpp')),
                ' '.join(os.path.join(work, x) for x in
                         ('main.dnp', 'a.dnp', 'sub/common.dnp', 'sub/b.dnp'))))


class SignalSubGraphs(unittest.TestCase):
    def unit_of(self, text, warnings=''):
        proc, path, out = run(text)
        self.out = out
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stderr, warnings % {'path': path})
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_t.cpp')) as f:
            code = f.read()
        with open(os.path.join(out, 'source', 'dunlin', 'DnContext_tRecord.h')) as f:
            record = f.read()
        return code[code.index('void signalStep'):code.index('void signalRun')], record

    def test_each_instance_has_its_own_signal_objects_and_its_ports_cost_nothing(self):
        # a's inlet is fed once and b's twice; b's outlet is a's outlet, fed
        # through b's inlet; c's inlet is fed by nothing; d's outlet goes
        # nowhere.
        step, record = self.unit_of(
            'patch t\noutputs 1\n'
            'graph g1 gain:float\n  sig in inlet\n  sig ph phasor\n  sig amp mul $gain\n'
            '  sig out outlet\n  in -> ph -> amp -> out\nend\n'
            'graph through\n  sig in inlet\n  sig out outlet\n  in -> out\nend\n'
            'sig x const 440\nsig o out\n'
            'instance a g1 0.5\ninstance b through\ninstance c g1 2\ninstance d g1 3\n'
            'x -> a.in\na.out -> b.in\nx -> b.in\nb.out -> o\nc.out -> o\nx -> d.in\n')
        self.assertIn('const dn_vf4 sig_a_ph = sPhasor_run(&o->a_ph, &r->a_ph, sig_x);', step)
        self.assertIn('const dn_vf4 sig_a_amp = dn_vf_mulNoTiny(sig_a_ph, '
                      'DnVfConstant<0x3f000000u>()', step)
        self.assertIn('const dn_vf4 sig_b_in = dn_vf_add(sig_a_amp, sig_x);', step)
        self.assertIn('const dn_vf4 sig_c_ph = sPhasor_run(&o->c_ph, &r->c_ph, zero);', step)
        self.assertIn('dn_vf_store(out0, dn_vf_add(dn_vf_add(sig_b_in, sig_c_amp), zero));', step)
        self.assertIn('(void)sig_d_amp;', step)
        for gone in ('sig_a_in', 'sig_a_out', 'sig_b_out', 'sig_c_in', 'sig_c_out', 'sig_d_out'):
            self.assertNotIn(gone, step)
        for inst in 'acd':
            self.assertIn('SignalPhasor %s_ph;' % inst, record)

    def test_instances_inside_instances_nest_their_records_and_ports(self):
        # Two pairs of two leaves: every leaf's signals in the step, each
        # leaf's delay in its pair's record, one reached from the top level.
        step, record = self.unit_of(
            'patch t\noutputs 1\n'
            'graph leaf g:float\n  sig in inlet\n  sig amp mul $g\n  sig out outlet\n'
            '  ctl d delay 5\n  in -> amp -> out\nend\n'
            'graph pair g:float\n  sig in inlet\n  sig out outlet\n  instance v[0] leaf $g\n'
            '  instance v[1] leaf 3\n  in -> v[0].in\n  in -> v[1].in\n  v[0].out -> out\n'
            '  v[1].out -> out\nend\n'
            'sig x const 0.5\nsig o out\ninstance p[0] pair 0.25\ninstance p[1] pair 2\n'
            'x -> p[0].in\nx -> p[1].in\np[0].out -> o\np[1].out -> o\n'
            'ctl lb loadbang\nlb -> p[1].v[0].d\n')
        for inst, gain in [('p0_v0', '0.25f'), ('p0_v1', '3.0f'), ('p1_v0', '2.0f'),
                           ('p1_v1', '3.0f')]:
            self.assertRegex(step, r'const dn_vf4 sig_%s_amp = dn_vf_mul\w*\(sig_x, '
                             r'DnVfConstant<0x[0-9a-f]+u>\(\) /\* %s \*/\);' % (inst, gain))
        self.assertIn('const dn_vf4 sig_p0_out = dn_vf_add(sig_p0_v0_amp, sig_p0_v1_amp);', step)
        self.assertIn('dn_vf_store(out0, dn_vf_add(dn_vf_add(sig_p0_out, sig_p1_out), zero));',
                      step)
        self.assertNotIn('sig_p0_in', step)
        self.assertIn('typedef struct TLeaf {\n  ControlDelay d;  // delay\n} TLeaf;', record)
        self.assertIn('typedef struct TPair {\n  TLeaf v[2];  // 2 instances of sub-graph leaf\n'
                      '} TPair;', record)
        self.assertIn('TPair p[T_NUM_PS];', record)
        self.assertLess(record.index('struct TLeaf'), record.index('struct TPair'))
        with open(os.path.join(self.out, 'source', 'dunlin', 'DnContext_tGraph.cpp')) as f:
            graph = f.read()
        self.assertIn('cDelay_onMessage(c, &ctx_intern_t(c)->p[1].v[0].d, 0, m, '
                      'p1_v0_d_sendMessage);', graph)

    def test_voices_are_instances_fed_by_the_allocator_and_summed(self):
        # Three voices: the allocator's outlet k feeds voice k's note, the
        # sum adds the voices' outlets in order. One voice: its outlet is
        # the sum itself.
        text = BASE + '\n'.join(VOICE) + '\nctl notes receive notein\nnotes -> g1\n' \
            'sig level mul 0.5\ng1.out -> level -> o\n'

        def unit(voices):
            proc, path, out = run(text + voices)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(proc.stderr, '')
            files = {}
            for part in ('', 'Graph', 'Record'):
                name = 'DnContext_t%s.%s' % (part, 'h' if part == 'Record' else 'cpp')
                with open(os.path.join(out, 'source', 'dunlin', name)) as f:
                    files[part] = f.read()
            return files
        files = unit('voices 3 g1\n')
        self.assertIn('const dn_vf4 sig_g1_out = dn_vf_add(dn_vf_add(sig_g10_tone, sig_g11_tone), '
                      'sig_g12_tone);', files[''])
        self.assertIn('ControlVoices g1_voices;', files['Record'])
        graph = files['Graph']
        self.assertIn('cVoices_onMessage(c, &ctx_intern_t(c)->g1_voices, 0, m, '
                      'g1_voices_sendMessage);', graph)
        self.assertIn('bytes += cVoices_init(&o->g1_voices, 3);', graph)
        send = graph[graph.index('void g1_voices_sendMessage(DnBase *c, int outlet, DnMessage *m) {'):]
        send = send[:send.index('\n}\n')]
        for k in range(3):
            self.assertIn('if (outlet == %d) {\n    g1%d_note_onMessage(c, m);' % (k, k), send)
        files = unit('voices 1 g1\n')
        self.assertNotIn('sig_g1_out', files[''])
        self.assertIn('ControlVoices g1_voices;', files['Record'])

    def test_an_inner_output_that_goes_nowhere_is_named_with_its_instance(self):
        self.unit_of('patch t\noutputs 1\ngraph g1\n  sig ph phasor\n  sig lost cos\n'
                     '  sig out outlet\n  ph -> lost\n  ph -> out\nend\n'
                     'sig o out\ninstance v g1\nv.out -> o\n',
                     "%(path)s:5: warning: the output of 'v.lost' goes nowhere\n")

if __name__ == '__main__':
    GENERATOR = sys.argv.pop(1)
    unittest.main(verbosity=1)
