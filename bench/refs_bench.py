"""Reference sets against what they stand for, as ratios measured in one run.

Usage: /usr/bin/python3 bench/refs_bench.py QUORVEL_REFS QUORVEL_LIST [REPETITIONS] [--small]
(with the package importable, e.g. PYTHONPATH=build/python).  Prints one
JSON object: for each case the medians of both sides (seconds, the two
sides run in turns) and their ratio with the goal it is held to.

- refs_1000: ``quorvel_refs`` of a file of 1000 datasets against
  ``quorvel_list --json`` of the same file (whole processes, each file's
  work in a child; 3 x REPETITIONS turns, at least 21);
- zarr_64MiB: a 4096 x 4096 float32 dataset (64 MiB, contiguous) read
  through its reference set with fsspec and zarr (local file) against the
  library's own read (``quorvel.File(path)["field"][...]``);
- modis_grid: ``quorvel_refs`` of a MODIS-like grid (10 uint16 fields of
  2400 x 2400, deflated in 240 x 240 tiles) against reading all its data
  with the library (whose direct chunked reads inflate on threads);
- modis_grid_hdf4: the same against reading it with HDF4 itself (pyhdf's
  ``get``, one SDreaddata a field), as any other HDF4 reader does.
"""

import importlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path
import time

import numpy as np

import quorvel

references = importlib.import_module("quorvel.references")


def median_times(ours, theirs, repetitions):
    """Medians of both sides, run in turns so that the machine's load
    weighs on both alike."""
    ours()  # warm the page cache and the imports
    theirs()
    times = ([], [])
    for _ in range(repetitions):
        for call, into in ((ours, times[0]), (theirs, times[1])):
            start = time.perf_counter()
            call()
            into.append(time.perf_counter() - start)
    return statistics.median(times[0]), statistics.median(times[1])


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    small = "--small" in sys.argv
    refs_tool, list_tool = args[0], args[1]
    repetitions = int(args[2]) if len(args) > 2 else 5
    side = 1024 if small else 4096
    modis = 480 if small else 2400
    tile = modis // 10
    results = {}
    folder = Path("/dev/shm") if Path("/dev/shm").is_dir() else Path(tempfile.gettempdir())
    with tempfile.TemporaryDirectory(dir=folder) as tmp:
        tmp = Path(tmp)

        many = tmp / "many.hdf"
        with quorvel.File(many, "w") as f:
            for i in range(100 if small else 1000):
                f.create_dataset(f"field_{i:04d}", np.zeros((4, 4), np.float32), dims=["y", "x"],
                                 attrs={"long_name": f"field {i}", "units": "K"})

        def run(tool, *options):
            return lambda: subprocess.run([tool, *options, str(many)], check=True,
                                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        # Runs of 50 ms, which a loaded machine moves by half from one to the
        # next: three times the turns, at least 21.
        results["refs_1000"] = (*median_times(run(refs_tool), run(list_tool, "--json"),
                                              max(21, 3 * repetitions)), 1.0)

        big = tmp / "big.hdf"
        values = np.random.default_rng(7).random((side, side), dtype=np.float32)
        with quorvel.File(big, "w") as f:
            f.create_dataset("field", values, dims=["YDim", "XDim"])
        big_refs = quorvel.references(big)

        def zarr_read():
            return references.open_zarr_group(big_refs)["field"][...]

        def library_read():
            with quorvel.File(big) as f:
                return f["field"][...]

        assert np.array_equal(zarr_read(), values) and np.array_equal(library_read(), values)
        results["zarr_64MiB"] = (*median_times(zarr_read, library_read, repetitions), 2.0)

        grid = tmp / "modis.hdf"
        rng = np.random.default_rng(11)
        with quorvel.File(grid, "w") as f:
            for k in range(10):
                field = rng.integers(0, 1000, size=(modis, modis)).astype(np.uint16)
                f.create_dataset(f"band_{k}", field, dims=["YDim:Grid", "XDim:Grid"],
                                 chunks=(tile, tile), compression="deflate")

        def refs_of_grid():
            subprocess.run([refs_tool, str(grid)], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

        def read_grid():
            with quorvel.File(grid) as f:
                return [f[f"band_{k}"][...] for k in range(10)]

        results["modis_grid"] = (*median_times(refs_of_grid, read_grid, repetitions), 0.1)

        def read_grid_hdf4():
            from pyhdf.SD import SD

            sd = SD(str(grid))
            try:
                return [sd.select(k).get() for k in range(10)]
            finally:
                sd.end()

        results["modis_grid_hdf4"] = (*median_times(refs_of_grid, read_grid_hdf4, repetitions),
                                      0.1)

    report = {
        name: {"refs_s": round(ours, 6), "reference_s": round(theirs, 6),
               "ratio": round(ours / theirs, 3), "goal": goal, "met": ours / theirs <= goal}
        for name, (ours, theirs, goal) in results.items()
    }
    report["repetitions"] = repetitions
    report["small"] = small
    print(json.dumps(report, indent=2))


if __name__ == "__main__":
    main()
