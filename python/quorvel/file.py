"""Files: the structural check, opening, datasets by index and name,
creating datasets, file attributes and metadata."""

from __future__ import annotations

import os
import stat
from dataclasses import dataclass

from . import _quorvel as _q
from . import _types
from .attributes import Attributes
from .dataset import Dataset
from .dataset import structures as _structures
from .errors import (AmbiguousError, ClosedFileError, DamagedFileError, NoMemoryError,
                     NotFoundError, OutOfRangeError, RefusedError)

_ACCESS = {"r": _q.DFACC_READ, "r+": _q.DFACC_WRITE, "w": _q.DFACC_CREATE}


@dataclass(frozen=True)
class CheckResult:
    """The structural check's verdict: ``ok``, the library's status code and
    the reason ("" when ok)."""
    ok: bool
    status: int
    reason: str

    def __bool__(self) -> bool:
        return self.ok


def _fspath(path) -> str | bytes:
    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"a path is str, bytes or os.PathLike, not {type(path).__name__}")
    return os.fspath(path)


def check(path, *, payloads: bool = False) -> CheckResult:
    """Runs the structural check on `path` without HDF4 (never crashes on a
    damaged file, never opens a FIFO): a :class:`CheckResult`.  With
    `payloads`, also decodes the compressed payloads HDF4 decodes unsafely
    (skipping Huffman, n-bit, short deflate streams, old raster images)."""
    flags = _q.QUORVEL_CHECK_PAYLOADS if payloads else 0
    status, reason = _q.quorvel_check_file_flags(_fspath(path), flags)
    return CheckResult(status == _q.QUORVEL_OK, status, _types.decode_text(reason))


_check = check  # File's own `check` argument hides the function there


