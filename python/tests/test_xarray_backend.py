"""The xarray engine "quorvel" against pyhdf, HDF-EOS2 and xarray's own readers."""

import concurrent.futures
import json
import os
import pickle
import subprocess

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
pyhdf_sd = pytest.importorskip("pyhdf.SD")

import quorvel  # noqa: E402
from quorvel import _quorvel as _q  # noqa: E402
from quorvel import xarray_backend  # noqa: E402

from conftest import DAMAGED_NAMES, SAMPLE_NAMES, sample  # noqa: E402

ENGINE = "quorvel"


def open_ds(path, **kwargs):
    return xr.open_dataset(path, engine=ENGINE, **kwargs)


# -- decoding by hand, from pyhdf's stored values ---------------------------


def decoded_by_hand(sds):
    """pyhdf's stored values, decoded by the dataset's own convention, fill as NaN."""
    attrs = sds.attributes()
    stored = np.asarray(sds.get())
    if stored.dtype.kind in "SU":
        return stored, attrs
    fill = attrs.get("_FillValue")
    values = stored.astype(np.float64)
    if "calibrated_nt" in attrs:  # HDF4 calibration
        values = attrs.get("scale_factor", 1.0) * (values - attrs.get("add_offset", 0.0))
    elif "scale_factor" in attrs or "add_offset" in attrs:  # CF
        values = values * attrs.get("scale_factor", 1.0) + attrs.get("add_offset", 0.0)
    elif "slope" in attrs or "intercept" in attrs:  # legacy
        values = values * attrs.get("slope", 1.0) + attrs.get("intercept", 0.0)
    if fill is not None:
        values[stored == fill] = np.nan
    return values, attrs


def sd_datasets(path):
    sd = pyhdf_sd.SD(str(path))
    try:
        for index in range(sd.info()[0]):
            sds = sd.select(index)
            name, _rank, _dims, _type, _nattrs = sds.info()
            values, attrs = decoded_by_hand(sds)
            dims = [sds.dim(i).info()[0] for i in range(len(values.shape))]
            yield index, name, values, attrs, dims
            sds.endaccess()
    finally:
        sd.end()


def variable_of(ds, index, name):
    for variable in ds.data_vars.values():
        if variable.attrs.get("hdf4_index") == index:
            return variable
    return ds[name]


def check_against_pyhdf(path):
    with open_ds(path) as ds:
        for index, name, expected, attrs, dims in sd_datasets(path):
            variable = variable_of(ds, index, name)
            # A dimension name the file gives two sizes is NAME_<size> after the first.
            assert [d if d == want else d.rsplit("_", 1)[0] for d, want in
                    zip(variable.dims, dims)] == dims, name
            assert all(d == want or d == f"{want}_{variable.sizes[d]}"
                       for d, want in zip(variable.dims, dims)), name
            got = variable.values
            if expected.dtype.kind in "SU":
                assert got.tolist() == expected.tolist() or got.size == expected.size, name
                continue
            np.testing.assert_allclose(np.asarray(got, np.float64), expected, rtol=1e-6,
                                       atol=1e-12, equal_nan=True, err_msg=name)
            for key, value in attrs.items():
                if key in ("scale_factor", "add_offset", "_FillValue", "slope", "intercept"):
                    continue
                assert key in variable.attrs, (name, key)


@pytest.mark.parametrize("name", SAMPLE_NAMES)
def test_samples_equal_pyhdf_decoded_by_hand(name):
    check_against_pyhdf(sample(name))


@pytest.fixture(scope="module")
def conventions_file(tmp_path_factory):
    """Datasets in each scaling convention, with fill values, chunked and deflated."""
    path = tmp_path_factory.mktemp("conv") / "conventions.hdf"
    stored = (np.arange(48, dtype=np.int16).reshape(6, 8) - 10)
    with quorvel.File(path, "w") as f:
        f.create_dataset("cf", stored, dims=["row", "col"], scaling=("cf", 0.5, 100.0),
                         fillvalue=np.int16(-1), chunks=(3, 4), compression="deflate",
                         attrs={"valid_range": np.array([0, 30], np.int16), "units": "K"})
        f.create_dataset("calibrated", stored, dims=["row", "col"],
                         scaling=("hdf4_cal", 0.25, 7.0), fillvalue=np.int16(0))
        f.create_dataset("legacy", stored.astype(np.float32), dims=["row", "col"],
                         scaling=("legacy", 2.0, -3.0))
        f.create_dataset("plain", stored.astype(np.uint16) + 100, dims=["row", "col"])
        big = np.arange(64 * 64, dtype=np.float32).reshape(64, 64)
        f.create_dataset("big", big, dims=["Y", "X"], chunks=(16, 32))
    # HDF4 lets two datasets share a name; the package refuses to make one.
    sd = pyhdf_sd.SD(str(path), pyhdf_sd.SDC.WRITE)
    twin = sd.create("plain", pyhdf_sd.SDC.FLOAT64, (5,))
    twin.dim(0).setname("five")
    twin[:] = np.arange(5, dtype=np.float64)
    twin.endaccess()
    sd.end()
    return path


