"""HDF-EOS2 grids, swaths and points from a file's StructMetadata.

The structure is read from the parsed StructMetadata tree (nested dicts and
lists, as the package's ``metadata("StructMetadata")`` and ``quorvel_meta
--json FILE StructMetadata`` give it).  For grids this module also gives the
cell-centre ``x``/``y`` coordinates, the affine transform and a CRS, following
the rules of HDF-EOS2 and of its GCTP projection package:

- angles in the projection parameters, and the corners of geographic and
  BCEA grids, are packed degrees-minutes-seconds (``deg*1e6 + min*1e3 +
  sec``);
- the sphere code picks an ellipsoid; a negative code means "take the axes
  from parameters 0 and 1"; projections defined on a sphere use GCTP's
  radius rule (6370997 m unless the code names another sphere);
- ``GridOrigin`` says at which corner of the grid row 0 and column 0 are
  stored: a right origin runs columns east to west, a lower one runs rows
  south to north;
- the integerized sinusoidal has no PROJ projection: its longitudes and
  latitudes come from its own definition (:func:`isin_lonlat`), and its CRS is
  the sinusoidal on the same sphere, which agrees with it on ``y`` and
  latitude only;
- corners written as ``DEFAULT`` are those HDF-EOS2's own lookups take
  (GDgetdefaults): for BCEA, CEA, polar stereographic and Lambert azimuthal
  grids; for other projections HDF-EOS2 has none, and neither are there
  coordinates here.

Only numpy and pyproj are needed; nothing here reads the file.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Dict, List, Mapping, Optional, Tuple

import numpy as np

__all__ = [
    "Dimension",
    "Field",
    "DimensionMap",
    "IndexMap",
    "Grid",
    "Swath",
    "Point",
    "Structure",
    "parse_struct_metadata",
    "packed_dms_to_degrees",
    "isin_lonlat",
    "GCTP_CODES",
]

# GCTP projection names as HDF-EOS2 writes them, and their codes.
GCTP_CODES: Dict[str, int] = {
    "GCTP_GEO": 0, "GCTP_UTM": 1, "GCTP_SPCS": 2, "GCTP_ALBERS": 3, "GCTP_LAMCC": 4,
    "GCTP_MERCAT": 5, "GCTP_PS": 6, "GCTP_POLYC": 7, "GCTP_EQUIDC": 8, "GCTP_TM": 9,
    "GCTP_STEREO": 10, "GCTP_LAMAZ": 11, "GCTP_AZMEQD": 12, "GCTP_GNOMON": 13,
    "GCTP_ORTHO": 14, "GCTP_GVNSP": 15, "GCTP_SNSOID": 16, "GCTP_EQRECT": 17,
    "GCTP_MILLER": 18, "GCTP_VGRINT": 19, "GCTP_HOM": 20, "GCTP_ROBIN": 21, "GCTP_SOM": 22,
    "GCTP_ALASKA": 23, "GCTP_GOOD": 24, "GCTP_MOLL": 25, "GCTP_IMOLL": 26,
    "GCTP_HAMMER": 27, "GCTP_WAGIV": 28, "GCTP_WAGVII": 29, "GCTP_OBLEQA": 30,
    "GCTP_ISINUS1": 31, "GCTP_CEA": 97, "GCTP_BCEA": 98, "GCTP_ISINUS": 99,
}

# GCTP's ellipsoids by sphere code: semi-major and semi-minor axes in metres.
_SPHEROIDS: Tuple[Tuple[float, float], ...] = (
    (6378206.4, 6356583.8),  # 0 Clarke 1866
    (6378249.145, 6356514.86955),  # 1 Clarke 1880
    (6377397.155, 6356078.96284),  # 2 Bessel
    (6378157.5, 6356772.2),  # 3 International 1967
    (6378388.0, 6356911.94613),  # 4 International 1909
    (6378135.0, 6356750.519915),  # 5 WGS 72
    (6377276.3452, 6356075.4133),  # 6 Everest
    (6378145.0, 6356759.769356),  # 7 WGS 66
    (6378137.0, 6356752.31414),  # 8 GRS 1980
    (6377563.396, 6356256.91),  # 9 Airy
    (6377304.063, 6356103.039),  # 10 Modified Everest
    (6377340.189, 6356034.448),  # 11 Modified Airy
    (6378137.0, 6356752.314245),  # 12 WGS 84
    (6378155.0, 6356773.3205),  # 13 Southeast Asia
    (6378160.0, 6356774.719),  # 14 Australian National
    (6378245.0, 6356863.0188),  # 15 Krassovsky
    (6378270.0, 6356794.343479),  # 16 Hough
    (6378166.0, 6356784.283666),  # 17 Mercury 1960
    (6378150.0, 6356768.337303),  # 18 Modified Mercury 1968
    (6370997.0, 6370997.0),  # 19 sphere
    (6371228.0, 6371228.0),  # 20 sphere (EASE-Grid)
    (6371007.181, 6371007.181),  # 21 sphere (MODIS)
    (6378273.0, 6356889.4485),  # 22 Hughes 1980
)
_STANDARD_SPHERE = 6370997.0

# Projections GCTP computes on a sphere of one radius; the others use both axes.
_SPHERE_ONLY = {10, 12, 13, 14, 15, 16, 17, 18, 19, 21, 24, 25, 26, 27, 28, 29, 30, 31, 99}

_ISIN_NOTE = (
    "Integerized sinusoidal: PROJ has no such projection. This CRS is the sinusoidal on the "
    "same sphere; it gives y and latitude exactly, and longitudes within one column of the "
    "grid's own (use quorvel.hdfeos.isin_lonlat for those)."
)


def packed_dms_to_degrees(value: float) -> float:
    """Decode a packed angle ``deg*1e6 + min*1e3 + sec`` into decimal degrees.

    The sign applies to the whole angle, as in HDF-EOS2 and GCTP.
    """
    value = float(value)
    sign = -1.0 if value < 0 else 1.0
    magnitude = abs(value)
    degrees = math.floor(magnitude / 1e6)
    minutes = math.floor((magnitude - degrees * 1e6) / 1e3)
    seconds = magnitude - degrees * 1e6 - minutes * 1e3
    return sign * (degrees + minutes / 60.0 + seconds / 3600.0)


def _number(value: Any, what: str) -> float:
    try:
        return float(value)
    except (TypeError, ValueError):
        raise ValueError(f"{what}: {value!r} is not a number") from None


def _numbers(value: Any, what: str) -> List[float]:
    if isinstance(value, (list, tuple)):
        return [_number(v, what) for v in value]
    return [_number(value, what)]


def _names(value: Any) -> Tuple[str, ...]:
    if value is None:
        return ()
    if isinstance(value, (list, tuple)):
        return tuple(str(v) for v in value)
    return (str(value),)


def _members(group: Any, prefix: str) -> List[Mapping[str, Any]]:
    """The objects ``prefix_1``, ``prefix_2``, ... of an ODL group, in order."""
    if not isinstance(group, Mapping):
        return []
    found = []
    for key, value in group.items():
        if isinstance(value, Mapping) and str(key).startswith(prefix + "_"):
            tail = str(key)[len(prefix) + 1:]
            order = int(tail) if tail.isdigit() else 0
            found.append((order, value))
    return [value for _, value in sorted(found, key=lambda item: item[0])]


@dataclass(frozen=True)
class Dimension:
    """A named dimension of a grid, swath or point."""

    name: str
    size: int


@dataclass(frozen=True)
class Field:
    """A field: its name, dimension names (slowest first) and HDF number type."""

    name: str
    dims: Tuple[str, ...]
    data_type: str
    geolocation: bool = False


@dataclass(frozen=True)
class DimensionMap:
    """A swath's map from a geolocation dimension to a data dimension.

    With a positive ``increment``, geolocation index ``g`` sits at data index
    ``offset + increment * g`` (the data are finer); with a negative one, data
    index ``d`` sits at geolocation index ``(d - offset) * -increment`` (the
    geolocation is finer), as HDF-EOS2's subsetting reads it.
    """

    geo_dim: str
    data_dim: str
    offset: int
    increment: int

    def geo_index(self, data_index: Any) -> np.ndarray:
        """Fractional geolocation index of each data index."""
        data_index = np.asarray(data_index, dtype=np.float64)
        if self.increment > 0:
            return (data_index - self.offset) / self.increment
        if self.increment < 0:
            return (data_index - self.offset) * -self.increment
        raise ValueError(f"dimension map {self.geo_dim}->{self.data_dim} has increment 0")


@dataclass(frozen=True)
class IndexMap:
    """A swath's index map: the geolocation index of each data index is stored in the file."""

    geo_dim: str
    data_dim: str


