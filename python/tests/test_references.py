"""quorvel.references, the codecs and the open helpers, against pyhdf.

QUORVEL_REFS_TOOL (quorvel_refs) and QUORVEL_REFS_FIXTURE (the writer of a
file with every storage choice, tests/tool/write_refs_fixture.cpp) come from
the C++ test tree; tests that need them skip without."""

import base64
import importlib
import json
import os
import pickle
import subprocess

import fsspec
import numpy as np
import pytest

import quorvel

# The module: the package's name quorvel.references is the function.
qrefs = importlib.import_module("quorvel.references")

from conftest import build_program, sample

pyhdf_sd = pytest.importorskip("pyhdf.SD")
zarr = pytest.importorskip("zarr")


@pytest.fixture(scope="module")
def storage_file(tmp_path_factory):
    folder = tmp_path_factory.mktemp("refs")
    path = folder / "storage.hdf"
    subprocess.run([build_program("QUORVEL_REFS_FIXTURE"), str(path)], cwd=folder, check=True)
    return path


def pyhdf_values(path, name):
    sd = pyhdf_sd.SD(str(path))
    try:
        return sd.select(sd.nametoindex(name)).get()
    finally:
        sd.end()


def test_the_tool_and_the_function_write_one_document(storage_file):
    for url in (None, "s3://bucket/storage.hdf"):
        args = [build_program("QUORVEL_REFS_TOOL")] + (["--url", url] if url else []) + [str(storage_file)]
        tool = json.loads(subprocess.run(args, check=True, capture_output=True).stdout)
        assert quorvel.references(storage_file, url=url) == tool


@pytest.mark.parametrize("name", ["rle", "rle_chunked", "skphuff", "nbit"])
def test_codecs_read_what_hdf4_reads(storage_file, name):
    plain = quorvel.references(storage_file)
    reason = json.loads(plain["refs"][".zattrs"])["quorvel_unmapped"][name]
    assert "quorvel codecs" in reason
    group = qrefs.open_zarr_group(quorvel.references(storage_file, codecs=True))
    np.testing.assert_array_equal(group[name][...], pyhdf_values(storage_file, name))


# Partly written chunked datasets of the fixture, 30 x 20 in 10 x 10
# chunks: chunk row 0 and chunk (2, 0) never written, chunk (2, 1) written
# with the fill value only.
CODED_PARTIAL = ["partial_rle_int16", "partial_rle_le_float32", "partial_rle_uint8",
                 "partial_skphuff_int32", "partial_skphuff_le_float64", "partial_skphuff_uint16",
                 "partial_nbit_int16", "partial_nbit_le_int32", "partial_nbit_le_uint16"]


def plain_group(refs):
    """A reader without the package's helper: fsspec's own mapper."""
    import quorvel.codecs  # noqa: F401  (registers the codec ids)
    return zarr.open_group(fsspec.filesystem("reference", fo=refs).get_mapper(""), mode="r")


def stored_bytes(ref):
    url, offset, length = ref
    with open(url, "rb") as f:
        f.seek(offset)
        return f.read(length)


@pytest.mark.parametrize("name", CODED_PARTIAL)
def test_coded_chunks_never_written_are_inline(storage_file, name):
    """fsspec 2022.11 raises KeyError for a chunk key missing from the set:
    the chunks never written are inline, coded as HDF4 codes them."""
    refs = quorvel.references(storage_file, codecs=True)
    array = plain_group(refs)[name]
    with quorvel.File(storage_file) as f:
        expected = f[name][...]
    np.testing.assert_array_equal(array[...], expected)
    assert (expected[:10] == array.fill_value).all()
    # HDF4's own coding of a chunk of fill values, but for the padding bits
    # of the last byte, which HDF4 leaves as they were.
    inline = base64.b64decode(refs["refs"][f"{name}/0.0"][len("base64:"):])
    hdf4 = stored_bytes(refs["refs"][f"{name}/2.1"])
    assert len(inline) == len(hdf4) and inline[:-1] == hdf4[:-1]


