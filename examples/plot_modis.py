"""Draws a field of an HDF-EOS2 grid on its coordinates (docs/modis.png).

Left: the field on the grid's own map coordinates x and y; right: the same
cells at their longitude and latitude, where the sinusoidal tile shows its
true shape (cells past the antimeridian are off the projection's domain).

Usage: PYTHONPATH=build/python /usr/bin/python3 examples/plot_modis.py \
           [FILE.hdf [GRID [FIELD [OUT.png]]]]
Defaults: the shared sample test_modis.hdf, its grid MOD_Grid_MOD15A2, the
field Lai_1km, docs/modis.png.
"""

import math
import sys
from pathlib import Path

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import xarray as xr  # noqa: E402

from quorvel import File  # noqa: E402
from quorvel.xarray_backend import struct_metadata  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
args = sys.argv[1:] + [None] * 4
path = args[0] or ROOT.parent / "shared" / "data" / "hdf4" / "test_modis.hdf"
grid_name, field = args[1] or "MOD_Grid_MOD15A2", args[2] or "Lai_1km"
out = Path(args[3] or ROOT / "docs" / "modis.png")

with File(path) as f:
    grid = struct_metadata(f).grids[grid_name]
step = 10  # every tenth cell each way is plenty for a picture
with xr.open_dataset(path, engine="quorvel", group=grid_name, mask_and_scale=False) as ds:
    values = ds[field].isel(YDim=slice(None, None, step), XDim=slice(None, None, step)).load()
rows, cols = np.meshgrid(np.arange(0, grid.ydim, step), np.arange(0, grid.xdim, step),
                         indexing="ij")
lon, lat = grid.lonlat(rows, cols)
x = grid.x()[cols]
radius = grid.crs().ellipsoid.semi_major_metre
on_map = np.abs(x) <= math.pi * radius * np.cos(np.radians(lat))

# Longitudes past the antimeridian come back wrapped to the east: put them west again.
lon = np.where(lon > 0, lon - 360.0, lon)
figure, (left, right) = plt.subplots(1, 2, figsize=(9, 3.8), dpi=90)
mesh = left.pcolormesh(values.x / 1e6, values.y / 1e6, values, shading="nearest",
                       cmap="viridis", vmin=0, vmax=255)
left.set(xlabel="x (1000 km)", ylabel="y (1000 km)", title=f"{field} on x, y (sinusoidal)",
         aspect="equal")
right.scatter(lon[on_map], lat[on_map], c=values.values[on_map], s=3, cmap="viridis", vmin=0,
              vmax=255)
right.scatter(lon[~on_map], lat[~on_map], c="lightgrey", s=3, label="past the antimeridian")
right.axvline(-180.0, color="black", linewidth=0.8)
right.set(xlabel="longitude (degrees east)", ylabel="latitude",
          title="the same cells at lon, lat")
right.legend(loc="upper left", fontsize=8)
figure.colorbar(mesh, ax=[left, right], label=f"{field} (stored; 254: water)")
figure.suptitle(f"{Path(path).name}: grid {grid_name}", fontsize=10)
out.parent.mkdir(parents=True, exist_ok=True)
figure.savefig(out)
print(out)
