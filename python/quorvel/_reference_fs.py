"""fsspec's reference filesystem with two mends, as classes a pickle names
(Dask sends a Zarr store's filesystem to its workers).

- Batched reads ask for their ranges in file order.  fsspec 2022.11 sorts
  the ranges to merge them but, when none merge, hands the results back in
  its sorted order to keys in the order asked.
- A batch read that does not raise (``on_error="omit"`` or ``"return"``,
  as Zarr's mapper asks for chunks) gives a key the set does not hold as
  missing, so Zarr gives the fill value; fsspec 2022.11 raises ``KeyError``
  for the whole batch instead.  The sets inline the chunks
  never written, but for the few that cannot be coded (an n-bit fill value
  outside its field).
- Local files read the ranges of one batch concurrently, as fsspec's
  asynchronous filesystems read remote ones.
"""

from __future__ import annotations

import os
import threading
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Dict, List, Optional

from fsspec.implementations.local import LocalFileSystem
from fsspec.implementations.reference import ReferenceFileSystem

# Threads for local reads, made on first use and forgotten in a forked
# child, which does not inherit them.
_READERS = min(8, os.cpu_count() or 1)
_pool: Optional[ThreadPoolExecutor] = None
_pool_lock = threading.Lock()


def _readers() -> ThreadPoolExecutor:
    global _pool
    with _pool_lock:
        if _pool is None:
            _pool = ThreadPoolExecutor(_READERS, thread_name_prefix="quorvel-read")
        return _pool


def _forget_readers() -> None:
    global _pool, _pool_lock
    _pool = None
    _pool_lock = threading.Lock()


os.register_at_fork(after_in_child=_forget_readers)


def _read_range(path: str, start: int, end: int) -> bytes:
    with open(path, "rb") as f:
        f.seek(start)
        return f.read(end - start)


class ConcurrentLocalFileSystem(LocalFileSystem):
    """The local filesystem, reading the ranges of a batch in threads."""

    def cat_ranges(self, paths, starts, ends, max_gap=None, **kwargs) -> List[bytes]:
        plain = (isinstance(paths, list) and isinstance(starts, list)
                 and isinstance(ends, list) and len(paths) == len(starts) == len(ends) > 1
                 and max_gap is None
                 and all(isinstance(s, int) and s >= 0 for s in starts)
                 and all(isinstance(e, int) and e >= s for s, e in zip(starts, ends)))
        if not plain:
            return super().cat_ranges(paths, starts, ends, max_gap=max_gap, **kwargs)
        files = [self._strip_protocol(p) for p in paths]
        return list(_readers().map(_read_range, files, starts, ends))


class OrderedReferenceFileSystem(ReferenceFileSystem):
    """A ReferenceFileSystem that asks for batched ranges in file order."""

    def __init__(self, *args: Any, **kwargs: Any) -> None:
        super().__init__(*args, **kwargs)
        for protocol, target in list(self.fss.items()):
            if type(target) is LocalFileSystem:
                self.fss[protocol] = ConcurrentLocalFileSystem()

    def _file_order(self, key: str):
        ref = self.references.get(self._strip_protocol(key))
        if isinstance(ref, list) and len(ref) == 3:
            return (0, str(ref[0]), int(ref[1]), int(ref[2]))
        return (1, "", 0, 0)

    def cat(self, path, recursive=False, on_error="raise", **kwargs):
        if not isinstance(path, list):
            return super().cat(path, recursive=recursive, on_error=on_error, **kwargs)
        missing = []
        if on_error != "raise":
            missing = [p for p in path if self._strip_protocol(p) not in self.references]
            path = [p for p in path if self._strip_protocol(p) in self.references]
        out = super().cat(sorted(path, key=self._file_order), recursive=recursive,
                          on_error=on_error, **kwargs) if path else {}
        if on_error == "return":
            out.update({p: KeyError(p) for p in missing})
        return out


def reference_filesystem(refs: Dict[str, Any], *, max_gap: int, max_block: Optional[int],
                         **options: Any) -> OrderedReferenceFileSystem:
    """The filesystem of reference set `refs` (fsspec's ``fo``)."""
    return OrderedReferenceFileSystem(fo=refs, max_gap=max_gap, max_block=max_block,
                                      skip_instance_cache=True, **options)
