"""8 threads sharing two files: reads, writes and metadata lookups mixed,
every value checked (HDF4 is not thread-safe; the module's lock makes it so)."""

import random
import threading

import numpy as np

import quorvel
from conftest import sample

THREADS = 8
OPERATIONS = 200
ROWS_PER_THREAD = 4
COLS = 300


def test_mixed_work_on_two_files(tmp_path):
    modis = sample("test_modis.hdf")
    path = tmp_path / "shared.hdf"
    base = (np.arange(THREADS * ROWS_PER_THREAD * COLS) % 30011).reshape(-1, COLS)
    with quorvel.File(path, "w") as f:
        f.create_dataset("base", data=base.astype(np.int32))
        f.create_dataset("work", shape=base.shape, dtype=np.float64, fillvalue=-1.0,
                         compression="deflate", chunks=(ROWS_PER_THREAD, COLS))
    with quorvel.File(modis) as reference:
        lai = reference["Lai_1km"][...]
        date = reference.metadata("CoreMetadata")[
            "INVENTORYMETADATA/RANGEDATETIME/RANGEBEGINNINGDATE"]

    shared = quorvel.File(path, "r+")
    granule = quorvel.File(modis)
    failures = []
    start = threading.Barrier(THREADS)

    def worker(number):
        rng = random.Random(number)
        rows = slice(number * ROWS_PER_THREAD, (number + 1) * ROWS_PER_THREAD)
        written = None
        try:
            start.wait()
            for step in range(OPERATIONS):
                kind = rng.randrange(5)
                if kind == 0:
                    r0 = rng.randrange(base.shape[0])
                    step_c = rng.choice([1, 2, 3, -1, -7])
                    np.testing.assert_array_equal(shared["base"][r0, ::step_c], base[r0, ::step_c])
                elif kind == 1:
                    written = np.full((ROWS_PER_THREAD, COLS), number * 1000.0 + step)
                    shared["work"][rows] = written
                elif kind == 2:
                    want = written if written is not None else np.full((ROWS_PER_THREAD, COLS), -1.0)
                    np.testing.assert_array_equal(shared["work"][rows], want)
                elif kind == 3:
                    r = rng.randrange(1100)
                    np.testing.assert_array_equal(granule["Lai_1km"][r:r + 100:3, ::-5],
                                                  lai[r:r + 100:3, ::-5])
                else:
                    meta = granule.metadata("CoreMetadata")
                    assert meta["INVENTORYMETADATA/RANGEDATETIME/RANGEBEGINNINGDATE"] == date
                    assert granule["Fpar_1km"].attrs["units"] == "Percent"
        except Exception as error:  # reported by the main thread
            failures.append((number, repr(error)))

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(THREADS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    shared.close()
    granule.close()
    assert failures == []
