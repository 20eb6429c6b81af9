"""Files the package writes, read back by pyhdf, hdp, GDAL and HDF4's own
SDgetchunkinfo: values, compression, chunks, fill value, scaling attributes."""

import ctypes
import ctypes.util
import shutil
import subprocess

import numpy as np
import pytest

import quorvel

pyhdf_sd = pytest.importorskip("pyhdf.SD")

FIELD = (np.arange(600 * 400) % 3000).reshape(600, 400).astype(np.int16)


@pytest.fixture(scope="module")
def written(tmp_path_factory):
    path = tmp_path_factory.mktemp("create") / "written.hdf"
    with quorvel.File(path, "w") as f:
        f.create_dataset("refl", data=FIELD, dims=["y", "x"], compression="deflate",
                         compression_opts=5, chunks=(150, 100), fillvalue=-9999,
                         scaling=("cf", 0.0001, 0.5),
                         attrs={"units": "1", "valid_range": np.array([-100, 16000], np.int16)})
        f.create_dataset("auto", data=FIELD.astype(np.float32), compression="deflate",
                         chunks=True)
        f.create_dataset("rle", data=np.ones((50, 60), np.uint8), compression="rle")
        f.create_dataset("huff", data=np.linspace(0, 1, 3000, dtype=np.float32).reshape(50, 60),
                         compression="skphuff")
        f.create_dataset("cal", data=np.arange(10, dtype=np.uint16),
                         scaling=("hdf4_cal", 0.02, 3.0))
        f.create_dataset("partial", shape=(40, 30), dtype=np.float64, chunks=(10, 10),
                         fillvalue=-1.5)[0:10, 0:10] = 7.0
        rec = f.create_dataset("rec", data=np.ones((3, 5)), unlimited=True, dims=["time", "x5"])
        rec.append(np.zeros(5))
        f.attrs["title"] = "written by quorvel"
        f.attrs["version"] = np.float32(1.5)
    return path


def test_read_back_by_the_package(written):
    with quorvel.File(written) as f:
        refl = f["refl"]
        np.testing.assert_array_equal(refl[...], FIELD)
        assert refl.storage == quorvel.Storage("deflate", 5, 0, (150, 100), -9999)
        assert refl.scaling == quorvel.Scaling("cf", 0.0001, 0.5)
        assert [d.name for d in refl.dims] == ["y", "x"]
        assert f["auto"].storage.chunks == (300, 400)
        assert f["cal"].scaling == quorvel.Scaling("hdf4_cal", 0.02, 3.0)
        part = f["partial"][...]
        assert (part[:10, :10] == 7).all() and (part[10:] == -1.5).all()
        np.testing.assert_array_equal(f["rec"][...], np.vstack([np.ones((3, 5)), np.zeros(5)]))
        assert f["rec"].dims[0] == quorvel.Dimension("time", 4, True)
        phys = f["refl"].physical[0:2, 0:3]
        np.testing.assert_allclose(phys, FIELD[0:2, 0:3] * 0.0001 + 0.5)


def test_pyhdf_reads_values_compression_fill_and_scaling(written):
    sd = pyhdf_sd.SD(str(written))
    try:
        names = sd.datasets()
        refl = sd.select(names["refl"][3])
        np.testing.assert_array_equal(refl.get(), FIELD)
        assert refl.getcompress()[0] == pyhdf_sd.SDC.COMP_DEFLATE
        assert refl.getfillvalue() == -9999
        attrs = refl.attributes()
        assert (attrs["scale_factor"], attrs["add_offset"], attrs["units"]) == (0.0001, 0.5, "1")
        assert attrs["valid_range"] == [-100, 16000]
        assert sd.select(names["rle"][3]).getcompress()[0] == pyhdf_sd.SDC.COMP_RLE
        assert sd.select(names["huff"][3]).getcompress()[0] == pyhdf_sd.SDC.COMP_SKPHUFF
        np.testing.assert_array_equal(sd.select(names["huff"][3]).get(),
                                      np.linspace(0, 1, 3000, dtype=np.float32).reshape(50, 60))
        cal = sd.select(names["cal"][3]).getcal()
        assert cal[0] == 0.02 and cal[2] == 3.0
        assert sd.attributes() == {"title": "written by quorvel", "version": 1.5}
        rec = sd.select(names["rec"][3])
        assert rec.isrecord() and rec.info()[2] == [4, 5]
    finally:
        sd.end()


