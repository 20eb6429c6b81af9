"""The xarray engine against its references, as ratios measured in one run.

Usage: /usr/bin/python3 bench/xarray_bench.py QUORVEL_LIST [REPETITIONS] [--small]
(with the package importable, e.g. PYTHONPATH=build/python).  Prints one
JSON object: for each case the medians of both sides (seconds) and their
ratio with the goal it is held to.

- open_1000: ``xr.open_dataset(engine="quorvel")`` of a file of 1000
  datasets (structure and attributes, no values) against ``quorvel_list
  --json`` of the same file (a whole process, its walk in a child), the two
  timed in turns;
- strided_isel: a 2 x 2 strided ``isel`` of a 4096 x 4096 float32 field
  against rioxarray (GDAL) reading the field and subsetting it (the library
  reads it on up to four threads; ``OMP_NUM_THREADS=1`` keeps it to one);
- modis_field: a whole 2400 x 2400 uint16 field, deflated in 240 x 240
  tiles as MODIS grids are, against rioxarray reading it.
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import xarray as xr

import quorvel


def median_time(call, repetitions):
    call()  # warm the page cache and the imports
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def paired_medians(ours, theirs, repetitions):
    """Medians of both sides timed in turns, so that a change of the machine's load
    meets both (the open case moved by half its ratio between back-to-back runs)."""
    ours()
    theirs()
    times = ([], [])
    for _ in range(repetitions):
        for call, kept in zip((ours, theirs), times):
            start = time.perf_counter()
            call()
            kept.append(time.perf_counter() - start)
    return statistics.median(times[0]), statistics.median(times[1])


def write_many(path, count):
    with quorvel.File(path, "w") as f:
        for i in range(count):
            f.create_dataset(f"field_{i:04d}", np.zeros((4, 4), np.float32), dims=["y", "x"],
                             attrs={"long_name": f"field {i}", "units": "K"})


def write_field(path, shape, dtype, chunks=None, compression=None):
    rng = np.random.default_rng(7)
    values = (rng.integers(0, 1000, size=shape)).astype(dtype)
    with quorvel.File(path, "w") as f:
        f.create_dataset("field", values, dims=["YDim", "XDim"], chunks=chunks,
                         compression=compression)
    return values


def rio_read(path, index=0):
    import rioxarray

    return rioxarray.open_rasterio(f'HDF4_SDS:UNKNOWN:"{path}":{index}', cache=False)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    small = "--small" in sys.argv
    tool = args[0]
    repetitions = int(args[1]) if len(args) > 1 else 5
    side = 1024 if small else 4096
    modis = 480 if small else 2400
    tile = modis // 10
    results = {}
    folder = Path("/dev/shm") if Path("/dev/shm").is_dir() else Path(tempfile.gettempdir())
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        tmp = Path(tmp)

        many = tmp / "many.hdf"
        write_many(many, 100 if small else 1000)

        def open_many():
            xr.open_dataset(many, engine="quorvel").close()

        def list_many():
            subprocess.run([tool, "--json", str(many)], check=True, stdout=subprocess.DEVNULL)

        results["open_1000"] = (*paired_medians(open_many, list_many, repetitions), 4.0)

        big = tmp / "big.hdf"
        values = write_field(big, (side, side), np.float32)

        def quorvel_isel():
            with xr.open_dataset(big, engine="quorvel") as ds:
                got = ds["field"].isel(YDim=slice(None, None, 2), XDim=slice(None, None, 2)).values
            return got

        def rio_isel():
            array = rio_read(big)
            got = array.values[0, ::2, ::2]
            array.close()
            return got

        assert np.array_equal(quorvel_isel(), values[::2, ::2])
        assert np.array_equal(rio_isel(), values[::2, ::2])
        results["strided_isel"] = (median_time(quorvel_isel, repetitions),
                                   median_time(rio_isel, repetitions), 0.1)

        tiled = tmp / "modis.hdf"
        values = write_field(tiled, (modis, modis), np.uint16, chunks=(tile, tile),
                             compression="deflate")

        def quorvel_whole():
            with xr.open_dataset(tiled, engine="quorvel", mask_and_scale=False) as ds:
                return ds["field"].values

        def rio_whole():
            array = rio_read(tiled)
            got = array.values[0]
            array.close()
            return got

        assert np.array_equal(quorvel_whole(), values)
        assert np.array_equal(rio_whole(), values)
        results["modis_field"] = (median_time(quorvel_whole, repetitions),
                                  median_time(rio_whole, repetitions), 1.0)

    report = {
        name: {"quorvel_s": round(ours, 6), "reference_s": round(theirs, 6),
               "ratio": round(ours / theirs, 3), "goal": goal, "met": ours / theirs <= goal}
        for name, (ours, theirs, goal) in results.items()
    }
    report["repetitions"] = repetitions
    report["small"] = small
    print(json.dumps(report, indent=2))


if __name__ == "__main__":
    os.environ.setdefault("GDAL_CACHEMAX", "64")
    main()