def _dimensions(obj: Mapping[str, Any]) -> Dict[str, Dimension]:
    dims = {}
    for item in _members(obj.get("Dimension"), "Dimension"):
        name = str(item.get("DimensionName"))
        dims[name] = Dimension(name, int(_number(item.get("Size", 0), name)))
    return dims


def _fields(obj: Any, prefix: str, name_key: str, geolocation: bool = False) -> Dict[str, Field]:
    fields = {}
    for item in _members(obj, prefix):
        name = str(item.get(name_key))
        fields[name] = Field(name, _names(item.get("DimList")), str(item.get("DataType", "")),
                             geolocation)
    return fields


def _merged(obj: Mapping[str, Any]) -> Dict[str, Tuple[str, ...]]:
    return {
        str(item.get("MergedFieldName")): _names(item.get("FieldList"))
        for item in _members(obj.get("MergedFields"), "MergedFields")
    }


@dataclass
class Grid:
    """An HDF-EOS2 grid: its size, corners, projection and fields.

    ``upper_left`` and ``lower_right`` are the outer corners of the corner
    cells as the file stores them (metres, or packed degrees for geographic
    and BCEA grids); ``params`` are GCTP's 15 projection parameters.
    """

    name: str
    xdim: int
    ydim: int
    upper_left: Optional[Tuple[float, float]]
    lower_right: Optional[Tuple[float, float]]
    projection: str
    zone: int = -1
    sphere: int = 0
    params: Tuple[float, ...] = (0.0,) * 15
    origin: str = "HDFE_GD_UL"
    pixel_registration: str = "HDFE_CENTER"
    dimensions: Dict[str, Dimension] = field(default_factory=dict)
    fields: Dict[str, Field] = field(default_factory=dict)
    merged: Dict[str, Tuple[str, ...]] = field(default_factory=dict)

    kind = "grid"

    @classmethod
    def from_odl(cls, obj: Mapping[str, Any]) -> "Grid":
        name = str(obj.get("GridName"))

        def corner(key: str) -> Optional[Tuple[float, float]]:
            value = obj.get(key)
            if value is None or isinstance(value, str):  # absent or DEFAULT
                return None
            pair = _numbers(value, f"{name}: {key}")
            if len(pair) != 2:
                raise ValueError(f"{name}: {key} holds {len(pair)} values, not 2")
            return (pair[0], pair[1])

        projection = str(obj.get("Projection", "GCTP_GEO"))
        # HDF-EOS2 reads no parameters for these, and no sphere for geographic
        # grids (GCTP's default, Clarke 1866), whatever the file holds.
        params = [] if projection in ("GCTP_GEO", "GCTP_UTM", "GCTP_SPCS") else _numbers(
            obj.get("ProjParams", []), f"{name}: ProjParams")[:15]
        params += [0.0] * (15 - len(params))
        sphere = 0 if projection == "GCTP_GEO" else obj.get("SphereCode", 0)
        grid = cls(
            name=name,
            xdim=int(_number(obj.get("XDim"), f"{name}: XDim")),
            ydim=int(_number(obj.get("YDim"), f"{name}: YDim")),
            upper_left=corner("UpperLeftPointMtrs"),
            lower_right=corner("LowerRightMtrs"),
            projection=projection,
            zone=int(_number(obj.get("ZoneCode", -1), f"{name}: ZoneCode")),
            sphere=int(_number(sphere, f"{name}: SphereCode")),
            params=tuple(params),
            origin=str(obj.get("GridOrigin", "HDFE_GD_UL")),
            pixel_registration=str(obj.get("PixelRegistration", "HDFE_CENTER")),
            dimensions=_dimensions(obj),
            fields=_fields(obj.get("DataField"), "DataField", "DataFieldName"),
            merged=_merged(obj),
        )
        grid.dimensions.setdefault("YDim", Dimension("YDim", grid.ydim))
        grid.dimensions.setdefault("XDim", Dimension("XDim", grid.xdim))
        return grid

    @property
    def projection_code(self) -> int:
        """GCTP's code of the projection (-1 when the name is unknown)."""
        return GCTP_CODES.get(self.projection, -1)

    # -- extent and coordinates ------------------------------------------------

    def _default_extent(self) -> Tuple[float, float, float, float]:
        """The edges HDF-EOS2 gives a grid created without corners
        (``DEFAULT``), as its GDgetdefaults does for the projections it has
        defaults for: the EASE-Grid's global extent (+-180, +-86.72 degrees)
        for BCEA and CEA; for polar stereographic and Lambert azimuthal, x
        from the equator 90 degrees either side of the central meridian and
        y from the equator or the poles along it."""
        code = self.projection_code
        if code not in (6, 11, 97, 98):
            raise ValueError(f"grid {self.name}: corners are DEFAULT, and HDF-EOS2 has no "
                             f"default for {self.projection}; no coordinates")
        import pyproj

        crs = self.crs()
        forward = pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)

        def at(lon: float, lat: float) -> Tuple[float, float]:
            return forward.transform(lon, lat, errcheck=True)

        if code in (97, 98):
            west, north = at(-180.0, 86.72)
            east, south = at(180.0, -86.72)
            return (west, north, east, south)
        lon0, lat0 = self._angle(4), self._angle(5)
        opposite, turned = (180.0 + lon0, lon0 + 360.0) if lon0 <= 0 else (lon0 - 180.0, lon0)
        right = turned + 90.0
        right = right - 360.0 if right > 360.0 else right
        right = right - 360.0 if right > 180.0 else right
        left = 180.0 + right if right <= 0 else right - 180.0
        west, east = at(left, 0.0)[0], at(right, 0.0)[0]
        south_pole = lat0 < 0 if code == 6 else lat0 == -90.0
        north_pole = lat0 >= 0 if code == 6 else lat0 == 90.0
        if south_pole:
            north, south = at(lon0, 0.0)[1], at(opposite, 0.0)[1]
        elif north_pole:
            north, south = at(opposite, 0.0)[1], at(lon0, 0.0)[1]
        else:
            north, south = at(lon0, 90.0)[1], at(lon0, -90.0)[1]
        return (west, north, east, south)

    def _extent(self) -> Tuple[float, float, float, float]:
        """West, north, east, south edges in CRS units (degrees for geographic)."""
        if self.upper_left is None or self.lower_right is None:
            return self._default_extent()
        (ulx, uly), (lrx, lry) = self.upper_left, self.lower_right
        code = self.projection_code
        if code == 0:
            return (packed_dms_to_degrees(ulx), packed_dms_to_degrees(uly),
                    packed_dms_to_degrees(lrx), packed_dms_to_degrees(lry))
        if code == 98:
            import pyproj

            crs = self.crs()
            forward = pyproj.Transformer.from_crs(crs.geodetic_crs, crs, always_xy=True)
            west, north = forward.transform(packed_dms_to_degrees(ulx), packed_dms_to_degrees(uly),
                                            errcheck=True)
            east, south = forward.transform(packed_dms_to_degrees(lrx), packed_dms_to_degrees(lry),
                                            errcheck=True)
            return (west, north, east, south)
        return (ulx, uly, lrx, lry)

    def _flips(self) -> Tuple[bool, bool]:
        """Whether columns run east to west and rows south to north."""
        origins = {"HDFE_GD_UL": (False, False), "HDFE_GD_UR": (True, False),
                   "HDFE_GD_LL": (False, True), "HDFE_GD_LR": (True, True)}
        if self.origin not in origins:
            raise ValueError(f"grid {self.name}: unknown GridOrigin {self.origin!r}")
        return origins[self.origin]

    def transform(self) -> Tuple[float, float, float, float, float, float]:
        """GDAL-ordered affine transform of the stored array.

        ``(x0, dx, 0, y0, 0, dy)``: the corner of cell (row 0, column 0) and
        the steps per column and per row, signed by the grid origin.
        """
        west, north, east, south = self._extent()
        flip_x, flip_y = self._flips()
        dx = (east - west) / self.xdim
        dy = (south - north) / self.ydim
        x0, step_x = (east, -dx) if flip_x else (west, dx)
        y0, step_y = (south, -dy) if flip_y else (north, dy)
        return (x0, step_x, 0.0, y0, 0.0, step_y)

    def x(self) -> np.ndarray:
        """Cell-centre x of each stored column (longitude for geographic grids)."""
        x0, dx, _, _, _, _ = self.transform()
        return x0 + (np.arange(self.xdim, dtype=np.float64) + 0.5) * dx

    def y(self) -> np.ndarray:
        """Cell-centre y of each stored row (latitude for geographic grids)."""
        _, _, _, y0, _, dy = self.transform()
        return y0 + (np.arange(self.ydim, dtype=np.float64) + 0.5) * dy

    def lonlat(self, rows: Any = None, cols: Any = None) -> Tuple[np.ndarray, np.ndarray]:
        """Longitude and latitude (degrees) of cell centres.

        Without arguments, of every cell (arrays of shape ``(ydim, xdim)``);
        otherwise of the cells at the given row and column indices (which
        broadcast).  Cells outside the projection's domain come out as NaN.
        """
        if rows is None and cols is None:
            cols, rows = np.meshgrid(np.arange(self.xdim), np.arange(self.ydim))
        x0, dx, _, y0, _, dy = self.transform()
        x = x0 + (np.asarray(cols, dtype=np.float64) + 0.5) * dx
        y = y0 + (np.asarray(rows, dtype=np.float64) + 0.5) * dy
        return self.lonlat_of(x, y)

    def lonlat_of(self, x: Any, y: Any) -> Tuple[np.ndarray, np.ndarray]:
        """Longitude and latitude (degrees) of points given in the grid's
        projection coordinates (those of :meth:`x` and :meth:`y`, which
        broadcast); points outside the projection's domain come out as NaN."""
        x = np.asarray(x, dtype=np.float64)
        y = np.asarray(y, dtype=np.float64)
        code = self.projection_code
        if code == 0:
            lon, lat = np.broadcast_arrays(x, y)
            return lon.copy(), lat.copy()
        if code in (31, 99):
            return isin_lonlat(x, y, self._radius(), packed_dms_to_degrees(self.params[4]),
                               self.params[6], self.params[7], int(round(self.params[8])),
                               int(round(self.params[10])))
        import pyproj

        crs = self.crs()
        inverse = pyproj.Transformer.from_crs(crs, crs.geodetic_crs, always_xy=True)
        lon, lat = inverse.transform(*np.broadcast_arrays(x, y))
        lon, lat = np.asarray(lon, dtype=np.float64), np.asarray(lat, dtype=np.float64)
        bad = ~(np.isfinite(lon) & np.isfinite(lat))
        lon[bad] = np.nan
        lat[bad] = np.nan
        return lon, lat

    # -- projection ------------------------------------------------------------

    def _sphere_code(self) -> int:
        """The sphere code GCTP really uses for this grid."""
        code, (p0, p1) = self.projection_code, self.params[:2]
        if code in (97, 98) and (p0 != 0 or p1 != 0):
            return -20  # CEA and BCEA take their axes from the parameters when given
        if code == 98:
            return 20  # BCEA defaults to the EASE-Grid sphere
        if code == 1 and self.sphere < 0:
            return 0  # GCTP's UTM falls back to Clarke 1866
        return self.sphere

    def _axes(self) -> Tuple[float, float]:
        """Semi-major and semi-minor axes (metres) of the grid's ellipsoid."""
        code = self._sphere_code()
        if code < 0:
            major, minor = abs(self.params[0]), abs(self.params[1])
            if major > 0:
                if minor > 1:
                    return major, minor
                if minor > 0:
                    return major, math.sqrt(1.0 - minor) * major
                return major, major
            if minor > 0:
                return _SPHEROIDS[0]
            return {-22: _SPHEROIDS[22], -21: _SPHEROIDS[21],
                    -20: _SPHEROIDS[20]}.get(code, _SPHEROIDS[19])
        return _SPHEROIDS[code] if code <= 22 else _SPHEROIDS[0]

    def _radius(self) -> float:
        """The sphere radius GCTP's spherical projections use."""
        code = self._sphere_code()
        if code < 0:
            major, minor = abs(self.params[0]), abs(self.params[1])
            if major > 0:
                return major
            if minor > 0:
                return _SPHEROIDS[0][0]
            return {-22: _SPHEROIDS[22][0], -21: _SPHEROIDS[21][0],
                    -20: _SPHEROIDS[20][0]}.get(code, _STANDARD_SPHERE)
        return {20: _SPHEROIDS[20][0], 21: _SPHEROIDS[21][0]}.get(code, _STANDARD_SPHERE)

    def _earth(self) -> str:
        """The PROJ ellipsoid terms for this grid's projection."""
        if self.projection_code in _SPHERE_ONLY:
            return f"+R={self._radius()!r}"
        named = {0: "clrk66", 8: "GRS80", 12: "WGS84"}.get(self._sphere_code())
        if named is not None:
            return f"+ellps={named}"
        major, minor = self._axes()
        if major == minor:
            return f"+R={major!r}"
        return f"+a={major!r} +b={minor!r}"

    def _utm_zone(self) -> int:
        """The UTM zone, negative in the south; zone 0 takes it from parameters 0 and 1."""
        if self.zone != 0:
            return self.zone
        lon, lat = self._angle(0), self._angle(1)
        zone = int((lon + 180.0) / 6.0 + 1.0)
        return -zone if lat < 0 else zone

    def _angle(self, index: int) -> float:
        return packed_dms_to_degrees(self.params[index])

    def proj_string(self) -> Optional[str]:
        """The PROJ definition of the grid's projection, or None when there is none."""
        code, p = self.projection_code, self.params
        false_origin = f"+x_0={p[6]!r} +y_0={p[7]!r}"
        if code == 0:
            return f"+proj=longlat {self._earth()} +no_defs"
        if code == 1:
            zone = self._utm_zone()
            south = " +south" if zone < 0 else ""
            return f"+proj=utm +zone={abs(zone)}{south} {self._earth()}"
        terms = {
            3: lambda: (f"+proj=aea +lat_1={self._angle(2)!r} +lat_2={self._angle(3)!r} "
                        f"+lat_0={self._angle(5)!r} +lon_0={self._angle(4)!r}"),
            4: lambda: (f"+proj=lcc +lat_1={self._angle(2)!r} +lat_2={self._angle(3)!r} "
                        f"+lat_0={self._angle(5)!r} +lon_0={self._angle(4)!r}"),
            5: lambda: f"+proj=merc +lat_ts={self._angle(5)!r} +lon_0={self._angle(4)!r}",
            6: lambda: (f"+proj=stere +lat_0={90.0 if self._angle(5) >= 0 else -90.0!r} "
                        f"+lat_ts={self._angle(5)!r} +lon_0={self._angle(4)!r}"),
            7: lambda: f"+proj=poly +lat_0={self._angle(5)!r} +lon_0={self._angle(4)!r}",
            8: lambda: (f"+proj=eqdc +lat_1={self._angle(2)!r} "
                        f"+lat_2={self._angle(3 if p[8] else 2)!r} "
                        f"+lat_0={self._angle(5)!r} +lon_0={self._angle(4)!r}"),
            9: lambda: (f"+proj=tmerc +k_0={p[2]!r} +lat_0={self._angle(5)!r} "
                        f"+lon_0={self._angle(4)!r}"),
            10: lambda: f"+proj=stere +lat_0={self._angle(5)!r} +lon_0={self._angle(4)!r}",
            11: lambda: f"+proj=laea +lat_0={self._angle(5)!r} +lon_0={self._angle(4)!r}",
            12: lambda: f"+proj=aeqd +lat_0={self._angle(5)!r} +lon_0={self._angle(4)!r}",
            13: lambda: f"+proj=gnom +lat_0={self._angle(5)!r} +lon_0={self._angle(4)!r}",
            14: lambda: f"+proj=ortho +lat_0={self._angle(5)!r} +lon_0={self._angle(4)!r}",
            16: lambda: f"+proj=sinu +lon_0={self._angle(4)!r}",
            17: lambda: f"+proj=eqc +lat_ts={self._angle(5)!r} +lon_0={self._angle(4)!r}",
            18: lambda: f"+proj=mill +lon_0={self._angle(4)!r}",
            19: lambda: f"+proj=vandg +lon_0={self._angle(4)!r}",
            21: lambda: f"+proj=robin +lon_0={self._angle(4)!r}",
            25: lambda: f"+proj=moll +lon_0={self._angle(4)!r}",
            27: lambda: f"+proj=hammer +lon_0={self._angle(4)!r}",
            28: lambda: f"+proj=wag4 +lon_0={self._angle(4)!r}",
            29: lambda: f"+proj=wag7 +lon_0={self._angle(4)!r}",
            31: lambda: f"+proj=sinu +lon_0={self._angle(4)!r}",
            97: lambda: f"+proj=cea +lat_ts={self._angle(5)!r} +lon_0={self._angle(4)!r}",
            98: lambda: f"+proj=cea +lat_ts={self._angle(5)!r} +lon_0={self._angle(4)!r}",
            99: lambda: f"+proj=sinu +lon_0={self._angle(4)!r}",
        }
        if code not in terms:
            return None
        return f"{terms[code]()} {false_origin} {self._earth()} +units=m +no_defs"

    def crs(self):
        """The grid's ``pyproj.CRS``, or None for projections PROJ cannot state."""
        import pyproj

        definition = self.proj_string()
        return None if definition is None else pyproj.CRS(definition + " +type=crs")

    def grid_mapping_attrs(self) -> Dict[str, Any]:
        """Attributes of a CF grid-mapping variable for this grid.

        ``crs_wkt`` (and GDAL's ``spatial_ref`` and ``GeoTransform``), CF's
        ``grid_mapping_name`` and parameters where CF names the projection,
        and the grid's own projection terms as ``hdfeos_*`` attributes.
        """
        attrs: Dict[str, Any] = {
            "hdfeos_projection": self.projection,
            "hdfeos_projection_parameters": np.array(self.params, dtype=np.float64),
            "hdfeos_sphere_code": np.int32(self.sphere),
            "hdfeos_zone_code": np.int32(self.zone),
            "hdfeos_grid_origin": self.origin,
            "hdfeos_pixel_registration": self.pixel_registration,
        }
        crs = self.crs()
        if crs is None:
            attrs["comment"] = f"No CRS: PROJ has no equivalent of {self.projection}."
            return attrs
        wkt = crs.to_wkt()
        attrs.update(self._cf_terms())
        attrs["crs_wkt"] = wkt
        attrs["spatial_ref"] = wkt
        try:
            attrs["GeoTransform"] = " ".join(repr(v) for v in self.transform())
        except ValueError:
            pass
        if self.projection_code in (31, 99):
            attrs["comment"] = _ISIN_NOTE
        return attrs

    def _cf_terms(self) -> Dict[str, Any]:
        code, p = self.projection_code, self.params
        if code in _SPHERE_ONLY:
            earth: Dict[str, Any] = {"earth_radius": self._radius()}
        else:
            if self._sphere_code() == 12:
                earth = {"semi_major_axis": 6378137.0, "inverse_flattening": 298.257223563}
            elif self._sphere_code() == 8:
                earth = {"semi_major_axis": 6378137.0, "inverse_flattening": 298.257222101}
            else:
                major, minor = self._axes()
                earth = ({"earth_radius": major} if major == minor else
                         {"semi_major_axis": major, "semi_minor_axis": minor})
        if code == 0:
            return {"grid_mapping_name": "latitude_longitude", **earth}
        offsets = {"false_easting": p[6], "false_northing": p[7]}
        lon0, lat0 = self._angle(4), self._angle(5)
        if code == 1:
            zone = self._utm_zone()
            terms = {"grid_mapping_name": "transverse_mercator",
                     "scale_factor_at_central_meridian": 0.9996,
                     "longitude_of_central_meridian": abs(zone) * 6.0 - 183.0,
                     "latitude_of_projection_origin": 0.0, "false_easting": 500000.0,
                     "false_northing": 10000000.0 if zone < 0 else 0.0}
            return {**terms, **earth}
        named = {
            3: {"grid_mapping_name": "albers_conical_equal_area",
                "standard_parallel": [self._angle(2), self._angle(3)],
                "longitude_of_central_meridian": lon0, "latitude_of_projection_origin": lat0},
            4: {"grid_mapping_name": "lambert_conformal_conic",
                "standard_parallel": [self._angle(2), self._angle(3)],
                "longitude_of_central_meridian": lon0, "latitude_of_projection_origin": lat0},
            5: {"grid_mapping_name": "mercator", "standard_parallel": lat0,
                "longitude_of_projection_origin": lon0},
            6: {"grid_mapping_name": "polar_stereographic", "standard_parallel": lat0,
                "straight_vertical_longitude_from_pole": lon0,
                "latitude_of_projection_origin": 90.0 if lat0 >= 0 else -90.0},
            9: {"grid_mapping_name": "transverse_mercator",
                "scale_factor_at_central_meridian": p[2],
                "longitude_of_central_meridian": lon0, "latitude_of_projection_origin": lat0},
            10: {"grid_mapping_name": "stereographic", "longitude_of_projection_origin": lon0,
                 "latitude_of_projection_origin": lat0, "scale_factor_at_projection_origin": 1.0},
            11: {"grid_mapping_name": "lambert_azimuthal_equal_area",
                 "longitude_of_projection_origin": lon0, "latitude_of_projection_origin": lat0},
            12: {"grid_mapping_name": "azimuthal_equidistant",
                 "longitude_of_projection_origin": lon0, "latitude_of_projection_origin": lat0},
            14: {"grid_mapping_name": "orthographic", "longitude_of_projection_origin": lon0,
                 "latitude_of_projection_origin": lat0},
            16: {"grid_mapping_name": "sinusoidal", "longitude_of_projection_origin": lon0},
            31: {"grid_mapping_name": "sinusoidal", "longitude_of_projection_origin": lon0},
            99: {"grid_mapping_name": "sinusoidal", "longitude_of_projection_origin": lon0},
            97: {"grid_mapping_name": "lambert_cylindrical_equal_area",
                 "standard_parallel": lat0, "longitude_of_central_meridian": lon0},
            98: {"grid_mapping_name": "lambert_cylindrical_equal_area",
                 "standard_parallel": lat0, "longitude_of_central_meridian": lon0},
        }
        return {**named.get(code, {}), **offsets, **earth}

    def coordinate_attrs(self) -> Tuple[Dict[str, Any], Dict[str, Any]]:
        """CF attributes of the ``x`` and ``y`` coordinates."""
        if self.projection_code == 0:
            return ({"standard_name": "longitude", "units": "degrees_east", "axis": "X"},
                    {"standard_name": "latitude", "units": "degrees_north", "axis": "Y"})
        return ({"standard_name": "projection_x_coordinate", "units": "m", "axis": "X"},
                {"standard_name": "projection_y_coordinate", "units": "m", "axis": "Y"})


