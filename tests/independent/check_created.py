"""Reads a file written by CreateSDS and sd_writedata with pyhdf, an
independent HDF4 reader, and checks every attribute, dimension and value.

Usage: check_created.py <writer program>   (exit 77: pyhdf is missing)
"""
import os
import subprocess
import sys
import tempfile

try:
    from pyhdf.SD import SD, SDC
except ImportError:
    print("pyhdf (python3-hdf4) is not installed; skipping")
    sys.exit(77)

CHAR8, FLOAT32, INT16, UINT8, UINT32 = SDC.CHAR8, SDC.FLOAT32, SDC.INT16, SDC.UINT8, SDC.UINT32

# name -> (dimension names or None, [(attribute, type, count, value), ...] in index order)
EXPECTED = {
    "temperature": (["lat", "lon"], [
        ("long_name", CHAR8, 16, "air temperature"),
        ("valid_range", FLOAT32, 2, [200.0, 330.0]),
        ("slope", FLOAT32, 1, 0.5),
        ("intercept", FLOAT32, 1, 10.0),
        ("units", CHAR8, 2, "K"),
        ("standard_name", CHAR8, 16, "air_temperature"),
    ]),
    "counts": (["bin"], [
        ("long_name", CHAR8, 14, "photon counts"),
        ("valid_range", INT16, 2, [-1, 300]),
        ("units", CHAR8, 2, "1"),
    ]),
    "cube": (["t", "y", "x"], [
        ("long_name", CHAR8, 7, "a cube"),
        ("valid_range", UINT8, 2, [255, 1]),
    ]),
    "series": (None, [
        ("long_name", CHAR8, 14, "appended rows"),
        ("valid_range", UINT32, 2, [0, 4294967295]),
    ]),
}

DATA = {
    "temperature": [[0.5 + i * 4 + j for j in range(4)] for i in range(3)],
    "counts": [-3, 0, 7, 300, -1],
    "cube": [[[i * 100 + j * 10 + k for k in range(4)] for j in range(3)] for i in range(2)],
    "series": [[1, 2, 3], [4000000000, 5, 6]],
}

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def plain(value):
    """pyhdf gives numpy arrays, lists or scalars; compare as nested lists."""
    return value.tolist() if hasattr(value, "tolist") else value


def main():
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "created.hdf")
        subprocess.run([sys.argv[1], path], check=True)
        sd = SD(path, SDC.READ)
        check(sorted(sd.datasets()) == sorted(EXPECTED), "dataset names: %s" % sorted(sd.datasets()))
        for name, (dim_names, attributes) in EXPECTED.items():
            sds = sd.select(name)
            full = sds.attributes(full=1)
            by_index = sorted(full.items(), key=lambda item: item[1][1])
            got = [(n, info[2], info[3]) for n, info in by_index]
            want = [(n, t, c) for n, t, c, _ in attributes]
            check(got == want, "%s attributes %s, expected %s" % (name, got, want))
            for attr, kind, _, value in attributes:
                if kind == CHAR8:
                    value += "\0"  # texts are stored with their zero byte
                if attr in full:
                    have = plain(full[attr][0])
                    check(have == value, "%s.%s = %r, expected %r" % (name, attr, have, value))
            dims = sds.dimensions(full=1)
            ordered = [n for n, info in sorted(dims.items(), key=lambda item: item[1][1])]
            if dim_names is not None:
                check(ordered == dim_names, "%s dimensions %s" % (name, ordered))
            else:
                check(all(n.startswith("fakeDim") for n in ordered), "%s named %s" % (name, ordered))
            data = plain(sds[:])
            check(data == DATA[name], "%s data %r" % (name, data))
            sds.endaccess()
        sd.end()
    for failure in failures:
        print("FAIL:", failure)
    print("%d datasets checked, %d failures" % (len(EXPECTED), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
