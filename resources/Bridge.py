"""Decodes the metadata blobs of the archive database.

The application runs this file once as module __main__ and then calls decode() for each
stored blob. A blob is a pickle as the photo service wrote it with Python 2.7 (protocols 0
to 2; its byte strings come back as bytes, its unicode strings as str); pickles of the newer
protocols 3 to 5 are read as well.

Blobs are outside input and a plain pickle load can run any code, so this loader only ever
builds plain data: None, booleans, numbers, text, bytes, tuples, lists, dicts and sets. It
resolves no global name, so nothing in a blob can name a function to call. The opcodes are
checked before loading, because a few bytes can ask the unpickler to reserve gigabytes, and
the loaded value is measured, because shared references can make a small blob stand for an
enormous value.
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

# The unpickler sizes its memo by the largest index put, so an index must stay below the
# blob's own length: a writer numbers its memo entries from 0 and each entry costs bytes.
_MEMO_PUT_OPCODES = frozenset(("PUT", "BINPUT", "LONG_BINPUT"))

# A blob holds a few dicts of metadata; these bounds leave ample room for that and keep a
# hostile blob from tying up the interpreter.
_MAX_OPCODES = 1000000
_MAX_VALUES = 100000
_MAX_DEPTH = 32
# Shared references may repeat the same text or bytes; beyond the blob's own length they
# may add this much.
_MAX_SHARED_PAYLOAD = 1 << 20


class _DataUnpickler(pickle.Unpickler):
    """An unpickler that resolves no global name and no persistent id."""

    def find_class(self, module, name):
        raise pickle.UnpicklingError("global %.100r.%.100r refused" % (module, name))

    def persistent_load(self, pid):
        raise pickle.UnpicklingError("persistent id refused")


def _check_opcodes(blob):
    count = 0
    for opcode, argument, position in pickletools.genops(blob):
        count += 1
        if count > _MAX_OPCODES:
            raise pickle.UnpicklingError("more than %d opcodes" % _MAX_OPCODES)
        if opcode.name not in _DATA_OPCODES:
            raise pickle.UnpicklingError("opcode %s at offset %d refused" % (opcode.name, position))
        if opcode.name in _MEMO_PUT_OPCODES and not 0 <= argument < len(blob):
            raise pickle.UnpicklingError("memo index %d at offset %d out of range" % (argument, position))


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
