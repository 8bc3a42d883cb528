"""The description as written: what the parser builds and the checker reads.
Arguments are still raw tokens here; the checker resolves them."""


class Obj:
    def __init__(self, name, domain, kind, args, line, comment, graph=None):
        self.name = name          # name within its graph, or top-level name
        self.domain = domain      # 'ctl' or 'sig'
        self.kind = kind
        self.args = args          # raw tokens; resolved per instance
        self.line = line
        self.comment = comment
        self.graph = graph
        self.label = name         # the name errors show: inst.NAME for an instance's object


class Graph:
    def __init__(self, name, params, line, comment):
        self.name = name
        self.params = params      # [(name, type)]
        self.objects = []         # control Obj
        self.signals = []         # signal Obj, ports among them
        self.byname = {}
        self.instances = []       # Instance inside it, as written (its sub-graph by name until parsed)
        self.inst_byname = {}
        self.inst_bases = {}      # NAME of NAME or NAME[i] -> first line
        self.connections = []     # (src, outlet, dst, inlet, line) as raw refs
        self.line = line
        self.comment = comment


class Instance:
    def __init__(self, name, base, index, graph, args, line, comment):
        self.name = name
        self.base = base
        self.index = index
        self.graph = graph
        self.args = args          # raw tokens, then {param: resolved value}
        self.line = line
        self.comment = comment
        self.fn = base + ('' if index is None else str(index))
        self.parent = None        # the instance it is inside, once instantiated
        self.children = {}        # its own instances by the name written (check.py)


class Patch:
    def __init__(self):
        self.name = None
        self.title = ''
        self.inputs = 0
        self.outputs = None
        self.pool = 10
        self.table_length = 256
        self.tables = []          # names
        self.table_lines = {}
        self.table_sizes = {}     # name -> its own starting length, samples
        self.table_files = {}     # name -> the absolute path of the sound file that fills it
        self.receivers = {}       # name -> node
        self.graphs = {}
        self.instances = []
        self.inst_byname = {}
        self.inst_bases = {}      # NAME of NAME or NAME[i] -> first line
        self.objects = []         # top-level Obj
        self.obj_byname = {}
        self.connections = []     # top-level raw connections
        self.aliases = {}         # a name a connection may use -> the object's (voices)
        self.loads = []           # (ref, line)
        self.header_comment = []
        self.given = {}           # header lines given once (inputs, outputs, ...) -> line
