"""The Python half of the demo: the file quorvel_demo wrote, read four ways.

Usage: demo.py FILE.hdf

1. the package: check, open, a strided slice, physical values;
2. the listing document (the one ``quorvel_list --json`` prints);
3. xarray with the package's engine, scaling and fill values decoded;
4. a reference set read by zarr and fsspec alone, without HDF4.
"""

import sys

import numpy as np
import xarray as xr

import quorvel
from quorvel.references import open_zarr_group


def main(path: str) -> int:
    print(quorvel.check(path))
    with quorvel.File(path) as f:
        for ds in f.datasets:
            print(f"  [{ds.index}] {ds.name} {ds.shape} {ds.dtype} {ds.scaling.convention}")
        reflectance = f["reflectance"]
        print("reflectance[::4, ::5] =", reflectance[::4, ::5].tolist())
        print("physical row 1 =", np.round(reflectance.physical[1, :5], 4).tolist())

    document = quorvel.inspect(path)
    print("listing:", [d["name"] for d in document["datasets"]])

    with xr.open_dataset(path, engine="quorvel") as ds:
        print("xarray:", dict(ds.sizes))
        print("  reflectance row 5 (never written):", ds.reflectance[5, :3].values.tolist())

    group = open_zarr_group(quorvel.references(path))
    with quorvel.File(path) as f:
        same = np.array_equal(group["temperature"][:], f["temperature"][:])
    print("zarr over byte ranges reads temperature as HDF4 does:", same)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
