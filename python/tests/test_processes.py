"""Fork, pickling, many open files, and the other HDF4 build (pyhdf, GDAL)
in the same interpreter."""

import json
import multiprocessing
import os
import pickle
import subprocess
import sys
import textwrap

import numpy as np
import pytest

import quorvel
from conftest import BUILD, sample


@pytest.fixture(scope="module")
def grid(tmp_path_factory):
    path = tmp_path_factory.mktemp("processes") / "grid.hdf"
    values = np.arange(200 * 300, dtype=np.float32).reshape(200, 300)
    with quorvel.File(path, "w") as f:
        f.create_dataset("v", data=values, compression="deflate", chunks=(50, 300))
    return path, values


def _row_sum(dataset_and_row):
    dataset, row = dataset_and_row
    return float(dataset[row].sum())


def test_pickle_round_trip(grid):
    path, values = grid
    with quorvel.File(path) as f:
        copy = pickle.loads(pickle.dumps(f))
        ds = pickle.loads(pickle.dumps(f["v"]))
        assert copy.path == f.path and copy is not f
        np.testing.assert_array_equal(ds[3:5], values[3:5])
        copy.close()
    with quorvel.File(path, "r+") as f:
        with pytest.raises(TypeError, match="open for writing"):
            pickle.dumps(f)


def test_fork_child_reads_the_parents_files(grid):
    path, values = grid
    with quorvel.File(path) as f, quorvel.File(path.parent / "writing.hdf", "w") as w:
        ds = f["v"]
        np.testing.assert_array_equal(ds[0], values[0])
        read_end, write_end = os.pipe()
        pid = os.fork()
        if pid == 0:
            status = 1
            try:
                os.close(read_end)
                ok = np.array_equal(ds[10:20, ::7], values[10:20, ::7])
                again = quorvel.File(path)
                ok = ok and np.array_equal(again["v"][-1], values[-1])
                again.close()
                try:
                    w.attrs["x"] = 1
                    ok = False
                except quorvel.ClosedFileError:
                    pass
                os.write(write_end, b"ok" if ok else b"wrong")
                status = 0
            finally:
                os._exit(status)
        os.close(write_end)
        answer = os.read(read_end, 16)
        os.close(read_end)
        _, status = os.waitpid(pid, 0)
        assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
        assert answer == b"ok"
        # The parent's handles are untouched by the child's.
        np.testing.assert_array_equal(ds[...], values)
        w.attrs["x"] = 2


def test_pool_maps_over_pickled_datasets(grid):
    path, values = grid
    with quorvel.File(path) as f:
        ds = f["v"]
        for method in ("fork", "spawn"):
            with multiprocessing.get_context(method).Pool(3) as pool:
                sums = pool.map(_row_sum, [(ds, row) for row in range(0, 200, 25)])
            assert sums == [float(values[row].sum()) for row in range(0, 200, 25)]


def test_a_thousand_files_open_at_once(tmp_path):
    paths = []
    for i in range(1000):
        path = tmp_path / f"f{i}.hdf"
        with quorvel.File(path, "w") as f:
            f.create_dataset("i", data=np.array([i], np.int32))
        paths.append(path)
    files = [quorvel.File(path) for path in paths]
    try:
        assert [int(f["i"][0]) for f in files] == list(range(1000))
    finally:
        for f in files:
            f.close()


def _run(code: str, env=None) -> subprocess.CompletedProcess:
    full = f"import sys; sys.path.insert(0, {str(BUILD)!r})\n" + code
    return subprocess.run([sys.executable, "-c", full], capture_output=True, text=True,
                          timeout=120, env=env)


def test_too_many_files_is_a_clear_error(tmp_path):
    path = tmp_path / "one.hdf"
    with quorvel.File(path, "w") as f:
        f.create_dataset("i", data=np.array([1], np.int32))
    result = _run(textwrap.dedent(f"""
        import resource, quorvel
        resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))
        files = []
        try:
            while len(files) < 1000:
                files.append(quorvel.File({str(path)!r}))
        except quorvel.Error as error:
            print(type(error).__name__, len(files), error)
        """))
    assert result.returncode == 0, result.stderr
    assert "RLIMIT_NOFILE" in result.stdout and result.stdout.startswith("RefusedError")


PROBE = """
    import hashlib, json, numpy as np
    def digest(a):
        return hashlib.sha256(np.ascontiguousarray(a).tobytes()).hexdigest()
    def with_quorvel(paths, out):
        import quorvel
        result = {}
        for p in paths:
            with quorvel.File(p) as f:
                result[p] = [digest(ds[...]) for ds in f.datasets if 0 not in ds.shape]
        with quorvel.File(out, "w") as f:
            f.create_dataset("w", data=np.arange(12, dtype=np.int16).reshape(3, 4),
                             compression="deflate")
        return result
    def with_pyhdf(paths, out):
        from pyhdf.SD import SD
        result = {}
        for p in paths:
            sd = SD(p)
            result[p] = [digest(sd.select(i).get()) for i in range(sd.info()[0])
                         if 0 not in np.atleast_1d(sd.select(i).info()[2])]
            sd.end()
        return result
    def with_gdal(paths):
        from osgeo import gdal
        gdal.UseExceptions()
        d = gdal.Open('HDF4_SDS:UNKNOWN:"%s":0' % paths[0])
        return digest(d.GetRasterBand(1).ReadAsArray())
"""


@pytest.mark.parametrize("order", ["quorvel first", "others first"])
def test_beside_pyhdf_and_gdal(order, tmp_path):
    pytest.importorskip("pyhdf.SD")
    pytest.importorskip("osgeo.gdal")
    paths = [str(sample(name)) for name in ("test_modis.hdf", "Swath219.hdf",
                                            "hdf4_util_test.hdf")]
    out = str(tmp_path / "written.hdf")
    first = "import quorvel" if order == "quorvel first" else \
        "import pyhdf.SD\nfrom osgeo import gdal"
    result = _run(textwrap.dedent(PROBE) + f"""
{first}
paths, out = {paths!r}, {out!r}
q = with_quorvel(paths, out)
p = with_pyhdf(paths + [out], out)
print(json.dumps({{"quorvel": q, "pyhdf": p, "gdal": with_gdal(paths),
                   "maps": sorted({{l.split()[-1] for l in open("/proc/self/maps")
                                   if "mfhdf" in l}})}}))
""")
    assert result.returncode == 0, result.stderr
    found = json.loads(result.stdout)
    for path in paths:
        assert found["quorvel"][path] == found["pyhdf"][path]
    assert found["gdal"] == found["quorvel"][paths[0]][0]
    assert found["pyhdf"][out] == [__import__("hashlib").sha256(
        np.arange(12, dtype=np.int16).reshape(3, 4).tobytes()).hexdigest()]
    assert any("mfhdfalt" in m for m in found["maps"])
    assert any("mfhdfalt" not in m for m in found["maps"])
