"""Datasets (SDS) of an open file: shape, type, dimensions, attributes,
storage, scaling, and values through numpy basic indexing."""

from __future__ import annotations

import operator
from dataclasses import dataclass
from typing import Optional

import numpy as np

from . import _quorvel as _q
from . import _types
from ._selection import select
from .attributes import Attributes, values_of
from .errors import RefusedError

COMPRESSION_NAMES = {
    _q.QUORVEL_COMPRESS_NONE: None,
    _q.QUORVEL_COMPRESS_DEFLATE: "deflate",
    _q.QUORVEL_COMPRESS_RLE: "rle",
    _q.QUORVEL_COMPRESS_SKPHUFF: "skphuff",
    _q.QUORVEL_COMPRESS_SZIP: "szip",
    _q.QUORVEL_COMPRESS_OTHER: "other",
}
SCALING_NAMES = {
    _q.QUORVEL_SCALING_NONE: "none",
    _q.QUORVEL_SCALING_CF: "cf",
    _q.QUORVEL_SCALING_HDF4_CAL: "hdf4_cal",
    _q.QUORVEL_SCALING_LEGACY: "legacy",
}


@dataclass(frozen=True)
class Dimension:
    """One dimension of a dataset: its name, current size, and whether it is
    unlimited (then `size` is the number of records written so far)."""
    name: str
    size: int
    unlimited: bool = False


@dataclass(frozen=True)
class Storage:
    """How a dataset is stored.

    compression: None, "deflate", "rle", "skphuff", "szip" or "other" (a
    coder the library reads but does not write, such as n-bit);
    deflate_level: 1-9 for deflate, else 0; skip_size: skipping Huffman's
    bytes per value, else 0; chunks: chunk lengths or None (contiguous);
    fillvalue: the declared fill value (a numpy scalar) or None.
    """
    compression: Optional[str]
    deflate_level: int
    skip_size: int
    chunks: Optional[tuple]
    fillvalue: object


@dataclass(frozen=True)
class Scaling:
    """How stored values map to physical ones.

    convention: "none" (physical = stored), "cf" (stored * scale + offset),
    "hdf4_cal" (scale * (stored - offset)) or "legacy" (stored * slope +
    intercept, as scale and offset).
    """
    convention: str
    scale: float
    offset: float


@dataclass(frozen=True)
class Structure:
    """What a reader needs of a dataset before its values, gathered at once.

    index, name, shape and number_type as :class:`Dataset` has them; dims
    (:class:`Dimension`, dimension 0 first), attrs (a dict of the values
    :class:`Attributes` gives, the first of a repeated name), storage and
    scaling as the properties of that name give them.
    """
    index: int
    name: str
    shape: tuple
    number_type: int
    dims: tuple
    attrs: dict
    storage: Storage
    scaling: Scaling


def structures(file, indices=None) -> list:
    """The :class:`Structure` of datasets `indices` of `file` (default: all, in index order).

    One call of the module (``dataset_structures``), under one acquisition of
    the HDF4 lock; values are not read.  Raises the first failure.
    """
    indices = None if indices is None else [operator.index(i) for i in indices]
    found = _q.dataset_structures(file._sd, indices)
    # The datasets of a file mostly share dimensions and storage: each
    # distinct one is decoded once (the records are immutable).
    dims: dict = {}
    storages: dict = {}
    result = []
    for index, (info, diminfo, attributes, storage, scaling) in zip(
            range(len(found)) if indices is None else indices, found):
        name, shape, number_type, _nattrs = info
        result.append(Structure(index, _types.decode_text(name), shape, number_type,
                                _once(dims, _dimensions, diminfo, shape), values_of(attributes),
                                _once(storages, _storage, storage, number_type),
                                _scaling(scaling)))
    return result


def _once(memo: dict, decode, *raw):
    """decode(*raw), remembered in `memo` by the raw values (hashable, compared exactly)."""
    value = memo.get(raw)
    if value is None:
        value = memo[raw] = decode(*raw)
    return value


def _dimensions(diminfo, shape) -> tuple:
    """Dimensions from the module's SDdiminfo result and the current shape."""
    found, record = diminfo
    return tuple(Dimension(_types.decode_text(name), shape[i], bool(record and i == 0))
                 for i, (name, _size, _type, _nattrs) in enumerate(found))


def _storage(found, number_type: int) -> Storage:
    """Storage from the module's quorvel_get_storage_at result."""
    compression, level, skip, chunking, chunks, fill = found
    fillvalue = None
    if fill is not None:
        memory = _types.memory_dtype(number_type)
        fillvalue = np.frombuffer(fill[:memory.itemsize], memory)[0]
    return Storage(COMPRESSION_NAMES.get(compression, "other"), level, skip,
                   tuple(chunks) if chunking == _q.QUORVEL_CHUNK_EXPLICIT else None, fillvalue)


