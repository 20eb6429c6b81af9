"""Byte-range reference sets: HDF4 datasets read through Zarr, without HDF4.

:func:`references` gives the reference set of a file (version 1 of the
reference file format) as a dict, built by the library (``quorvel_refs_json``,
the same document ``quorvel_refs`` writes).  :func:`open_zarr_group` and
:func:`open_dataset` read a set with fsspec and zarr, mending what Debian's
fsspec 2022.11 gets wrong: byte ranges requested out of key order, none
within ``max_gap`` of another, are handed to the wrong keys; a chunk key
that is not in the set raises ``KeyError`` instead of giving the fill value
(:mod:`quorvel._reference_fs`).  The sets mend the second for any reader:
chunks never written are inline, but for an n-bit dataset whose fill value
does not fit its field, where only the helper (or a later fsspec) gives the
fill value.

Nothing here keeps state between calls: :func:`references` can run in
Dask workers or any process (``dask.bag.from_sequence(paths).map(references)``).
"""

from __future__ import annotations

import base64
import json
import os
from typing import Any, Dict, Mapping, Optional, Union

import numpy as np

from . import _quorvel as _q
from .file import _raise_check, check

__all__ = ["references", "open_zarr_group", "open_dataset", "add_grid_coordinates"]

RefSet = Dict[str, Any]


def references(path: Union[str, os.PathLike], url: Optional[str] = None, *,
               chunk_bytes: int = 0, codecs: bool = False, vdatas: bool = False,
               coordinates: bool = False) -> RefSet:
    """The reference set of the HDF4 file at `path`.

    Parameters
    ----------
    path : str or path-like
        The file; it is checked for damage first.
    url : str, optional
        The URL written for the file's bytes (default: its absolute path).
    chunk_bytes : int, optional
        Bytes per chunk of the row chunks contiguous datasets are cut into
        (0: 4 MiB).
    codecs : bool, optional
        Name this package's codecs (:mod:`quorvel.codecs`) for datasets coded
        with RLE, n-bit or skipping Huffman instead of listing them unmapped.
    vdatas : bool, optional
        Add the vdatas as arrays of records, keyed ``vdata:NAME`` (a
        structured dtype: zarr reads them, :func:`open_dataset` splits them
        into fields; xarray's own zarr engine cannot decode them).
    coordinates : bool, optional
        Add inline cell-centre coordinates of the file's HDF-EOS2 grids
        (:func:`add_grid_coordinates`), from its StructMetadata.

    Returns
    -------
    dict
        ``{"version": 1, "refs": {...}}``.

    Raises
    ------
    quorvel.DamagedFileError, quorvel.NotFoundError, quorvel.HDFError
        For a file the check refuses, a missing file, or one HDF4 cannot read.
    """
    # The library checks the file too; this gives its refusal the package's
    # exception (DamagedFileError) before any HDF4 call.
    result = check(path)
    if not result:
        _raise_check(path, result)
    text = _q.quorvel_refs_json(os.fsdecode(os.fspath(path)), url, int(chunk_bytes),
                                bool(codecs), bool(vdatas))
    refs = json.loads(text)
    if coordinates:
        from .file import File
        from .xarray_backend import struct_metadata

        with File(path) as f:
            add_grid_coordinates(refs, struct_metadata(f))
    return refs


def _load(refs: Union[RefSet, str, os.PathLike]) -> RefSet:
    if isinstance(refs, Mapping):
        return dict(refs)
    with open(refs, encoding="utf-8") as f:
        return json.load(f)


