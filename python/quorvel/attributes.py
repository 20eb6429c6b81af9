"""Attributes of a file or a dataset, as a mapping of name to value.

Values: char8 and uchar8 attributes are text (str; see
:func:`quorvel._types.decode_text` for the decoding, which keeps every
byte); numbers are numpy values of the attribute's type in native byte
order, a scalar for one value and a 1-D array for several.
"""

from __future__ import annotations

from collections.abc import MutableMapping

import numpy as np

from . import _quorvel as _q
from . import _types
from .errors import NotFoundError, RefusedError


def _value(number_type: int, count: int, raw: bytes):
    if _types.base_type(number_type) in _types.CHAR_TYPES:
        return _types.decode_text(raw)
    dtype = _types.memory_dtype(number_type)
    if count == 1:
        return np.frombuffer(raw, dtype, 1)[0]  # a scalar holds its own copy
    return np.frombuffer(raw, dtype, count).copy()


def _stored(value):
    """(number type, count, bytes) of a value to store; refused before any write."""
    if isinstance(value, (str, bytes)):
        raw = _types.encode_text(value)
        if not raw:
            raise RefusedError("HDF4 stores no empty attribute")
        return _q.DFNT_CHAR8, len(raw), raw
    array = np.asarray(value)
    if array.dtype.kind == "b" or array.dtype.kind not in "iuf":
        raise TypeError(f"an attribute holds text or numbers, not {array.dtype}")
    if array.ndim > 1:
        raise RefusedError("an attribute holds a 1-D list of values")
    if array.size == 0:
        raise RefusedError("HDF4 stores no empty attribute")
    if array.dtype.kind in "iu" and array.dtype.itemsize == 8 and not isinstance(value, np.ndarray | np.generic):
        # Python integers: int32 when they fit.
        if array.min() >= np.iinfo(np.int32).min and array.max() <= np.iinfo(np.int32).max:
            array = array.astype(np.int32)
    number_type = _types.number_type_of(array.dtype)
    array = np.ascontiguousarray(array.reshape(-1), _types.memory_dtype(number_type))
    return number_type, array.size, array.tobytes()


def values_of(found) -> dict:
    """Name -> value of the module's SDattributes result; the first of a repeated name wins."""
    values = {}
    for name, number_type, count, raw in found:
        key = _types.decode_text(name)
        if key not in values:
            values[key] = _value(number_type, count, raw)
    return values


class Attributes(MutableMapping):
    """Attributes of dataset `index` of `file`, or of the file itself (index -1).

    Reading loads every attribute of the object once per lookup; assignment
    writes one attribute (SDsetattr: a new name is added, an existing one
    replaced) on a file opened for writing.  HDF4 cannot delete attributes.
    """

    def __init__(self, file, index: int = -1):
        self._file = file
        self._index = index

    def _load(self) -> dict:
        loaded = {}
        for name, number_type, count, raw in _q.SDattributes(self._file._sd, self._index):
            loaded.setdefault(_types.decode_text(name), (number_type, count, raw))
        return loaded

    def __getitem__(self, name: str):
        found = self._load().get(name)
        if found is None:
            owner = "the file" if self._index < 0 else f"dataset {self._index}"
            raise NotFoundError(f"no attribute {name!r} on {owner}")
        return _value(*found)

    def __iter__(self):
        return iter(list(self._load()))

    def __len__(self) -> int:
        return len(self._load())

    def __contains__(self, name) -> bool:
        return name in self._load()

    def items(self):
        return list(values_of(_q.SDattributes(self._file._sd, self._index)).items())

    def number_type(self, name: str) -> int:
        """The HDF4 number type of attribute `name`."""
        found = self._load().get(name)
        if found is None:
            raise NotFoundError(f"no attribute {name!r}")
        return found[0]

    def __setitem__(self, name: str, value) -> None:
        self._file._require_writable()
        if not isinstance(name, str) or not name:
            raise RefusedError("an attribute name is a non-empty str")
        number_type, count, raw = _stored(value)
        _q.SDsetattr(self._file._sd, self._index, _types.encode_text(name), number_type, count,
                     raw)

    def __delitem__(self, name: str) -> None:
        raise RefusedError("HDF4 cannot delete attributes")

    def __repr__(self) -> str:
        return f"<quorvel.Attributes of {'file' if self._index < 0 else self._index}: {list(self)}>"
