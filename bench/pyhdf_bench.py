"""pyhdf's whole-slab read and write of the benchmark's float32 slab, timed
here: prints one JSON object of median seconds per operation."""
import json
import os
import statistics
import sys
import tempfile
import time

import numpy as np
from pyhdf.SD import SD, SDC


def median_seconds(fn, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    rows, cols = (64, 256) if os.environ.get("QUORVEL_BENCH_SMALL") else (4096, 4096)
    repetitions = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    with tempfile.TemporaryDirectory(dir=base) as folder:
        path = os.path.join(folder, "slab.hdf")
        values = (np.arange(rows * cols, dtype=np.float32) % 65521 * 0.25).reshape(rows, cols)
        sd = SD(path, SDC.WRITE | SDC.CREATE)
        sds = sd.create("slab", SDC.FLOAT32, (rows, cols))
        sds[:] = values
        sds.endaccess()
        sd.end()

        sd = SD(path, SDC.WRITE)

        def read():
            s = sd.select(sd.nametoindex("slab"))
            s[:]
            s.endaccess()

        def write():
            s = sd.select(sd.nametoindex("slab"))
            s[:] = values
            s.endaccess()

        result = {"read": median_seconds(read, repetitions),
                  "write": median_seconds(write, repetitions)}
        sd.end()
    print(json.dumps(result))


if __name__ == "__main__":
    main()
