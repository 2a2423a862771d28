"""Decodes the metadata blobs of the archive database.

The application runs this file once as module __main__ and then calls decode() for each
stored blob. A blob is a pickle as the photo service wrote it with Python 2.7 (protocols 0
to 2; its byte strings come back as bytes, its unicode strings as str); pickles of the newer
protocols 3 to 5 are read as well.

Blobs are outside input and a plain pickle load can run any code, so this loader only ever
builds plain data: None, booleans, numbers, text, bytes, tuples, lists, dicts and sets. It
resolves no global name, so nothing in a blob can name a function to call. The opcodes are
walked before loading, as the unpickler will read them, because a few bytes can ask it to
reserve gigabytes or to spend minutes on keys chosen to share one hash; and the loaded value
is measured, because shared references can make a small blob stand for an enormous value.
"""

import io
import pickle
import pickletools

# The opcodes that build plain data. Every other one (globals, object construction,
# extension codes, persistent ids, out-of-band buffers) refuses the blob.
_DATA_OPCODES = frozenset((
    "PROTO", "FRAME", "STOP", "MARK", "POP", "POP_MARK", "DUP",
    "NONE", "NEWTRUE", "NEWFALSE",
    "INT", "BININT", "BININT1", "BININT2", "LONG", "LONG1", "LONG4", "FLOAT", "BINFLOAT",
    "STRING", "BINSTRING", "SHORT_BINSTRING",
    "BINBYTES", "SHORT_BINBYTES", "BINBYTES8", "BYTEARRAY8",
    "UNICODE", "BINUNICODE", "SHORT_BINUNICODE", "BINUNICODE8",
    "EMPTY_TUPLE", "TUPLE", "TUPLE1", "TUPLE2", "TUPLE3",
    "EMPTY_LIST", "LIST", "APPEND", "APPENDS",
    "EMPTY_DICT", "DICT", "SETITEM", "SETITEMS",
    "EMPTY_SET", "ADDITEMS", "FROZENSET",
    "GET", "BINGET", "LONG_BINGET", "PUT", "BINPUT", "LONG_BINPUT", "MEMOIZE",
))

# A blob holds a few dicts of metadata; these bounds leave ample room for that and keep a
# hostile blob from tying up the interpreter.
_MAX_OPCODES = 1000000
_MAX_VALUES = 100000
_MAX_DEPTH = 32
# Shared references may repeat the same text or bytes; beyond the blob's own length they
# may add this much.
_MAX_SHARED_PAYLOAD = 1 << 20
# Keys of one hash make each insertion into a dict or set compare with all the others: a set
# of numbers chosen to collide takes minutes. Numbers, and tuples of them, hash the same in
# every process, so a blob can choose them; text and bytes hash with a per-process seed.
_MAX_KEYS_OF_ONE_HASH = 16
# Hashing a tuple hashes its items again each time (a tuple of shared tuples doubles the
# work at each level), and so does hashing a long number: the load's total is bounded.
_MAX_KEY_WORK = 1 << 20


class _Value:
    """What the check knows of a value the load will build: the hash it will have (or how it
    will hash), what hashing it costs, and for a dict or set the hashes of its keys so far."""

    __slots__ = ("hash", "work", "keys")

    def __init__(self, hash_, work=1, keys=None):
        self.hash = hash_
        self.work = work
        self.keys = keys


# How a value hashes when the check cannot or need not know its hash.
_SEEDED = object()      # text and bytes, or tuples holding them: no blob can steer these
_UNKNOWN = object()     # frozensets, or tuples holding them: counted as if they all collide
_UNHASHABLE = object()  # lists, dicts, sets, bytearrays: the load fails on such a key

_TEXT = _Value(_SEEDED)

_TEXT_OPCODES = frozenset((
    "STRING", "BINSTRING", "SHORT_BINSTRING", "BINBYTES", "SHORT_BINBYTES", "BINBYTES8",
    "UNICODE", "BINUNICODE", "SHORT_BINUNICODE", "BINUNICODE8",
))
_NUMBER_OPCODES = frozenset((
    "NONE", "NEWTRUE", "NEWFALSE",
    "INT", "BININT", "BININT1", "BININT2", "LONG", "LONG1", "LONG4", "FLOAT", "BINFLOAT",
))
_GET_OPCODES = frozenset(("GET", "BINGET", "LONG_BINGET"))
_PUT_OPCODES = frozenset(("PUT", "BINPUT", "LONG_BINPUT"))