def _refuse_unless_regular(path, must_exist: bool) -> None:
    """Refuses a directory, FIFO or device before anything opens it."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        if must_exist:
            raise NotFoundError(f"no such file: {os.fsdecode(path)}") from None
        return
    except OSError as error:
        raise NotFoundError(f"cannot open {os.fsdecode(path)}: {error.strerror}") from None
    if not stat.S_ISREG(mode):
        kind = "a directory" if stat.S_ISDIR(mode) else "not a regular file"
        raise RefusedError(f"{os.fsdecode(path)} is {kind}; only regular files are opened")


def _raise_check(path, result: CheckResult) -> None:
    where = os.fsdecode(path)
    if result.status == _q.QUORVEL_NOT_FOUND:
        raise NotFoundError(f"cannot open {where}: {result.reason}")
    if result.status == _q.QUORVEL_NO_MEMORY:
        raise NoMemoryError(f"checking {where}: {result.reason}")
    raise DamagedFileError(f"{where}: refused by the structural check: {result.reason}",
                           result.reason, where)


class File:
    """An HDF4 file.

    Parameters
    ----------
    path : str, bytes or os.PathLike
    mode : "r" (read), "r+" (read and write an existing file) or "w"
        (create, replacing any file of that name).
    check : bool or "payloads"
        Run the structural check first (default) and raise
        :class:`DamagedFileError` with its reason instead of letting HDF4
        crash the process on a damaged file; "payloads" also decodes the
        payloads HDF4 decodes unsafely (slower: every such payload is
        read).  Turn it off only for files you trust.

    A directory, FIFO or device is refused without being opened.  Use as a
    context manager, or call :meth:`close` (twice is fine).  Files opened
    for reading survive fork (the child reopens them by path on first use)
    and pickle by path.
    """

    def __init__(self, path, mode: str = "r", *, check: bool = True):
        fspath = _fspath(path)
        if mode not in _ACCESS:
            raise RefusedError(f"mode {mode!r}: use 'r', 'r+' or 'w'")
        self._path = fspath
        self._mode = mode
        self._check = check
        self._sd = None
        self._h = None
        _refuse_unless_regular(fspath, must_exist=mode != "w")
        if check not in (True, False, "payloads"):
            raise RefusedError(f"check={check!r}: use True, False or 'payloads'")
        if check and mode != "w":
            result = _check(fspath, payloads=check == "payloads")
            if not result.ok:
                _raise_check(fspath, result)
        self._sd = _q.SDstart(fspath, _ACCESS[mode])
        self._load_datasets()

    # -- state ---------------------------------------------------------

    @property
    def path(self):
        return self._path

    @property
    def mode(self) -> str:
        return self._mode

    @property
    def closed(self) -> bool:
        return self._sd is None or self._sd.closed

    @property
    def writable(self) -> bool:
        return self._mode != "r"

    def close(self) -> None:
        """Ends HDF4's access to the file (SDend); a second call does nothing."""
        sd, h = self._sd, self._h
        self._h = None
        if h is not None:
            h.close()
        if sd is not None:
            sd.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"mode {self._mode!r}, {len(self._datasets)} datasets"
        return f"<quorvel.File {os.fsdecode(self._path)!r} ({state})>"

    def __reduce__(self):
        if self.writable:
            raise TypeError("a file open for writing does not pickle; pickle it opened with 'r'")
        return (File, (self._path, "r"), None, None, None)

    def _require_open(self):
        if self.closed:
            raise ClosedFileError(f"{os.fsdecode(self._path)} is closed")

    def _require_writable(self):
        self._require_open()
        if not self.writable:
            raise RefusedError(f"{os.fsdecode(self._path)} is open read-only (mode 'r')")

    # -- datasets ------------------------------------------------------

    def _load_datasets(self) -> None:
        self._datasets = [
            Dataset(self, i, _types.decode_text(name), dims, number_type, nattrs)
            for i, (name, dims, number_type, nattrs) in enumerate(_q.SDgetinfo_all(self._sd))]
        self._indices = {}
        for ds in self._datasets:
            self._indices.setdefault(ds.name, []).append(ds.index)

    @property
    def datasets(self) -> list:
        """Every dataset, in index order."""
        self._require_open()
        return list(self._datasets)

    def __len__(self) -> int:
        return len(self._datasets)

    def __iter__(self):
        return iter(self.datasets)

    def structures(self, indices=None) -> list:
        """What a reader needs of datasets before their values, in one call.

        Parameters
        ----------
        indices : iterable of int, optional
            The datasets, in the order wanted; default every dataset, in
            index order.

        Returns
        -------
        list of :class:`quorvel.Structure`
            Name, shape, number type, dimensions, attributes, storage and
            scaling of each, gathered under one acquisition of the HDF4
            lock; no value is read.

        Raises
        ------
        NotFoundError
            An index that names no dataset; any other failure of a dataset
            raises as its own call would.
        """
        self._require_open()
        return _structures(self, indices)

    def keys(self) -> list:
        """The dataset names, in index order (a shared name appears once per dataset)."""
        return [ds.name for ds in self.datasets]

    def __contains__(self, name) -> bool:
        return name in self._indices

    def __getitem__(self, key) -> Dataset:
        """A dataset by name (str) or by index (int, negative from the end)."""
        self._require_open()
        if isinstance(key, str):
            indices = self._indices.get(key)
            if not indices:
                raise NotFoundError(f"no dataset named {key!r} in {os.fsdecode(self._path)}")
            if len(indices) > 1:
                raise AmbiguousError(f"{len(indices)} datasets are named {key!r}: indices "
                                     f"{indices}; reach one with f[index]", indices)
            return self._datasets[indices[0]]
        if isinstance(key, bool) or not hasattr(key, "__index__"):
            raise TypeError(f"datasets are reached by name (str) or index (int), not "
                            f"{type(key).__name__}")
        index = key.__index__()
        if not -len(self._datasets) <= index < len(self._datasets):
            raise OutOfRangeError(f"dataset index {index} is out of range: the file has "
                                  f"{len(self._datasets)} datasets")
        return self._datasets[index]

    # -- attributes and metadata ---------------------------------------

    @property
    def attrs(self) -> Attributes:
        """The file attributes."""
        self._require_open()
        return Attributes(self, -1)

    def metadata(self, attribute: str = "CoreMetadata"):
        """The ODL metadata in file attribute `attribute` (joined from
        `attribute`.0, .1, ... when split), parsed: a :class:`Metadata`."""
        from .metadata import read_metadata
        self._require_open()
        return read_metadata(self, attribute)

    # -- vdatas, vgroups, annotations -----------------------------------

    def _hfile(self):
        """The file opened for the V, VS and AN interfaces, on first use."""
        self._require_open()
        if self._h is None:
            self._h = _q.Hopen(self._path, _q.DFACC_READ)
        return self._h

    def list_vdatas(self, internal: bool = False) -> list:
        """Vdatas in reference order; with `internal`, also those HDF4 keeps
        for itself (attributes, dimension scales)."""
        from . import objects
        return objects.list_vdatas(self, internal)

    @property
    def vdatas(self) -> list:
        """The file's vdatas (:class:`Vdata`), HDF4's internal ones left out."""
        return self.list_vdatas()

    def vdata(self, key):
        """A vdata by name (the only one of that name) or reference number."""
        from . import objects
        return objects.find(self.list_vdatas(internal=True), key, "vdata")

    def list_vgroups(self, internal: bool = False) -> list:
        """Vgroups in reference order; with `internal`, also the SD layer's."""
        from . import objects
        return objects.list_vgroups(self, internal)

    @property
    def vgroups(self) -> list:
        """The file's vgroups (:class:`Vgroup`), HDF4's internal ones left out."""
        return self.list_vgroups()

    def vgroup(self, key):
        """A vgroup by name (the only one of that name) or reference number."""
        from . import objects
        return objects.find(self.list_vgroups(internal=True), key, "vgroup")

    @property
    def labels(self) -> list:
        """The file labels (str), in order."""
        from . import objects
        return objects.annotations(self, _q.AN_FILE_LABEL)

    @property
    def descriptions(self) -> list:
        """The file descriptions (str), in order."""
        from . import objects
        return objects.annotations(self, _q.AN_FILE_DESC)

    # -- creating ------------------------------------------------------

    def create_dataset(self, name: str, data=None, shape=None, dtype=None, *, dims=None,
                       unlimited: bool = False, compression=None, compression_opts=None,
                       chunks=None, fillvalue=None, scaling=None, attrs=None) -> Dataset:
        """Creates a dataset, and writes `data` into it when given.

        Parameters
        ----------
        name : str, not already a dataset of the file.
        data : array-like, optional; gives shape and dtype when they are not.
        shape, dtype : the dataset's shape and numpy dtype (int8-uint32,
            float32, float64, S1).  Stored as HDF4's standard big-endian types.
        dims : dimension names, one per dimension.
        unlimited : dimension 0 is unlimited (grows with writes and
            :meth:`Dataset.append`); `shape[0]` is then the records `data` holds.
        compression : None, "deflate" (level `compression_opts`, 1-9, default
            6), "rle" or "skphuff" (skip size `compression_opts`).
        chunks : chunk lengths, True for the library's choice, or None
            (contiguous; compressed datasets are always chunked).
        fillvalue : one value of the dtype.
        scaling : ("cf" | "hdf4_cal" | "legacy", scale, offset) or a
            :class:`Scaling`.
        attrs : mapping of attribute names to values.

        Everything is checked before the dataset is created: a refused
        argument raises and leaves the file as it was.
        """
        from .create import create_dataset
        self._require_writable()
        return create_dataset(self, name, data=data, shape=shape, dtype=dtype, dims=dims,
                              unlimited=unlimited, compression=compression,
                              compression_opts=compression_opts, chunks=chunks,
                              fillvalue=fillvalue, scaling=scaling, attrs=attrs)