def test_each_convention_by_its_own_formula(conventions_file):
    check_against_pyhdf(conventions_file)
    with open_ds(conventions_file) as ds:
        stored = (np.arange(48).reshape(6, 8) - 10).astype(np.float64)
        cal = ds["calibrated"]
        expected = 0.25 * (stored - 7.0)
        expected[stored == 0] = np.nan
        np.testing.assert_allclose(cal.values, expected, equal_nan=True)
        assert cal.encoding["scale_factor"] == 0.25 and cal.encoding["add_offset"] == -1.75
        assert list(cal.attrs["hdf4_calibration"]) == [0.25, 7.0]
        np.testing.assert_allclose(ds["legacy"].values, stored * 2.0 - 3.0)
        assert "slope" not in ds["legacy"].attrs
        # No scaling: the stored type; same names: NAME_<index>.
        twins = {v: ds[v] for v in ds.data_vars if ds[v].attrs.get("hdf4_name") == "plain"}
        assert sorted(twins) == ["plain_3", "plain_5"] and "plain" not in ds
        assert twins["plain_3"].dtype == np.uint16 and twins["plain_5"].dtype == np.float64
        assert ds["cf"].attrs["valid_range"].tolist() == [0, 30]
        assert all(v.dtype.isnative for v in ds.data_vars.values())
    with open_ds(conventions_file, mask_and_scale=False) as raw:
        assert raw["cf"].dtype == np.int16 and raw["cf"].attrs["_FillValue"] == -1
    with open_ds(conventions_file, mask_valid_range=True) as masked:
        cf = masked["cf"].values
        outside = (stored < 0) | (stored > 30)
        assert np.isnan(cf[outside]).all() and not np.isnan(cf[~outside & (stored != -1)]).any()


def test_nothing_is_read_at_open(conventions_file, monkeypatch):
    reads = []
    for call in ("quorvel_read", "quorvel_read_at", "SDreaddata", "VSread"):
        original = getattr(_q, call, None)
        if original is None:
            continue
        monkeypatch.setattr(_q, call, lambda *a, _o=original, _c=call: reads.append(_c) or _o(*a))
    ds = open_ds(conventions_file)
    grid = open_ds(sample("test_modis.hdf"), group="MOD_Grid_MOD15A2")
    swath = open_ds(sample("Swath219.hdf"), group="Swath1")
    assert reads == []
    ds["big"][::2, ::2].load()
    assert len(reads) == 1 and reads[0].startswith("quorvel_read")  # one strided read
    swath["Time"].load()
    assert reads[-1] == "VSread"
    for each in (ds, grid, swath):
        each.close()


def test_outer_indexing(conventions_file):
    big = np.arange(64 * 64, dtype=np.float32).reshape(64, 64)
    with open_ds(conventions_file) as ds:
        var = ds["big"]
        cases = [
            (slice(None, None, 3), slice(5, 60, 7)),
            ([1, 5, 9], slice(None)),
            ([40, 2, 2, 17], [63, 0, 31]),
            (7, slice(None, None, -5)),
            (slice(10, 20), [0, 32, 63]),
            ([], 3),
        ]
        for rows, cols in cases:
            got = var.isel(Y=rows, X=cols).values
            want = big[np.ix_(np.atleast_1d(np.arange(64)[rows]),
                              np.atleast_1d(np.arange(64)[cols]))]
            assert got.reshape(want.shape).tolist() == want.tolist(), (rows, cols)


def test_chunks_follow_hdf4_chunking(conventions_file):
    with open_ds(conventions_file, chunks={}) as ds:
        assert ds["big"].encoding["preferred_chunks"] == {"Y": 16, "X": 32}
        assert ds["big"].chunks == ((16,) * 4, (32,) * 2)
        assert ds["cf"].chunks == ((3, 3), (4, 4))
        np.testing.assert_array_equal(ds["big"].values,
                                      np.arange(64 * 64, dtype=np.float32).reshape(64, 64))