class _DataUnpickler(pickle.Unpickler):
    """An unpickler that resolves no global name and no persistent id."""

    def find_class(self, module, name):
        raise pickle.UnpicklingError("global %.100r.%.100r refused" % (module, name))

    def persistent_load(self, pid):
        raise pickle.UnpicklingError("persistent id refused")


def _refuse(message, *arguments):
    raise pickle.UnpicklingError(message % arguments)


def _number(argument):
    if argument is None or isinstance(argument, bool):
        return _Value(hash(argument))
    if argument != argument:
        return _Value(_SEEDED)  # a NaN hashes by its identity
    work = 1 + (int(argument).bit_length() >> 6 if isinstance(argument, int) else 0)
    return _Value(hash(argument), work)


def _tuple(items):
    work = min(_MAX_KEY_WORK + 1, 1 + sum(item.work for item in items))
    hashes = [item.hash for item in items]
    for kind in (_UNHASHABLE, _SEEDED, _UNKNOWN):
        if any(h is kind for h in hashes):
            return _Value(kind, work)
    # A tuple's hash depends only on its items' hashes, and a hash is its own hash.
    return _Value(hash(tuple(hashes)), work)


class _Machine:
    """The unpickler's stack, marks and memo as the check sees them."""

    def __init__(self):
        self.stack = []
        self.marks = []
        self.memo = {}
        self.pushed = 0
        self.key_work = 0

    def push(self, value):
        self.stack.append(value)
        self.pushed += 1

    def fence(self):
        return self.marks[-1] if self.marks else 0

    def top(self):
        if len(self.stack) <= self.fence():
            _refuse("stack underflow")
        return self.stack[-1]

    def pop(self):
        value = self.top()
        self.stack.pop()
        return value

    def pop_mark(self):
        if not self.marks:
            _refuse("mark missing")
        mark = self.marks.pop()
        items = self.stack[mark:]
        del self.stack[mark:]
        return items

    def add_keys(self, container, keys):
        if container.keys is None:
            return  # a list's items are set by index, not by hash
        for key in keys:
            self.key_work += key.work
            if self.key_work > _MAX_KEY_WORK:
                _refuse("keys too costly to hash")
            if key.hash is _SEEDED or key.hash is _UNHASHABLE:
                continue
            count = container.keys.get(key.hash, 0) + 1
            if count > _MAX_KEYS_OF_ONE_HASH:
                _refuse("more than %d keys of one hash in a dict or set", _MAX_KEYS_OF_ONE_HASH)
            container.keys[key.hash] = count

    def run(self, name, argument):
        if name in _TEXT_OPCODES:
            self.push(_TEXT)
        elif name in _NUMBER_OPCODES:
            self.push(_number(argument))
        elif name == "MARK":
            self.marks.append(len(self.stack))
        elif name == "POP":
            # As the unpickler does: a mark right on top is what goes.
            if self.marks and self.marks[-1] == len(self.stack):
                self.marks.pop()
            else:
                self.pop()
        elif name == "POP_MARK":
            self.pop_mark()
        elif name == "DUP":
            self.push(self.top())
        elif name == "BYTEARRAY8" or name == "EMPTY_LIST":
            self.push(_Value(_UNHASHABLE))
        elif name == "LIST":
            self.pop_mark()
            self.push(_Value(_UNHASHABLE))
        elif name == "APPEND":
            self.pop()
            self.top()
        elif name == "APPENDS":
            self.pop_mark()
            self.top()
        elif name == "EMPTY_TUPLE":
            self.push(_tuple([]))
        elif name == "TUPLE":
            self.push(_tuple(self.pop_mark()))
        elif name in ("TUPLE1", "TUPLE2", "TUPLE3"):
            items = [self.pop() for _ in range(int(name[-1]))]
            items.reverse()
            self.push(_tuple(items))
        elif name == "EMPTY_DICT" or name == "EMPTY_SET":
            self.push(_Value(_UNHASHABLE, 1, {}))
        elif name == "DICT":
            items = self.pop_mark()
            if len(items) % 2:
                _refuse("odd number of items for DICT")
            container = _Value(_UNHASHABLE, 1, {})
            self.add_keys(container, items[0::2])
            self.push(container)
        elif name == "SETITEM":
            self.pop()
            key = self.pop()
            self.add_keys(self.top(), [key])
        elif name == "SETITEMS":
            items = self.pop_mark()
            if len(items) % 2:
                _refuse("odd number of items for SETITEMS")
            self.add_keys(self.top(), items[0::2])
        elif name == "ADDITEMS":
            items = self.pop_mark()
            self.add_keys(self.top(), items)
        elif name == "FROZENSET":
            items = self.pop_mark()
            container = _Value(_UNKNOWN, 1, {})
            self.add_keys(container, items)
            container.keys = None  # nothing is added to a frozenset later
            self.push(container)
        elif name in _GET_OPCODES:
            if argument not in self.memo:
                _refuse("memo index %d not set", argument)
            self.push(self.memo[argument])
        elif name in _PUT_OPCODES:
            # The unpickler sizes its memo by the largest index put; a writer numbers its
            # entries from 0, so an index beyond the values pushed so far is no writer's.
            if not 0 <= argument < self.pushed:
                _refuse("memo index %d out of range", argument)
            self.memo[argument] = self.top()
        elif name == "MEMOIZE":
            self.memo[len(self.memo)] = self.top()
        elif name == "STOP":
            self.pop()


