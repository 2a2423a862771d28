"""Decodes the metadata blobs of the archive database.

The application runs this file once as module __main__ and then calls decode() for each
stored blob. A blob is a pickle as the photo service wrote it with Python 2.7 (protocols 0
to 2; its byte strings come back as bytes, its unicode strings as str); pickles of the newer
protocols 3 to 5 are read as well.

Blobs are outside input and a plain pickle load can run any code, so this loader only ever
builds plain data: None, booleans, numbers, text, bytes, tuples, lists, dicts and sets. It
resolves no global name, so nothing in a blob can name a function to call. The opcodes are
walked before loading, as the unpickler will read them, because a few bytes can ask it to
reserve gigabytes, to spend minutes on keys chosen to share one hash, or to nest a key so
deeply that hashing it overflows the interpreter's own stack; and the loaded value
is measured again, because shared references can make a small blob stand for an enormous value.
"""

import io
import pickle
import pickletools
import re
import struct

# A blob holds a few dicts of metadata; these bounds leave ample room for that and keep a
# hostile blob from tying up the interpreter: the walk decides any blob within its opcode
# bound in a fraction of a second.
_MAX_OPCODES = 100000
_MAX_VALUES = 100000
# Deeper values are refused by the walk, before the load hashes a key by recursion.
_MAX_DEPTH = 32
# Shared references may repeat the same text, bytes or number; beyond the blob's own length
# they may add this much (a number counts its decimal digits, as it is printed).
_MAX_SHARED_PAYLOAD = 1 << 20
# Reading a number written out in decimal takes time that grows with the square of its
# length; no metadata writes one of more than a few dozen characters.
_MAX_NUMBER_TEXT = 256
# Keys of one hash make each insertion into a dict or set compare with all the others: a set
# of numbers chosen to collide takes minutes. Numbers, and tuples of them, hash the same in
# every process, so a blob can choose them; text and bytes hash with a per-process seed.
_MAX_KEYS_OF_ONE_HASH = 16
# Hashing a tuple hashes its items again each time (a tuple of shared tuples doubles the
# work at each level), and so does hashing a long number: the load's total is bounded.
_MAX_KEY_WORK = 1 << 20


class _Value:
    """What the check knows of a value the load will build: the hash it will have (or how it
    will hash), what hashing it costs, how deeply it nests, its payload with every value it
    holds, and for a dict or set the hashes of its keys so far."""

    __slots__ = ("hash", "work", "height", "size", "keys")

    def __init__(self, hash_, work, height, size, keys=None):
        self.hash = hash_
        self.work = work
        self.height = height
        self.size = size
        self.keys = keys


# How a value hashes when the check cannot or need not know its hash.
_SEEDED = object()      # text and bytes, or tuples of them alone: no blob can steer these
_UNKNOWN = object()     # frozensets, or tuples holding them: counted as if they all collide
_UNHASHABLE = object()  # lists, dicts, sets, bytearrays: the load fails on such a key

_NONE = _Value(hash(None), 1, 0, 1)
_TRUE = _Value(hash(True), 1, 0, 2)
_FALSE = _Value(hash(False), 1, 0, 2)


class _DataUnpickler(pickle.Unpickler):
    """An unpickler that resolves no global name and no persistent id."""

    def find_class(self, module, name):
        raise pickle.UnpicklingError("global %.100r.%.100r refused" % (module, name))

    def persistent_load(self, pid):
        raise pickle.UnpicklingError("persistent id refused")


def _refuse(message, *arguments):
    raise pickle.UnpicklingError(message % arguments)


def _digits(number):
    # Decimal digits and sign, from above: log10(2) < 1233 / 4096.
    return ((abs(number).bit_length() * 1233) >> 12) + 2


def _integer(number):
    return _Value(hash(number), 1 + (number.bit_length() >> 6), 0, _digits(number))


def _float(number):
    if number != number:
        return _Value(_SEEDED, 1, 0, 24)  # a NaN hashes by its identity
    return _Value(hash(number), 1, 0, 24)


_STRTOL = re.compile(rb"[ \t\n\v\f\r]*([+-]?)(?:0[xX]([0-9a-fA-F]+)|(0[0-7]*)|([1-9][0-9]*))")