def test_nbit_fill_value_outside_its_field_is_not_inlined(storage_file):
    """-7 does not fit bits 3-11: an inline chunk would decode to -8 where
    HDF4 reads -7, so only readers that give the fill value for missing
    keys read the chunks never written."""
    name = "partial_nbit_narrow"
    refs = quorvel.references(storage_file, codecs=True)
    assert f"{name}/0.0" not in refs["refs"] and f"{name}/2.1" in refs["refs"]
    with quorvel.File(storage_file) as f:
        expected = f[name][...]
    assert (expected[:10] == -7).all()
    np.testing.assert_array_equal(plain_group(refs)[name][10:20], expected[10:20])
    # The package's helper gives the fill value for them with fsspec 2022.11 too.
    np.testing.assert_array_equal(qrefs.open_zarr_group(refs)[name][...], expected)
    # And for any chunk a set lacks.
    del refs["refs"]["partial/0.0"]
    with quorvel.File(storage_file) as f:
        partial = f["partial"][...]
    got = qrefs.open_zarr_group(refs)["partial"]
    np.testing.assert_array_equal(got[...], partial)


def vdata_keys(path):
    """The documented key rule for vdatas, by reference number: after every
    dataset key, "vdata:" and the name ('/' as '_'), "~REF" until free."""
    sd = pyhdf_sd.SD(str(path))
    taken = set()
    for index in range(sd.info()[0]):
        key = sd.select(index).info()[0].replace("/", "_")
        key = "_" + key if not key or key.startswith(".") else key
        taken.add(f"{key}~{index}" if key in taken else key)
    sd.end()
    keys = {}
    with quorvel.File(path) as f:
        for vdata in f.vdatas:
            key = "vdata:" + vdata.name.replace("/", "_")
            while key in taken:
                key += f"~{vdata.ref}"
            taken.add(key)
            keys[vdata.ref] = key
    return keys


def check_vdatas(path):
    """Every vdata HDF4 counts as the user's is an array of records or
    listed unmapped; the arrays read as pyhdf's VS and the library read
    them (pyhdf reads no little-endian fields), with the vdata's
    attributes.  Returns the keys of the arrays."""
    hdf_module = pytest.importorskip("pyhdf.HDF")
    importlib.import_module("pyhdf.VS")
    refs = quorvel.references(path, vdatas=True)
    group = plain_group(refs)
    unmapped = json.loads(refs["refs"][".zattrs"]).get("quorvel_unmapped", {})
    hdf = hdf_module.HDF(str(path))
    vs = hdf.vstart()
    mapped = []
    try:
        with quorvel.File(path) as f:
            for ref, key in vdata_keys(path).items():
                if key in unmapped:
                    assert unmapped[key]
                    continue
                mapped.append(key)
                got = group[key][...]
                ours = f.vdata(ref)
                assert got.shape == (ours.records,) and got.dtype.names == tuple(
                    field.name for field in ours.fields)
                attrs = dict(group[key].attrs)
                assert attrs.pop("_ARRAY_DIMENSIONS") == [key + ":records"]
                assert attrs.keys() == ours.attrs.keys()
                for name, value in ours.attrs.items():
                    assert np.array_equal(np.asarray(attrs[name]), np.asarray(value))
                expected = ours[...]
                for name in got.dtype.names:
                    np.testing.assert_array_equal(got[name], expected[name])
                vd = vs.attach(ref)
                try:
                    big = [name for name, hdf_type, *_ in vd.fieldinfo() if not hdf_type & 0x4000]
                    if not big or not ours.records:
                        continue
                    vd.setfields(*big)
                    theirs = vd.read(ours.records)
                finally:
                    vd.detach()
                for i, name in enumerate(big):
                    column = [record[i] for record in theirs]
                    if got.dtype[name].kind == "S":
                        # pyhdf gives text without its zero bytes, or one char's code.
                        column = [v.encode("latin-1") if isinstance(v, str) else bytes([v])
                                  for v in column]
                        assert [v.replace(b"\0", b"") for v in got[name]] == [
                            v.replace(b"\0", b"") for v in column]
                    else:
                        np.testing.assert_array_equal(
                            got[name], np.asarray(column, dtype=got.dtype[name].base))
    finally:
        vs.end()
        hdf.close()
    return mapped


