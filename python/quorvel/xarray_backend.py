"""xarray engine ``"quorvel"``: HDF4 and HDF-EOS2 files as lazy xarray Datasets.

``xr.open_dataset(path, engine="quorvel")`` opens every dataset of the SD
layer; ``group="NAME"`` opens one HDF-EOS2 grid, swath or point instead.
Opening reads structure and attributes only; values are read when used,
each request one strided read of the library under the package's HDF4 lock.

Rules (see also the README):

- Names: a dataset keeps its name; datasets that share a name are all named
  ``NAME_<SD index>`` (``hdf4_name`` and ``hdf4_index`` attributes keep the
  file's name and index).  Dimensions keep the file's names; within an
  HDF-EOS2 group they are the group's own (``YDim``, ``XDim``).
- Scaling: every convention is given to xarray's CF decoder as CF attributes
  (``physical = stored * scale_factor + add_offset``): CF as it is; HDF4
  calibration (``scale * (stored - offset)``) as ``scale_factor = scale`` and
  ``add_offset = -scale * offset``, the file's pair kept in
  ``hdf4_calibration``; the legacy ``slope``/``intercept`` as ``scale_factor``
  and ``add_offset``.  A dataset without scaling keeps its stored type.
- Fill values become ``_FillValue``; ``valid_range`` stays an attribute
  (``mask_valid_range=True`` masks stored values outside it).
- Grids: ``x``/``y`` cell-centre coordinates and a ``spatial_ref``
  grid-mapping variable (``crs_wkt`` and CF's terms), see
  :mod:`quorvel.hdfeos`.
- Swaths: geolocation fields are coordinates of the data fields that hold
  all their dimensions.  Data on a dimension mapped to a geolocation
  dimension keep their own dimension; the map is a coordinate
  ``<data dim>_in_<geo dim>`` on the data dimension giving the (fractional)
  geolocation index of each data index, with ``hdfeos_offset`` and
  ``hdfeos_increment``.  ``Latitude.interp(GeoTrack=ds.DataTrack_in_GeoTrack)``
  puts geolocation at the data's resolution.  An index map (HDF-EOS2 stores
  the data index of each geolocation index) is the coordinate
  ``<geo dim>_in_<data dim>`` on the geolocation dimension holding that
  table: ``<A>_in_<B>`` is always the ``B`` index of each ``A`` index.
- ODL metadata attributes stay text; ``ds.quorvel.metadata("CoreMetadata")``
  gives them parsed.
"""

from __future__ import annotations

import os
import threading
from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import xarray as xr
from xarray.backends import BackendArray, BackendEntrypoint
from xarray.backends.common import AbstractDataStore
from xarray.backends.file_manager import CachingFileManager
from xarray.backends.store import StoreBackendEntrypoint
from xarray.core import indexing
from xarray.core.utils import Frozen, FrozenDict, close_on_error

from . import _quorvel as _q
from . import _types, hdfeos
from .errors import NotFoundError
from .dataset import Structure
from .file import File

__all__ = ["QuorvelBackendEntrypoint", "QuorvelAccessor", "HDF4_MAGIC"]

HDF4_MAGIC = b"\x0e\x03\x13\x01"

_ODL_ATTRIBUTES = ("CoreMetadata", "ArchiveMetadata", "StructMetadata", "ProductMetadata")


def _is_hdf4(path) -> bool:
    try:
        with open(path, "rb") as stream:
            return stream.read(4) == HDF4_MAGIC
    except (OSError, TypeError, ValueError):
        return False


# -- reading ----------------------------------------------------------------