def _protocol0_integer(line):
    """INT as the unpickler reads it: C's strtol with base 0 (so 010 is 8 and 0x10 is 16),
    True and False for 00 and 01, and the interpreter's own reading when strtol fails."""
    text = line.split(b"\0", 1)[0]
    match = _STRTOL.match(text)
    if match and (match.end() == len(text)):
        sign, hexadecimal, octal, decimal = match.groups()
        if hexadecimal is not None:
            number = int(hexadecimal, 16)
        elif octal is not None:
            number = int(octal, 8)
        else:
            number = int(decimal)
        if sign == b"-":
            number = -number
        if -(1 << 63) <= number < (1 << 63):
            if len(line) == 2 and number in (0, 1):
                return _TRUE if number else _FALSE
            return _integer(number)
    try:
        return _integer(int(text, 0))
    except ValueError:
        _refuse("INT argument %.40r not a number", line)


def _protocol0_long(line):
    # The unpickler drops one trailing L and reads the rest with base 0.
    if line.endswith(b"L"):
        line = line[:-1]
    try:
        return _integer(int(line, 0))
    except ValueError:
        _refuse("LONG argument %.40r not a number", line)


def _text(size):
    return _Value(_SEEDED, 1, 0, 1 + size)


def _tuple(items, payload_limit):
    work = 1
    height = 0
    size = 1
    hashes = []
    for item in items:
        work += item.work
        if item.height > height:
            height = item.height
        size += item.size
        hashes.append(item.hash)
    if height >= _MAX_DEPTH:
        _refuse("nested deeper than %d", _MAX_DEPTH)
    if size > payload_limit:
        _refuse("decoded text, bytes and numbers exceed %d", payload_limit)
    work = min(_MAX_KEY_WORK + 1, work)
    for kind in (_UNHASHABLE, _UNKNOWN):
        if kind in hashes:
            return _Value(kind, work, height + 1, size)
    # Text alone hashes with the seed.
    if hashes and all(item is _SEEDED for item in hashes):
        return _Value(_SEEDED, work, height + 1, size)
    # A tuple's hash depends only on its items' hashes, and a hash is its own hash. A text's
    # hash is unknown but the same in every tuple holding that text, so beside other items the
    # marker stands for it: tuples that differ only in their text count as of one hash.
    return _Value(hash(tuple(hashes)), work, height + 1, size)


# Opcode codes by what they do, and by how their argument is read.
(_OP_REFUSED, _OP_STOP, _OP_PUSH, _OP_MARK, _OP_POP, _OP_POP_MARK, _OP_DUP, _OP_LIST, _OP_APPEND,
 _OP_APPENDS, _OP_EMPTY_TUPLE, _OP_TUPLE, _OP_TUPLE_N, _OP_EMPTY_DICT, _OP_DICT, _OP_SETITEM,
 _OP_SETITEMS, _OP_ADDITEMS, _OP_FROZENSET, _OP_GET, _OP_PUT, _OP_MEMOIZE, _OP_FRAME,
 _OP_PROTO, _OP_EMPTY_LIST) = range(25)
(_ARG_NONE, _ARG_LINE, _ARG_U1, _ARG_U2, _ARG_I4, _ARG_U4, _ARG_U8, _ARG_L1, _ARG_L4, _ARG_F8,
 _ARG_STRING1, _ARG_STRING4, _ARG_STRING_I4, _ARG_STRING8) = range(14)


def _line_text(line):
    return _text(len(line))


def _protocol0_float(line):
    try:
        return _float(float(line))
    except ValueError:
        _refuse("FLOAT argument %.40r not a number", line)


