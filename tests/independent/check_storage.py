"""Writes one dataset per storage choice with the library, then checks with
independent readers that values and settings are what was asked: pyhdf
(values, fill value, getcompress, getcal, CF attributes), hdp dumpsds
(compression method and deflate level), a separate read-only open of the
file (chunk flags and lengths from SDgetchunkinfo) and GDAL (values, scale
and offset of the datasets it shows); then that quorvel_get_storage and
quorvel_get_scaling report the same.

Usage: check_storage.py <quorvel_write_storage> [hdp]   (exit 77: pyhdf missing)
"""
import json
import os
import re
import subprocess
import sys
import tempfile

try:
    import numpy as np
    from pyhdf.SD import SD, SDC
except ImportError:
    print("pyhdf (python3-hdf4) or numpy is not installed; skipping")
    sys.exit(77)

writer = sys.argv[1]
hdp = sys.argv[2] if len(sys.argv) > 2 else None

NONE, DEFLATE, RLE, SKPHUFF = 0, 1, 2, 3
CHUNK_NONE, CHUNK_EXPLICIT, CHUNK_AUTO = 0, 1, 2
SCALING_CF, SCALING_CAL = 1, 2
HDF_CHUNK, HDF_COMP = 1, 2
SIZES = {20: 1, 21: 1, 22: 2, 23: 2, 24: 4, 25: 4, 5: 4, 6: 8}
NUMPY = {20: np.int8, 21: np.uint8, 22: np.int16, 23: np.uint16, 24: np.int32, 25: np.uint32,
         5: np.float32, 6: np.float64}
# HDF4 codes as pyhdf's getcompress reports them.
PYHDF_CODE = {DEFLATE: SDC.COMP_DEFLATE, RLE: SDC.COMP_RLE, SKPHUFF: SDC.COMP_SKPHUFF}
HDP_NAME = {NONE: "NONE", DEFLATE: "DEFLATE", RLE: "RLE", SKPHUFF: "SKPHUFF"}

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def expected_values(d):
    """The writer's pattern over the rows it wrote, the fill value elsewhere."""
    t = d["type"]
    flat = np.arange(int(np.prod(d["dims"])), dtype=np.int64)
    v = ((flat * 7) % 101).astype(np.float64)
    if t in (20, 22, 24, 5, 6):
        v -= 50
    if t in (5, 6):
        v *= 0.25
    v = v.reshape(d["dims"])
    if d["fill"] is not None:
        v[d["rows_written"]:] = d["fill"]
    return v.astype(NUMPY[t])


def auto_chunk(dims, size):
    """The documented rule: halve the longest dimension (the first of equal
    ones, rounding up) until a chunk holds at most 512 KiB."""
    c = list(dims)
    while size * int(np.prod(c)) > 512 * 1024 and max(c) > 1:
        i = c.index(max(c))
        c[i] = (c[i] + 1) // 2
    return c


def expected_chunk(d):
    if d["chunking"] == CHUNK_EXPLICIT:
        return d["chunk"]
    if d["chunking"] == CHUNK_AUTO or d["compression"] != NONE:
        return auto_chunk(d["dims"], SIZES[d["type"]])
    return None


def check_pyhdf(path, manifest):
    sd = SD(path, SDC.READ)
    for d in manifest:
        name = d["name"]
        s = sd.select(name)
        got = np.asarray(s[:])
        want = expected_values(d)
        check(got.shape == want.shape and np.array_equal(got, want),
              "pyhdf values of %s (%s)" % (name, d))
        if d["fill"] is not None:
            check(s.getfillvalue() == NUMPY[d["type"]](d["fill"]), "pyhdf fill of " + name)
        else:
            check("_FillValue" not in s.attributes(), "pyhdf: %s has a fill value" % name)
        try:
            comp = s.getcompress()
        except Exception:  # pyhdf raises on a contiguous dataset
            comp = (SDC.COMP_NONE,)
        if d["compression"] == NONE:
            check(comp[0] == SDC.COMP_NONE, "pyhdf compression of %s: %r" % (name, comp))
        else:
            check(comp[0] == PYHDF_CODE[d["compression"]],
                  "pyhdf compression of %s: %r" % (name, comp))
        if d["compression"] == DEFLATE:
            check(comp[1] == d["level"], "pyhdf deflate level of %s: %r" % (name, comp))
        if d["compression"] == SKPHUFF:
            check(comp[1] == SIZES[d["type"]], "pyhdf skip size of %s: %r" % (name, comp))
        atts = s.attributes()
        if d["scaling"] == SCALING_CAL:
            check(s.getcal() == (d["scale"], 0.0, d["offset"], 0.0, d["type"]),
                  "pyhdf getcal of %s: %r" % (name, s.getcal()))
        elif d["scaling"] == SCALING_CF:
            check(atts.get("scale_factor") == d["scale"] and atts.get("add_offset") == d["offset"]
                  and "calibrated_nt" not in atts, "pyhdf CF attributes of " + name)
        else:
            check("scale_factor" not in atts and "add_offset" not in atts,
                  "pyhdf: %s has scaling" % name)
        s.endaccess()
    sd.end()


