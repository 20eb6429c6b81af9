"""The Python package against pyhdf doing the same work, in one process on
the same files (in /dev/shm when there is one): medians of repeated runs and
their ratio, quorvel / pyhdf (below 1: quorvel is faster).

Usage: python_bench.py BUILD_PYTHON_DIR [REPETITIONS]  (QUORVEL_BENCH_SMALL=1:
small sizes, seconds).  Prints the table; `--json` prints the medians."""
import json
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, sys.argv[1])

import numpy as np  # noqa: E402
from pyhdf.SD import SD, SDC  # noqa: E402

import quorvel  # noqa: E402

SMALL = bool(os.environ.get("QUORVEL_BENCH_SMALL"))
SIDE = 256 if SMALL else 4096
DATASETS = 50 if SMALL else 1000
GOALS = {"whole read float32": 0.5, "2x2 strided read int16": 0.05,
         "open + list datasets": 1.0, "write float32": 0.7}


def median(fn, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    args = [a for a in sys.argv[2:] if a != "--json"]
    repetitions = int(args[0]) if args else 7
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=base) as folder:
        floats = (np.arange(SIDE * SIDE, dtype=np.float32) % 65521 * 0.25).reshape(SIDE, SIDE)
        shorts = (np.arange(SIDE * SIDE) % 30011).astype(np.int16).reshape(SIDE, SIDE)
        slab = os.path.join(folder, "slab.hdf")
        many = os.path.join(folder, "many.hdf")
        with quorvel.File(slab, "w") as f:
            f.create_dataset("f", data=floats)
            f.create_dataset("s", data=shorts)
        with quorvel.File(many, "w") as f:
            for i in range(DATASETS):
                f.create_dataset(f"d{i:04d}", shape=(4, 5), dtype=np.float32)

        # Reads on files opened read-only, as a reader opens them.
        q = quorvel.File(slab)
        p = SD(slab)
        pf = p.select(p.nametoindex("f"))
        ps = p.select(p.nametoindex("s"))
        written = os.path.join(folder, "written.hdf")
        with quorvel.File(written, "w") as f:
            f.create_dataset("f", shape=floats.shape, dtype=floats.dtype)
        qw = quorvel.File(written, "r+")
        pw = SD(written, SDC.WRITE)
        pwf = pw.select(pw.nametoindex("f"))

        def q_list():
            with quorvel.File(many) as f:
                return [(ds.name, ds.shape, ds.dtype) for ds in f.datasets]

        def p_list():
            sd = SD(many)
            listing = []
            for i in range(sd.info()[0]):
                sds = sd.select(i)
                name, _rank, dims, number_type, _n = sds.info()
                listing.append((name, tuple(np.atleast_1d(dims)), number_type))
                sds.endaccess()
            sd.end()
            return listing

        def q_write():
            qw["f"][...] = floats

        def p_write():
            pwf[:] = floats

        assert np.array_equal(q["s"][::2, ::2], ps[::2, ::2])
        cases = {
            "whole read float32": (lambda: q["f"][...], lambda: pf[:]),
            "2x2 strided read int16": (lambda: q["s"][::2, ::2], lambda: ps[::2, ::2]),
            "open + list datasets": (q_list, p_list),
            "write float32": (q_write, p_write),
        }
        results = {}
        for name, (mine, theirs) in cases.items():
            reps = repetitions if "strided" not in name else max(3, repetitions // 2)
            results[name] = (median(mine, reps), median(theirs, reps))
        for sds in (pf, ps, pwf):
            sds.endaccess()
        p.end()
        pw.end()
        q.close()
        qw.close()
    if "--json" in sys.argv:
        print(json.dumps(results))
        return 0
    print(f"quorvel vs pyhdf, {SIDE} x {SIDE} slabs, {DATASETS} datasets, medians of "
          f"{repetitions}")
    print(f"{'case':<26} {'quorvel ms':>11} {'pyhdf ms':>11} {'ratio':>7} {'goal':>6}")
    for name, (mine, theirs) in results.items():
        print(f"{name:<26} {mine * 1e3:11.3f} {theirs * 1e3:11.3f} {mine / theirs:7.3f} "
              f"{GOALS[name]:6.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