# name: (what it does, its argument, how the pushed value is made from the argument, or for
# TUPLE1 to TUPLE3 how many items they take)
_DATA_OPCODES = {
    "PROTO": (_OP_PROTO, _ARG_U1, None), "FRAME": (_OP_FRAME, _ARG_U8, None),
    "STOP": (_OP_STOP, _ARG_NONE, None), "MARK": (_OP_MARK, _ARG_NONE, None),
    "POP": (_OP_POP, _ARG_NONE, None), "POP_MARK": (_OP_POP_MARK, _ARG_NONE, None),
    "DUP": (_OP_DUP, _ARG_NONE, None),
    "NONE": (_OP_PUSH, _ARG_NONE, lambda argument: _NONE),
    "NEWTRUE": (_OP_PUSH, _ARG_NONE, lambda argument: _TRUE),
    "NEWFALSE": (_OP_PUSH, _ARG_NONE, lambda argument: _FALSE),
    "INT": (_OP_PUSH, _ARG_LINE, _protocol0_integer),
    "BININT": (_OP_PUSH, _ARG_I4, _integer), "BININT1": (_OP_PUSH, _ARG_U1, _integer),
    "BININT2": (_OP_PUSH, _ARG_U2, _integer),
    "LONG": (_OP_PUSH, _ARG_LINE, _protocol0_long),
    "LONG1": (_OP_PUSH, _ARG_L1, _integer), "LONG4": (_OP_PUSH, _ARG_L4, _integer),
    "FLOAT": (_OP_PUSH, _ARG_LINE, _protocol0_float), "BINFLOAT": (_OP_PUSH, _ARG_F8, _float),
    "STRING": (_OP_PUSH, _ARG_LINE, _line_text), "BINSTRING": (_OP_PUSH, _ARG_STRING_I4, _text),
    "SHORT_BINSTRING": (_OP_PUSH, _ARG_STRING1, _text),
    "BINBYTES": (_OP_PUSH, _ARG_STRING4, _text), "SHORT_BINBYTES": (_OP_PUSH, _ARG_STRING1, _text),
    "BINBYTES8": (_OP_PUSH, _ARG_STRING8, _text),
    "BYTEARRAY8": (_OP_PUSH, _ARG_STRING8, lambda size: _Value(_UNHASHABLE, 1, 0, 1 + size)),
    "UNICODE": (_OP_PUSH, _ARG_LINE, _line_text), "BINUNICODE": (_OP_PUSH, _ARG_STRING4, _text),
    "SHORT_BINUNICODE": (_OP_PUSH, _ARG_STRING1, _text),
    "BINUNICODE8": (_OP_PUSH, _ARG_STRING8, _text),
    "EMPTY_TUPLE": (_OP_EMPTY_TUPLE, _ARG_NONE, None), "TUPLE": (_OP_TUPLE, _ARG_NONE, None),
    "TUPLE1": (_OP_TUPLE_N, _ARG_NONE, 1), "TUPLE2": (_OP_TUPLE_N, _ARG_NONE, 2),
    "TUPLE3": (_OP_TUPLE_N, _ARG_NONE, 3),
    "EMPTY_LIST": (_OP_EMPTY_LIST, _ARG_NONE, None), "LIST": (_OP_LIST, _ARG_NONE, None),
    "APPEND": (_OP_APPEND, _ARG_NONE, None), "APPENDS": (_OP_APPENDS, _ARG_NONE, None),
    "EMPTY_DICT": (_OP_EMPTY_DICT, _ARG_NONE, None), "DICT": (_OP_DICT, _ARG_NONE, None),
    "SETITEM": (_OP_SETITEM, _ARG_NONE, None), "SETITEMS": (_OP_SETITEMS, _ARG_NONE, None),
    "EMPTY_SET": (_OP_EMPTY_DICT, _ARG_NONE, None), "ADDITEMS": (_OP_ADDITEMS, _ARG_NONE, None),
    "FROZENSET": (_OP_FROZENSET, _ARG_NONE, None),
    "GET": (_OP_GET, _ARG_LINE, None), "BINGET": (_OP_GET, _ARG_U1, None),
    "LONG_BINGET": (_OP_GET, _ARG_U4, None),
    "PUT": (_OP_PUT, _ARG_LINE, None), "BINPUT": (_OP_PUT, _ARG_U1, None),
    "LONG_BINPUT": (_OP_PUT, _ARG_U4, None),
    "MEMOIZE": (_OP_MEMOIZE, _ARG_NONE, None),
}

# By opcode byte: (name, what it does, its argument, the value maker); None for no opcode.
# Every opcode not above (globals, object construction, extension codes, persistent ids,
# out-of-band buffers) refuses the blob.
_OPCODES = [None] * 256
for _opcode in pickletools.opcodes:
    _OPCODES[ord(_opcode.code)] = (_opcode.name,) + _DATA_OPCODES.get(_opcode.name, (_OP_REFUSED, _ARG_NONE, None))
del _opcode

