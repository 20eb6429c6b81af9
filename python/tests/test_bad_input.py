"""Damaged files, paths that are not files, closed files and bad arguments:
each a clear exception, the interpreter alive and nothing changed."""

import os
import pathlib

import numpy as np
import pytest

import quorvel


def test_damaged_files_raise_the_check_reason(damaged_path):
    verdict = quorvel.check(damaged_path)
    assert not verdict.ok and verdict.reason
    with pytest.raises(quorvel.DamagedFileError) as caught:
        quorvel.File(damaged_path)
    assert verdict.reason in str(caught.value)
    assert caught.value.reason == verdict.reason
    assert isinstance(caught.value, ValueError)


def test_paths_that_are_not_files_are_never_opened(tmp_path):
    fifo = tmp_path / "pipe"
    os.mkfifo(fifo)
    for path in (tmp_path, fifo):
        for mode in ("r", "r+", "w"):
            with pytest.raises(quorvel.RefusedError, match="regular file"):
                quorvel.File(path, mode)
        with pytest.raises(quorvel.RefusedError):
            quorvel.File(path, check=False)
        assert not quorvel.check(path).ok
    with pytest.raises(quorvel.NotFoundError):
        quorvel.File(tmp_path / "missing.hdf")


@pytest.mark.parametrize("path", [3, None, 2.5, ["a.hdf"]])
def test_non_string_paths(path):
    with pytest.raises(TypeError):
        quorvel.File(path)
    with pytest.raises(TypeError):
        quorvel.check(path)


def test_path_forms(tmp_path):
    path = tmp_path / "forms.hdf"
    with quorvel.File(path, "w") as f:
        f.create_dataset("x", data=np.arange(4, dtype=np.int16))
    for form in (str(path), os.fsencode(path), pathlib.Path(path)):
        with quorvel.File(form) as f:
            np.testing.assert_array_equal(f["x"][:], np.arange(4))


@pytest.fixture
def small(tmp_path):
    path = tmp_path / "small.hdf"
    with quorvel.File(path, "w") as f:
        f.create_dataset("grid", data=np.arange(12, dtype=np.float32).reshape(3, 4))
    return path


def test_closed_file(small):
    f = quorvel.File(small)
    ds = f["grid"]
    f.close()
    f.close()
    assert f.closed
    for action in (lambda: ds[...], lambda: f["grid"], lambda: f.attrs["x"],
                   lambda: ds.attrs["x"], lambda: f.datasets):
        with pytest.raises(quorvel.ClosedFileError):
            action()


def test_lookups(small):
    with quorvel.File(small) as f:
        with pytest.raises(quorvel.NotFoundError) as caught:
            f["nothing"]
        assert isinstance(caught.value, KeyError) and "nothing" in str(caught.value)
        with pytest.raises(IndexError):
            f[1]
        with pytest.raises(quorvel.OutOfRangeError):
            f[-2]
        with pytest.raises(TypeError):
            f[1.0]
        with pytest.raises(quorvel.NotFoundError):
            f["grid"].attrs["none"]


@pytest.mark.parametrize("key, error", [
    ((3, 0), IndexError), ((0, -5), IndexError), ((0, 0, 0), IndexError),
    ((..., ...), IndexError), (([0, 1],), TypeError), ((np.array([True]),), TypeError),
    ((1.5,), TypeError),
])
def test_bad_read_keys(small, key, error):
    with quorvel.File(small) as f:
        with pytest.raises(error):
            f["grid"][key]


@pytest.mark.parametrize("key, values, error", [
    ((slice(None),), np.zeros((2, 4), np.float32), quorvel.RefusedError),
    ((0,), np.zeros(5), quorvel.RefusedError),
    ((0,), np.array(["a"] * 4), TypeError),
    ((5, 0), 1.0, IndexError),
])
def test_bad_writes_change_nothing(small, key, values, error):
    with quorvel.File(small, "r+") as f:
        before = f["grid"][...]
        with pytest.raises(error):
            f["grid"][key] = values
        np.testing.assert_array_equal(f["grid"][...], before)


def test_wrong_dtype_and_range(tmp_path):
    with quorvel.File(tmp_path / "ints.hdf", "w") as f:
        ds = f.create_dataset("i", shape=(4,), dtype=np.int16)
        with pytest.raises(TypeError, match="same-kind"):
            ds[:] = np.array([1.5, 2, 3, 4])
        with pytest.raises(quorvel.RefusedError, match="outside the range"):
            ds[:] = [1, 2, 3, 40000]
        ds[:] = [1, 2, 3, 4]
        np.testing.assert_array_equal(ds[:], [1, 2, 3, 4])


def test_read_only_refuses_writes(small):
    with quorvel.File(small) as f:
        with pytest.raises(quorvel.RefusedError, match="read-only"):
            f["grid"][0, 0] = 1
        with pytest.raises(quorvel.RefusedError):
            f.attrs["x"] = 1
        with pytest.raises(quorvel.RefusedError):
            f.create_dataset("y", shape=(2,), dtype="f4")


def test_payload_check(tmp_path):
    from conftest import sample
    path = sample("test_modis.hdf")
    assert quorvel.check(path, payloads=True).ok
    with quorvel.File(path, check="payloads") as f:
        assert f["Lai_1km"].shape == (1200, 1200)
    with pytest.raises(quorvel.RefusedError):
        quorvel.File(path, check="always")
    # A skipping-Huffman stream cut short: HDF4 would read past it.
    cut = tmp_path / "cut.hdf"
    with quorvel.File(cut, "w") as f:
        f.create_dataset("h", data=np.arange(20000, dtype=np.float32), compression="skphuff")
    with quorvel.File(cut) as f:
        mapping = quorvel._quorvel.quorvel_map_sds_at(f._sd, 0)
    assert mapping["coder"] == quorvel._quorvel.QUORVEL_COMPRESS_SKPHUFF and mapping["pieces"]
    offset, length = mapping["pieces"][0][:2]
    data = bytearray(cut.read_bytes())
    data[offset + length // 4:offset + length] = bytes(length - length // 4)
    cut.write_bytes(bytes(data))
    assert quorvel.check(cut).ok
    assert not quorvel.check(cut, payloads=True).ok
    with pytest.raises(quorvel.DamagedFileError, match="skipping-Huffman data .* ends after"):
        quorvel.File(cut, check="payloads")