def _outer_to_basic(key: Tuple, shape: Tuple[int, ...]):
    """An outer-indexing key as one basic (strided) key plus per-axis takes.

    Integer arrays become the smallest slice that holds them, with their
    own step when they are evenly spaced and increasing; the values are then
    picked from the slab along that axis.
    """
    basic, takes, axis = [], [], 0
    for k, size in zip(key, shape):
        if isinstance(k, np.ndarray):
            k = k.astype(np.int64).reshape(-1)
            k = np.where(k < 0, k + size, k)
            if k.size == 0:
                basic.append(slice(0, 0))
            else:
                low, high = int(k.min()), int(k.max())
                steps = np.diff(k)
                if k.size > 1 and (steps == steps[0]).all() and steps[0] > 0:
                    basic.append(slice(low, high + 1, int(steps[0])))
                elif k.size == 1:
                    basic.append(slice(low, low + 1))
                else:
                    basic.append(slice(low, high + 1))
                    takes.append((axis, k - low))
            axis += 1
        elif isinstance(k, slice):
            basic.append(k)
            axis += 1
        else:
            basic.append(int(k))
    return tuple(basic), takes


def _index(array, key):
    """Basic and outer keys go to the array's reader whole; vectorized ones through xarray.

    xarray 2023.01 turns a slice with a negative step whose length does not
    divide evenly (``[::-5]`` of 64) into the wrong positive slice before a
    backend sees it, so the reader takes such slices itself.
    """
    if isinstance(key, (indexing.BasicIndexer, indexing.OuterIndexer)):
        return array._read(key.tuple)
    return indexing.explicit_indexing_adapter(key, array.shape, indexing.IndexingSupport.OUTER,
                                              array._read)


def _apply_takes(values: np.ndarray, takes) -> np.ndarray:
    for axis, picks in takes:
        values = np.take(values, picks, axis=axis)
    return values


class _SdsArray(BackendArray):
    """A dataset of the SD layer, read lazily through the file manager.

    ``prefix`` selects a field inside a merged HDF-EOS2 dataset: the leading
    index (an int) or layers (a slice) of dimension 0.
    """

    def __init__(self, manager, index: int, shape, dtype, prefix=None, valid_range=None,
                 fill=None):
        self.manager = manager
        self.index = index
        self.shape = tuple(shape)
        self.dtype = np.dtype(dtype)
        self.prefix = prefix
        self.valid_range = valid_range
        self.fill = fill

    def __getitem__(self, key):
        return _index(self, key)

    def _read(self, key):
        basic, takes = _outer_to_basic(key, self.shape)
        if self.prefix is not None:
            basic = self._shift(basic)
        dataset = self.manager.acquire()[self.index]
        values = _apply_takes(dataset.read(basic), takes)
        if self.valid_range is not None:
            low, high = self.valid_range
            values = np.where((values < low) | (values > high), self.fill, values)
        return values

    def _shift(self, basic):
        if isinstance(self.prefix, int):
            return (self.prefix,) + basic
        first = basic[0]
        offset = self.prefix.start
        if isinstance(first, slice):
            start, stop, step = first.indices(self.prefix.stop - offset)
            first = slice(start + offset, stop + offset, step) if step > 0 else slice(
                start + offset, (stop + offset) if stop >= 0 else None, step)
        else:
            first = first + offset
        return (first,) + basic[1:]


class _VdataArray(BackendArray):
    """One field of a vdata (an HDF-EOS2 1-D field or a point level), read whole on use."""

    def __init__(self, manager, ref: int, name: str, dtype, shape):
        self.manager = manager
        self.ref = ref
        self.name = name
        self.dtype = np.dtype(dtype)
        self.shape = tuple(shape)

    def __getitem__(self, key):
        return _index(self, key)

    def _read(self, key):
        values = self.manager.acquire().vdata(self.ref).read()[self.name].reshape(self.shape)
        basic, takes = _outer_to_basic(key, self.shape)
        return _apply_takes(values[basic], takes)


class _RecordFieldArray(BackendArray):
    """One field of a Zarr array of records (a vdata of a reference set),
    read lazily in native byte order; a class of its own module so that it
    pickles."""

    def __init__(self, array, field: str):
        self.array = array
        self.field = field
        stored = array.dtype.fields[field][0]
        base = stored.base
        self.dtype = base.newbyteorder("=") if base.byteorder not in "=|" else base
        self.shape = tuple(array.shape) + stored.shape

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape,
                                                  indexing.IndexingSupport.BASIC, self._read)

    def _read(self, key):
        values = self.array.get_basic_selection(key[:1], fields=self.field)[(...,) + key[1:]]
        return np.asarray(values, dtype=self.dtype)


