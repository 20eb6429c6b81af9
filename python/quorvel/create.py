"""File.create_dataset: every argument checked first, then SDcreate,
dimension names, quorvel_set_storage, quorvel_set_scaling, attributes and
the data, in that order (storage must come before any data)."""

from __future__ import annotations

import operator

import numpy as np

from . import _quorvel as _q
from . import _types
from .attributes import _stored
from .dataset import SCALING_NAMES, Dataset, Scaling
from .errors import RefusedError

_COMPRESSION = {
    None: _q.QUORVEL_COMPRESS_NONE,
    "none": _q.QUORVEL_COMPRESS_NONE,
    "deflate": _q.QUORVEL_COMPRESS_DEFLATE,
    "gzip": _q.QUORVEL_COMPRESS_DEFLATE,
    "rle": _q.QUORVEL_COMPRESS_RLE,
    "skphuff": _q.QUORVEL_COMPRESS_SKPHUFF,
    "szip": _q.QUORVEL_COMPRESS_SZIP,
}
_CONVENTIONS = {name: code for code, name in SCALING_NAMES.items()}
_MAX_NAME = 256  # bytes of a name HDF4 keeps (H4_MAX_NC_NAME), zero byte included


def _refuse(name, detail):
    # The same wording as the library's reports for the refusals it shares.
    raise RefusedError(f'quorvel_set_storage("{name}"): {detail}')


def _shape_of(shape, data, unlimited):
    if shape is None:
        if data is None:
            raise RefusedError("create_dataset needs data or a shape")
        shape = data.shape
    try:
        shape = tuple(operator.index(n) for n in (shape if np.iterable(shape) else (shape,)))
    except TypeError:
        raise TypeError(f"a shape is a tuple of integers, not {shape!r}") from None
    if not 1 <= len(shape) <= _q.QUORVEL_MAX_DIMS:
        raise RefusedError(f"a dataset has rank 1-32, not {len(shape)}")
    for i, n in enumerate(shape):
        if n < (0 if unlimited and i == 0 else 1) or n > np.iinfo(np.int32).max:
            raise RefusedError(f"dimension {i} of size {n} is outside 1-2147483647"
                               + (" (0 records only when unlimited)" if i == 0 else ""))
    return shape


def _storage_codes(name, compression, compression_opts, chunks, shape, unlimited, itemsize):
    key = compression.lower() if isinstance(compression, str) else compression
    if key not in _COMPRESSION:
        raise RefusedError(f"unknown compression {compression!r}: use None, 'deflate', 'rle' "
                           "or 'skphuff'")
    code = _COMPRESSION[key]
    level, skip = 6, 0
    if code == _q.QUORVEL_COMPRESS_DEFLATE and compression_opts is not None:
        level = operator.index(compression_opts)
        if not 1 <= level <= 9:
            _refuse(name, f"deflate level {level} is outside 1-9.")
    if code == _q.QUORVEL_COMPRESS_SKPHUFF:
        skip = operator.index(compression_opts) if compression_opts is not None else itemsize
        if skip < 0:
            _refuse(name, f"skip size {skip} is negative.")
    if code == _q.QUORVEL_COMPRESS_SZIP:
        _refuse(name, "szip is not available: Debian's HDF4 is built without szip.")
    if chunks is None or chunks is False:
        chunking, lengths = _q.QUORVEL_CHUNK_NONE, []
    elif chunks is True:
        chunking, lengths = _q.QUORVEL_CHUNK_AUTO, []
    else:
        chunking, lengths = _q.QUORVEL_CHUNK_EXPLICIT, [operator.index(n) for n in chunks]
        if len(lengths) != len(shape):
            raise RefusedError(f"{len(lengths)} chunk lengths for a dataset of rank {len(shape)}")
        for i, n in enumerate(lengths):
            if not 1 <= n <= shape[i]:
                _refuse(name, f"chunk length {n} of dimension {i} is outside 1-{shape[i]}.")
    if unlimited and (code != _q.QUORVEL_COMPRESS_NONE or chunking != _q.QUORVEL_CHUNK_NONE):
        _refuse(name, "HDF4 cannot chunk or compress a dataset with an unlimited dimension.")
    return code, level, skip, chunking, lengths


