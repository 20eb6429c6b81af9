"""Every form of basic indexing against numpy's slicing of a whole read."""

import numpy as np
import pytest

import quorvel

KEYS = [
    (), (Ellipsis,), (0,), (-1,), (slice(None),), (slice(1, 4),), (slice(None, None, 2),),
    (slice(None, None, -1),), (slice(5, 1, -2),), (slice(-3, None),), (slice(100, 200),),
    (slice(3, 3),), (1, 2, 3), (-1, -1, -1), (Ellipsis, 0), (0, Ellipsis), (1, Ellipsis, 2),
    (slice(None, None, 3), slice(1, None, 2), slice(None, None, -4)),
    (slice(None, None, -1), slice(None, None, -1), slice(None, None, -1)),
    (None,), (None, 0), (0, None, slice(None, None, 2)), (Ellipsis, None),
    (slice(1, -1), 2, slice(None, None, -3)), (np.int64(1), np.int32(-2)),
    (slice(0, 1), slice(0, 1), slice(0, 1)), (slice(-100, 100, 7),),
]


@pytest.fixture(scope="module", params=[np.int16, np.float32, np.float64])
def cube(request, tmp_path_factory):
    path = tmp_path_factory.mktemp("slicing") / "cube.hdf"
    values = (np.arange(6 * 7 * 9) % 251).reshape(6, 7, 9).astype(request.param)
    with quorvel.File(path, "w") as f:
        f.create_dataset("plain", data=values)
        f.create_dataset("chunked", data=values, compression="deflate", chunks=(2, 3, 4))
    return path, values


@pytest.mark.parametrize("key", KEYS, ids=repr)
def test_read_matches_numpy(cube, key):
    path, values = cube
    with quorvel.File(path) as f:
        for name in ("plain", "chunked"):
            ds = f[name]
            whole = ds[...]
            np.testing.assert_array_equal(whole, values)
            got = ds[key]
            want = whole[key]
            assert got.shape == want.shape
            np.testing.assert_array_equal(got, want)
            out = np.empty_like(want)
            assert ds.read(key, out=out) is out
            np.testing.assert_array_equal(out, want)


@pytest.mark.parametrize("key", KEYS, ids=repr)
def test_write_matches_numpy(tmp_path, key):
    path = tmp_path / "w.hdf"
    values = np.zeros((6, 7, 9), np.int32)
    with quorvel.File(path, "w") as f:
        ds = f.create_dataset("v", data=values)
        target = values.copy()
        patch = np.arange(np.empty_like(values)[key].size, dtype=np.int32).reshape(
            values[key].shape) + 1
        target[key] = patch
        ds[key] = patch
        np.testing.assert_array_equal(ds[...], target)


def test_out_in_the_file_byte_order(cube):
    path, values = cube
    with quorvel.File(path) as f:
        ds = f["plain"]
        out = np.empty((6, 7, 9), ds.dtype)
        assert not out.dtype.isnative or out.dtype.itemsize == 1
        ds.read(..., out=out)
        np.testing.assert_array_equal(out, values)
        with pytest.raises(quorvel.RefusedError):
            ds.read(..., out=np.empty((6, 7), ds.dtype))
        with pytest.raises(quorvel.RefusedError):
            ds.read(..., out=np.empty((6, 7, 9), np.uint8))