def test_vdatas_read_as_pyhdf_reads_them(storage_file):
    mapped = check_vdatas(storage_file)
    assert "vdata:table/.zarray" not in quorvel.references(storage_file)["refs"]
    refs = quorvel.references(storage_file, vdatas=True)
    zarray = {k[:-len("/.zarray")]: json.loads(v) for k, v in refs["refs"].items()
              if k.endswith("/.zarray")}
    # A dataset took "vdata:points" first.
    points = [k for k in mapped if k.startswith("vdata:points~")]
    assert len(points) == 1 and "vdata:points" in zarray
    assert zarray[points[0]]["dtype"] == [["id", ">i4"], ["xyz", ">f4", [3]], ["tag", "|S5"],
                                          ["t", ">f8"], ["le", "<i2", [2]], ["flag", "|u1"]]
    # Linked blocks of 10 records: one chunk each.
    assert zarray["vdata:table"]["chunks"] == [10]
    assert len([k for k in refs["refs"] if k.startswith("vdata:table/") and "/." not in k]) == 3
    assert zarray["vdata:unwritten"]["shape"] == [0]
    unmapped = json.loads(refs["refs"][".zattrs"])["quorvel_unmapped"]
    assert "interlaced" in unmapped["vdata:apart"]
    assert "split records" in unmapped["vdata:split"]
    assert set(mapped) == {points[0], "vdata:table", "vdata:uneven", "vdata:unwritten",
                           "vdata:split_between"}


def test_open_dataset_gives_a_variable_per_vdata_field(storage_file):
    """xarray's decoders cannot take a structured array: the helper splits
    each vdata's records into its fields, in native byte order."""
    pytest.importorskip("xarray")
    for path in (storage_file, sample("Point219.hdf")):
        refs = quorvel.references(path, vdatas=True)
        ds = qrefs.open_dataset(refs)
        with quorvel.File(path) as f:
            for ref, key in vdata_keys(path).items():
                if f"{key}/.zarray" not in refs["refs"]:
                    continue
                assert key not in ds
                expected = f.vdata(ref)[...]
                for name in expected.dtype.names:
                    got = ds[f"{key}.{name}"]
                    assert got.dims[0] == f"{key}:records"
                    assert got.dtype.isnative or got.dtype.kind == "S"
                    np.testing.assert_array_equal(got.values, expected[name])
                    # Dask sends lazy variables to worker processes.
                    np.testing.assert_array_equal(pickle.loads(pickle.dumps(got)).values,
                                                  expected[name])
                    if got.ndim == 2 and got.shape[0] > 1:
                        np.testing.assert_array_equal(got[1:, ::2].values,
                                                      expected[name][1:, ::2])


def test_vdatas_of_samples_read_as_pyhdf_reads_them():
    total = 0
    for name in ("Point219.hdf", "Swath219.hdf", "General_HDFobjects.hdf"):
        total += len(check_vdatas(sample(name)))
    assert total > 10


def test_codecs_load_through_numcodecs_entry_points(storage_file):
    # A reader that never imports the package: numcodecs finds the codec by
    # its id in the build tree's .dist-info.
    code = ("import sys, json, fsspec, zarr; "
            "refs = json.loads(open(sys.argv[1]).read()); "
            "g = zarr.open_group(fsspec.filesystem('reference', fo=refs).get_mapper(''), mode='r'); "
            "print(int(g['rle'][...].astype('i8').sum()))")
    refs_path = storage_file.parent / "codecs.json"
    refs_path.write_text(json.dumps(quorvel.references(storage_file, codecs=True)))
    build = os.environ.get("QUORVEL_PYTHON_BUILD")
    if not build:
        pytest.skip("QUORVEL_PYTHON_BUILD is not set")
    env = dict(os.environ, PYTHONPATH=build)
    out = subprocess.run(["/usr/bin/python3", "-c", code, str(refs_path)], check=True,
                         capture_output=True, text=True, env=env).stdout
    assert int(out) == int(pyhdf_values(storage_file, "rle").astype("i8").sum())


def test_helper_keeps_ranges_with_their_keys(tmp_path):
    """fsspec 2022.11 sorts the ranges of a batch and, when it merges none
    (all more than max_gap apart), hands them back in the keys' order."""
    blob = tmp_path / "blob.bin"
    first, second = np.full(20000, 1, ">i4"), np.full(20000, 2, ">i4")
    blob.write_bytes(second.tobytes() + bytes(100000) + first.tobytes())
    refs = {"version": 1, "refs": {
        ".zgroup": json.dumps({"zarr_format": 2}),
        "a/.zarray": json.dumps({"zarr_format": 2, "shape": [40000], "chunks": [20000],
                                 "dtype": ">i4", "compressor": None, "fill_value": None,
                                 "order": "C", "filters": None}),
        "a/0": [str(blob), 180000, 80000], "a/1": [str(blob), 0, 80000]}}
    expected = np.concatenate([first, second])
    for max_gap in (0, 64_000, 1 << 20):
        got = qrefs.open_zarr_group(refs, max_gap=max_gap)["a"][...]
        np.testing.assert_array_equal(got, expected)


