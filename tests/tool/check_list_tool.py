"""Runs the listing tool (tools/quorvel_list) and checks what it prints
against independent readers: `hdp dumpsds -h` for names, types and shapes,
pyhdf for attribute values.  tests/tool/check_inspect.py checks the rest.

Usage:
  check_list_tool.py library <quorvel_list> <quorvel_write_fixture>
  check_list_tool.py samples <quorvel_list> <sample dir>
  check_list_tool.py damaged <quorvel_list> <sample dir>
Exit 77 (skipped) when hdp, pyhdf or the samples are missing.
"""
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
SAMPLES = ["Example6.hdf", "General_HDFobjects.hdf", "Point219.hdf", "Swath219.hdf",
           "hdf4_util_test.hdf", "test_modis.hdf"]

# hdp's words for the number types, and the listing's names.
HDP_TYPES = {
    "8-bit unsigned character": "uchar8", "8-bit signed char": "char8",
    "32-bit floating point": "float32", "64-bit floating point": "float64",
    "8-bit signed integer": "int8", "8-bit unsigned integer": "uint8",
    "16-bit signed integer": "int16", "16-bit unsigned integer": "uint16",
    "32-bit signed integer": "int32", "32-bit unsigned integer": "uint32",
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)
    return condition


def no_core_files():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def run(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, timeout=120,
                          preexec_fn=no_core_files)


def parse_listing(text):
    """{path: {"datasets": [(name, type, dims, [(att, type, count)])], "file": [...]}}"""
    files = {}
    current = None
    attrs = None
    for line in text.split("\n"):
        head = re.match(r"^== (.*): datasets (\d+), file attributes (\d+)$", line)
        if head:
            current = files.setdefault(head.group(1), {"datasets": [], "file": []})
            attrs = None
            continue
        if line == "    file attributes:":
            attrs = current["file"]
            continue
        ds = re.match(r"^    (\S.*?) +(\S+) \[([\d,]*)\]$", line)
        if ds:
            dims = [int(d) for d in ds.group(3).split(",") if d]
            current["datasets"].append((ds.group(1), ds.group(2), dims, []))
            attrs = current["datasets"][-1][3]
            continue
        att = re.match(r"^        (\S.*?) +(\S+) \[(-?\d+)\]( = .*)?$", line)
        if att and attrs is not None:
            attrs.append((att.group(1), att.group(2), int(att.group(3))))
    return files


def parse_hdp(path):
    """Datasets and attributes as `hdp dumpsds -h` reports them."""
    out = subprocess.run(["hdp", "dumpsds", "-h", path], capture_output=True, timeout=120)
    assert out.returncode == 0, out.stderr
    datasets, file_attrs = [], []
    attrs = None
    dims = None
    for line in out.stdout.decode("latin-1").split("\n"):
        if line.startswith("File attributes:"):
            attrs = file_attrs
        m = re.match(r"^Variable Name = (.*)$", line)
        if m:
            datasets.append([m.group(1), None, [], []])
            attrs, dims = datasets[-1][3], datasets[-1][2]
            continue
        m = re.match(r"^\t Type= (.*)$", line)
        if m and datasets:
            datasets[-1][1] = HDP_TYPES.get(m.group(1).strip(), m.group(1))
        m = re.match(r"^\t\t Size = (?:UNLIMITED \(currently )?(\d+)", line)
        if m and dims is not None:
            dims.append(int(m.group(1)))
        m = re.match(r"^\t Attr\d+: Name = (.*)$", line)
        if m and attrs is not None:
            attrs.append([m.group(1), None, None])
        m = re.match(r"^\t\t Type = (.*)$", line)
        if m and attrs:
            attrs[-1][1] = HDP_TYPES.get(m.group(1).strip(), m.group(1))
        m = re.match(r"^\t\t Count= (\d+)", line)
        if m and attrs:
            attrs[-1][2] = int(m.group(1))
    return ([(n, t, d, [tuple(a) for a in atts]) for n, t, d, atts in datasets],
            [tuple(a) for a in file_attrs])