def _scaling_codes(scaling):
    if scaling is None:
        return None
    if isinstance(scaling, Scaling):
        scaling = (scaling.convention, scaling.scale, scaling.offset)
    try:
        convention, scale, offset = scaling
    except (TypeError, ValueError):
        raise RefusedError("scaling is (convention, scale, offset)") from None
    if convention not in _CONVENTIONS:
        raise RefusedError(f"unknown scaling convention {convention!r}: use "
                           f"{', '.join(repr(c) for c in _CONVENTIONS)}")
    return _CONVENTIONS[convention], float(scale), float(offset)


def _check_shared_dims(file, dims, shape, unlimited):
    """HDF4 shares a dimension name across datasets only at one size (0 for
    unlimited): a new dataset that names one at another size is refused."""
    sizes = {}
    for ds in file._datasets:
        for dim_name, size, _type, _nattrs in _q.SDdiminfo(file._sd, ds.index)[0]:
            sizes.setdefault(_types.decode_text(dim_name), size)
    for i, dim in enumerate(dims):
        size = 0 if unlimited and i == 0 else shape[i]
        if dim in sizes and sizes[dim] != size:
            have = "unlimited" if sizes[dim] == 0 else f"of size {sizes[dim]}"
            want = "unlimited" if size == 0 else f"of size {size}"
            raise RefusedError(f"dimension {dim!r} is {have} in this file; HDF4 cannot give "
                               f"it to dimension {i} {want}")
        sizes.setdefault(dim, size)


def create_dataset(file, name, *, data, shape, dtype, dims, unlimited, compression,
                   compression_opts, chunks, fillvalue, scaling, attrs):
    if not isinstance(name, str) or not name:
        raise RefusedError("a dataset name is a non-empty str")
    raw_name = _types.encode_text(name)
    if len(raw_name) >= _MAX_NAME or b"\0" in raw_name:
        raise RefusedError(f"a dataset name holds at most {_MAX_NAME - 1} bytes and no zero byte")
    if name in file:
        raise RefusedError(f"the file already has a dataset named {name!r}")
    if data is not None:
        data = np.asarray(data)
    if dtype is None:
        if data is None:
            raise RefusedError("create_dataset needs data or a dtype")
        dtype = data.dtype
    number_type = _types.number_type_of(dtype)
    memory = _types.memory_dtype(number_type)
    shape = _shape_of(shape, data, unlimited)
    if data is not None:
        data = Dataset(file, -1, name, shape, number_type, 0)._convert(data, shape)
    if dims is not None:
        dims = [d for d in dims]
        if len(dims) != len(shape) or not all(isinstance(d, str) and d for d in dims):
            raise RefusedError(f"dims needs {len(shape)} non-empty names, one per dimension")
    if dims:
        _check_shared_dims(file, dims, shape, unlimited)
    storage = _storage_codes(name, compression, compression_opts, chunks, shape, unlimited,
                             memory.itemsize)
    fill = None
    if fillvalue is not None:
        value = np.asarray(fillvalue)
        if value.size != 1 or not np.can_cast(value.dtype, memory, casting="same_kind"):
            raise RefusedError(f"fill value {fillvalue!r} is not one value of {memory}")
        if memory.kind in "iu":
            info = np.iinfo(memory)
            if not info.min <= value.item() <= info.max:
                raise RefusedError(f"fill value {fillvalue!r} is outside the range of {memory}")
        fill = value.astype(memory).tobytes()
    scale = _scaling_codes(scaling)
    stored_attrs = [(_types.encode_text(k), *_stored(v)) for k, v in (attrs or {}).items()]

    # Checked: now write.
    sizes = list(shape)
    if unlimited:
        sizes[0] = 0
    index = _q.SDcreate(file._sd, raw_name, number_type, sizes)
    for i, dim in enumerate(dims or ()):
        _q.SDsetdimname(file._sd, index, i, _types.encode_text(dim))
    code, level, skip, chunking, lengths = storage
    if code != _q.QUORVEL_COMPRESS_NONE or chunking != _q.QUORVEL_CHUNK_NONE or fill is not None:
        _q.quorvel_set_storage_at(file._sd, index, code, level, skip, chunking, lengths, fill)
    if scale is not None and scale[0] != _q.QUORVEL_SCALING_NONE:
        _q.quorvel_set_scaling_at(file._sd, index, *scale)
    for attr_name, attr_type, count, raw in stored_attrs:
        _q.SDsetattr(file._sd, index, attr_name, attr_type, count, raw)
    file._load_datasets()
    dataset = file[index]
    if data is not None and data.size:
        dataset._write_request((0,) * len(shape), (1,) * len(shape), data.shape,
                               np.ascontiguousarray(data))
    return dataset