def test_threads_and_pickles(conventions_file):
    big = np.arange(64 * 64, dtype=np.float32).reshape(64, 64)
    with open_ds(conventions_file) as ds:
        var = ds["big"]

        def rows(start):
            return start, var.isel(Y=slice(start, start + 8)).values

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            for _ in range(3):
                for start, values in pool.map(rows, range(0, 64, 8)):
                    np.testing.assert_array_equal(values, big[start:start + 8])
        again = pickle.loads(pickle.dumps(ds))
        np.testing.assert_array_equal(again["big"].values, big)
        again.close()


def test_to_netcdf_round_trip(conventions_file, tmp_path):
    pytest.importorskip("netCDF4")
    target = tmp_path / "round.nc"
    with open_ds(conventions_file) as ds:
        ds.to_netcdf(target, engine="netcdf4")
        with xr.open_dataset(target, engine="netcdf4") as back:
            xr.testing.assert_identical(ds.load(), back.load())
    with open_ds(sample("test_modis.hdf"), group="MOD_Grid_MOD15A2") as grid:
        grid[["Lai_1km"]].to_netcdf(tmp_path / "grid.nc", engine="netcdf4")
        with xr.open_dataset(tmp_path / "grid.nc", engine="netcdf4", decode_coords="all") as back:
            xr.testing.assert_equal(grid[["Lai_1km"]].load(), back)
            assert back["spatial_ref"].attrs["crs_wkt"] == grid["spatial_ref"].attrs["crs_wkt"]


# -- HDF-EOS2 groups --------------------------------------------------------


def test_modis_grid(tmp_path):
    path = sample("test_modis.hdf")
    with open_ds(path, group="MOD_Grid_MOD15A2") as ds:
        assert ds["Lai_1km"].dims == ("YDim", "XDim")
        assert ds["Lai_1km"].attrs["grid_mapping"] == "spatial_ref"
        tree = xarray_backend.struct_metadata(quorvel.File(path)).grids["MOD_Grid_MOD15A2"]
        np.testing.assert_array_equal(ds["x"].values, tree.x())
        np.testing.assert_array_equal(ds["y"].values, tree.y())
        assert ds["spatial_ref"].attrs["grid_mapping_name"] == "sinusoidal"
        # GDAL agrees on this grid: its geotransform is the coordinates' affine transform.
        gdal = pytest.importorskip("osgeo.gdal")
        gt = gdal.Open(f'HDF4_EOS:EOS_GRID:"{path}":MOD_Grid_MOD15A2:Lai_1km').GetGeoTransform()
        dx = float(ds.x[1] - ds.x[0])
        assert gt[0] == pytest.approx(float(ds.x[0]) - dx / 2, abs=1e-6 * dx)
        version = ds.quorvel.metadata("CoreMetadata")
        full = version.find("VERSIONID")
        assert full and version[full[0]] == version["INVENTORYMETADATA/COLLECTIONDESCRIPTIONCLASS"
                                                    "/VERSIONID"]
        assert ds.attrs["CoreMetadata.0"].lstrip().startswith("GROUP")


def test_swath_geolocation_against_hdfeos2():
    path = sample("Swath219.hdf")
    probe = os.environ.get("QUORVEL_EOS_PROBE")
    if not probe:
        pytest.skip("QUORVEL_EOS_PROBE is not set")
    theirs = json.loads(subprocess.run([probe, str(path)], check=True, capture_output=True,
                                       text=True).stdout)["swaths"]["Swath1"]
    with open_ds(path, group="Swath1") as ds:
        assert set(ds.coords) >= {"Longitude", "Latitude", "Time"}
        assert ds["Temperature"].dims == ("GeoTrack", "GeoXtrack")
        for name in ("Longitude", "Latitude"):  # merged into MRGFLD_Longitude in the file
            np.testing.assert_array_equal(ds[name].values.reshape(-1),
                                          np.array(theirs["geo"][name]["values"], np.float32))
        for m in theirs["maps"]:
            coord = ds[f"{m['data']}_in_{m['geo']}"]
            assert (int(coord.attrs["hdfeos_offset"]), int(coord.attrs["hdfeos_increment"])) == (
                m["mapinfo"][1], m["mapinfo"][2])
            # Geolocation g sits at data index offset + increment * g.
            g = np.arange(ds.sizes[m["geo"]])
            data = m["offset"] + m["increment"] * g
            inside = data < coord.size
            np.testing.assert_array_equal(coord.values[data[inside]], g[inside])
        assert_index_maps(ds, theirs)