_OPCODES_BY_CODE = {opcode.code.encode("latin-1"): opcode for opcode in pickletools.opcodes}


def _read_string_bytes(stream):
    # pickletools would decode the escaped bytes as ASCII, refusing what Python 2 wrote for
    # any byte string beyond it; the walk needs only where the argument ends.
    return pickletools.read_stringnl(stream, decode=False)


def _opcodes(blob):
    """The opcodes with their arguments and the offsets where each begins and ends."""
    stream = io.BytesIO(blob)
    while True:
        position = stream.tell()
        code = stream.read(1)
        if not code:
            _refuse("pickle exhausted before STOP")
        opcode = _OPCODES_BY_CODE.get(code)
        if opcode is None:
            _refuse("opcode %r at offset %d unknown", code, position)
        argument = None
        if opcode.arg is not None:
            reader = _read_string_bytes if opcode.name == "STRING" else opcode.arg.reader
            argument = reader(stream)
        yield opcode, argument, position, stream.tell()
        if opcode.name == "STOP":
            return


def _check_opcodes(blob):
    # The unpickler reads an opcode whose argument runs past its frame from the bytes after
    # the frame, where this walk would read on: each opcode must lie wholly inside its frame
    # or outside every frame, so that the check and the load read the same bytes.
    machine = _Machine()
    frame_end = None
    count = 0
    for opcode, argument, position, end in _opcodes(blob):
        count += 1
        if count > _MAX_OPCODES:
            _refuse("more than %d opcodes", _MAX_OPCODES)
        name = opcode.name
        if name not in _DATA_OPCODES:
            _refuse("opcode %s at offset %d refused", name, position)
        if frame_end is not None and position == frame_end:
            frame_end = None
        if frame_end is not None and end > frame_end:
            _refuse("opcode %s at offset %d runs past its frame", name, position)
        if name == "FRAME":
            if frame_end is not None:
                _refuse("frame at offset %d inside a frame", position)
            frame_end = end + argument
            if frame_end > len(blob):
                _refuse("frame at offset %d runs past the end", position)
        machine.run(name, argument)
        if name == "STOP" and frame_end is not None and frame_end != end:
            _refuse("frame does not end with the pickle")


def _check_size(value, payload_limit):
    # Walks references, not objects: a value reached twice counts twice, as it would when
    # converted or printed.
    pending = [(value, 0)]
    values = 1
    payload = 0
    while pending:
        value, depth = pending.pop()
        if isinstance(value, (str, bytes, bytearray)):
            payload += len(value)
            if payload > payload_limit:
                raise pickle.UnpicklingError("decoded text and bytes exceed %d" % payload_limit)
            continue
        if isinstance(value, dict):
            size = 2 * len(value)
        elif isinstance(value, (tuple, list, set, frozenset)):
            size = len(value)
        else:
            continue
        if depth >= _MAX_DEPTH:
            raise pickle.UnpicklingError("nested deeper than %d" % _MAX_DEPTH)
        values += size
        if values > _MAX_VALUES:
            raise pickle.UnpicklingError("more than %d values" % _MAX_VALUES)
        children = (item for pair in value.items() for item in pair) if isinstance(value, dict) else value
        pending.extend((child, depth + 1) for child in children)


def decode(blob):
    """Returns the plain data pickled in blob (bytes); raises when the blob is refused."""
    if not isinstance(blob, bytes):
        raise TypeError("decode() takes bytes, not %s" % type(blob).__name__)
    _check_opcodes(blob)
    value = _DataUnpickler(io.BytesIO(blob), encoding="bytes").load()
    _check_size(value, len(blob) + _MAX_SHARED_PAYLOAD)
    return value