def test_hdf4_reports_the_chunks(written):
    """SDgetchunkinfo of Debian's other HDF4 build (the one pyhdf links)."""
    name = ctypes.util.find_library("mfhdfalt")
    if name is None:
        pytest.skip("libmfhdfalt is not installed")
    hdf = ctypes.CDLL(name)
    sd = hdf.SDstart(str(written).encode(), 1)
    assert sd != -1
    try:
        for dataset, chunks in (("refl", (150, 100)), ("auto", (300, 400)), ("partial", (10, 10))):
            sds = hdf.SDselect(sd, hdf.SDnametoindex(sd, dataset.encode()))
            definition = (ctypes.c_int32 * 64)()
            flags = ctypes.c_int32()
            assert hdf.SDgetchunkinfo(sds, definition, ctypes.byref(flags)) == 0
            assert tuple(definition[:2]) == chunks
            hdf.SDendaccess(sds)
    finally:
        hdf.SDend(sd)


def test_hdp_lists_compression(written):
    hdp = shutil.which("hdp")
    if hdp is None:
        pytest.skip("hdp (hdf4-tools) is not installed")
    out = subprocess.run([hdp, "dumpsds", "-h", str(written)], check=True, capture_output=True,
                         text=True).stdout
    refl = out[out.index("Variable Name = refl"):out.index("Variable Name = auto")]
    assert "Compression method = DEFLATE" in refl and "Deflate level = 5" in refl
    assert "Name = _FillValue" in refl and "Value = -9999" in refl
    assert "Compression method = RLE" in out and "SKPHUFF" in out.replace("SKIPPING HUFFMAN", "SKPHUFF")


def test_gdal_reads_values_and_scaling(written):
    gdal = pytest.importorskip("osgeo.gdal")
    dataset = gdal.Open(f'HDF4_SDS:UNKNOWN:"{written}":0')
    band = dataset.GetRasterBand(1)
    np.testing.assert_array_equal(band.ReadAsArray(), FIELD)
    assert (band.GetScale(), band.GetOffset()) == (0.0001, 0.5)


@pytest.mark.parametrize("kwargs, message", [
    (dict(shape=(10,), dtype="f4", chunks=(20,)), "chunk length 20 of dimension 0 is outside 1-10"),
    (dict(shape=(10,), dtype="f4", compression="deflate", compression_opts=12), "outside 1-9"),
    (dict(shape=(10,), dtype="f4", compression="szip"), "szip"),
    (dict(shape=(10,), dtype="f4", compression="lzma"), "unknown compression"),
    (dict(shape=(10,), dtype="f4", unlimited=True, compression="rle"), "unlimited"),
    (dict(shape=(10,), dtype="i8"), "HDF4 stores no values"),
    (dict(shape=(10,), dtype="f4", dims=["a", "b"]), "dims needs 1"),
    (dict(shape=(10,), dtype="f4", dims=["y"]), "dimension 'y' is of size 600"),
    (dict(shape=(10,), dtype="i2", fillvalue=100000), "outside the range"),
    (dict(shape=(10,), dtype="i2", fillvalue=1.5), "not one value of int16"),
    (dict(shape=(10,), dtype="f4", scaling=("log", 1, 0)), "unknown scaling convention"),
    (dict(shape=(0,), dtype="f4"), "outside 1-2147483647"),
    (dict(data=np.zeros(3), shape=(4,)), "broadcast"),
    (dict(shape=(10,), dtype="f4", attrs={"bad": [[1, 2]]}), "1-D"),
    (dict(shape=(2,) * 33, dtype="f4"), "rank 1-32"),
])
def test_refusals_leave_the_file_unchanged(tmp_path, kwargs, message):
    path = tmp_path / "refused.hdf"
    with quorvel.File(path, "w") as f:
        f.create_dataset("base", shape=(600,), dtype="f4", dims=["y"])
        with pytest.raises((quorvel.Error, TypeError), match=message):
            f.create_dataset("new", **kwargs)
        assert f.keys() == ["base"]
    with quorvel.File(path) as f:
        assert f.keys() == ["base"]


def test_existing_name_is_refused(tmp_path):
    with quorvel.File(tmp_path / "dup.hdf", "w") as f:
        f.create_dataset("a", shape=(3,), dtype="f4")
        with pytest.raises(quorvel.RefusedError, match="already has a dataset"):
            f.create_dataset("a", shape=(3,), dtype="f4")


def test_library_reports_become_the_message(written, tmp_path, capfd):
    path = tmp_path / "copy.hdf"
    shutil.copy(written, path)
    with quorvel.File(path, "r+") as f:
        with pytest.raises(quorvel.RefusedError, match="already holds data") as caught:
            quorvel._quorvel.quorvel_set_storage_at(f._sd, 0, 1, 6, 0, 0, [], None)
        assert "-E-" not in str(caught.value)
    out, err = capfd.readouterr()
    assert out == "" and err == ""
