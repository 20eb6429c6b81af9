"""Grid and swath geolocation from StructMetadata, against HDF-EOS2 itself.

The grids and swaths are written by HDF-EOS2 (tests/hdfeos/write_eos_fixture.c),
and HDF-EOS2's own answers (GDij2ll, SWinqmaps, SWmapinfo) come from
tests/hdfeos/eos_probe.c.  Where Debian's HDF-EOS2 cannot answer (its GCTP
lacks the integerized sinusoidal, CEA and BCEA, and misreads negative sphere
and zone codes), the published grid definitions are the reference.
"""

import json
import math
import os
import subprocess
from pathlib import Path

import numpy as np
import pytest

pyproj = pytest.importorskip("pyproj")

from quorvel import hdfeos  # noqa: E402

SAMPLES = Path(os.environ.get("QUORVEL_SAMPLE_DIR", "/work/shared/data/hdf4"))
MODIS_TILE = 20015109.354 / 18  # metres: the published tiling, 36 x 18 tiles
MODIS_X0, MODIS_Y0 = -20015109.354, 10007554.677  # the published tiling's upper-left corner


def _tool(variable):
    value = os.environ.get(variable)
    if not value or not os.path.exists(value):
        pytest.skip(f"{variable} is not set to a built program (run through ctest)")
    return value


def struct_metadata(path):
    """The parsed StructMetadata of a file, from the library's JSON document."""
    out = subprocess.run([_tool("QUORVEL_META"), "--json", str(path), "StructMetadata"],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out)


@pytest.fixture(scope="module")
def eos_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("eos") / "eos_fixture.hdf"
    subprocess.run([_tool("QUORVEL_EOS_WRITER"), str(path)], check=True)
    return path


@pytest.fixture(scope="module")
def structure(eos_file):
    return hdfeos.parse_struct_metadata(struct_metadata(eos_file))


