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
_SEEDED = object()      # text and bytes, or tuples holding them: no blob can steer these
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
    for kind in (_UNHASHABLE, _SEEDED, _UNKNOWN):
        if kind in hashes:
            return _Value(kind, work, height + 1, size)
    # A tuple's hash depends only on its items' hashes, and a hash is its own hash.
    return _Value(hash(tuple(hashes)), work, height + 1, size)


# Opcode codes by what they do, and by how their argument is read.
(_OP_REFUSED, _OP_STOP, _OP_PUSH, _OP_MARK, _OP_POP, _OP_POP_MARK, _OP_DUP, _OP_LIST, _OP_APPEND,
 _OP_APPENDS, _OP_EMPTY_TUPLE, _OP_TUPLE, _OP_TUPLE_N, _OP_EMPTY_DICT, _OP_DICT, _OP_SETITEM,
 _OP_SETITEMS, _OP_ADDITEMS, _OP_FROZENSET, _OP_GET, _OP_PUT, _OP_MEMOIZE, _OP_FRAME,
 _OP_PROTO, _OP_EMPTY_LIST) = range(25)
(_ARG_NONE, _ARG_LINE, _ARG_U1, _ARG_U2, _ARG_I4, _ARG_U4, _ARG_U8, _ARG_L1, _ARG_L4, _ARG_F8,
 _ARG_STRING1, _ARG_STRING4, _ARG_STRING_I4, _ARG_STRING8) = range(14)

# name: (what it does, its argument, how the pushed value is made from the argument)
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
    "FLOAT": (_OP_PUSH, _ARG_LINE, None), "BINFLOAT": (_OP_PUSH, _ARG_F8, _float),
    "STRING": (_OP_PUSH, _ARG_LINE, _text), "BINSTRING": (_OP_PUSH, _ARG_STRING_I4, _text),
    "SHORT_BINSTRING": (_OP_PUSH, _ARG_STRING1, _text),
    "BINBYTES": (_OP_PUSH, _ARG_STRING4, _text), "SHORT_BINBYTES": (_OP_PUSH, _ARG_STRING1, _text),
    "BINBYTES8": (_OP_PUSH, _ARG_STRING8, _text),
    "BYTEARRAY8": (_OP_PUSH, _ARG_STRING8, lambda size: _Value(_UNHASHABLE, 1, 0, 1 + size)),
    "UNICODE": (_OP_PUSH, _ARG_LINE, _text), "BINUNICODE": (_OP_PUSH, _ARG_STRING4, _text),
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