def isin_lonlat(x: Any, y: Any, radius: float, lon0: float = 0.0, false_easting: float = 0.0,
                false_northing: float = 0.0, nzone: int = 86400,
                justify: int = 1) -> Tuple[np.ndarray, np.ndarray]:
    """Longitude and latitude (degrees) of integerized-sinusoidal map coordinates.

    The grid is ``nzone`` rows of equal latitude from pole to pole; a row
    whose centre is at latitude ``c`` holds ``round(2 nzone cos c)`` equal
    columns around the globe (``justify`` 2 rounds to an even count; 1 puts
    the odd column left of the central meridian, 0 right).  Points outside
    the map come out as NaN.
    """
    if nzone < 2 or nzone % 2:
        raise ValueError(f"integerized sinusoidal: zone count {nzone} is not a positive even number")
    if justify not in (0, 1, 2):
        raise ValueError(f"integerized sinusoidal: justify flag {justify} is not 0, 1 or 2")
    x = np.asarray(x, dtype=np.float64) - false_easting
    y = np.asarray(y, dtype=np.float64) - false_northing
    x, y = np.broadcast_arrays(x, y)
    lat = y / radius
    half = nzone // 2
    row = np.floor((math.pi / 2 - lat) * (nzone / math.pi))
    row = np.where(row >= half, (nzone - 1) - row, row)
    row = np.clip(row, 0, half - 1)
    centre = (math.pi / 2) * (1.0 - (row + 0.5) / half)
    if justify < 2:
        ncol = np.floor(2.0 * np.cos(centre) * nzone + 0.5)
    else:
        ncol = 2.0 * np.floor(np.cos(centre) * nzone + 0.5)
    ncol = np.maximum(ncol, 1.0)
    first = np.floor((ncol + 1) / 2) if justify == 1 else np.floor(ncol / 2)
    # Columns are as wide everywhere as in the row next to the equator.
    equator = (math.pi / 2) * (0.5 / half)
    if justify < 2:
        equator_columns = math.floor(2.0 * math.cos(equator) * nzone + 0.5)
    else:
        equator_columns = 2.0 * math.floor(math.cos(equator) * nzone + 0.5)
    col = x * equator_columns / (2.0 * math.pi * radius)
    fraction = (col + first) / ncol
    lon0_rad = math.radians(lon0)
    if lon0_rad < math.pi:
        lon0_rad += 2 * math.pi
    if lon0_rad >= math.pi:
        lon0_rad -= 2 * math.pi
    reference = lon0_rad - math.pi
    if reference < -math.pi:
        reference += 2 * math.pi
    lon = reference + fraction * 2 * math.pi
    lon = np.where(lon >= math.pi, lon - 2 * math.pi, lon)
    lon = np.where(lon < -math.pi, lon + 2 * math.pi, lon)
    outside = (lat < -math.pi / 2) | (lat > math.pi / 2) | (fraction < 0) | (fraction > 1)
    return (np.where(outside, np.nan, np.degrees(lon)),
            np.where(outside, np.nan, np.degrees(lat)))


