"""Vdatas (tables) as numpy structured arrays, vgroups with their members,
and annotations (labels and descriptions) of files and datasets."""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from . import _quorvel as _q
from . import _types
from .errors import AmbiguousError, NotFoundError, OutOfRangeError


@dataclass(frozen=True)
class Field:
    """One field of a vdata: its name, HDF4 number type and order (values
    per record)."""
    name: str
    number_type: int
    order: int

    @property
    def dtype(self) -> np.dtype:
        """The field's values in a record: char8 fields are byte strings of
        `order` characters, other fields `order` values (a scalar for 1)."""
        base = _types.memory_dtype(self.number_type)
        if base.kind == "S":
            return np.dtype(f"S{self.order}")
        return base if self.order == 1 else np.dtype((base, (self.order,)))


class Vdata:
    """A vdata of a file: ``vd[...]``, ``vd[i]``, ``vd[a:b]`` or
    ``vd.read(first, count)`` give records as a structured array whose fields
    are the vdata's, in native byte order."""

    def __init__(self, file, ref, name, cls, records, record_size, fields, sizes, internal):
        self._file = file
        self.ref = ref
        self.name = name
        self.cls = cls
        self.records = records
        self.internal = internal
        self.fields = fields
        # VSread packs the fields in order, each in its in-memory size.
        offsets = np.concatenate([[0], np.cumsum(sizes)[:-1]]).astype(int).tolist() if sizes else []
        self.dtype = np.dtype({"names": [f.name for f in fields],
                               "formats": [f.dtype for f in fields],
                               "offsets": offsets, "itemsize": record_size})

    def __len__(self) -> int:
        return self.records

    def read(self, first: int = 0, count: int | None = None) -> np.ndarray:
        """`count` records (default: to the end) from record `first`."""
        if count is None:
            count = self.records - first
        if not (0 <= first <= self.records and 0 <= count <= self.records - first):
            raise OutOfRangeError(f"records {first}..{first + count} of a vdata of "
                                  f"{self.records}")
        raw = _q.VSread(self._file._hfile(), self.ref, first, count)
        return np.frombuffer(raw, self.dtype, count).copy()

    def __getitem__(self, key):
        if isinstance(key, slice):
            first, stop, step = key.indices(self.records)
            if step == 1:
                return self.read(first, max(stop - first, 0))
            return self.read()[key]
        if key is Ellipsis:
            return self.read()
        index = key.__index__()
        if not -self.records <= index < self.records:
            raise OutOfRangeError(f"record {index} of a vdata of {self.records}")
        return self.read(index % self.records, 1)[0]

    @property
    def attrs(self) -> dict:
        """The vdata's own attributes (VSattrinfo), name to value."""
        from .attributes import _value
        return {_types.decode_text(name): _value(number_type, count, raw)
                for name, number_type, count, raw in
                _q.vdata_attributes(self._file._hfile(), self.ref)}

    def __repr__(self) -> str:
        return (f"<quorvel.Vdata {self.name!r} (ref {self.ref}, class {self.cls!r}): "
                f"{self.records} records of {[f.name for f in self.fields]}>")


class Vgroup:
    """A vgroup: name, class, and members as (tag, ref) pairs, with the
    datasets, vdatas and vgroups among them resolved."""

    def __init__(self, file, ref, name, cls, members, internal):
        self._file = file
        self.ref = ref
        self.name = name
        self.cls = cls
        self.members = members
        self.internal = internal

    @property
    def datasets(self) -> list:
        found = []
        for tag, ref in self.members:
            if tag in (_q.DFTAG_NDG, _q.DFTAG_SDG):
                index = _q.SDreftoindex(self._file._sd, ref)
                if index >= 0:
                    found.append(self._file[index])
        return found

    @property
    def vgroups(self) -> list:
        by_ref = {vg.ref: vg for vg in self._file.list_vgroups(internal=True)}
        return [by_ref[ref] for tag, ref in self.members if tag == _q.DFTAG_VG and ref in by_ref]

    @property
    def vdatas(self) -> list:
        by_ref = {vd.ref: vd for vd in self._file.list_vdatas(internal=True)}
        return [by_ref[ref] for tag, ref in self.members if tag == _q.DFTAG_VH and ref in by_ref]

    def __repr__(self) -> str:
        return (f"<quorvel.Vgroup {self.name!r} (ref {self.ref}, class {self.cls!r}): "
                f"{len(self.members)} members>")


def list_vdatas(file, internal: bool):
    result = []
    for ref, name, cls, records, size, fields, is_internal in _q.vdatas(file._hfile()):
        if is_internal and not internal:
            continue
        result.append(Vdata(file, ref, _types.decode_text(name), _types.decode_text(cls), records,
                            size, [Field(_types.decode_text(n), t, o) for n, t, o, _s in fields],
                            [s for _n, _t, _o, s in fields], is_internal))
    return result


def list_vgroups(file, internal: bool):
    return [Vgroup(file, ref, _types.decode_text(name), _types.decode_text(cls), list(members),
                   is_internal)
            for ref, name, cls, members, is_internal in _q.vgroups(file._hfile())
            if internal or not is_internal]


def find(items, key, kind):
    """The item of that name (str) or reference number (int)."""
    if isinstance(key, str):
        found = [item for item in items if item.name == key]
        if len(found) > 1:
            refs = [item.ref for item in found]
            raise AmbiguousError(f"{len(found)} {kind}s are named {key!r}: references {refs}; "
                                 f"reach one by its reference number", refs)
    else:
        found = [item for item in items if item.ref == key.__index__()]
    if not found:
        raise NotFoundError(f"no {kind} {key!r}")
    return found[0]


def annotations(file, kind, tag=0, ref=0) -> list:
    return [_types.decode_text(text) for text in _q.annotations(file._hfile(), kind, tag, ref)]
