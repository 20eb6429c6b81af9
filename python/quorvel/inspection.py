"""One file's listing as a dict: the document ``quorvel_list --json`` prints
for the file, built by the same code in the extension module."""

from __future__ import annotations

import json
import operator
import os

from . import _quorvel as _q
from .errors import HDFError, NotFoundError, RefusedError
from .file import _fspath, _raise_check, _refuse_unless_regular
from .file import check as _check

# What a walk that did not end "ok" raises (the check's refusals are raised
# before the walk, as File raises them).
_FAILURES = {"not-found": NotFoundError, "not-a-file": RefusedError,
             "not-hdf4": RefusedError, "invalid": HDFError}


def inspect(path, *, all: bool = False, values: bool = False, data: int | None = None,
            check: bool = True, payloads: bool = False) -> dict:
    """Everything an HDF4 file holds, as ``quorvel_list --json`` lists it.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file; its text is the document's ``"path"``.
    all : bool
        Also the vdatas and vgroups that HDF4's SD layer keeps for itself
        (``--all``).
    values : bool
        The tool's ``--values``; the JSON document holds every attribute
        value either way.
    data : int, optional
        Also the first `data` values of each dataset, as ``"data"``
        (``--data N``; at most 64 MiB of them).
    check : bool
        Run the structural check before HDF4 opens the file (default), so
        that a damaged file raises instead of crashing the interpreter.
        ``False`` is the tool's ``--no-check``.
    payloads : bool
        With `check`, also decode the compressed payloads HDF4 decodes
        unsafely (``--check-payloads``).

    Returns
    -------
    dict
        The file's object of the tool's JSON array, keys in the same order;
        it validates against ``tools/quorvel_list.schema.json``.

    Raises
    ------
    DamagedFileError
        The structural check refuses the file (its reason in the message).
    NotFoundError
        No such file.
    RefusedError
        A directory, FIFO or device (never opened), a file that is not
        HDF4, or a negative `data`.
    HDFError
        HDF4 cannot read the file.
    """
    fspath = _fspath(path)
    if data is not None:
        data = operator.index(data)
        if data < 0:
            raise RefusedError(f"data is a count of values, not {data}")
    _refuse_unless_regular(fspath, True)
    if check:
        result = _check(fspath, payloads=payloads)
        if not result:
            _raise_check(fspath, result)
    # Checked above: the walk need not check again.
    status, reason, document = _q.list_json(fspath, all=all, values=values, data=data,
                                            check=False, payloads=False)
    if status != "ok":
        raise _FAILURES.get(status, HDFError)(f"{os.fsdecode(fspath)}: {status}: {reason}")
    return json.loads(document)

