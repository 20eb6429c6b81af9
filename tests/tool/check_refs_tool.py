"""quorvel_refs against independent readers.

Every reference set the tool writes must validate against the committed
schema, read through Debian's fsspec and zarr to the values pyhdf (HDF4)
reads, and carry the metadata pyhdf shows: shape, dtype, fill value,
dimension names, attributes.  Modes:

  written   a file with every storage choice (tests/tool/write_refs_fixture.cpp)
  samples   the shared samples, a GDAL-written file, the HDF-EOS2 samples and
            a file of HDF-EOS2 grids and swaths (QUORVEL_EOS_WRITER)
  failures  damaged, truncated, missing and special files, the command line
  faults    the two faults of Debian's fsspec 2022.11 that such sets meet,
            shown on sets without the mend, and the sets that mend them

usage: check_refs_tool.py MODE TOOL FIXTURE_WRITER SAMPLE_DIR SCHEMA LIBRARY

LIBRARY (libquorvel.so) reads what pyhdf cannot (little-endian types).
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

try:
    import fsspec
    import jsonschema
    import numpy as np
    import zarr
    from pyhdf.SD import SD
except ImportError as missing:  # Debian's python3-zarr, -fsspec, -hdf4, -jsonschema
    print(f"skipped: {missing}")
    sys.exit(77)

MODE, TOOL, WRITER, SAMPLES, SCHEMA_PATH, LIBRARY = sys.argv[1:7]
with open(SCHEMA_PATH, encoding="utf-8") as f:
    SCHEMA = json.load(f)
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message)


def refs_of(*files, options=()):
    """Runs the tool; returns (exit status, sets by line, stderr)."""
    run = subprocess.run([TOOL, *options, "--", *files], capture_output=True, text=True,
                         check=False)
    sets = [json.loads(line) for line in run.stdout.splitlines() if line]
    return run.returncode, sets, run.stderr


def validate(refs_set, where):
    validator = jsonschema.Draft202012Validator(SCHEMA)
    for error in validator.iter_errors(refs_set):
        fail(f"{where}: schema: {error.message}")
    defs = SCHEMA["$defs"]
    inner = [(".zgroup", defs["zgroup"]), (".zattrs", defs["zattrs"])]
    for key in refs_set["refs"]:
        if key.endswith("/.zarray"):
            inner.append((key, defs["zarray"]))
        elif key.endswith("/.zattrs"):
            inner.append((key, defs["array_attrs"]))
    for key, schema in inner:
        document = json.loads(refs_set["refs"][key])
        for error in jsonschema.Draft202012Validator(schema).iter_errors(document):
            fail(f"{where}: {key}: {error.message}")


def open_group(refs_set):
    fs = fsspec.filesystem("reference", fo=refs_set)
    return zarr.open_group(fs.get_mapper(""), mode="r")


def unmapped_of(refs_set):
    return json.loads(refs_set["refs"][".zattrs"]).get("quorvel_unmapped", {})


def keys_by_index(path):
    """The documented key rule, for comparing with pyhdf by index."""
    sd = SD(path)
    taken, keys = set(), []
    for index in range(sd.info()[0]):
        name = sd.select(index).info()[0]
        key = name.replace("/", "_")
        if not key or key.startswith("."):
            key = "_" + key
        if key in taken:
            key = f"{key}~{index}"
        taken.add(key)
        keys.append(key)
    sd.end()
    return keys


def library_read(path, name, shape, dtype):
    """The library's own read (quorvel_read), for types pyhdf cannot read."""
    import ctypes
    lib = ctypes.CDLL(LIBRARY)
    lib.SDstart.restype = ctypes.c_int32
    sd = lib.SDstart(path.encode(), 1)  # DFACC_READ
    out = np.empty(shape, dtype=dtype.newbyteorder("="))
    rank = len(shape)
    start = (ctypes.c_int32 * rank)(*([0] * rank))
    edge = (ctypes.c_int32 * rank)(*shape)
    status = lib.quorvel_read(sd, name.encode(), start, None, edge,
                              out.ctypes.data_as(ctypes.c_void_p))
    lib.SDend(sd)
    if status != 0:
        raise RuntimeError(f"quorvel_read of {name}: {status}")
    return out


def same_attribute(ours, theirs):
    if isinstance(theirs, str):
        return ours == theirs.rstrip("\0")
    a = np.atleast_1d(np.asarray(ours, dtype=float))
    b = np.atleast_1d(np.asarray(theirs, dtype=float))
    return a.shape == b.shape and np.allclose(a, b, equal_nan=True, rtol=1e-6)