def record_field_variables(array) -> Dict[str, xr.Variable]:
    """One lazy variable per field of a Zarr array of records, on its
    records' dimension and, for a field of several values a record,
    ``<name>.<field>:order``."""
    attrs = dict(array.attrs)
    dims = tuple(attrs.pop("_ARRAY_DIMENSIONS", [f"{array.basename}:records"]))
    out = {}
    for field in array.dtype.names:
        lazy = _RecordFieldArray(array, field)
        field_dims = dims + ((f"{array.basename}.{field}:order",) if len(lazy.shape) > 1 else ())
        out[field] = xr.Variable(field_dims, indexing.LazilyIndexedArray(lazy), attrs)
    return out


# -- the store --------------------------------------------------------------


def _open_file(path, mode="r", check=True):
    return File(path, mode, check=check)


def struct_metadata(file: File) -> hdfeos.Structure:
    """The HDF-EOS2 structure of an open file (empty without StructMetadata)."""
    try:
        metadata = file.metadata("StructMetadata")
    except NotFoundError:
        return hdfeos.Structure()
    return hdfeos.parse_struct_metadata(metadata.to_dict())  # the library's JSON document


class QuorvelDataStore(AbstractDataStore):
    """The variables and attributes of one HDF4 file (or one HDF-EOS2 group of it)."""

    def __init__(self, manager, path, group=None, mask_valid_range=False):
        self._manager = manager
        self._path = path
        self._group = group
        self._mask_valid_range = mask_valid_range
        self._variables: Dict[str, xr.Variable] = {}
        self._attrs: Dict[str, Any] = {}
        self._unlimited: set = set()
        self._source = os.fspath(path)
        file = manager.acquire()
        self._attrs = dict(file.attrs.items())
        if group is None:
            self._load_sd_layer(file)
        else:
            self._load_group(file, group)

    @classmethod
    def open(cls, path, group=None, check=True, mask_valid_range=False):
        manager = CachingFileManager(_open_file, path, mode="r", kwargs={"check": check})
        try:
            return cls(manager, path, group, mask_valid_range)
        except BaseException:
            manager.close()
            raise

    # -- variables of datasets ------------------------------------------

    def _dataset_variable(self, structure: Structure, dims, prefix=None,
                          shape=None) -> xr.Variable:
        """The variable of a dataset (`structure`), or of a field of it picked by `prefix`."""
        attrs = dict(structure.attrs)
        storage, scaling = structure.storage, structure.scaling
        encoding: Dict[str, Any] = {"source": self._source}
        fill = storage.fillvalue
        if storage.chunks is not None:
            chunks = storage.chunks if prefix is None else storage.chunks[
                (1 if isinstance(prefix, int) else 0):]
            encoding["preferred_chunks"] = dict(zip(dims, chunks))
            encoding["chunksizes"] = tuple(chunks)
        if storage.compression == "deflate":
            encoding["zlib"] = True
            encoding["complevel"] = storage.deflate_level
        if fill is None and "_FillValue" in attrs:
            fill = attrs["_FillValue"]
        dtype = _types.memory_dtype(structure.number_type)
        if fill is not None:
            fill = np.asarray(fill, dtype)[()]
            attrs["_FillValue"] = fill
        if scaling.convention != "none":
            self._scaling_attrs(attrs, scaling)
        valid = None
        if self._mask_valid_range and "valid_range" in attrs and fill is not None:
            low, high = np.asarray(attrs["valid_range"], dtype).reshape(-1)[:2]
            valid = (low, high)
        shape = structure.shape if shape is None else shape
        array = _SdsArray(self._manager, structure.index, shape, dtype, prefix, valid, fill)
        if structure.dims and structure.dims[0].unlimited:
            self._unlimited.add(dims[0])
        return xr.Variable(dims, indexing.LazilyIndexedArray(array), attrs, encoding)

    @staticmethod
    def _scaling_attrs(attrs, scaling):
        scale, offset = scaling.scale, scaling.offset
        if scaling.convention == "hdf4_cal":
            attrs["hdf4_calibration"] = np.array([scale, offset])
            attrs["scale_factor"] = np.float64(scale)
            attrs["add_offset"] = np.float64(-scale * offset)
        elif scaling.convention == "legacy":
            attrs.pop("slope", None)
            attrs.pop("intercept", None)
            if scale != 1.0 or offset != 0.0:
                attrs["scale_factor"] = np.float64(scale)
                attrs["add_offset"] = np.float64(offset)

    def _load_sd_layer(self, file: File):
        found = file.structures()
        names: Dict[str, List[int]] = {}
        for structure in found:
            names.setdefault(structure.name, []).append(structure.index)
        taken = set(names)
        sizes: Dict[str, int] = {}
        for structure in found:
            name = structure.name
            dims = tuple(_sized_dim(d.name, d.size, sizes) for d in structure.dims)
            variable = self._dataset_variable(structure, dims)
            if len(names[name]) > 1:
                name = _distinct(f"{structure.name}_{structure.index}", taken)
                variable.attrs["hdf4_name"] = structure.name
                variable.attrs["hdf4_index"] = np.int32(structure.index)
            self._variables[name] = variable

    # -- HDF-EOS2 groups ------------------------------------------------

    def _load_group(self, file: File, group: str):
        structure = struct_metadata(file)
        if group not in structure:
            there = ", ".join(structure.names()) or "none"
            raise ValueError(f"{os.fsdecode(self._path)} has no HDF-EOS grid, swath or point "
                             f"named {group!r} (there are: {there})")
        obj = structure[group]
        members = _group_members(file, group, obj.kind.upper())
        if obj.kind == "point":
            self._load_point(obj, members)
            return
        indices = sorted(set(members[0].values()))
        found = dict(zip(indices, file.structures(indices)))
        for name, field in obj.fields.items():
            variable = self._field_variable(found, obj, field, members)
            if variable is not None:
                self._variables[name] = variable
        if obj.kind == "grid":
            self._add_grid_coordinates(obj)
        else:
            self._add_swath_coordinates(obj, members[1])
        self._attrs["hdfeos_group"] = group
        self._attrs["hdfeos_group_kind"] = obj.kind

    def _field_variable(self, found, obj, field, members) -> Optional[xr.Variable]:
        sds, vdatas = members
        dims = field.dims
        if field.name in sds:
            structure = found[sds[field.name]]
            if len(dims) != len(structure.shape):
                dims = tuple(d.name.split(":")[0] for d in structure.dims)
            return self._dataset_variable(structure, dims)
        for merged, parts in obj.merged.items():
            if field.name in parts and merged in sds:
                return self._merged_variable(found[sds[merged]], field, parts)
        if field.name in vdatas:
            vdata = vdatas[field.name]
            part = next((f for f in vdata.fields if f.name == field.name), vdata.fields[0])
            return self._vdata_variable(vdata, part, (dims[0] if dims else "record",),
                                        f"{field.name}_order")
        return None

    def _vdata_variable(self, vdata, part, dims, order_dim) -> xr.Variable:
        """A vdata field: one value a record, or `order` of them along `order_dim`."""
        dtype = part.dtype
        if dtype.subdtype is not None:
            dtype, (order,) = dtype.subdtype
            shape, dims = (vdata.records, order), (dims[0], order_dim)
        else:
            shape = (vdata.records,)
        array = _VdataArray(self._manager, vdata.ref, part.name, dtype, shape)
        return xr.Variable(dims, indexing.LazilyIndexedArray(array), {},
                           {"source": self._source})

    def _merged_variable(self, structure: Structure, field, parts):
        attrs = structure.attrs
        sizes = np.asarray(attrs.get("Field Dims", np.ones(len(parts))), np.int64).reshape(-1)
        offsets = np.asarray(attrs.get("Field Offsets", np.cumsum([0, *sizes[:-1]])),
                             np.int64).reshape(-1)
        at = parts.index(field.name)
        if sizes[at] == 1:
            prefix: Any = int(offsets[at])
            shape = structure.shape[1:]
        else:
            prefix = slice(int(offsets[at]), int(offsets[at] + sizes[at]))
            shape = (int(sizes[at]),) + tuple(structure.shape[1:])
        variable = self._dataset_variable(structure, field.dims, prefix=prefix, shape=shape)
        for name in ("Field Dims", "Field Offsets"):
            variable.attrs.pop(name, None)
        variable.attrs["hdfeos_merged_into"] = structure.name
        return variable

    def _add_grid_coordinates(self, grid: hdfeos.Grid):
        x_attrs, y_attrs = grid.coordinate_attrs()
        try:
            self._variables["x"] = xr.Variable(("XDim",), grid.x(), x_attrs)
            self._variables["y"] = xr.Variable(("YDim",), grid.y(), y_attrs)
        except ValueError:
            return  # DEFAULT corners: no coordinates
        mapping = grid.grid_mapping_attrs()
        self._variables["spatial_ref"] = xr.Variable((), np.int32(0), mapping)
        has_crs = "crs_wkt" in mapping
        for name, variable in self._variables.items():
            if name not in ("x", "y", "spatial_ref") and has_crs and (
                    "XDim" in variable.dims or "YDim" in variable.dims):
                variable.attrs["grid_mapping"] = "spatial_ref"
        self._attrs["coordinates"] = "x y spatial_ref"

    def _add_swath_coordinates(self, swath: hdfeos.Swath, vdatas):
        geo = [name for name in swath.geo_fields if name in self._variables]
        for name, variable in self._variables.items():
            if name in geo:
                continue
            dims = set(variable.dims)
            coords = [g for g in geo if set(self._variables[g].dims) <= dims]
            if coords:
                variable.attrs["coordinates"] = " ".join(coords)
        for dim_map in swath.dimension_maps:
            size = swath.dimensions.get(dim_map.data_dim)
            sizes = [v.sizes[dim_map.data_dim] for v in self._variables.values()
                     if dim_map.data_dim in v.dims]
            length = sizes[0] if sizes else (size.size if size else 0)
            name = f"{dim_map.data_dim}_in_{dim_map.geo_dim}"
            self._variables[name] = xr.Variable(
                (dim_map.data_dim,), dim_map.geo_index(np.arange(length)),
                {"long_name": f"{dim_map.geo_dim} index of each {dim_map.data_dim} index",
                 "hdfeos_geo_dimension": dim_map.geo_dim, "hdfeos_offset": np.int32(dim_map.offset),
                 "hdfeos_increment": np.int32(dim_map.increment)})
            geo.append(name)
        for index_map in swath.index_maps:
            # HDF-EOS2 keeps the table (one data index per geolocation
            # index) in a vdata of the swath's attributes.
            table = vdatas.get(f"INDXMAP:{index_map.geo_dim}/{index_map.data_dim}")
            if table is None or table.records != 1 or len(table.fields) != 1:
                continue
            part = table.fields[0]
            array = _VdataArray(self._manager, table.ref, part.name, part.dtype.base,
                                (part.order,))
            name = f"{index_map.geo_dim}_in_{index_map.data_dim}"
            self._variables[name] = xr.Variable(
                (index_map.geo_dim,), indexing.LazilyIndexedArray(array),
                {"long_name": f"{index_map.data_dim} index of each {index_map.geo_dim} index",
                 "hdfeos_data_dimension": index_map.data_dim})
            geo.append(name)
        if geo:
            self._attrs["coordinates"] = " ".join(geo)

    def _load_point(self, point: hdfeos.Point, members):
        _sds, vdatas = members
        for level in point.levels:
            if level not in vdatas:
                continue
            vdata = vdatas[level]
            for part in vdata.fields:
                name = _distinct(part.name if part.name not in self._variables else
                                 f"{level}_{part.name}", set(self._variables))
                variable = self._vdata_variable(vdata, part, (level,),
                                                f"{level}_{part.name}_order")
                variable.attrs["hdfeos_level"] = level
                self._variables[name] = variable

    # -- the store's interface ------------------------------------------

    def get_variables(self):
        return FrozenDict(self._variables)

    def get_attrs(self):
        return Frozen(self._attrs)

    def get_dimensions(self):
        dims: Dict[str, int] = {}
        for variable in self._variables.values():
            dims.update(variable.sizes)
        return Frozen(dims)

    def get_encoding(self):
        return {"unlimited_dims": set(self._unlimited), "source": self._source}

    def close(self, **kwargs):
        self._manager.close(**kwargs)


