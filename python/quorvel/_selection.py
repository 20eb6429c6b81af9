"""numpy basic indexing turned into HDF4 requests.

A key (integers, negative ones too, slices with any step, ``...`` and
``None``) becomes one request with positive strides: start, stride and
count per dimension.  A negative step reads the same values with the
positive step and reverses them in memory; integers read one value and drop
the dimension.  ``view`` is the key to apply to the array of the request to
get exactly what numpy would give for the key on the whole dataset.
"""

import operator
from dataclasses import dataclass

from .errors import OutOfRangeError


@dataclass(frozen=True)
class Selection:
    start: tuple
    stride: tuple
    count: tuple
    view: tuple     # applied to the array of shape `count`
    shape: tuple    # the result's shape (numpy's for the key)

    @property
    def empty(self) -> bool:
        return 0 in self.count

    @property
    def plain(self) -> bool:
        """True when the array of the request is the result, reshaped."""
        return all(v == slice(None) or v == 0 or v is None for v in self.view)

    @property
    def unit_strides(self) -> bool:
        return all(s == 1 for s in self.stride)


def _expand(key, rank):
    if not isinstance(key, tuple):
        key = (key,)
    ellipses = sum(1 for k in key if k is Ellipsis)
    if ellipses > 1:
        raise IndexError("an index can only have a single ellipsis ('...')")
    used = sum(1 for k in key if k is not None and k is not Ellipsis)
    if used > rank:
        raise OutOfRangeError(f"too many indices: {used} for a dataset of rank {rank}")
    if ellipses:
        at = next(i for i, k in enumerate(key) if k is Ellipsis)
        key = key[:at] + (slice(None),) * (rank - used) + key[at + 1:]
    else:
        key = key + (slice(None),) * (rank - used)
    return key


def select(key, shape) -> Selection:
    """The request and view for `key` on a dataset of `shape`."""
    rank = len(shape)
    start, stride, count, view, result = [], [], [], [], []
    dim = 0
    for k in _expand(key, rank):
        if k is None:
            view.append(None)
            result.append(1)
            continue
        size = shape[dim]
        if isinstance(k, slice):
            first, stop, step = k.indices(size)
            n = len(range(first, stop, step))
            if step < 0 and n > 0:
                first = first + (n - 1) * step
                view.append(slice(None, None, -1))
            else:
                view.append(slice(None))
            start.append(first if n > 0 else 0)
            stride.append(abs(step))
            count.append(n)
            result.append(n)
        else:
            if isinstance(k, bool) or not hasattr(k, "__index__"):
                raise TypeError(f"only integers, slices, '...' and None index a dataset, "
                                f"not {type(k).__name__}")
            i = operator.index(k)
            if not -size <= i < size:
                raise OutOfRangeError(f"index {i} is out of range for dimension {dim} "
                                      f"of size {size}")
            start.append(i + size if i < 0 else i)
            stride.append(1)
            count.append(1)
            view.append(0)
        dim += 1
    return Selection(tuple(start), tuple(stride), tuple(count), tuple(view), tuple(result))