def _scaling(found) -> Scaling:
    """Scaling from the module's quorvel_get_scaling_at result."""
    convention, scale, offset = found
    return Scaling(SCALING_NAMES[convention], scale, offset)


class Dataset:
    """One dataset of a :class:`quorvel.File`, by index.

    ``ds[key]`` reads with numpy basic indexing (integers, slices with any
    step, ``...``, ``None``) and returns values in native byte order (HDF4
    converts them; ``dtype`` keeps the file's order); ``ds[key] = values``
    writes.  ``ds.physical[key]`` gives physical values (float64, the fill
    value as NaN) by the dataset's scaling.
    """

    def __init__(self, file, index: int, name: str, shape: tuple, number_type: int,
                 nattrs: int):
        self._file = file
        self._index = index
        self._name = name
        self._shape = tuple(shape)
        self._number_type = number_type
        self._nattrs = nattrs
        self._dims = None

    # -- description ---------------------------------------------------

    @property
    def file(self):
        return self._file

    @property
    def name(self) -> str:
        return self._name

    @property
    def index(self) -> int:
        return self._index

    @property
    def number_type(self) -> int:
        """The HDF4 number type (DFNT_ code, flags included)."""
        return self._number_type

    @property
    def dtype(self) -> np.dtype:
        """The stored type with the file's byte order (``>f4`` by default)."""
        return _types.dtype_of(self._number_type)

    @property
    def shape(self) -> tuple:
        if self._file.writable:
            self._shape = tuple(_q.SDgetinfo(self._file._sd, self._index)[1])
        return self._shape

    @property
    def ndim(self) -> int:
        return len(self._shape)

    @property
    def size(self) -> int:
        return int(np.prod(self.shape, dtype=np.int64))

    def __len__(self) -> int:
        return self.shape[0]

    @property
    def dims(self) -> tuple:
        """The dimensions (:class:`Dimension`), dimension 0 first."""
        if self._dims is None or self._file.writable:
            self._dims = _dimensions(_q.SDdiminfo(self._file._sd, self._index), self.shape)
        return self._dims

    @property
    def attrs(self) -> Attributes:
        """The dataset's attributes, a mapping of name to value."""
        return Attributes(self._file, self._index)

    @property
    def storage(self) -> Storage:
        return _storage(_q.quorvel_get_storage_at(self._file._sd, self._index),
                        self._number_type)

    @property
    def scaling(self) -> Scaling:
        return _scaling(_q.quorvel_get_scaling_at(self._file._sd, self._index))

    @property
    def structure(self) -> Structure:
        """Shape, dimensions, attributes, storage and scaling in one call (:func:`structures`)."""
        return structures(self._file, [self._index])[0]

    @property
    def labels(self) -> list:
        """The dataset's data labels (str)."""
        return self._annotations(_q.AN_DATA_LABEL)

    @property
    def descriptions(self) -> list:
        """The dataset's data descriptions (str)."""
        return self._annotations(_q.AN_DATA_DESC)

    def _annotations(self, kind) -> list:
        from .objects import annotations
        return annotations(self._file, kind, _q.DFTAG_NDG, _q.SDidtoref(self._file._sd, self._index))

    @property
    def fillvalue(self):
        return self.storage.fillvalue

    def __repr__(self) -> str:
        state = "closed file" if self._file.closed else f"{self.shape} {self.dtype.str}"
        return f"<quorvel.Dataset {self._name!r} (index {self._index}): {state}>"

    def __reduce__(self):
        return (_reopen_dataset, (self._file, self._index))

    # -- reading -------------------------------------------------------

    def __getitem__(self, key):
        return self.read(key)

    def read(self, key=Ellipsis, out: Optional[np.ndarray] = None) -> np.ndarray:
        """Values of `key` (numpy basic indexing); into `out` when given.

        `out` must have the result's shape and the dataset's type (either
        byte order; contiguous arrays are filled without a copy).  Returns
        `out`, or a new array in native byte order.
        """
        sel = select(key, self.shape)
        memory = _types.memory_dtype(self._number_type)
        if out is not None:
            if not isinstance(out, np.ndarray):
                raise TypeError("out must be a numpy array")
            if out.shape != sel.shape:
                raise RefusedError(f"out has shape {out.shape}, the selection {sel.shape}")
            if out.dtype.newbyteorder("=") != memory:
                raise RefusedError(f"out has dtype {out.dtype}, the dataset {self.dtype}")
            if not out.flags.writeable:
                raise RefusedError("out is not writable")
        if sel.empty:
            return out if out is not None else np.empty(sel.shape, memory)
        direct = (out is not None and sel.plain and out.flags.c_contiguous
                  and out.dtype.isnative)
        buffer = out.reshape(sel.count) if direct else np.empty(sel.count, memory)
        self._read_request(sel, buffer)
        if direct:
            return out
        values = buffer[sel.view]
        if out is None:
            return values if sel.plain else np.ascontiguousarray(values)
        out[...] = values
        return out

    def _read_request(self, sel, buffer):
        stride = None if sel.unit_strides else list(sel.stride)
        _q.quorvel_read_at(self._file._sd, self._index, list(sel.start), stride,
                           list(sel.count), buffer)

    @property
    def physical(self):
        """Indexable view of physical values: ``ds.physical[key]`` is float64,
        stored values mapped by :attr:`scaling`, the fill value and NaNs as NaN
        (through quorvel_unpack)."""
        return _Physical(self)

    # -- writing -------------------------------------------------------

    def __setitem__(self, key, values):
        self.write(key, values)

    def write(self, key, values) -> None:
        """Writes `values` (broadcast to the selection) at `key`.

        Refused before anything is written: values that do not broadcast to
        the selection, a dtype that does not convert to the dataset's type by
        numpy's same-kind rule (no float into an integer dataset), integers
        outside the type's range, a file opened read-only.
        """
        self._file._require_writable()
        sel = select(key, self.shape)
        data = self._convert(values, sel.shape)
        if sel.empty:
            return
        if sel.plain:
            block = np.ascontiguousarray(data).reshape(sel.count)
        else:
            # The view maps the request onto the result; writing goes back.
            block = np.empty(sel.count, _types.memory_dtype(self._number_type))
            block[sel.view] = data
        self._write_request(sel.start, sel.stride, sel.count, block)

    def append(self, values) -> None:
        """Writes `values` as new records after the last one of the
        unlimited dimension 0; `values` has the shape of the records."""
        self._file._require_writable()
        if not self.dims[0].unlimited:
            raise RefusedError(f"dataset {self._name!r} has no unlimited dimension")
        shape = self.shape
        data = np.asarray(values)
        if data.ndim == len(shape) - 1:
            data = data[np.newaxis]
        records = data.shape[0] if data.ndim == len(shape) else 0
        data = self._convert(data, (records,) + tuple(shape[1:]))
        if records == 0:
            return
        self._write_request((shape[0],) + (0,) * (len(shape) - 1), (1,) * len(shape),
                            data.shape, np.ascontiguousarray(data))

    def _convert(self, values, shape) -> np.ndarray:
        target = _types.memory_dtype(self._number_type)
        data = np.asarray(values)
        if data.dtype.kind in "OUV" or (data.dtype.kind == "S" and target.kind != "S"):
            raise TypeError(f"values of dtype {data.dtype} do not go into a dataset of "
                            f"{self.dtype}")
        if not np.can_cast(data.dtype, target, casting="same_kind"):
            raise TypeError(f"values of dtype {data.dtype} do not convert to {self.dtype} "
                            "(same-kind casting); convert them first")
        if target.kind in "iu" and data.dtype.kind in "iu" and data.size:
            info = np.iinfo(target)
            low, high = data.min(), data.max()
            if low < info.min or high > info.max:
                raise RefusedError(f"values {low}..{high} are outside the range of {self.dtype}")
        try:
            data = np.broadcast_to(data, shape)
        except ValueError:
            raise RefusedError(f"values of shape {np.shape(values)} do not broadcast to the "
                               f"selection's shape {shape}") from None
        return data.astype(target, copy=False)

    def _write_request(self, start, stride, count, block):
        block = np.ascontiguousarray(block)
        if all(s == 1 for s in stride):
            _q.write_pieces(self._file._sd, self._index, list(start), list(count), block)
        else:
            _q.SDwritedata(self._file._sd, self._index, list(start), list(stride), list(count),
                           block)


class _Physical:
    def __init__(self, dataset: Dataset):
        self._dataset = dataset

    def __getitem__(self, key) -> np.ndarray:
        ds = self._dataset
        stored = np.ascontiguousarray(ds.read(key))
        scaling = ds.scaling
        fill = ds.storage.fillvalue
        convention = {v: k for k, v in SCALING_NAMES.items()}[scaling.convention]
        fill_bytes = None if fill is None else np.asarray(fill, stored.dtype).tobytes()
        return _q.quorvel_unpack(convention, scaling.scale, scaling.offset,
                                 ds.number_type, stored, fill_bytes)


def _reopen_dataset(file, index):
    return file[index]