_UNPACK_I4 = struct.Struct("<i").unpack_from
_UNPACK_U4 = struct.Struct("<I").unpack_from
_UNPACK_U8 = struct.Struct("<Q").unpack_from
_UNPACK_F8 = struct.Struct(">d").unpack_from


class _Walk:
    """What the walk knows of the unpickler's state: the values on its stack, its marks (fence is
    the height of the stack at the last one), its memo, and where in the blob it reads."""

    __slots__ = ("blob", "length", "position", "payload_limit", "stack", "marks", "fence", "memo",
                 "pushed", "key_work", "frame_end")

    def __init__(self, blob):
        self.blob = blob
        self.length = len(blob)
        self.position = 0
        self.payload_limit = self.length + _MAX_SHARED_PAYLOAD
        self.stack = []
        self.marks = []
        self.fence = 0
        self.memo = {}
        self.pushed = 0
        self.key_work = 0
        self.frame_end = -1

    def need(self, size):
        if self.position + size > self.length:
            _refuse("pickle exhausted before STOP")

    def push(self, value):
        self.stack.append(value)
        self.pushed += 1

    def top(self):
        if len(self.stack) <= self.fence:
            _refuse("stack underflow")
        return self.stack[-1]

    def take(self, count):
        """The top count values, which must lie above the last mark."""
        stack = self.stack
        if len(stack) - self.fence < count:
            _refuse("stack underflow")
        items = stack[-count:]
        del stack[-count:]
        return items

    def take_marked(self):
        """Takes the values above the last mark off the stack, and the mark with them."""
        marks = self.marks
        if not marks:
            _refuse("mark missing")
        mark = marks.pop()
        items = self.stack[mark:]
        del self.stack[mark:]
        self.fence = marks[-1] if marks else 0
        return items


# Argument readers, by how the argument is written: each reads from the byte after the opcode
# and leaves the walk's position after the argument (and after the payload it counts).

def _read_nothing(walk, name, start):
    return None


def _read_line(walk, name, start):
    position = walk.position
    end = walk.blob.find(b"\n", position)
    if end < 0:
        _refuse("opcode %s at offset %d has no end of line", name, start)
    walk.position = end + 1
    return walk.blob[position:end]


def _read_u1(walk, name, start):
    walk.need(1)
    argument = walk.blob[walk.position]
    walk.position += 1
    return argument


def _read_u2(walk, name, start):
    walk.need(2)
    position = walk.position
    walk.position += 2
    return int.from_bytes(walk.blob[position:position + 2], "little")


def _fixed_reader(unpack, size):
    def read(walk, name, start):
        walk.need(size)
        walk.position += size
        return unpack(walk.blob, walk.position - size)[0]
    return read


_read_i4 = _fixed_reader(_UNPACK_I4, 4)
_read_u4 = _fixed_reader(_UNPACK_U4, 4)
_read_u8 = _fixed_reader(_UNPACK_U8, 8)
_read_f8 = _fixed_reader(_UNPACK_F8, 8)


def _read_l1(walk, name, start):
    walk.need(1)
    position = walk.position + 1
    size = walk.blob[walk.position]
    walk.position = position + size
    return int.from_bytes(walk.blob[position:position + size], "little", signed=True)


def _read_l4(walk, name, start):
    size = _read_i4(walk, name, start)
    if size < 0:
        _refuse("LONG4 at offset %d has a negative length", start)
    position = walk.position
    walk.position += size
    return int.from_bytes(walk.blob[position:position + size], "little", signed=True)


def _payload_reader(read_size):
    # The argument is the payload's length, which follows it.
    def read(walk, name, start):
        size = read_size(walk, name, start)
        if size < 0:
            _refuse("opcode %s at offset %d has a negative length", name, start)
        walk.position += size
        return size
    return read


_read_string1 = _payload_reader(_read_u1)
_read_string4 = _payload_reader(_read_u4)
_read_string_i4 = _payload_reader(_read_i4)
_read_string8 = _payload_reader(_read_u8)


# By argument kind.
_READERS = (_read_nothing, _read_line, _read_u1, _read_u2, _read_i4, _read_u4, _read_u8, _read_l1,
            _read_l4, _read_f8, _read_string1, _read_string4, _read_string_i4, _read_string8)