def _check_opcodes(blob):
    # Walks the opcodes as the unpickler will read them, keeping what it knows of each value
    # on a stack of its own, in one loop: a blob of the opcode bound is decided quickly.
    # The unpickler reads an opcode whose argument runs past its frame from the bytes after
    # the frame, where this walk would read on: each opcode must lie wholly inside its frame
    # or outside every frame, so that the check and the load read the same bytes.
    length = len(blob)
    payload_limit = length + _MAX_SHARED_PAYLOAD
    stack = []
    marks = []
    memo = {}
    pushed = 0
    key_work = 0
    fence = 0
    frame_end = -1
    position = 0
    count = 0
    opcodes = _OPCODES
    while True:
        if position >= length:
            _refuse("pickle exhausted before STOP")
        count += 1
        if count > _MAX_OPCODES:
            _refuse("more than %d opcodes", _MAX_OPCODES)
        entry = opcodes[blob[position]]
        if entry is None:
            _refuse("opcode %r at offset %d unknown", blob[position:position + 1], position)
        name, op, kind, make = entry
        if op == _OP_REFUSED:
            _refuse("opcode %s at offset %d refused", name, position)
        start = position
        position += 1
        argument = None
        if kind != _ARG_NONE:
            if kind == _ARG_LINE:
                end = blob.find(b"\n", position)
                if end < 0:
                    _refuse("opcode %s at offset %d has no end of line", name, start)
                argument = blob[position:end]
                position = end + 1
            elif kind == _ARG_U1:
                if position >= length:
                    _refuse("pickle exhausted before STOP")
                argument = blob[position]
                position += 1
            elif kind == _ARG_STRING1:
                if position >= length:
                    _refuse("pickle exhausted before STOP")
                argument = blob[position]
                position += 1 + argument
            elif kind == _ARG_L1:
                if position >= length:
                    _refuse("pickle exhausted before STOP")
                size = blob[position]
                argument = int.from_bytes(blob[position + 1:position + 1 + size], "little", signed=True)
                position += 1 + size
            elif kind == _ARG_U2:
                argument = int.from_bytes(blob[position:position + 2], "little")
                position += 2
            elif kind == _ARG_U8 or kind == _ARG_STRING8:
                if position + 8 > length:
                    _refuse("pickle exhausted before STOP")
                argument = _UNPACK_U8(blob, position)[0]
                position += 8
            elif kind == _ARG_F8:
                if position + 8 > length:
                    _refuse("pickle exhausted before STOP")
                argument = _UNPACK_F8(blob, position)[0]
                position += 8
            else:
                if position + 4 > length:
                    _refuse("pickle exhausted before STOP")
                if kind == _ARG_U4 or kind == _ARG_STRING4:
                    argument = _UNPACK_U4(blob, position)[0]
                else:
                    argument = _UNPACK_I4(blob, position)[0]
                position += 4
                if kind == _ARG_L4:
                    if argument < 0:
                        _refuse("LONG4 at offset %d has a negative length", start)
                    size = argument
                    argument = int.from_bytes(blob[position:position + size], "little", signed=True)
                    position += size
                elif kind != _ARG_U4 and kind != _ARG_I4:
                    if argument < 0:
                        _refuse("opcode %s at offset %d has a negative length", name, start)
                    position += argument
            if kind == _ARG_STRING8:
                position += argument
            if position > length:
                _refuse("pickle exhausted before STOP")
        if frame_end >= 0:
            if start == frame_end:
                frame_end = -1
            elif position > frame_end:
                _refuse("opcode %s at offset %d runs past its frame", name, start)

        if op == _OP_PUSH:
            if kind == _ARG_LINE and make is not _text and len(argument) > _MAX_NUMBER_TEXT:
                _refuse("number of more than %d characters at offset %d", _MAX_NUMBER_TEXT, start)
            if make is _text or kind == _ARG_STRING8:
                value = make(argument if kind != _ARG_LINE else len(argument))
            elif make is None:
                try:
                    value = _float(float(argument))
                except ValueError:
                    _refuse("FLOAT argument %.40r not a number", argument)
            else:
                value = make(argument)
            stack.append(value)
            pushed += 1
            continue
        if op == _OP_PUT or op == _OP_GET:
            if kind == _ARG_LINE:
                try:
                    argument = int(argument)
                except ValueError:
                    _refuse("memo index %.40r not a number", argument)
            if op == _OP_GET:
                value = memo.get(argument)
                if value is None:
                    _refuse("memo index %d not set", argument)
                stack.append(value)
                pushed += 1
            else:
                # The unpickler sizes its memo by the largest index put; a writer numbers
                # its entries from 0, so an index beyond the values pushed so far is no
                # writer's.
                if not 0 <= argument < pushed:
                    _refuse("memo index %d out of range", argument)
                if len(stack) <= fence:
                    _refuse("stack underflow")
                memo[argument] = stack[-1]
            continue
        if op == _OP_MEMOIZE:
            if len(stack) <= fence:
                _refuse("stack underflow")
            memo[len(memo)] = stack[-1]
            continue
        if op == _OP_MARK:
            if len(marks) >= _MAX_DEPTH:
                _refuse("nested deeper than %d", _MAX_DEPTH)
            marks.append(len(stack))
            fence = len(stack)
            continue
        if op == _OP_FRAME:
            if frame_end >= 0:
                _refuse("frame at offset %d inside a frame", start)
            frame_end = position + argument
            if frame_end > length:
                _refuse("frame at offset %d runs past the end", start)
            continue
        if op == _OP_PROTO:
            continue
        if op == _OP_STOP:
            if len(stack) <= fence:
                _refuse("stack underflow")
            if frame_end >= 0 and frame_end != position:
                _refuse("frame does not end with the pickle")
            return

        if op == _OP_EMPTY_LIST:
            stack.append(_Value(_UNHASHABLE, 1, 1, 1))
            pushed += 1
            continue
        if op == _OP_EMPTY_DICT:
            stack.append(_Value(_UNHASHABLE, 1, 1, 1, {}))
            pushed += 1
            continue
        if op == _OP_POP:
            # As the unpickler does: a mark right on top is what goes.
            if marks and marks[-1] == len(stack):
                marks.pop()
                fence = marks[-1] if marks else 0
            else:
                if len(stack) <= fence:
                    _refuse("stack underflow")
                stack.pop()
            continue
        if op == _OP_DUP:
            if len(stack) <= fence:
                _refuse("stack underflow")
            stack.append(stack[-1])
            pushed += 1
            continue

        # The rest take items off the stack: those since the last mark, or a fixed number.
        if op in _MARKED_OPS:
            if not marks:
                _refuse("mark missing")
            mark = marks.pop()
            items = stack[mark:]
            del stack[mark:]
            fence = marks[-1] if marks else 0
        else:
            taken = make if op == _OP_TUPLE_N else _TAKEN[op]
            if len(stack) - fence < taken:
                _refuse("stack underflow")
            if taken:
                items = stack[-taken:]
                del stack[-taken:]
            else:
                items = ()

        if op == _OP_POP_MARK:
            continue
        if op == _OP_TUPLE or op == _OP_TUPLE_N:
            stack.append(_tuple(items, payload_limit))
            pushed += 1
            continue
        if op == _OP_EMPTY_TUPLE:
            stack.append(_tuple((), payload_limit))
            pushed += 1
            continue
        if op == _OP_LIST:
            container = _Value(_UNHASHABLE, 1, 1, 1)
            keys = None
        elif op == _OP_DICT:
            container = _Value(_UNHASHABLE, 1, 1, 1, {})
            if len(items) % 2:
                _refuse("odd number of items for DICT")
            keys = items[0::2]
        elif op == _OP_FROZENSET:
            container = _Value(_UNKNOWN, 1, 1, 1, {})
            keys = items
        else:
            # Items go into the container below them, which stays on the stack.
            if len(stack) <= fence:
                _refuse("stack underflow")
            container = stack[-1]
            if op == _OP_SETITEM or op == _OP_SETITEMS:
                if len(items) % 2:
                    _refuse("odd number of items for %s", name)
                keys = items[0::2]
            elif op == _OP_ADDITEMS:
                keys = items
            else:
                keys = None
        # A list's items are set by index, not by hash.
        if keys is not None and container.keys is not None:
            counts = container.keys
            for key in keys:
                key_work += key.work
                if key_work > _MAX_KEY_WORK:
                    _refuse("keys too costly to hash")
                hash_ = key.hash
                if hash_ is _SEEDED or hash_ is _UNHASHABLE:
                    continue
                seen = counts.get(hash_, 0) + 1
                if seen > _MAX_KEYS_OF_ONE_HASH:
                    _refuse("more than %d keys of one hash in a dict or set", _MAX_KEYS_OF_ONE_HASH)
                counts[hash_] = seen
        height = container.height
        size = container.size
        for item in items:
            if item.height >= height:
                height = item.height + 1
            size += item.size
        if height > _MAX_DEPTH:
            _refuse("nested deeper than %d", _MAX_DEPTH)
        if size > payload_limit:
            _refuse("decoded text, bytes and numbers exceed %d", payload_limit)
        container.height = height
        container.size = size
        if op == _OP_FROZENSET:
            container.keys = None  # nothing is added to a frozenset later
        if op in _BUILDING_OPS:
            stack.append(container)
            pushed += 1


_MARKED_OPS = frozenset((_OP_POP_MARK, _OP_LIST, _OP_APPENDS, _OP_TUPLE, _OP_DICT, _OP_SETITEMS,
                         _OP_ADDITEMS, _OP_FROZENSET))
_BUILDING_OPS = frozenset((_OP_LIST, _OP_DICT, _OP_FROZENSET))
# How many items the other opcodes take off the stack.
_TAKEN = {_OP_APPEND: 1, _OP_SETITEM: 2, _OP_EMPTY_TUPLE: 0}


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