def test_helper_store_pickles_for_workers(storage_file):
    """Dask sends the store to worker processes: it must pickle, and read
    the same there (local ranges are read by a thread pool)."""
    refs = quorvel.references(storage_file)
    store = qrefs.open_zarr_group(refs).store
    copy = pickle.loads(pickle.dumps(store))
    for name in ("partial", "calibrated", "t_float32"):
        np.testing.assert_array_equal(zarr.open_group(copy, mode="r")[name][...],
                                      zarr.open_group(store, mode="r")[name][...])


def test_open_dataset_decodes_fill_values_and_calibration(storage_file):
    xr = pytest.importorskip("xarray")
    refs = quorvel.references(storage_file)
    ds = qrefs.open_dataset(refs)
    raw = pyhdf_values(storage_file, "partial")
    partial = ds["partial"].values
    assert np.isnan(partial[raw == -5]).all() and not np.isnan(partial[raw != -5]).any()
    calibrated = ds["calibrated"].values
    np.testing.assert_allclose(calibrated, 2.0 * (pyhdf_values(storage_file, "calibrated") - 10.0))
    assert ds["t_float32"].dims == ("row", "col")
    assert isinstance(ds, xr.Dataset)


def test_references_of_samples_read_right(sample_path):
    refs = quorvel.references(sample_path)
    group = qrefs.open_zarr_group(refs)
    sd = pyhdf_sd.SD(str(sample_path))
    names = [sd.select(i).info()[0] for i in range(sd.info()[0])]
    for key in group.array_keys():
        if key in names and names.count(key) == 1 and group[key].size:
            np.testing.assert_array_equal(group[key][...], sd.select(sd.nametoindex(key)).get())
    sd.end()


def test_damaged_files_get_no_references(damaged_path):
    with pytest.raises(quorvel.DamagedFileError):
        quorvel.references(damaged_path)


def test_references_from_a_dask_bag_of_processes():
    dask_bag = pytest.importorskip("dask.bag")
    paths = [str(sample(name)) for name in ("test_modis.hdf", "Swath219.hdf", "Example6.hdf")]
    got = dask_bag.from_sequence(paths * 2, npartitions=3).map(quorvel.references).compute(
        scheduler="processes", num_workers=3)
    assert got == [quorvel.references(p) for p in paths * 2]


def test_grid_coordinates_inline(tmp_path):
    hdfeos = pytest.importorskip("quorvel.hdfeos")
    path = sample("test_modis.hdf")
    grid = hdfeos.Grid(name="G", xdim=4, ydim=3, upper_left=(0.0, 300.0),
                       lower_right=(400.0, 0.0), projection="GCTP_SNSOID",
                       params=(6371007.181,) + (0.0,) * 14)
    structure = hdfeos.Structure()
    structure.grids["G"] = grid
    refs = qrefs.add_grid_coordinates(quorvel.references(path), structure)
    group = qrefs.open_zarr_group(refs)
    np.testing.assert_allclose(group["XDim:G"][...], [50.0, 150.0, 250.0, 350.0])
    np.testing.assert_allclose(group["YDim:G"][...], [250.0, 150.0, 50.0])


def test_grid_coordinates_of_a_modis_grid_read_with_xarray():
    pytest.importorskip("xarray")
    path = sample("test_modis.hdf")
    refs = quorvel.references(path, coordinates=True)
    ds = qrefs.open_dataset(refs)
    x = ds["XDim:MOD_Grid_MOD15A2"].values
    assert x.shape == (1200,) and np.all(np.diff(x) > 0)
    assert ds["Lai_1km"].dims == ("YDim:MOD_Grid_MOD15A2", "XDim:MOD_Grid_MOD15A2")
    assert "XDim:MOD_Grid_MOD15A2" in ds["Lai_1km"].coords
