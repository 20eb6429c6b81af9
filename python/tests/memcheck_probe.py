"""Run under valgrind by CTest's python.memcheck: every family of the package
once to warm up, then three more times; memory definitely lost during those
three rounds (a leaked array, tree handle, buffer or object: the run sets
PYTHONMALLOC=malloc so that each object is its own block) fails the test, as
does any memory error valgrind reports (--error-exitcode).  What the
interpreter itself keeps at exit is not counted.

Usage: memcheck_probe.py BUILD_PYTHON_DIR SAMPLE_DIR WORK_DIR"""

import gc
import os
import pickle
import sys

sys.path.insert(0, sys.argv[1])

import numpy as np  # noqa: E402

import quorvel  # noqa: E402
from quorvel import _quorvel  # noqa: E402

SAMPLES, WORK = sys.argv[2], sys.argv[3]


def expect(error, action):
    try:
        action()
    except error:
        return
    raise AssertionError(f"{action} did not raise {error}")


def one_round(number):
    path = os.path.join(WORK, f"memcheck{number}.hdf")
    with quorvel.File(path, "w") as f:
        ds = f.create_dataset("v", data=np.arange(60, dtype=np.int16).reshape(6, 10),
                              dims=["y", "x"], compression="deflate", chunks=(3, 5),
                              fillvalue=-1, scaling=("cf", 0.5, 1.0), attrs={"units": "K"})
        ds[1:3, ::-2] = 7
        f.create_dataset("r", data=np.ones((2, 3)), unlimited=True).append(np.zeros(3))
        f.attrs["title"] = "memcheck"
        expect(quorvel.RefusedError, lambda: f.create_dataset("v", shape=(2,), dtype="f4"))
        expect(TypeError, lambda: ds.__setitem__(0, 1.5))
    with quorvel.File(path) as f:
        ds = f["v"]
        ds[...], ds[::2, ::-3], ds[-1], ds.read(np.s_[0:2], out=np.empty((2, 10), ds.dtype))
        ds.physical[0:2], ds.storage, ds.scaling, ds.dims, dict(ds.attrs.items())
        f.structures(), ds.structure
        expect(quorvel.NotFoundError, lambda: f.structures([0, 9]))
        f.attrs["title"], pickle.loads(pickle.dumps(ds))[0]
        expect(IndexError, lambda: ds[6])
        expect(quorvel.NotFoundError, lambda: f["none"])
    modis = os.path.join(SAMPLES, "test_modis.hdf")
    if os.path.exists(modis):
        with quorvel.File(modis) as f:
            f["Lai_1km"][100:300:7, ::-11]
            meta = f.metadata("CoreMetadata")
            meta["VERSIONID"], meta.get("nothing"), meta.elements("INPUTPOINTER")
            meta.to_dict()
            expect(quorvel.AmbiguousError, lambda: meta["ADDITIONALATTRIBUTENAME"])
            expect(quorvel.NotFoundError, lambda: f.metadata("NoSuchMetadata"))
        damaged = os.path.join(SAMPLES, "damaged", "test_modis.flipmeta39.hdf")
        expect(quorvel.DamagedFileError, lambda: quorvel.File(damaged))
    point = os.path.join(SAMPLES, "Point219.hdf")
    if os.path.exists(point):
        with quorvel.File(point) as f:
            [vd[...] for vd in f.vdatas]
            [g.vdatas for g in f.vgroups]
    example = os.path.join(SAMPLES, "Example6.hdf")
    if os.path.exists(example):
        with quorvel.File(example) as f:
            f.labels, f.descriptions, f[0].labels
        quorvel.inspect(example, all=True, data=16)
    expect(quorvel.MalformedError, lambda: quorvel.parse_metadata("GROUP = A\nEND\n"))
    quorvel.parse_metadata("A = (1, 2)\nEND\n")["A"]
    quorvel.check(modis)


def main():
    if _quorvel._valgrind_leaks() is None:
        print("not under valgrind: nothing measured")
        return 77
    one_round(0)
    gc.collect()
    print("== leaks of the import and the warm-up (not counted):", file=sys.stderr, flush=True)
    before = _quorvel._valgrind_leaks()
    alive = _quorvel._live_objects()
    for number in range(1, 4):
        one_round(number)
    gc.collect()
    # What valgrind prints after this line is the rounds' own leaks.
    print("== leaks of the three rounds:", file=sys.stderr, flush=True)
    leaked = _quorvel._valgrind_leaks() - before
    print(f"definitely lost during three rounds: {leaked} bytes")
    now = _quorvel._live_objects()
    if now != alive:
        print(f"objects kept by the rounds: {alive} before, {now} after")
    return 1 if leaked or now != alive else 0


if __name__ == "__main__":
    sys.exit(main())
