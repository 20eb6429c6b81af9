"""Every dataset of every shared sample against pyhdf: values, dtype, shape,
dimensions and the attributes pyhdf reads."""

import numpy as np
import pytest

import quorvel

pyhdf_sd = pytest.importorskip("pyhdf.SD")


def pyhdf_datasets(path):
    sd = pyhdf_sd.SD(str(path))
    try:
        count = sd.info()[0]
        for index in range(count):
            sds = sd.select(index)
            name, rank, dims, number_type, _nattrs = sds.info()
            shape = tuple(np.atleast_1d(dims))
            dim_names = [sds.dim(i).info()[0] for i in range(rank)]
            values = sds.get() if 0 not in shape else None
            attrs = sds.attributes()
            yield index, name, shape, number_type, dim_names, values, attrs
            sds.endaccess()
    finally:
        sd.end()


def test_datasets_match_pyhdf(sample_path):
    with quorvel.File(sample_path) as f:
        expected = list(pyhdf_datasets(sample_path))
        assert len(f.datasets) == len(expected)
        for index, name, shape, number_type, dim_names, values, attrs in expected:
            ds = f[index]
            assert (ds.index, ds.name, ds.shape) == (index, name, shape)
            assert ds.number_type == number_type
            assert ds.dtype.newbyteorder("=") == np.dtype(values.dtype if values is not None
                                                         else ds.dtype).newbyteorder("=")
            assert [d.name for d in ds.dims] == dim_names
            if values is not None:
                got = ds[...]
                assert got.dtype.isnative
                np.testing.assert_array_equal(got, values)
            for key, value in attrs.items():
                mine = ds.attrs[key]
                if isinstance(value, str):
                    assert mine == value.rstrip("\0")
                else:
                    np.testing.assert_array_equal(np.atleast_1d(mine), np.atleast_1d(value))


def test_file_attributes_match_pyhdf(sample_path):
    sd = pyhdf_sd.SD(str(sample_path))
    try:
        expected = sd.attributes()
    finally:
        sd.end()
    with quorvel.File(sample_path) as f:
        attrs = f.attrs
        assert sorted(attrs) == sorted(expected)
        for key, value in expected.items():
            if isinstance(value, str):
                assert attrs[key] == value.rstrip("\0")
            else:
                np.testing.assert_array_equal(np.atleast_1d(attrs[key]), np.atleast_1d(value))


@pytest.mark.parametrize("number_type, dtype", [
    (5, ">f4"), (5 | 16384, "<f4"), (5 | 4096, "=f4"), (6, ">f8"), (22, ">i2"),
    (22 | 16384, "<i2"), (21, "|u1"), (4, "|S1"), (3, "|u1"),
])
def test_dtype_keeps_the_file_byte_order(number_type, dtype):
    from quorvel import _types
    assert _types.dtype_of(number_type) == np.dtype(dtype)
    assert _types.dtype_of(number_type).str == np.dtype(dtype).str


def test_shared_names_reach_by_index():
    from conftest import sample
    with quorvel.File(sample("Example6.hdf")) as f:
        assert [ds.name for ds in f.datasets] == ["mysds", "mysds"]
        assert "mysds" in f
        with pytest.raises(quorvel.AmbiguousError, match=r"indices \[0, 1\]") as caught:
            f["mysds"]
        assert isinstance(caught.value, KeyError)
        assert f[1].index == 1 and f[-1].index == 1


@pytest.mark.parametrize("flag, order", [(0, ">"), (16384, "<"), (4096, "=")])
def test_flagged_types_in_a_real_file(tmp_path, flag, order):
    """Datasets of the little-endian- and native-flagged float32 and int16,
    written by HDF4 itself: dtype in the file's order, values as the other
    HDF4 build reads them (pyhdf refuses flagged types)."""
    from quorvel import _quorvel
    path = tmp_path / "flags.hdf"
    values = {5: np.linspace(-1, 1, 12, dtype=np.float32).reshape(3, 4),
              22: np.arange(-6, 6, dtype=np.int16).reshape(3, 4)}
    with quorvel.File(path, "w") as f:
        for base, data in values.items():
            index = _quorvel.SDcreate(f._sd, f"t{base}", base | flag, [3, 4])
            _quorvel.SDwritedata(f._sd, index, [0, 0], None, [3, 4], data)
            if flag != 4096:  # HDF4 refuses native-flagged attributes
                _quorvel.SDsetattr(f._sd, index, "row", base | flag, 4, data[0].tobytes())
    with quorvel.File(path) as f:
        for i, (base, data) in enumerate(values.items()):
            ds = f[i]
            # HDF4 stores a native-flagged type as this machine's order: little-endian.
            assert ds.number_type == base | (16384 if flag else 0)
            assert ds.dtype == np.dtype(order + data.dtype.str[1:])
            np.testing.assert_array_equal(ds[...], data)
            np.testing.assert_array_equal(ds[::-1, 1::2], data[::-1, 1::2])
            if flag != 4096:
                np.testing.assert_array_equal(ds.attrs["row"], data[0])
            np.testing.assert_array_equal(other_hdf4_read(path, i, data), data)