@pytest.fixture(scope="module")
def probe(eos_file):
    out = subprocess.run([_tool("QUORVEL_EOS_PROBE"), str(eos_file)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


@pytest.fixture(scope="module")
def modis():
    path = SAMPLES / "test_modis.hdf"
    if not path.exists():
        pytest.skip(f"sample {path} is absent")
    return path, hdfeos.parse_struct_metadata(struct_metadata(path))["MOD_Grid_MOD15A2"]


GRIDS = ["Geographic", "GeographicLowerRight", "SinusoidalModis", "SinusoidalSphere19",
         "IntegerizedSinusoidal", "PolarStereographic", "LambertAzimuthal", "EaseGridNorth",
         "Albers", "LambertConformal", "Mercator", "TransverseMercator", "UtmNorth", "UtmSouth",
         "Equirectangular", "EaseGrid2Global", "EaseGridGlobal"]


@pytest.mark.parametrize(
    "packed, degrees",
    [(0.0, 0.0), (180000000.0, 180.0), (-126030000.0, -126.5), (50015000.0, 50.25),
     (1002003.5, 1 + 2 / 60 + 3.5 / 3600), (-0.5, -0.5 / 3600), (86043012.0, 86.72)])
def test_packed_angles(packed, degrees):
    assert hdfeos.packed_dms_to_degrees(packed) == pytest.approx(degrees, abs=1e-12)


def _outer_corners(grid):
    """West, north, east, south edges from the file's corners, decoded by their own rule."""
    (ulx, uly), (lrx, lry) = grid.upper_left, grid.lower_right
    if grid.projection == "GCTP_GEO":
        return tuple(hdfeos.packed_dms_to_degrees(v) for v in (ulx, uly, lrx, lry))
    if grid.projection == "GCTP_BCEA":
        # On the EASE-Grid sphere: x = R lon cos(30), y = R sin(lat) / cos(30).
        cos_ts, radius = math.cos(math.radians(30.0)), 6371228.0
        lon = [math.radians(hdfeos.packed_dms_to_degrees(v)) for v in (ulx, lrx)]
        lat = [math.radians(hdfeos.packed_dms_to_degrees(v)) for v in (uly, lry)]
        return (radius * lon[0] * cos_ts, radius * math.sin(lat[0]) / cos_ts,
                radius * lon[1] * cos_ts, radius * math.sin(lat[1]) / cos_ts)
    return (ulx, uly, lrx, lry)


@pytest.mark.parametrize("name", GRIDS)
def test_affine_from_coordinates_meets_the_corners(structure, name):
    grid = structure[name]
    x, y = grid.x(), grid.y()
    assert x.shape == (grid.xdim,) and y.shape == (grid.ydim,)
    dx, dy = np.diff(x), np.diff(y)
    assert np.allclose(dx, dx[0], rtol=1e-12) and np.allclose(dy, dy[0], rtol=1e-12)
    # The affine transform from the coordinates alone: outer edge of cell 0, step.
    x0, y0 = x[0] - dx[0] / 2, y[0] - dy[0] / 2
    x_end, y_end = x[-1] + dx[0] / 2, y[-1] + dy[0] / 2
    assert grid.transform() == pytest.approx((x0, dx[0], 0.0, y0, 0.0, dy[0]), rel=1e-12)
    west, north, east, south = _outer_corners(grid)
    flip_x = grid.origin in ("HDFE_GD_UR", "HDFE_GD_LR")
    flip_y = grid.origin in ("HDFE_GD_LL", "HDFE_GD_LR")
    expected = ((east, west) if flip_x else (west, east)) + ((south, north) if flip_y else
                                                             (north, south))
    tolerance = 1e-6 * abs(dx[0]), 1e-6 * abs(dy[0])
    for got, want, tol in zip((x0, x_end, y0, y_end), expected,
                              (tolerance[0], tolerance[0], tolerance[1], tolerance[1])):
        assert abs(got - want) <= tol


def test_lower_right_origin_runs_rows_north_and_columns_west(structure):
    grid = structure["GeographicLowerRight"]
    assert grid.x()[0] == pytest.approx(175.0) and grid.x()[-1] == pytest.approx(-175.0)
    assert grid.y()[0] == pytest.approx(-85.0) and grid.y()[-1] == pytest.approx(85.0)
    lon, lat = grid.lonlat(0, 0)
    assert (float(lon), float(lat)) == (pytest.approx(175.0), pytest.approx(-85.0))


@pytest.mark.parametrize("name", ["DefaultPolarStereographic", "DefaultLambertAzimuthal"])
def test_default_corners_are_hdfeos2s(structure, probe, name):
    """Corners written as DEFAULT: the cell of each point, through our CRS
    and transform, is the one GDgetpixels finds with GDgetdefaults' corners."""
    pyproj = pytest.importorskip("pyproj")
    grid, theirs = structure[name], probe["grids"][name]["pixels"]
    assert grid.upper_left is None and theirs["status"] == 0
    crs = grid.crs()
    x, y = pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True).transform(
        np.array(theirs["lon"]), np.array(theirs["lat"]))
    x0, dx, _, y0, _, dy = grid.transform()
    assert np.floor((x - x0) / dx).astype(int).tolist() == theirs["cols"]
    assert np.floor((y - y0) / dy).astype(int).tolist() == theirs["rows"]


def test_default_ease_grid_is_the_global_ease_grid(structure):
    """Debian's GCTP lacks BCEA; HDF-EOS2's default is EASE-Grid's global
    extent, as the fixture's grid with explicit corners (+-180, +-86.72)."""
    assert structure["DefaultEaseGridGlobal"].upper_left is None
    assert structure["DefaultEaseGridGlobal"].transform() == pytest.approx(
        structure["EaseGridGlobal"].transform(), rel=1e-12)


def test_default_corners_without_a_default_give_no_coordinates():
    grid = hdfeos.Grid(name="g", xdim=4, ydim=2, upper_left=None, lower_right=None,
                       projection="GCTP_GEO")
    with pytest.raises(ValueError, match="no default"):
        grid.x()


# GDij2ll of Debian's HDF-EOS2 is right for these (its GCTP lacks the integerized
# sinusoidal, CEA and BCEA; it takes the MODIS sphere's negative code and a
# southern UTM zone wrongly; it ignores the grid origin).
AGREES_WITH_GDIJ2LL = ["Geographic", "SinusoidalSphere19", "PolarStereographic",
                       "LambertAzimuthal", "Albers", "LambertConformal", "Mercator",
                       "TransverseMercator", "UtmNorth", "Equirectangular"]


@pytest.mark.parametrize("name", AGREES_WITH_GDIJ2LL)
def test_corner_and_centre_cells_agree_with_gdij2ll(structure, probe, name):
    grid, theirs = structure[name], probe["grids"][name]
    assert theirs["ij2ll_status"] == 0
    lon, lat = grid.lonlat(np.array(theirs["rows"]), np.array(theirs["cols"]))
    their_lon, their_lat = np.array(theirs["lon"]), np.array(theirs["lat"])
    outside = their_lon > 1e50  # GCTP's mark for a point off the projection
    assert np.array_equal(np.isnan(lon), outside)
    inside = ~outside
    assert np.allclose(lat[inside], their_lat[inside], rtol=0, atol=1e-6)
    # Longitude is undefined at a pole.
    defined = inside & (np.abs(their_lat) < 90 - 1e-6)
    assert np.allclose(lon[defined], their_lon[defined], rtol=0, atol=1e-6)


def test_projection_terms_match_hdfeos2(structure, probe):
    for name, theirs in probe["grids"].items():
        grid = structure[name]
        assert (grid.projection_code, grid.zone, grid.sphere) == (
            theirs["projection"], theirs["zone"], theirs["sphere"]), name
        assert grid.params[:13] == pytest.approx(theirs["params"][:13]), name
        assert (grid.xdim, grid.ydim) == (theirs["xdim"], theirs["ydim"]), name


@pytest.mark.parametrize(
    "name, radius",
    [("SinusoidalModis", 6371007.181), ("SinusoidalSphere19", 6370997.0),
     ("IntegerizedSinusoidal", 6371007.181), ("Equirectangular", 6370997.0)])
def test_spherical_projections_take_gctp_radius(structure, name, radius):
    crs = structure[name].crs()
    assert crs.ellipsoid.semi_major_metre == radius
    assert crs.ellipsoid.semi_minor_metre == radius


def test_sphere_code_rules():
    def grid(projection, sphere, *params):
        values = list(params) + [0.0] * (15 - len(params))
        return hdfeos.Grid("g", 1, 1, (0.0, 0.0), (1.0, -1.0), projection, sphere=sphere,
                           params=tuple(values))

    cases = [
        # Sinusoidal on the standard sphere whatever ellipsoid the code names.
        (grid("GCTP_SNSOID", 12), 6370997.0, 6370997.0),
        (grid("GCTP_SNSOID", 21), 6371007.181, 6371007.181),
        (grid("GCTP_SNSOID", -1), 6370997.0, 6370997.0),
        # A negative code takes the axes from parameters 0 and 1.
        (grid("GCTP_PS", -1, 6378273.0, 6356889.449), 6378273.0, 6356889.449),
        (grid("GCTP_PS", -1, 6378137.0, 0.00669438), 6378137.0,
         math.sqrt(1 - 0.00669438) * 6378137.0),
        (grid("GCTP_PS", 22), 6378273.0, 6356889.4485),
        # BCEA defaults to the EASE-Grid sphere; CEA keeps its code.
        (grid("GCTP_BCEA", 12), 6371228.0, 6371228.0),
        (grid("GCTP_CEA", 12), 6378137.0, 6356752.314245),
        (grid("GCTP_CEA", 12, 6371228.0), 6371228.0, 6371228.0),
    ]
    for g, major, minor in cases:
        ellipsoid = g.crs().ellipsoid
        assert ellipsoid.semi_major_metre == pytest.approx(major, abs=1e-3), g
        assert ellipsoid.semi_minor_metre == pytest.approx(minor, abs=1e-3), g
    # UTM with a negative code: GCTP's Clarke 1866.
    utm = hdfeos.Grid("g", 1, 1, (0.0, 0.0), (1.0, -1.0), "GCTP_UTM", zone=-33, sphere=-1)
    assert utm.crs().ellipsoid.semi_major_metre == pytest.approx(6378206.4)
    assert "+south" in utm.proj_string()


def test_southern_utm_is_the_published_zone(structure):
    grid = structure["UtmSouth"]
    lon, lat = grid.lonlat(np.array([0, 20]), np.array([0, 20]))
    published = pyproj.Transformer.from_crs("EPSG:32733", "EPSG:4326", always_xy=True)
    x0, _, _, y0, _, _ = grid.transform()
    want_lon, want_lat = published.transform(x0 + 5000.0 + np.array([0, 20]) * 10000.0,
                                             y0 - 5000.0 - np.array([0, 20]) * 10000.0)
    assert np.allclose(lon, want_lon, atol=1e-9) and np.allclose(lat, want_lat, atol=1e-9)
    assert (lat < 0).all()


def test_ease_grid_global_is_the_published_grid(structure):
    """EASE-Grid global (BCEA): 1383 x 586 cells of 25.067525 km, origin at r0 691, s0 292.5."""
    grid = structure["EaseGridGlobal"]
    x0, dx, _, y0, _, dy = grid.transform()
    assert dx == pytest.approx(25067.525, abs=1e-3)
    assert -dy == pytest.approx(25067.525, abs=0.1)  # the 86.72 degree corner is rounded
    assert grid.x()[691] == pytest.approx(0.0, abs=1e-6)
    assert (grid.y()[292] + grid.y()[293]) / 2 == pytest.approx(0.0, abs=1e-6)
    lon, lat = grid.lonlat(np.array([0, 585]), np.array([0, 1382]))
    # The corner cells' centres, half a cell inside +-180 degrees and +-86.72 degrees.
    assert lon == pytest.approx([-180 + 180 / 1383, 180 - 180 / 1383], abs=1e-9)
    cos_ts = math.cos(math.radians(30))
    expected_lat = math.degrees(math.asin((y0 + dy / 2) * cos_ts / 6371228.0))
    assert lat == pytest.approx([expected_lat, -expected_lat], abs=1e-9)
    assert grid.crs().ellipsoid.semi_major_metre == 6371228.0


def test_ease_grid2_global_is_epsg_6933(structure):
    grid = structure["EaseGrid2Global"]
    _, dx, _, _, _, dy = grid.transform()
    assert dx == pytest.approx(25025.26, abs=1e-3) and dy == pytest.approx(-25025.26, abs=1e-3)
    rows, cols = np.array([0, 0, 583, 583, 292]), np.array([0, 1387, 0, 1387, 694])
    lon, lat = grid.lonlat(rows, cols)
    published = pyproj.Transformer.from_crs("EPSG:6933", "EPSG:4326", always_xy=True)
    want_lon, want_lat = published.transform(grid.x()[cols], grid.y()[rows])
    assert np.allclose(lon, want_lon, atol=1e-9) and np.allclose(lat, want_lat, atol=1e-9)


def test_ease_grid_north_is_epsg_3408(structure):
    grid = structure["EaseGridNorth"]
    assert grid.transform()[1] == pytest.approx(25067.525, abs=1e-3)
    assert grid.x()[360] == pytest.approx(0.0, abs=1e-6)
    rows, cols = np.array([100, 360, 600]), np.array([100, 200, 700])
    lon, lat = grid.lonlat(rows, cols)
    published = pyproj.Transformer.from_crs("EPSG:3408", "EPSG:4326", always_xy=True)
    want_lon, want_lat = published.transform(grid.x()[cols], grid.y()[rows])
    assert np.allclose(lon, want_lon, atol=1e-9) and np.allclose(lat, want_lat, atol=1e-9)


def _isin_row(y, radius, nzone):
    """Column count and width (metres) of the integerized-sinusoidal row holding y."""
    zone = math.floor((math.pi / 2 - y / radius) * nzone / math.pi)
    zone = min(zone, nzone - 1 - zone)
    centre = math.pi / 2 * (1 - (zone + 0.5) / (nzone / 2))
    return math.floor(2 * math.cos(centre) * nzone + 0.5), math.pi * radius / nzone, centre


def test_integerized_sinusoidal_by_its_definition(structure):
    """MODIS tile h18v04 on the 1 km integerized sinusoidal (21600 zones, justify 1)."""
    grid = structure["IntegerizedSinusoidal"]
    radius, nzone = 6371007.181, 21600
    assert grid.transform()[0] == pytest.approx(MODIS_X0 + 18 * MODIS_TILE, abs=1e-3)
    assert grid.transform()[3] == pytest.approx(MODIS_Y0 - 4 * MODIS_TILE, abs=1e-3)
    lon, lat = grid.lonlat()
    # Latitude is y over the radius, as on the sinusoidal.
    assert np.allclose(lat, np.degrees(grid.y() / radius)[:, None], rtol=0, atol=1e-12)
    for row in (0, 60, 119):
        ncol, width, centre = _isin_row(grid.y()[row], radius, nzone)
        # A row's ncol columns span 360 degrees evenly, the odd column left of
        # the central meridian ...
        west_edge = -((ncol + 1) // 2) * width
        edges, _ = hdfeos.isin_lonlat(np.array([west_edge, west_edge + ncol * width - 1e-6]),
                                      np.full(2, grid.y()[row]), radius, nzone=nzone,
                                      justify=1)
        assert edges == pytest.approx([-180.0, 180.0], abs=1e-9)
        # ... so longitudes stay within a column of the sinusoidal's at the row's centre.
        sinusoidal = np.degrees(grid.x() / (radius * math.cos(centre)))
        assert np.all(np.abs(lon[row] - sinusoidal) <= 360.0 / ncol)
    attrs = grid.grid_mapping_attrs()
    assert attrs["grid_mapping_name"] == "sinusoidal" and "Integerized" in attrs["comment"]


def test_isin_poles_hold_three_columns():
    radius, nzone = 6371007.181, 180
    y = radius * math.radians(90 - 0.25)  # inside the first zone
    ncol, width, _ = _isin_row(y, radius, nzone)
    assert ncol == 3
    x = np.linspace(-4 * width, 4 * width, 8001)
    lon, _ = hdfeos.isin_lonlat(x, np.full_like(x, y), radius, nzone=nzone, justify=1)
    inside = x[~np.isnan(lon)]
    assert inside.max() - inside.min() == pytest.approx(3 * width, abs=x[1] - x[0])
    with pytest.raises(ValueError, match="zone count"):
        hdfeos.isin_lonlat(0.0, 0.0, radius, nzone=3)


def _same_crs(ours, theirs):
    """Same ellipsoid, projection method and parameter values (names aside)."""
    if ours.ellipsoid.semi_major_metre != pytest.approx(theirs.ellipsoid.semi_major_metre,
                                                        abs=1e-6):
        return False
    if ours.ellipsoid.semi_minor_metre != pytest.approx(theirs.ellipsoid.semi_minor_metre,
                                                        abs=1e-6):
        return False
    if ours.is_geographic or theirs.is_geographic:
        return ours.is_geographic and theirs.is_geographic
    a, b = ours.coordinate_operation, theirs.coordinate_operation
    if a.method_name != b.method_name:
        return False
    return sorted((p.code, round(p.value, 9)) for p in a.params) == sorted(
        (p.code, round(p.value, 9)) for p in b.params)


@pytest.mark.parametrize("name", ["Geographic", "SinusoidalModis", "SinusoidalSphere19",
                                  "UtmNorth", "UtmSouth"])
def test_crs_equals_gdal_where_gdal_is_right(eos_file, structure, name):
    gdal = pytest.importorskip("osgeo.gdal")
    dataset = gdal.Open(f'HDF4_EOS:EOS_GRID:"{eos_file}":{name}:Band')
    theirs = pyproj.CRS(dataset.GetProjection())
    assert _same_crs(structure[name].crs(), theirs)
    assert dataset.GetGeoTransform() == pytest.approx(structure[name].transform(), rel=1e-12)


def test_grid_mapping_attributes(structure):
    attrs = structure["PolarStereographic"].grid_mapping_attrs()
    assert attrs["grid_mapping_name"] == "polar_stereographic"
    assert attrs["straight_vertical_longitude_from_pole"] == -45.0
    assert attrs["standard_parallel"] == 70.0 and attrs["latitude_of_projection_origin"] == 90.0
    assert pyproj.CRS(attrs["crs_wkt"]) == structure["PolarStereographic"].crs()
    # CF's own reading of the attributes gives the same projection back.
    cf = {k: v for k, v in attrs.items() if not k.startswith("hdfeos_")
          and k not in ("crs_wkt", "spatial_ref", "GeoTransform")}
    assert _same_crs(pyproj.CRS.from_cf(cf), structure["PolarStereographic"].crs())
    mercator = structure["Mercator"].grid_mapping_attrs()
    assert mercator["longitude_of_projection_origin"] == pytest.approx(10.5)


def test_modis_sample_grid(modis):
    path, grid = modis
    # Tile h00v08 of the published MODIS sinusoidal tiling, 1200 cells of 926.625433 m.
    x0, dx, _, y0, _, dy = grid.transform()
    assert x0 == pytest.approx(MODIS_X0, abs=1e-3)
    assert y0 == pytest.approx(MODIS_Y0 - 8 * MODIS_TILE, abs=1e-3)
    assert dx == pytest.approx(926.625433055833, abs=1e-9) and dy == pytest.approx(-dx)
    assert grid.crs().ellipsoid.semi_major_metre == 6371007.181
    gdal = pytest.importorskip("osgeo.gdal")
    dataset = gdal.Open(f'HDF4_EOS:EOS_GRID:"{path}":MOD_Grid_MOD15A2:Lai_1km')
    assert _same_crs(grid.crs(), pyproj.CRS(dataset.GetProjection()))
    assert dataset.GetGeoTransform() == pytest.approx(grid.transform(), rel=1e-12)
    # The tile's lower-right cell centre sits on the sphere by the sinusoidal's formula.
    lon, lat = grid.lonlat(1199, 1199)
    y = y0 + 1199.5 * dy
    assert lat == pytest.approx(math.degrees(y / 6371007.181), abs=1e-9)
    assert lon == pytest.approx(
        math.degrees((x0 + 1199.5 * dx) / (6371007.181 * math.cos(y / 6371007.181))), abs=1e-9)


def test_swath_maps_match_hdfeos2(structure, probe):
    for name, theirs in probe["swaths"].items():
        swath = structure[name]
        ours = [(m.geo_dim, m.data_dim, m.offset, m.increment) for m in swath.dimension_maps]
        assert ours == [(m["geo"], m["data"], m["offset"], m["increment"])
                        for m in theirs["maps"]]
        for m in theirs["maps"]:
            assert m["mapinfo"] == [0, m["offset"], m["increment"]]
        assert {f for f in swath.geo_fields} >= set(theirs["geo"])


def test_swath_geolocation_and_map_rule(structure):
    plain = structure["SwathPlain"]
    assert plain.geolocation_of("Radiance") == ["Latitude", "Longitude", "Time"]
    assert plain.geolocation_of("Count") == ["Time"]
    assert plain.dimension_maps == [] and plain.maps_of("Radiance") == []
    mapped = structure["SwathMapped"]
    assert mapped.geolocation_of("Pressure") == []
    track, xtrack, coarse = mapped.maps_of("Pressure") + mapped.maps_of("Summary")[-1:]
    # HDF-EOS2's rule: geolocation g is at data offset + increment * g; with a
    # negative increment, data d is at geolocation (d - offset) * -increment.
    assert list(track.geo_index([0, 1, 2, 8])) == [0, 0.5, 1, 4]
    assert list(xtrack.geo_index([1, 3, 7])) == [0, 1, 3]
    assert list(coarse.geo_index([0, 1])) == [0, 2]
    assert mapped.geolocation_of("Summary") == []


def test_sample_swath_and_point():
    path = SAMPLES / "Swath219.hdf"
    if not path.exists():
        pytest.skip(f"sample {path} is absent")
    swath = hdfeos.parse_struct_metadata(struct_metadata(path))["Swath1"]
    assert swath.dimensions["GeoTrack"].size == 20 and swath.dimensions["Unlim"].size == 0
    assert [(m.geo_dim, m.data_dim, m.offset, m.increment) for m in swath.dimension_maps] == [
        ("GeoTrack", "Res2tr", 0, 2), ("GeoXtrack", "Res2xtr", 1, 2)]
    assert swath.index_maps == [hdfeos.IndexMap("IndxTrack", "Res2tr")]
    assert swath.geolocation_of("Temperature_3D") == ["Time", "Longitude", "Latitude"]
    assert swath.fields["Spectra"].dims == ("Bands", "Res2tr", "Res2xtr")
    assert swath.merged == {"MRGFLD_Longitude": ("Longitude", "Latitude")}
    points = hdfeos.parse_struct_metadata(struct_metadata(SAMPLES / "Point219.hdf"))
    assert list(points.points) == ["Simple Point", "FixedBuoy Point", "FloatBuoy Point"]
    assert list(points["FixedBuoy Point"].levels) == ["Desc-Loc", "Observations"]


def test_unknown_group_names_the_groups(structure):
    with pytest.raises(KeyError, match="there are: Geographic, GeographicLowerRight"):
        structure["NoSuchGrid"]
    assert hdfeos.parse_struct_metadata({}).names() == []


def test_malformed_numbers_are_refused():
    tree = {"GridStructure": {"GRID_1": {"GridName": "g", "XDim": "wide", "YDim": 2}}}
    with pytest.raises(ValueError, match="XDim"):
        hdfeos.parse_struct_metadata(tree)