@dataclass
class Swath:
    """An HDF-EOS2 swath: dimensions, geolocation and data fields, dimension maps."""

    name: str
    dimensions: Dict[str, Dimension] = field(default_factory=dict)
    geo_fields: Dict[str, Field] = field(default_factory=dict)
    data_fields: Dict[str, Field] = field(default_factory=dict)
    dimension_maps: List[DimensionMap] = field(default_factory=list)
    index_maps: List[IndexMap] = field(default_factory=list)
    merged: Dict[str, Tuple[str, ...]] = field(default_factory=dict)

    kind = "swath"

    @classmethod
    def from_odl(cls, obj: Mapping[str, Any]) -> "Swath":
        name = str(obj.get("SwathName"))
        maps = [
            DimensionMap(str(item.get("GeoDimension")), str(item.get("DataDimension")),
                         int(_number(item.get("Offset", 0), f"{name}: Offset")),
                         int(_number(item.get("Increment", 1), f"{name}: Increment")))
            for item in _members(obj.get("DimensionMap"), "DimensionMap")
        ]
        index_maps = [
            IndexMap(str(item.get("GeoDimension")), str(item.get("DataDimension")))
            for item in _members(obj.get("IndexDimensionMap"), "IndexDimensionMap")
        ]
        return cls(name, _dimensions(obj),
                   _fields(obj.get("GeoField"), "GeoField", "GeoFieldName", geolocation=True),
                   _fields(obj.get("DataField"), "DataField", "DataFieldName"), maps, index_maps,
                   _merged(obj))

    @property
    def fields(self) -> Dict[str, Field]:
        """Geolocation and data fields together, geolocation first."""
        return {**self.geo_fields, **self.data_fields}

    def geolocation_of(self, field_name: str) -> List[str]:
        """The geolocation fields that are coordinates of a field.

        A geolocation field is a coordinate of a field when the field holds
        every one of its dimensions.  Dimension maps are not followed here:
        data on mapped dimensions keep their own dimensions, and the map is
        described by :meth:`maps_of`.
        """
        target = self.fields[field_name]
        return [geo.name for geo in self.geo_fields.values()
                if geo.name != field_name and geo.dims and set(geo.dims) <= set(target.dims)]

    def maps_of(self, field_name: str) -> List[DimensionMap]:
        """The dimension maps that lead to the dimensions of a field."""
        dims = set(self.fields[field_name].dims)
        return [m for m in self.dimension_maps if m.data_dim in dims]