def open_zarr_group(refs: Union[RefSet, str, os.PathLike], *, max_gap: int = 64_000,
                    max_block: int = 4 << 20, **options):
    """The Zarr group of a reference set (a dict or a JSON file), read-only.

    Parameters
    ----------
    refs : dict, str or path-like
        The reference set, or a JSON file holding one.
    max_gap : int, optional
        fsspec's: ranges of one batch at most this many bytes apart are read
        as one.
    max_block : int, optional
        fsspec's: no merged range grows past this many bytes, so that chunks
        of about 4 MiB are read (concurrently) as they are rather than merged
        and copied out again.
    **options
        Passed to fsspec's ReferenceFileSystem (``remote_protocol``,
        ``remote_options``, ...).

    Notes
    -----
    Importing :mod:`quorvel.codecs` (done here) makes sets written with
    ``codecs=True`` readable.
    """
    import zarr

    from . import codecs  # noqa: F401  (registers the codecs)
    from ._reference_fs import reference_filesystem

    fs = reference_filesystem(_load(refs), max_gap=max_gap, max_block=max_block, **options)
    return zarr.open_group(fs.get_mapper(""), mode="r")


def open_dataset(refs: Union[RefSet, str, os.PathLike], *, max_gap: int = 64_000,
                 max_block: int = 4 << 20, chunks: Any = None, **kwargs):
    """A reference set opened as an xarray Dataset with xarray's zarr engine.

    Dimension names come from each array's ``_ARRAY_DIMENSIONS``; CF
    decoding applies the datasets' fill values and scaling (HDF4
    calibration is written as CF's ``scale_factor``/``add_offset``).
    A vdata's array of records becomes one variable per field,
    ``<key>.<field>`` (``vdata:Sensor.Time``), on the records' dimension
    and, for a field of several values a record, ``<key>.<field>:order``;
    xarray's decoders cannot take a structured array.
    `max_gap` and `max_block` are :func:`open_zarr_group`'s; `chunks` is
    xarray's (``{}`` for Dask arrays on the file's chunks); `kwargs` go to
    :func:`xarray.open_dataset`.
    """
    import xarray as xr

    from .xarray_backend import record_field_variables

    group = open_zarr_group(refs, max_gap=max_gap, max_block=max_block)
    records = {name: array for name, array in group.arrays() if array.dtype.names}
    dropped = kwargs.pop("drop_variables", None) or []
    dropped = [dropped] if isinstance(dropped, str) else list(dropped)
    ds = xr.open_dataset(group.store, engine="zarr", consolidated=False, chunks=chunks,
                         drop_variables=dropped + list(records), **kwargs)
    fields = {}
    for name, array in records.items():
        if name in dropped:
            continue
        for field, variable in record_field_variables(array).items():
            fields[f"{name}.{field}"] = variable
    return ds.assign(fields) if fields else ds


def _inline_array(refs: RefSet, key: str, values: np.ndarray, attrs: Dict[str, Any]) -> None:
    values = np.ascontiguousarray(values, dtype="<f8")
    zarray = {"zarr_format": 2, "shape": list(values.shape), "chunks": list(values.shape),
              "dtype": "<f8", "compressor": None, "fill_value": None, "order": "C",
              "filters": None}
    refs["refs"][f"{key}/.zarray"] = json.dumps(zarray)
    refs["refs"][f"{key}/.zattrs"] = json.dumps(attrs)
    refs["refs"][f"{key}/" + ".".join("0" * values.ndim)] = (
        "base64:" + base64.b64encode(values.tobytes()).decode("ascii"))


def add_grid_coordinates(refs: RefSet, structure) -> RefSet:
    """Adds inline cell-centre coordinates of each HDF-EOS2 grid of
    `structure` (:func:`quorvel.hdfeos.parse_struct_metadata`) to `refs`:
    arrays named as the grid fields' dimensions (``XDim:GRID``,
    ``YDim:GRID``), so that Zarr and xarray readers get georeferenced fields
    without the package.  Grids without corners for which HDF-EOS2 has no
    default either are left alone."""
    for name, grid in structure.grids.items():
        try:
            x, y = grid.x(), grid.y()
        except ValueError:
            continue
        x_attrs, y_attrs = grid.coordinate_attrs()
        for axis, values, attrs in (("XDim", x, x_attrs), ("YDim", y, y_attrs)):
            key = f"{axis}:{name}"
            if f"{key}/.zarray" in refs["refs"]:
                continue
            _inline_array(refs, key, values, {"_ARRAY_DIMENSIONS": [key], **attrs})
    return refs