def _sized_dim(name: str, size: int, sizes: Dict[str, int]) -> str:
    """The dimension's name, or ``NAME_<size>`` when the name has another size already.

    HDF4 lets datasets give one dimension name different sizes; xarray does not.
    """
    if sizes.setdefault(name, size) == size:
        return name
    renamed = f"{name}_{size}"
    sizes.setdefault(renamed, size)
    return renamed


def _distinct(name: str, taken: set) -> str:
    candidate = name
    while candidate in taken:
        candidate += "_"
    taken.add(candidate)
    return candidate


def _group_members(file: File, group: str, kind: str):
    """The datasets (name -> SD index) and vdatas (name -> Vdata) of an HDF-EOS2 group."""
    vgroups = {vg.ref: vg for vg in file.list_vgroups(internal=True)}
    root = next((vg for vg in vgroups.values() if vg.name == group and vg.cls == kind), None)
    sds: Dict[str, int] = {}
    vdata_refs: List[int] = []
    pending = [root] if root is not None else []
    seen = set()
    while pending:
        vgroup = pending.pop()
        if vgroup.ref in seen:
            continue
        seen.add(vgroup.ref)
        for dataset in vgroup.datasets:
            sds.setdefault(dataset.name, dataset.index)
        for tag, ref in vgroup.members:
            if tag == _q.DFTAG_VG and ref in vgroups:
                pending.append(vgroups[ref])
            elif tag == _q.DFTAG_VH:
                vdata_refs.append(ref)
    by_ref = {vd.ref: vd for vd in file.list_vdatas(internal=True)} if vdata_refs else {}
    vdatas = {by_ref[r].name: by_ref[r] for r in vdata_refs if r in by_ref}
    return sds, vdatas