def _count_keys(walk, container, keys):
    # A list's items are set by index, not by hash.
    if container.keys is None:
        return
    counts = container.keys
    for key in keys:
        walk.key_work += key.work
        if walk.key_work > _MAX_KEY_WORK:
            _refuse("keys too costly to hash")
        hash_ = key.hash
        if hash_ is _SEEDED or hash_ is _UNHASHABLE:
            continue
        seen = counts.get(hash_, 0) + 1
        if seen > _MAX_KEYS_OF_ONE_HASH:
            _refuse("more than %d keys of one hash in a dict or set", _MAX_KEYS_OF_ONE_HASH)
        counts[hash_] = seen


def _fill(walk, container, items, keys):
    """Puts items into container, keys (or None) among them counted by their hashes."""
    if keys is not None:
        _count_keys(walk, container, keys)
    height = container.height
    size = container.size
    for item in items:
        if item.height >= height:
            height = item.height + 1
        size += item.size
    if height > _MAX_DEPTH:
        _refuse("nested deeper than %d", _MAX_DEPTH)
    if size > walk.payload_limit:
        _refuse("decoded text, bytes and numbers exceed %d", walk.payload_limit)
    container.height = height
    container.size = size


def _even(items, name):
    if len(items) % 2:
        _refuse("odd number of items for %s", name)
    return items[0::2]


def _memo_index(kind, argument):
    if kind != _ARG_LINE:
        return argument
    try:
        return int(argument)
    except ValueError:
        _refuse("memo index %.40r not a number", argument)


# Opcode handlers, by what the opcode does: each takes the walk, the opcode's entry in _OPCODES,
# its argument and its offset, and returns True only where the pickle ends.

def _on_push(walk, entry, argument, start):
    name, op, kind, make = entry
    if kind == _ARG_LINE and make is not _line_text and len(argument) > _MAX_NUMBER_TEXT:
        _refuse("number of more than %d characters at offset %d", _MAX_NUMBER_TEXT, start)
    walk.push(make(argument))


def _on_get(walk, entry, argument, start):
    index = _memo_index(entry[2], argument)
    value = walk.memo.get(index)
    if value is None:
        _refuse("memo index %d not set", index)
    walk.push(value)


def _on_put(walk, entry, argument, start):
    index = _memo_index(entry[2], argument)
    # The unpickler sizes its memo by the largest index put; a writer numbers its entries from
    # 0, so an index beyond the values pushed so far is no writer's.
    if not 0 <= index < walk.pushed:
        _refuse("memo index %d out of range", index)
    walk.memo[index] = walk.top()


def _on_memoize(walk, entry, argument, start):
    value = walk.top()
    walk.memo[len(walk.memo)] = value


def _on_mark(walk, entry, argument, start):
    if len(walk.marks) >= _MAX_DEPTH:
        _refuse("nested deeper than %d", _MAX_DEPTH)
    walk.fence = len(walk.stack)
    walk.marks.append(walk.fence)


def _on_frame(walk, entry, argument, start):
    if walk.frame_end >= 0:
        _refuse("frame at offset %d inside a frame", start)
    walk.frame_end = walk.position + argument
    if walk.frame_end > walk.length:
        _refuse("frame at offset %d runs past the end", start)


def _on_proto(walk, entry, argument, start):
    pass


def _on_stop(walk, entry, argument, start):
    walk.top()
    if walk.frame_end >= 0 and walk.frame_end != walk.position:
        _refuse("frame does not end with the pickle")
    return True


def _on_pop(walk, entry, argument, start):
    # As the unpickler does: a mark right on top is what goes.
    marks = walk.marks
    if marks and marks[-1] == len(walk.stack):
        marks.pop()
        walk.fence = marks[-1] if marks else 0
    else:
        walk.top()
        walk.stack.pop()


def _on_pop_mark(walk, entry, argument, start):
    walk.take_marked()


def _on_dup(walk, entry, argument, start):
    walk.push(walk.top())


def _on_empty_tuple(walk, entry, argument, start):
    walk.push(_tuple((), walk.payload_limit))


def _on_tuple(walk, entry, argument, start):
    walk.push(_tuple(walk.take_marked(), walk.payload_limit))


def _on_tuple_n(walk, entry, argument, start):
    walk.push(_tuple(walk.take(entry[3]), walk.payload_limit))


def _on_empty_list(walk, entry, argument, start):
    walk.push(_Value(_UNHASHABLE, 1, 1, 1))