def escaped(text):
    """Characters as the listing quotes them: control characters and zero
    bytes as escapes, trailing zero bytes left out."""
    out = []
    for ch in text.rstrip("\0"):
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch in "\n\r\t":
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}[ch])
        elif ord(ch) < 0x20 or ord(ch) == 0x7f:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def value_text(value, nt):
    """The listing's text of an attribute, from pyhdf's value."""
    from pyhdf.SD import SDC
    if nt == SDC.CHAR8:
        return '"' + escaped(value) + '"'
    values = value if isinstance(value, list) else [value]
    floats = nt in (SDC.FLOAT32, SDC.FLOAT64)
    texts = ["%f" % v if floats else "%d" % v for v in values]
    return texts[0] if len(texts) == 1 else "[" + ", ".join(texts) + "]"


def expected_values(path):
    """Every attribute line of `--values`, in order, from pyhdf."""
    from pyhdf.SD import SD, SDC
    sd = SD(path, SDC.READ)
    lines = []

    def attribute_lines(obj):
        for name, (value, index, nt, count) in sorted(obj.attributes(full=1).items(),
                                                      key=lambda item: item[1][1]):
            lines.append("        %-22s = %s\n" % (name, value_text(value, nt)))

    ndatasets, _ = sd.info()
    for i in range(ndatasets):
        ds = sd.select(i)
        attribute_lines(ds)
        ds.endaccess()
    attribute_lines(sd)
    sd.end()
    return lines


def readers_present(*modules):
    """Whether hdp and the Python modules named are there; says which is not."""
    import importlib
    for module in modules:
        try:
            importlib.import_module(module)
        except ImportError:
            print(module, "is missing; skipping")
            return False
    if shutil.which("hdp") is None:
        print("hdp is missing; skipping")
        return False
    return True


def check_samples(tool, sample_dir):
    if not readers_present("pyhdf.SD"):
        return SKIP
    paths = [os.path.join(sample_dir, name) for name in SAMPLES]
    if not all(os.path.exists(p) for p in paths):
        print("sample files not found in", sample_dir, "; skipping")
        return SKIP

    # All files in one run: one header and one listing per file.
    result = run(tool, *paths)
    check(result.returncode == 0, "exit status 0 for the samples: %d %s"
          % (result.returncode, result.stderr))
    check(result.stderr == b"", "nothing on standard error: %r" % result.stderr[:300])
    listing = parse_listing(result.stdout.decode("latin-1"))
    check(list(listing) == paths, "one header per file, in order: %s" % list(listing))
    for path in paths:
        datasets, file_attrs = parse_hdp(path)
        got = listing.get(path, {"datasets": [], "file": []})
        # Datasets that share a name are each listed as themselves.
        check([d[:3] for d in got["datasets"]] == [d[:3] for d in datasets],
              "%s: datasets %s, hdp has %s" % (path, [d[:3] for d in got["datasets"]],
                                               [d[:3] for d in datasets]))
        for mine, theirs in zip(got["datasets"], datasets):
            check(mine[3] == theirs[3], "%s %s: attributes %s, hdp has %s"
                  % (path, mine[0], mine[3], theirs[3]))
        check(got["file"] == file_attrs, "%s: file attributes %s, hdp has %s"
              % (path, got["file"], file_attrs))

        values = run(tool, "--values", path)
        check(values.returncode == 0, "%s: --values exit status %d" % (path, values.returncode))
        text = values.stdout.decode("latin-1")
        position = 0
        for line in expected_values(path):
            found = text.find(line, position)
            check(found >= 0, "%s: --values lacks, in order, %r" % (path, line[:200]))
            position = max(position, found)
    return 0