def compare_file(path, refs_set, expect_unmapped=()):
    """Every dataset of the file: mapped ones read and described as pyhdf
    sees them, the others listed with a reason.  Returns the mapped keys."""
    where = os.path.basename(path)
    validate(refs_set, where)
    for key, value in refs_set["refs"].items():
        if isinstance(value, list):
            url = value[0]
            size = os.path.getsize(url)
            if value[1] + value[2] > size:
                fail(f"{where}: {key} points past the end of {url}")
    unmapped = unmapped_of(refs_set)
    for key in expect_unmapped:
        if key not in unmapped:
            fail(f"{where}: {key} should be unmapped: {sorted(unmapped)}")
    group = open_group(refs_set)
    sd = SD(path)
    mapped = []
    for index, key in enumerate(keys_by_index(path)):
        if key in unmapped:
            if not unmapped[key]:
                fail(f"{where}: {key} unmapped without a reason")
            continue
        if key not in group:
            fail(f"{where}: {key} neither mapped nor listed unmapped")
            continue
        mapped.append(key)
        sds = sd.select(index)
        name, rank, dims, hdf_type, _ = sds.info()
        array = group[key]
        expected = None
        if np.prod(array.shape) > 0:
            try:
                expected = sds.get()
            except Exception:  # pyhdf reads no little-endian types
                expected = library_read(path, name, array.shape, array.dtype)
        got = array[...]
        if list(array.shape) != list(np.atleast_1d(dims)):
            fail(f"{where}: {key} shape {array.shape} is not {dims}")
        if expected is not None:
            expected = np.asarray(expected)
            if got.dtype.kind == "S":
                same = got.view("u1").tobytes() == expected.astype("S1").view("u1").tobytes()
            else:
                same = (got.dtype.newbyteorder("=") == expected.dtype.newbyteorder("=")
                        and np.array_equal(got.astype(expected.dtype), expected))
            if not same:
                fail(f"{where}: {key} values differ from pyhdf ({got.dtype} vs {expected.dtype})")
        attrs = dict(array.attrs)
        names = [sds.dim(d).info()[0] for d in range(rank)]
        if attrs.get("_ARRAY_DIMENSIONS") != names:
            fail(f"{where}: {key} dimensions {attrs.get('_ARRAY_DIMENSIONS')} are not {names}")
        theirs = sds.attributes()
        calibrated = "calibrated_nt" in theirs
        for attr, value in theirs.items():
            if calibrated and attr == "add_offset":
                value = -theirs.get("scale_factor", 1.0) * value
            if attr not in attrs or not same_attribute(attrs[attr], value):
                fail(f"{where}: {key} attribute {attr}: {attrs.get(attr)!r} is not {value!r}")
        try:
            fill = sds.getfillvalue()
        except Exception:  # pyhdf raises when none is set
            fill = None
        zfill = array.fill_value
        if (fill is None) != (zfill is None) or (
                fill is not None and not same_attribute(zfill, fill)):
            if not (array.dtype.kind == "S" and fill is not None):
                fail(f"{where}: {key} fill value {zfill!r} is not {fill!r}")
        sds.endaccess()
    ours = json.loads(refs_set["refs"][".zattrs"])
    for attr, value in sd.attributes().items():
        if attr not in ours or not same_attribute(ours[attr], value):
            fail(f"{where}: file attribute {attr} differs: {ours.get(attr)!r}")
    sd.end()
    return mapped