# -- the entry point --------------------------------------------------------


class QuorvelBackendEntrypoint(BackendEntrypoint):
    """xarray's engine ``"quorvel"`` for HDF4 and HDF-EOS2 files.

    Parameters of ``xr.open_dataset`` beyond xarray's usual decode switches:

    group : str, optional
        An HDF-EOS2 grid, swath or point by name; without it, every dataset
        of the SD layer.  An unknown name raises ValueError listing the groups.
    check : bool
        Run the package's structural check before HDF4 opens the file
        (default True): a damaged file raises ``quorvel.DamagedFileError``.
    mask_valid_range : bool
        Mask stored values outside ``valid_range`` (default False).
    """

    description = "HDF4 and HDF-EOS2 files through libquorvel"
    url = "https://example.invalid/libquorvel"  # replaced by the project's page when it has one
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "group", "mask_and_scale",
                               "decode_times", "concat_characters", "decode_coords",
                               "use_cftime", "decode_timedelta", "check", "mask_valid_range")

    def guess_can_open(self, filename_or_obj) -> bool:
        if isinstance(filename_or_obj, (str, bytes, os.PathLike)):
            return _is_hdf4(filename_or_obj)
        return False

    def open_dataset(self, filename_or_obj, *, drop_variables=None, group=None,
                     mask_and_scale=True, decode_times=True, concat_characters=True,
                     decode_coords=True, use_cftime=None, decode_timedelta=None, check=True,
                     mask_valid_range=False):
        if not isinstance(filename_or_obj, (str, bytes, os.PathLike)):
            raise TypeError("the quorvel engine opens files by path")
        path = os.fspath(filename_or_obj)
        store = QuorvelDataStore.open(path, group=group, check=check,
                                      mask_valid_range=mask_valid_range)
        with close_on_error(store):
            return StoreBackendEntrypoint().open_dataset(
                store, mask_and_scale=mask_and_scale, decode_times=decode_times,
                concat_characters=concat_characters, decode_coords=decode_coords,
                drop_variables=drop_variables, use_cftime=use_cftime,
                decode_timedelta=decode_timedelta)