def check_library_file(tool, writer):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "created.hdf")
        subprocess.run([writer, path], check=True)
        summary = run(tool, path)
        check(summary.returncode == 0, "exit status for a library file")
        check(summary.stdout.decode() == (
            "== %s: datasets 4, file attributes 0\n" % path +
            "    temperature              float32 [3,4]\n"
            "        dimensions: lat 3, lon 4\n"
            "        compression: none\n"
            "        chunks: none\n"
            "        fill value: none\n"
            "        scaling: legacy slope/intercept, scale 0.5, offset 10\n"
            "        long_name                    char8 [16]\n"
            "        valid_range                float32 [2]\n"
            "        slope                      float32 [1] = 0.500000\n"
            "        intercept                  float32 [1] = 10.000000\n"
            "        units                        char8 [2]\n"
            "        standard_name                char8 [16]\n"
            "    counts                     int16 [5]\n"
            "        dimensions: bin 5\n"
            "        compression: none\n"
            "        chunks: none\n"
            "        fill value: none\n"
            "        scaling: none\n"
            "        long_name                    char8 [14]\n"
            "        valid_range                  int16 [2]\n"
            "        units                        char8 [2]\n"
            "    cube                       uint8 [2,3,4]\n"
            "        dimensions: t 2, y 3, x 4\n"
            "        compression: none\n"
            "        chunks: none\n"
            "        fill value: none\n"
            "        scaling: none\n"
            "        long_name                    char8 [7]\n"
            "        valid_range                  uint8 [2]\n"
            "    series                    uint32 [2,3]\n"
            "        dimensions: fakeDim6 2 (unlimited), fakeDim7 3\n"
            "        compression: none\n"
            "        chunks: none\n"
            "        fill value: none\n"
            "        scaling: none\n"
            "        long_name                    char8 [14]\n"
            "        valid_range                 uint32 [2]\n"),
            "summary of a library file:\n" + summary.stdout.decode())
        values = run(tool, "--values", path)
        check(values.stdout.decode() == (
            "== %s: datasets 4, file attributes 0\n" % path +
            "    temperature              float32 [3,4]\n"
            "        dimensions: lat 3, lon 4\n"
            "        compression: none\n"
            "        chunks: none\n"
            "        fill value: none\n"
            "        scaling: legacy slope/intercept, scale 0.5, offset 10\n"
            "        long_name              = \"air temperature\"\n"
            "        valid_range            = [200.000000, 330.000000]\n"
            "        slope                  = 0.500000\n"
            "        intercept              = 10.000000\n"
            "        units                  = \"K\"\n"
            "        standard_name          = \"air_temperature\"\n"
            "    counts                     int16 [5]\n"
            "        dimensions: bin 5\n"
            "        compression: none\n"
            "        chunks: none\n"
            "        fill value: none\n"
            "        scaling: none\n"
            "        long_name              = \"photon counts\"\n"
            "        valid_range            = [-1, 300]\n"
            "        units                  = \"1\"\n"
            "    cube                       uint8 [2,3,4]\n"
            "        dimensions: t 2, y 3, x 4\n"
            "        compression: none\n"
            "        chunks: none\n"
            "        fill value: none\n"
            "        scaling: none\n"
            "        long_name              = \"a cube\"\n"
            "        valid_range            = [255, 1]\n"
            "    series                    uint32 [2,3]\n"
            "        dimensions: fakeDim6 2 (unlimited), fakeDim7 3\n"
            "        compression: none\n"
            "        chunks: none\n"
            "        fill value: none\n"
            "        scaling: none\n"
            "        long_name              = \"appended rows\"\n"
            "        valid_range            = [0, 4294967295]\n"),
            "values of a library file:\n" + values.stdout.decode())
        if shutil.which("hdp"):
            datasets, _ = parse_hdp(path)
            got = parse_listing(summary.stdout.decode())[path]["datasets"]
            check(got == datasets, "library file against hdp: %s / %s" % (got, datasets))
    return 0


# One byte of Example6.hdf changed: HDF4 follows a bad dimension reference
# and segfaults in NC_dimid (under hdf_read_vars, inside SDstart);
# `hdp dumpsds -h` dies the same way.
DAMAGE = [(2387, 105)]