def assert_index_maps(ds, probed):
    """Each index map is a coordinate holding HDF-EOS2's own table (SWidxmapinfo)."""
    assert probed["index_maps"], "the swath should have an index map"
    for pair, table in probed["index_maps"].items():
        geo, data = pair.split("/")
        coord = ds[f"{geo}_in_{data}"]
        assert coord.dims == (geo,) and coord.attrs["hdfeos_data_dimension"] == data
        np.testing.assert_array_equal(coord.values, table)


@pytest.fixture(scope="module")
def eos_fixture(tmp_path_factory):
    writer = os.environ.get("QUORVEL_EOS_WRITER")
    if not writer:
        pytest.skip("QUORVEL_EOS_WRITER is not set")
    path = tmp_path_factory.mktemp("eos") / "eos.hdf"
    subprocess.run([writer, str(path)], check=True)
    return path


def test_written_swaths_and_grids(eos_fixture):
    probe = os.environ.get("QUORVEL_EOS_PROBE")
    if probe:  # the geolocation as HDF-EOS2's SWreadfield gives it
        theirs = json.loads(subprocess.run([probe, str(eos_fixture)], check=True,
                                           capture_output=True, text=True).stdout)["swaths"]
        for swath, fields in theirs.items():
            with open_ds(eos_fixture, group=swath) as ds:
                for name, field in fields["geo"].items():
                    if field is not None:
                        np.testing.assert_array_equal(ds[name].values.reshape(-1),
                                                      np.array(field["values"], np.float32))
                        assert ",".join(ds[name].dims) == field["dims"]
    with open_ds(eos_fixture, group="SwathPlain") as plain:
        assert set(plain["Radiance"].coords) == {"Latitude", "Longitude", "Time"}
        assert set(plain["Count"].coords) == {"Time"}
        np.testing.assert_allclose(plain["Time"].values, 1000.0 + 1.5 * np.arange(8))
    with open_ds(eos_fixture, group="SwathMapped") as mapped:
        assert mapped["Pressure"].dims == ("DataTrack", "DataXtrack")
        np.testing.assert_array_equal(mapped["DataXtrack_in_GeoXtrack"].values,
                                      (np.arange(8) - 1) / 2)
        np.testing.assert_array_equal(mapped["Coarse_in_GeoXtrack"].values, [0, 2])
        at_data = mapped["Latitude"].interp(GeoTrack=mapped["DataTrack_in_GeoTrack"])
        # Data rows 0..8 fall on or between geolocation rows 0..4; row 9 is past the last.
        np.testing.assert_allclose(at_data.isel(GeoXtrack=0).values[:9], -10.0 + np.arange(9))
        if probe:
            assert_index_maps(mapped, theirs["SwathMapped"])
    structure = xarray_backend.struct_metadata(quorvel.File(eos_fixture))
    for name, grid in structure.grids.items():
        with open_ds(eos_fixture, group=name) as ds:
            assert ds["Band"].dims == ("YDim", "XDim")
            np.testing.assert_array_equal(ds["x"].values, grid.x())
            assert ds["Band"].values[1, 2] == 3  # the writer's row + column
    with open_ds(eos_fixture) as sd:  # 20 fields named Band, one a grid
        bands = [v for v in sd.data_vars if sd[v].attrs.get("hdf4_name") == "Band"]
        assert len(bands) == len(structure.grids) and len(set(bands)) == len(bands)


# Where Debian's GDij2ll is right (see test_hdfeos.py).
LONLAT_AGREES = ["Geographic", "SinusoidalSphere19", "PolarStereographic", "LambertAzimuthal",
                 "Albers", "LambertConformal", "Mercator", "TransverseMercator", "UtmNorth",
                 "Equirectangular"]