# -- the accessor -----------------------------------------------------------


@xr.register_dataset_accessor("quorvel")
class QuorvelAccessor:
    """``ds.quorvel.metadata(name)``: an ODL attribute of the file, parsed;
    ``ds.quorvel.assign_lonlat()``: a grid's cells with their longitude and
    latitude."""

    def __init__(self, dataset: xr.Dataset):
        self._dataset = dataset
        self._cache: Dict[str, Any] = {}
        self._lock = threading.Lock()

    def metadata(self, name: str = "CoreMetadata"):
        """The ODL text of attribute `name` (joined from ``name.0``, ``.1``, ...), parsed.

        Returns a :class:`quorvel.Metadata`: ``m["INVENTORYMETADATA/.../VERSIONID"]``.
        """
        from .metadata import parse_metadata

        with self._lock:
            if name not in self._cache:
                self._cache[name] = parse_metadata(self._text(name), name)
            return self._cache[name]

    def assign_lonlat(self) -> xr.Dataset:
        """The dataset of an HDF-EOS2 grid with 2-D ``longitude`` and
        ``latitude`` coordinates of its cells' centres.

        They come from the dataset's own ``x`` and ``y`` (so a subset gives
        its own cells) through the grid's projection, as
        :meth:`quorvel.hdfeos.Grid.lonlat_of` computes it: PROJ's inverse,
        or the integerized sinusoidal's own definition.  Cells outside the
        projection's domain are NaN.

        Raises
        ------
        ValueError
            When the dataset is not an HDF-EOS2 grid opened with ``group=``,
            or has no ``x``/``y`` (a grid with DEFAULT corners).
        """
        ds = self._dataset
        if ds.attrs.get("hdfeos_group_kind") != "grid" or "x" not in ds or "y" not in ds:
            raise ValueError("assign_lonlat needs an HDF-EOS2 grid opened with group= "
                             "that has x and y coordinates")
        structure = hdfeos.parse_struct_metadata(self.metadata("StructMetadata").to_dict())
        grid = structure[ds.attrs["hdfeos_group"]]
        x, y = ds["x"], ds["y"]
        lon, lat = grid.lonlat_of(x.values[np.newaxis, :], y.values[:, np.newaxis])
        dims = (y.dims[0], x.dims[0])
        return ds.assign_coords(
            longitude=xr.Variable(dims, lon, {"standard_name": "longitude",
                                              "units": "degrees_east"}),
            latitude=xr.Variable(dims, lat, {"standard_name": "latitude",
                                             "units": "degrees_north"}))

    def _text(self, name: str) -> str:
        attrs = self._dataset.attrs
        if name in attrs:
            return _as_text(attrs[name])
        parts = []
        while f"{name}.{len(parts)}" in attrs:
            parts.append(_as_text(attrs[f"{name}.{len(parts)}"]))
        if not parts:
            odl = [a for a in attrs if a.split(".")[0] in _ODL_ATTRIBUTES]
            raise KeyError(f"no attribute {name!r} (nor {name}.0, ...); ODL attributes: "
                           f"{', '.join(odl) or 'none'}")
        return "".join(parts)


def _as_text(value) -> str:
    if isinstance(value, bytes):
        return value.decode("latin-1")
    return str(value)