def check_damaged(tool, sample_dir):
    source = os.path.join(sample_dir, "Example6.hdf")
    good = os.path.join(sample_dir, "General_HDFobjects.hdf")
    if not (os.path.exists(source) and os.path.exists(good)):
        print("sample files not found in", sample_dir, "; skipping")
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        damaged = os.path.join(tmp, "Example6.damaged.hdf")
        data = bytearray(open(source, "rb").read())
        for offset, value in DAMAGE:
            data[offset] = value
        open(damaged, "wb").write(bytes(data))
        not_hdf = os.path.join(tmp, "notes.txt")
        open(not_hdf, "w").write("not an HDF4 file\n")
        missing = os.path.join(tmp, "missing.hdf")

        # The structural check refuses the damaged file; without it HDF4
        # crashes in the walk's process.
        for args, first in (([], "invalid: SD vgroup (ref 29) holds no dimension HDF4 reads"),
                            (["--no-check"], "crashed: HDF4 crashed reading the file "
                                             "(signal 11, Segmentation fault)")):
            result = run(tool, *args, damaged, missing, not_hdf, good)
            err = result.stderr.decode()
            out = result.stdout.decode()
            check(result.returncode == 1, "exit status 1 when files fail: %d" % result.returncode)
            lines = err.splitlines()
            check(len(lines) == 3 and
                  lines[0].startswith("quorvel_list: %s: %s" % (damaged, first)) and lines[1:] == [
                      "quorvel_list: %s: not-found: No such file or directory" % missing,
                      "quorvel_list: %s: not-hdf4: not an HDF4 file" % not_hdf,
                  ], "error lines %s:\n%s" % (args, err))
            check(out.startswith("== %s: datasets 0, file attributes 0\n" % good),
                  "the good file after them is still listed:\n" + out)
        check_payloads(tool, tmp)
    return 0


def check_payloads(tool, tmp):
    """A skipping-Huffman dataset whose stream is cut in half (written by
    pyhdf): the structural check passes it, --check-payloads refuses it."""
    try:
        import numpy
        from pyhdf.SD import SD, SDC
    except ImportError:
        print("pyhdf or numpy missing: the --check-payloads case is skipped")
        return
    path = os.path.join(tmp, "huffman_cut.hdf")
    sd = SD(path, SDC.WRITE | SDC.CREATE)
    dataset = sd.create("huffman", SDC.INT16, (200, 100))
    dataset.setcompress(SDC.COMP_SKPHUFF, 2)
    dataset[:] = (numpy.arange(20000, dtype=numpy.int16) % 91).reshape(200, 100)
    dataset.endaccess()
    sd.end()
    data = bytearray(open(path, "rb").read())
    block = 4
    while block:  # the descriptor blocks: halve the compressed data's length
        count = int.from_bytes(data[block:block + 2], "big")
        for i in range(count):
            entry = block + 6 + 12 * i
            if int.from_bytes(data[entry:entry + 2], "big") == 40:  # DFTAG_COMPRESSED
                length = int.from_bytes(data[entry + 8:entry + 12], "big")
                data[entry + 8:entry + 12] = (length // 2).to_bytes(4, "big")
        block = int.from_bytes(data[block + 2:block + 6], "big")
    open(path, "wb").write(bytes(data))
    plain = run(tool, path)
    check(plain.returncode == 0, "the cut stream passes the structural check: %s"
          % plain.stderr.decode())
    result = run(tool, "--check-payloads", path)
    err = result.stderr.decode()
    check(result.returncode == 1 and
          re.match(r"quorvel_list: %s: invalid: skipping-Huffman data \(tag 17086 ref \d+\) "
                   r"ends after \d+ of 40000 bytes\n$" % re.escape(path), err),
          "--check-payloads refuses the cut stream:\n" + err)


def verdict(code):
    """The exit status of a run: skipped, or whether any check failed."""
    if code == SKIP:
        return SKIP
    print("%d failed" % len(failures) if failures else "all checks passed")
    return 1 if failures else 0


def main():
    mode, tool, arg = sys.argv[1:4]
    code = {"samples": check_samples, "library": check_library_file,
            "damaged": check_damaged}[mode](tool, arg)
    return verdict(code)


if __name__ == "__main__":
    sys.exit(main())