@dataclass
class Point:
    """An HDF-EOS2 point: its levels, each a table of fields."""

    name: str
    levels: Dict[str, Dict[str, Field]] = field(default_factory=dict)

    kind = "point"

    @classmethod
    def from_odl(cls, obj: Mapping[str, Any]) -> "Point":
        levels: Dict[str, Dict[str, Field]] = {}
        group = obj.get("Level")
        for item in _members(group, "Level"):
            fields = {}
            for entry in _members(item, "PointField"):
                name = str(entry.get("PointFieldName"))
                order = int(_number(entry.get("Order", 1), name))
                fields[name] = Field(name, ("Order",) if order > 1 else (),
                                     str(entry.get("DataType", "")))
            levels[str(item.get("LevelName"))] = fields
        return cls(str(obj.get("PointName")), levels)


@dataclass
class Structure:
    """Every grid, swath and point of one file, by name."""

    grids: Dict[str, Grid] = field(default_factory=dict)
    swaths: Dict[str, Swath] = field(default_factory=dict)
    points: Dict[str, Point] = field(default_factory=dict)

    def names(self) -> List[str]:
        """Names of all groups: grids, then swaths, then points."""
        return [*self.grids, *self.swaths, *self.points]

    def __getitem__(self, name: str):
        for table in (self.grids, self.swaths, self.points):
            if name in table:
                return table[name]
        there = ", ".join(self.names()) or "none"
        raise KeyError(f"no HDF-EOS grid, swath or point named {name!r} (there are: {there})")

    def __contains__(self, name: object) -> bool:
        return any(name in table for table in (self.grids, self.swaths, self.points))


def parse_struct_metadata(tree: Optional[Mapping[str, Any]]) -> Structure:
    """The grids, swaths and points of a parsed StructMetadata tree.

    Parameters
    ----------
    tree
        The StructMetadata document as nested dicts: groups ``GridStructure``,
        ``SwathStructure`` and ``PointStructure`` holding ``GRID_1``, ... .
        None or an empty tree gives an empty structure.

    Raises
    ------
    ValueError
        When a grid's sizes, corners or parameters are not numbers.
    """
    structure = Structure()
    if not tree:
        return structure
    for obj in _members(tree.get("GridStructure"), "GRID"):
        grid = Grid.from_odl(obj)
        structure.grids[grid.name] = grid
    for obj in _members(tree.get("SwathStructure"), "SWATH"):
        swath = Swath.from_odl(obj)
        structure.swaths[swath.name] = swath
    for obj in _members(tree.get("PointStructure"), "POINT"):
        point = Point.from_odl(obj)
        structure.points[point.name] = point
    return structure