def other_hdf4_read(path, index, like):
    """Dataset `index` read whole by libmfhdfalt's SDreaddata (ctypes)."""
    import ctypes
    import ctypes.util
    name = ctypes.util.find_library("mfhdfalt")
    if name is None:
        pytest.skip("libmfhdfalt is not installed")
    hdf = ctypes.CDLL(name)
    sd = hdf.SDstart(str(path).encode(), 1)
    sds = hdf.SDselect(sd, index)
    out = np.empty_like(like)
    start = (ctypes.c_int32 * 2)(0, 0)
    edge = (ctypes.c_int32 * 2)(*like.shape)
    status = hdf.SDreaddata(sds, start, None, edge, out.ctypes.data_as(ctypes.c_void_p))
    hdf.SDendaccess(sds)
    hdf.SDend(sd)
    assert status == 0
    return out


def assert_structures_are_the_properties(f):
    """File.structures (one batched call) gives what each dataset's own calls give."""
    import dataclasses
    found = f.structures()
    assert [s.index for s in found] == list(range(len(f)))
    for s in found:
        ds = f[s.index]
        own = quorvel.Structure(ds.index, ds.name, ds.shape, ds.number_type, ds.dims,
                                        dict(ds.attrs.items()), ds.storage, ds.scaling)
        # assert_equal: nested containers, numpy values, NaN fill values equal.
        np.testing.assert_equal(dataclasses.asdict(s), dataclasses.asdict(own))
        np.testing.assert_equal(dataclasses.asdict(ds.structure), dataclasses.asdict(own))
    if len(found) > 1:
        picked = f.structures(iter([len(found) - 1, 0]))
        assert [s.index for s in picked] == [len(found) - 1, 0]
        assert picked[1].name == found[0].name and picked[0].dims == found[-1].dims


def test_structures_of_the_samples(sample_path):
    with quorvel.File(sample_path) as f:
        assert_structures_are_the_properties(f)


def test_structures_of_each_storage_and_scaling(tmp_path):
    path = tmp_path / "kinds.hdf"
    stored = np.arange(24, dtype=np.int16).reshape(4, 6)
    with quorvel.File(path, "w") as f:
        f.create_dataset("cf", stored, dims=["row", "col"], scaling=("cf", 0.5, 100.0),
                         fillvalue=np.int16(-1), attrs={"units": "K", "valid_range": [0, 99]})
        f.create_dataset("cal", stored, dims=["row", "col"], scaling=("hdf4_cal", 0.25, 7.0),
                         chunks=(2, 3), compression="deflate", compression_opts=4)
        f.create_dataset("legacy", stored.astype(np.float32), scaling=("legacy", 2.0, -3.0),
                         fillvalue=np.float32("nan"), compression="rle")
        f.create_dataset("rec", np.ones((2, 3), np.uint8), unlimited=True)
        f.create_dataset("text", np.frombuffer(b"abcd", "S1"))
    with quorvel.File(path) as f:
        assert_structures_are_the_properties(f)
        kinds = f.structures()
        assert [s.scaling.convention for s in kinds] == ["cf", "hdf4_cal", "legacy", "none",
                                                          "none"]
        assert kinds[1].storage.chunks == (2, 3) and kinds[1].storage.deflate_level == 4
        assert kinds[2].storage.compression == "rle" and np.isnan(kinds[2].storage.fillvalue)
        assert kinds[3].dims[0].unlimited and kinds[3].shape == (2, 3)
        assert kinds[0].attrs["units"] == "K" and kinds[0].storage.fillvalue == -1
        with pytest.raises(quorvel.NotFoundError):
            f.structures([0, 5])
    with pytest.raises(quorvel.ClosedFileError):
        f.structures()