def written(tmp):
    os.chdir(tmp)  # HDF4 finds the external file from the current folder
    path = os.path.join(tmp, "storage.hdf")
    subprocess.run([WRITER, path], cwd=tmp, check=True)
    status, sets, err = refs_of(path, options=["--chunk-bytes", "100000"])
    if status != 0 or len(sets) != 1:
        fail(f"storage.hdf: exit {status}: {err}")
        return
    refs_set = sets[0]
    if "ok: " not in err:
        fail(f"no summary line: {err}")
    mapped = compare_file(path, refs_set, expect_unmapped=["rle", "rle_chunked", "skphuff",
                                                            "nbit"])
    must_map = ["t_char8", "t_le_float64", "rank1", "rank4", "chunked", "chunked_deflate",
                "partial", "partial_deflate", "empty", "appended_rows", "appended_split",
                "deflate_whole", "external", "big", "odd", "dup", "a_b", "calibrated", "tail"]
    second = [k for k in keys_by_index(path) if k.startswith("dup~")]
    if len(second) != 1:
        fail("the second dataset named dup has no key of its own")
    must_map += second
    for key in must_map:
        if key not in mapped:
            fail(f"storage.hdf: {key} is not mapped ({unmapped_of(refs_set).get(key)})")
    zarray = {k[:-8]: json.loads(v) for k, v in refs_set["refs"].items() if k.endswith(".zarray")}
    checks = {
        "t_float32": ("dtype", ">f4"), "t_le_int16": ("dtype", "<i2"),
        "t_char8": ("dtype", "|S1"), "chunked_deflate": ("compressor", {"id": "zlib", "level": 5}),
        "partial": ("fill_value", -5), "big": ("chunks", [25, 1000]),
        "appended_split": ("chunks", [1, 5]), "chunked": ("chunks", [16, 16]),
    }
    for key, (field, value) in checks.items():
        if zarray.get(key, {}).get(field) != value:
            fail(f"storage.hdf: {key} {field} is {zarray.get(key, {}).get(field)!r}, not {value!r}")
    cal = json.loads(refs_set["refs"]["calibrated/.zattrs"])
    if (cal.get("scale_factor"), cal.get("add_offset")) != (2.0, -20.0):
        fail(f"calibration not rewritten for CF: {cal}")
    # The never-written chunks are inline, so no key of the grid is missing.
    for key in ("partial", "partial_deflate", "empty"):
        shape, chunks = zarray[key]["shape"], zarray[key]["chunks"]
        grid = [(s + c - 1) // c for s, c in zip(shape, chunks)]
        keys = [k for k in refs_set["refs"] if k.startswith(key + "/") and "/." not in k]
        if len(keys) != int(np.prod(grid)):
            fail(f"{key}: {len(keys)} chunk keys for a grid of {grid}")
    # --url: every key of the file names it, the external element its folder.
    status, sets, _ = refs_of(path, options=["--url", "s3://bucket/dir/"])
    urls = {v[0] for v in sets[0]["refs"].values() if isinstance(v, list)}
    if urls != {"s3://bucket/dir/storage.hdf", "s3://bucket/dir/ext.bin"}:
        fail(f"--url gives {urls}")
    # --vdatas: the vdatas are arrays too (and the set still validates);
    # without it there is none, for xarray's zarr engine cannot decode them.
    if "vdata:table/.zarray" in refs_set["refs"]:
        fail("storage.hdf: vdata arrays without --vdatas")
    status, sets, err = refs_of(path, options=["--vdatas"])
    if status != 0 or len(sets) != 1:
        fail(f"storage.hdf --vdatas: exit {status}: {err}")
    else:
        validate(sets[0], "storage.hdf --vdatas")
        if "vdata:table/.zarray" not in sets[0]["refs"]:
            fail("storage.hdf: --vdatas gives no vdata:table")
    # --output: one set a file, as on standard output.
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    status, _, err = refs_of(path, path,
                             options=["--output", out, "-j", "2", "--chunk-bytes", "100000"])
    with open(os.path.join(out, "storage.hdf.json"), encoding="utf-8") as f:
        if json.load(f) != refs_set or status != 0 or err.count(": ok: ") != 2:
            fail(f"--output differs from standard output: {err}")


def gdal_file(tmp):
    create, translate = shutil.which("gdal_create"), shutil.which("gdal_translate")
    if not create or not translate:
        print("note: no GDAL tools; the GDAL-written file is left out")
        return None
    tif, hdf = os.path.join(tmp, "g.tif"), os.path.join(tmp, "gdal.hdf")
    subprocess.run([create, "-of", "GTiff", "-outsize", "70", "40", "-bands", "2", "-ot", "Int16",
                    "-burn", "7", "-burn", "300", tif], check=True, capture_output=True)
    subprocess.run([translate, "-q", "-of", "HDF4Image", tif, hdf], check=True)
    return hdf


def samples(tmp):
    files = sorted(os.path.join(SAMPLES, f) for f in os.listdir(SAMPLES) if f.endswith(".hdf"))
    if not files:
        print("skipped: no sample files")
        sys.exit(77)
    gdal = gdal_file(tmp)
    if gdal:
        files.append(gdal)
    eos_writer = os.environ.get("QUORVEL_EOS_WRITER")  # grids and swaths by HDF-EOS2
    if eos_writer:
        eos = os.path.join(tmp, "eos.hdf")
        subprocess.run([eos_writer, eos], check=True, capture_output=True)
        files.append(eos)
    else:
        print("note: no HDF-EOS2 writer; only the HDF-EOS2 samples")
    status, sets, err = refs_of(*files)
    if status != 0 or len(sets) != len(files):
        fail(f"samples: exit {status}, {len(sets)} sets for {len(files)} files: {err}")
        return
    total = 0
    for path, refs_set in zip(files, sets):
        total += len(compare_file(path, refs_set))
    print(f"{len(files)} files, {total} datasets read through their references")


def failures_mode(tmp):
    good = os.path.join(tmp, "good.hdf")
    subprocess.run([WRITER, good], cwd=tmp, check=True)
    size = os.path.getsize(good)
    truncated = os.path.join(tmp, "truncated.hdf")
    with open(good, "rb") as f, open(truncated, "wb") as out:
        out.write(f.read(size // 2))
    damaged = os.path.join(SAMPLES, "damaged")
    damaged_files = sorted(os.path.join(damaged, f) for f in os.listdir(damaged)
                           if f.endswith(".hdf")) if os.path.isdir(damaged) else []
    cases = [(truncated, "invalid"), (os.path.join(tmp, "missing.hdf"), "not-found"),
             (tmp, "not-a-file"), (SCHEMA_PATH, "not-hdf4")]
    cases += [(f, "invalid") for f in damaged_files]
    status, sets, err = refs_of(good, *[c[0] for c in cases], good, options=["-j", "3"])
    if status != 1 or len(sets) != 2:
        fail(f"failures: exit {status} with {len(sets)} sets (want 1 and the two good ones)")
    lines = err.splitlines()
    for path, word in cases:
        if not any(line.startswith(f"quorvel_refs: {path}: {word}: ") for line in lines):
            fail(f"{path}: no '{word}' line in {lines}")
    # A set never points outside its file, whatever the file's state.
    for refs_set in sets:
        for value in refs_set["refs"].values():
            if isinstance(value, list) and value[1] + value[2] > size:
                fail(f"a reference past the end of good.hdf: {value}")
    for args, want in (([], 2), (["--chunk-bytes", "0", good], 2), (["--bogus", good], 2),
                       (["--help"], 0)):
        run = subprocess.run([TOOL, *args], capture_output=True, text=True, check=False)
        if run.returncode != want:
            fail(f"{args}: exit {run.returncode}, want {want}")


def faults(tmp):
    """Debian's fsspec 2022.11 raises KeyError for a chunk key that is not
    in the set, and hands byte ranges out of key order to the wrong keys
    when no two are within max_gap (64 KB).  The tool's sets inline the
    chunks never written; the open helper of the Python package reads in
    order (python/tests/test_references.py)."""
    path = os.path.join(tmp, "storage.hdf")
    subprocess.run([WRITER, path], cwd=tmp, check=True)
    _, sets, _ = refs_of(path)
    refs_set = sets[0]
    expected = SD(path).select(SD(path).nametoindex("partial")).get()
    stripped = {"version": 1, "refs": {k: v for k, v in refs_set["refs"].items()
                                       if not (k.startswith("partial/") and isinstance(v, str)
                                               and v.startswith("base64:"))}}
    try:
        open_group(stripped)["partial"][...]
        print("note: this fsspec gives the fill value for missing keys")
    except KeyError:
        print("shown: without inline chunks, fsspec raises KeyError")
    if not np.array_equal(open_group(refs_set)["partial"][...], expected):
        fail("the set with inline chunks does not read right")

    # Two chunks far apart, their keys in the other order: plain
    # ReferenceFileSystem swaps them.
    blob = os.path.join(tmp, "blob.bin")
    first, second = np.full(20000, 1, ">i4"), np.full(20000, 2, ">i4")
    with open(blob, "wb") as f:
        f.write(second.tobytes() + bytes(100000) + first.tobytes())
    swapped = {"version": 1, "refs": {
        ".zgroup": json.dumps({"zarr_format": 2}),
        "a/.zarray": json.dumps({"zarr_format": 2, "shape": [40000], "chunks": [20000],
                                 "dtype": ">i4", "compressor": None, "fill_value": None,
                                 "order": "C", "filters": None}),
        "a/0": [blob, 180000, 80000], "a/1": [blob, 0, 80000]}}
    plain = open_group(swapped)["a"][...]
    if np.array_equal(plain[:20000], first):
        print("note: this fsspec reads ranges out of key order right")
    else:
        print("shown: ranges out of key order go to the wrong keys")
    # The mend of the second is the Python package's open helper, tested
    # in python/tests/test_references.py on this same set.


def main():
    with tempfile.TemporaryDirectory() as tmp:
        {"written": written, "samples": samples, "failures": failures_mode,
         "faults": faults}[MODE](tmp)
    if failures:
        print(f"{len(failures)} failures")
        sys.exit(1)
    print("ok")


main()