def check_chunks(path, manifest):
    out = subprocess.run([writer, "chunks", path], capture_output=True, text=True, check=True)
    got = {c["name"]: c for c in map(json.loads, out.stdout.splitlines())}
    for d in manifest:
        c = got.get(d["name"])
        want = expected_chunk(d)
        flags = 0 if want is None else HDF_CHUNK | (HDF_COMP if d["compression"] != NONE else 0)
        check(c is not None and c["flags"] == flags,
              "chunk flags of %s: %r, expected %d" % (d["name"], c, flags))
        check(c is not None and c["lengths"] == (want or []),
              "chunk lengths of %s: %r, expected %r" % (d["name"], c, want))


def check_description(path, manifest):
    """The library's own getters agree with what the other readers saw."""
    out = subprocess.run([writer, "describe", path], capture_output=True, text=True, check=True)
    got = {c["name"]: c for c in map(json.loads, out.stdout.splitlines())}
    for d in manifest:
        c = got.get(d["name"], {})
        want = expected_chunk(d)
        check(c.get("compression") == d["compression"], "described compression of " + d["name"])
        check(c.get("level") == (d["level"] if d["compression"] == DEFLATE else 0),
              "described level of " + d["name"])
        check(c.get("skip") == (SIZES[d["type"]] if d["compression"] == SKPHUFF else 0),
              "described skip size of " + d["name"])
        check(c.get("chunking") == (CHUNK_NONE if want is None else CHUNK_EXPLICIT)
              and c.get("lengths") == (want or [0] * len(d["dims"])),
              "described chunks of %s: %r" % (d["name"], c))
        check(c.get("fill") == (None if d["fill"] is None else float(NUMPY[d["type"]](d["fill"]))),
              "described fill of %s: %r" % (d["name"], c.get("fill")))
        scaled = d["scaling"] in (SCALING_CF, SCALING_CAL)
        check(c.get("scaling") == d["scaling"]
              and c.get("scale") == (d["scale"] if scaled else 1.0)
              and c.get("offset") == (d["offset"] if scaled else 0.0),
              "described scaling of %s: %r" % (d["name"], c))


def check_hdp(path, manifest):
    text = subprocess.run([hdp, "dumpsds", "-h", path], capture_output=True, text=True,
                          check=True).stdout
    blocks = {}
    for block in text.split("Variable Name = ")[1:]:
        blocks[block.split("\n", 1)[0].strip()] = block
    for d in manifest:
        block = blocks.get(d["name"], "")
        m = re.search(r"Compression method = (\S+)", block)
        check(m is not None and m.group(1) == HDP_NAME[d["compression"]],
              "hdp compression of %s: %r" % (d["name"], m and m.group(1)))
        level = re.search(r"Deflate level = (\d+)", block)
        if d["compression"] == DEFLATE:
            check(level is not None and int(level.group(1)) == d["level"],
                  "hdp deflate level of " + d["name"])
        else:
            check(level is None, "hdp shows a deflate level for " + d["name"])


def check_gdal(path, manifest):
    try:
        from osgeo import gdal
    except ImportError:
        print("GDAL's Python module is not installed: its checks skipped")
        return
    gdal.UseExceptions()
    index = {d["name"]: i for i, d in enumerate(manifest)}
    seen = 0
    for sub, _ in gdal.Open(path).GetSubDatasets():
        ds = gdal.Open(sub)
        i = int(sub.rsplit(":", 1)[1])
        d = manifest[i]
        check(index[d["name"]] == i, "GDAL subdataset order")
        want = expected_values(d)
        got = ds.ReadAsArray()
        # GDAL gives int8 as its unsigned Byte type, bit for bit.
        if got is not None and d["type"] == 20:
            got = got.view(np.int8)
        check(got is not None and np.array_equal(got.reshape(want.shape), want),
              "GDAL values of " + d["name"])
        band = ds.GetRasterBand(1)
        if d["scaling"] in (SCALING_CF, SCALING_CAL):
            check(band.GetScale() == d["scale"] and band.GetOffset() == d["offset"],
                  "GDAL scale/offset of %s: %r %r" % (d["name"], band.GetScale(), band.GetOffset()))
        seen += 1
    # GDAL shows the datasets of rank 2 and 3 only.
    check(seen == sum(len(d["dims"]) >= 2 for d in manifest), "GDAL saw %d datasets" % seen)


with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "storage.hdf")
    run = subprocess.run([writer, "write", path], capture_output=True, text=True)
    check(run.returncode == 0 and run.stderr == "", "writer: %d %s" % (run.returncode, run.stderr))
    manifest = [json.loads(line) for line in run.stdout.splitlines()]
    check(len(manifest) == 30, "manifest of %d datasets" % len(manifest))
    check_pyhdf(path, manifest)
    check_chunks(path, manifest)
    check_description(path, manifest)
    if hdp:
        check_hdp(path, manifest)
    else:
        print("hdp not found: its checks skipped")
    check_gdal(path, manifest)

for f in failures:
    print("FAIL:", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