def _on_list(walk, entry, argument, start):
    items = walk.take_marked()
    container = _Value(_UNHASHABLE, 1, 1, 1)
    _fill(walk, container, items, None)
    walk.push(container)


def _on_append(walk, entry, argument, start):
    items = walk.take(1)
    _fill(walk, walk.top(), items, None)


def _on_appends(walk, entry, argument, start):
    items = walk.take_marked()
    _fill(walk, walk.top(), items, None)


def _on_empty_dict(walk, entry, argument, start):
    walk.push(_Value(_UNHASHABLE, 1, 1, 1, {}))


def _on_dict(walk, entry, argument, start):
    items = walk.take_marked()
    container = _Value(_UNHASHABLE, 1, 1, 1, {})
    _fill(walk, container, items, _even(items, "DICT"))
    walk.push(container)


def _on_setitem(walk, entry, argument, start):
    items = walk.take(2)
    container = walk.top()
    _fill(walk, container, items, _even(items, entry[0]))


def _on_setitems(walk, entry, argument, start):
    items = walk.take_marked()
    container = walk.top()
    _fill(walk, container, items, _even(items, entry[0]))


def _on_additems(walk, entry, argument, start):
    items = walk.take_marked()
    _fill(walk, walk.top(), items, items)


def _on_frozenset(walk, entry, argument, start):
    items = walk.take_marked()
    container = _Value(_UNKNOWN, 1, 1, 1, {})
    _fill(walk, container, items, items)
    container.keys = None  # nothing is added to a frozenset later
    walk.push(container)


# By what the opcode does; refused opcodes never reach a handler.
_HANDLERS = {
    _OP_STOP: _on_stop, _OP_PUSH: _on_push, _OP_MARK: _on_mark, _OP_POP: _on_pop,
    _OP_POP_MARK: _on_pop_mark, _OP_DUP: _on_dup, _OP_LIST: _on_list, _OP_APPEND: _on_append,
    _OP_APPENDS: _on_appends, _OP_EMPTY_TUPLE: _on_empty_tuple, _OP_TUPLE: _on_tuple,
    _OP_TUPLE_N: _on_tuple_n, _OP_EMPTY_DICT: _on_empty_dict, _OP_DICT: _on_dict,
    _OP_SETITEM: _on_setitem, _OP_SETITEMS: _on_setitems, _OP_ADDITEMS: _on_additems,
    _OP_FROZENSET: _on_frozenset, _OP_GET: _on_get, _OP_PUT: _on_put, _OP_MEMOIZE: _on_memoize,
    _OP_FRAME: _on_frame, _OP_PROTO: _on_proto, _OP_EMPTY_LIST: _on_empty_list,
}


def _check_opcodes(blob):
    # Walks the opcodes as the unpickler will read them, keeping what it knows of each value
    # on a stack of its own: a blob of the opcode bound is decided quickly.
    # The unpickler reads an opcode whose argument runs past its frame from the bytes after
    # the frame, where this walk would read on: each opcode must lie wholly inside its frame
    # or outside every frame, so that the check and the load read the same bytes.
    walk = _Walk(blob)
    length = walk.length
    count = 0
    while True:
        start = walk.position
        if start >= length:
            _refuse("pickle exhausted before STOP")
        count += 1
        if count > _MAX_OPCODES:
            _refuse("more than %d opcodes", _MAX_OPCODES)
        entry = _OPCODES[blob[start]]
        if entry is None:
            _refuse("opcode %r at offset %d unknown", blob[start:start + 1], start)
        name, op, kind, make = entry
        if op == _OP_REFUSED:
            _refuse("opcode %s at offset %d refused", name, start)
        walk.position = start + 1
        argument = _READERS[kind](walk, name, start)
        if walk.position > length:
            _refuse("pickle exhausted before STOP")
        if walk.frame_end >= 0:
            if start == walk.frame_end:
                walk.frame_end = -1
            elif walk.position > walk.frame_end:
                _refuse("opcode %s at offset %d runs past its frame", name, start)
        if _HANDLERS[op](walk, entry, argument, start):
            return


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
        elif isinstance(value, int):
            payload += _digits(value)
        if payload > payload_limit:
            raise pickle.UnpicklingError("decoded text, bytes and numbers exceed %d" % payload_limit)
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
