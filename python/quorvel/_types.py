"""HDF4 number types and numpy dtypes.

A dataset's dtype tells its values' type and how the file stores them:
HDF4's default types are big-endian (``>f4``), the little-endian-flagged
ones ``<f4`` and the native-flagged ones native (``=f4``).  Values read
from a file are always in this machine's order (HDF4 converts them), so a
read gives the same type in native order (:func:`memory_dtype`).
"""

from functools import lru_cache

import numpy as np

from . import _quorvel as _q

NATIVE = _q.DFNT_NATIVE
LITEND = _q.DFNT_LITEND
CHAR_TYPES = (_q.DFNT_CHAR8, _q.DFNT_UCHAR8)

_BASE = {
    _q.DFNT_CHAR8: "S1",
    _q.DFNT_UCHAR8: "u1",
    _q.DFNT_INT8: "i1",
    _q.DFNT_UINT8: "u1",
    _q.DFNT_INT16: "i2",
    _q.DFNT_UINT16: "u2",
    _q.DFNT_INT32: "i4",
    _q.DFNT_UINT32: "u4",
    _q.DFNT_INT64: "i8",
    _q.DFNT_UINT64: "u8",
    _q.DFNT_FLOAT32: "f4",
    _q.DFNT_FLOAT64: "f8",
}

# What a new dataset or attribute of a numpy dtype is stored as (HDF4's
# default, big-endian types; 64-bit integers are refused by HDF4 4.2.15).
_FROM_KIND = {
    ("S", 1): _q.DFNT_CHAR8,
    ("i", 1): _q.DFNT_INT8,
    ("u", 1): _q.DFNT_UINT8,
    ("i", 2): _q.DFNT_INT16,
    ("u", 2): _q.DFNT_UINT16,
    ("i", 4): _q.DFNT_INT32,
    ("u", 4): _q.DFNT_UINT32,
    ("f", 4): _q.DFNT_FLOAT32,
    ("f", 8): _q.DFNT_FLOAT64,
}


def base_type(number_type: int) -> int:
    """The number type without its native or little-endian flag."""
    return number_type & ~(NATIVE | LITEND)


@lru_cache(maxsize=None)  # a handful of types; asked for every dataset and read
def dtype_of(number_type: int) -> np.dtype:
    """The numpy dtype of an HDF4 number type, with the file's byte order."""
    base = _BASE.get(base_type(number_type))
    if base is None:
        raise TypeError(f"HDF4 number type {number_type} has no numpy dtype")
    dtype = np.dtype(base)
    if dtype.itemsize == 1:
        return dtype
    if number_type & NATIVE:
        return dtype.newbyteorder("=")
    if number_type & LITEND:
        return dtype.newbyteorder("<")
    return dtype.newbyteorder(">")


@lru_cache(maxsize=None)
def memory_dtype(number_type: int) -> np.dtype:
    """The dtype of values as HDF4 hands them over: native order."""
    return dtype_of(number_type).newbyteorder("=")


def number_type_of(dtype) -> int:
    """The HDF4 number type that stores values of `dtype`; TypeError if none."""
    dtype = np.dtype(dtype)
    number_type = _FROM_KIND.get((dtype.kind, dtype.itemsize))
    if number_type is None:
        raise TypeError(f"HDF4 stores no values of dtype {dtype} (int8-uint32, float32, "
                        "float64 and S1 characters only)")
    return number_type


def decode_text(raw: bytes) -> str:
    """Text of a char8/uchar8 value: trailing zero bytes (C terminators and
    padding) dropped, the rest decoded as UTF-8 with undecodable bytes kept as
    surrogate escapes, so ``text.encode("utf-8", "surrogateescape")`` gives
    the stored bytes back."""
    return raw.rstrip(b"\0").decode("utf-8", "surrogateescape")


def encode_text(text) -> bytes:
    """The stored bytes of a str (inverse of decode_text) or bytes value."""
    if isinstance(text, bytes):
        return text
    return text.encode("utf-8", "surrogateescape")