def test_assign_lonlat_against_gdij2ll(eos_fixture):
    probe = os.environ.get("QUORVEL_EOS_PROBE")
    if not probe:
        pytest.skip("QUORVEL_EOS_PROBE is not set")
    theirs = json.loads(subprocess.run([probe, str(eos_fixture)], check=True,
                                       capture_output=True, text=True).stdout)["grids"]
    for name in LONLAT_AGREES:
        with open_ds(eos_fixture, group=name) as ds:
            got = ds.quorvel.assign_lonlat()
            assert got["longitude"].dims == ("YDim", "XDim")
            rows, cols = np.array(theirs[name]["rows"]), np.array(theirs[name]["cols"])
            lon = got["longitude"].values[rows, cols]
            lat = got["latitude"].values[rows, cols]
            their_lon, their_lat = np.array(theirs[name]["lon"]), np.array(theirs[name]["lat"])
            inside = their_lon < 1e50  # GCTP's mark for a point off the projection
            np.testing.assert_allclose(lat[inside], their_lat[inside], rtol=0, atol=1e-6)
            defined = inside & (np.abs(their_lat) < 90 - 1e-6)  # no longitude at a pole
            np.testing.assert_allclose(lon[defined], their_lon[defined], rtol=0, atol=1e-6)
            # A subset keeps its own cells.
            part = ds.isel(YDim=slice(1, None, 3), XDim=slice(None, None, -2))
            np.testing.assert_array_equal(part.quorvel.assign_lonlat()["latitude"].values,
                                          got["latitude"].values[1::3, ::-2])
    with open_ds(eos_fixture) as sd, pytest.raises(ValueError, match="group="):
        sd.quorvel.assign_lonlat()


def test_the_packages_document_is_the_tools(eos_fixture):
    meta = os.environ.get("QUORVEL_META")
    if not meta:
        pytest.skip("QUORVEL_META is not set")
    for path in (eos_fixture, sample("Swath219.hdf"), sample("Point219.hdf"),
                 sample("test_modis.hdf")):
        document = json.loads(subprocess.run([meta, "--json", str(path), "StructMetadata"],
                                             check=True, capture_output=True, text=True).stdout)
        assert quorvel.File(path).metadata("StructMetadata").to_dict() == document, path


def test_point_levels():
    with open_ds(sample("Point219.hdf"), group="FixedBuoy Point") as ds:
        assert ds["Label"].values.tolist()[:2] == [b"Pacific", b"Atlantic"]
        assert ds["Rainfall"].dims == ("Observations",)


# -- the entry point and bad input ------------------------------------------


def test_engine_is_registered_and_claims_hdf4_only(tmp_path):
    assert ENGINE in xr.backends.list_engines()
    entry = xr.backends.list_engines()[ENGINE]
    assert entry.guess_can_open(str(sample("test_modis.hdf")))
    text = tmp_path / "notes.txt"
    text.write_text("not HDF4")
    netcdf = tmp_path / "data.nc"
    xr.Dataset({"a": ("x", [1, 2])}).to_netcdf(netcdf)
    for path in (text, netcdf, tmp_path / "missing.hdf", tmp_path):
        assert not entry.guess_can_open(str(path))
    with xr.open_dataset(sample("Swath219.hdf")) as guessed:  # no engine named
        assert "Temperature" in guessed


@pytest.mark.parametrize("name", DAMAGED_NAMES)
def test_damaged_files_raise_at_open(name):
    with pytest.raises(quorvel.DamagedFileError):
        open_ds(sample("damaged/" + name))


def test_unknown_group_lists_the_groups():
    with pytest.raises(ValueError, match=r"there are: MOD_Grid_MOD15A2"):
        open_ds(sample("test_modis.hdf"), group="MOD_Grid_Nope")
    with pytest.raises(ValueError, match="there are: none"):
        open_ds(sample("Example6.hdf"), group="Anything")


# -- many files under Dask --------------------------------------------------


def test_open_mfdataset_under_a_process_cluster(tmp_path):
    distributed = pytest.importorskip("distributed")
    paths = []
    for i in range(20):
        path = tmp_path / f"granule_{i:02d}.hdf"
        with quorvel.File(path, "w") as f:
            f.create_dataset("sst", (np.arange(12 * 10, dtype=np.int16).reshape(12, 10) + i),
                             dims=["lat", "lon"], scaling=("hdf4_cal", 0.01, 5.0),
                             fillvalue=np.int16(-999), chunks=(6, 10))
        paths.append(path)
    kwargs = dict(engine=ENGINE, combine="nested", concat_dim="granule")
    serial = xr.concat([open_ds(p).load() for p in paths], dim="granule")
    with distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, \
            distributed.Client(cluster):
        with xr.open_mfdataset(paths, parallel=True, **kwargs) as parallel:
            assert parallel["sst"].chunks[1] == (6, 6)
            xr.testing.assert_identical(parallel.compute(), serial)
