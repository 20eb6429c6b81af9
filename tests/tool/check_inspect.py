"""Checks the inspection tool (tools/quorvel_list) against independent
readers: `hdp dumpsds -h`, `hdp dumpvd`, `hdp dumpvg` and pyhdf for
datasets, vdatas, vgroups and annotations, raw SDgetchunkinfo (through the
fixture writer) for chunk lengths.  Every JSON output is validated against
the committed schema, and the text listing is compared line by line with
what the JSON says.

Usage: check_inspect.py samples|written|failures <quorvel_list>
           <quorvel_list_hooks> <quorvel_inspect_fixture> <sample dir> <schema>
Exit 77 (skipped) when hdp, pyhdf, jsonschema or the samples are missing.
"""
import glob
import json
import math
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# Shared with the first listing checks: hdp's words for the number types,
# the failure list and its verdict, children without core files.
from check_list_tool import HDP_TYPES, SKIP, check, no_core_files, readers_present, verdict


def run(args, timeout=120, env=None, **kw):
    return subprocess.run(args, capture_output=True, timeout=timeout, preexec_fn=no_core_files,
                          env=env, **kw)


class Tool:
    def __init__(self, path, schema_path):
        import jsonschema
        self.path = path
        self.schema = json.load(open(schema_path))
        self.validator = jsonschema.Draft7Validator(self.schema)

    def json(self, *args, expect_status=None, tool=None, env=None):
        result = run([tool or self.path, "--json", *args], env=env)
        text = result.stdout.decode("utf-8")
        document = json.loads(text)
        errors = list(self.validator.iter_errors(document))
        check(not errors, "schema: %s" % [e.message for e in errors[:3]])
        if expect_status is not None:
            check(result.returncode == expect_status, "exit status %d for %s, want %d"
                  % (result.returncode, args, expect_status))
        return document, result

    def text(self, *args):
        return run([self.path, *args])


# ---- independent readers ----



def hdp_type(text):
    text = text.strip()
    order = None
    for prefix, name in (("little-endian format ", "little-endian"),
                         ("native format ", "native")):
        if text.startswith(prefix):
            text, order = text[len(prefix):], name
    return HDP_TYPES.get(text, text), order


def hdp_datasets(path):
    """[{name, type, byte_order, dims: [(name, size, unlimited)], compression}]"""
    out = run(["hdp", "dumpsds", "-h", path])
    assert out.returncode == 0, out.stderr
    datasets = []
    for line in out.stdout.decode("latin-1").split("\n"):
        m = re.match(r"^Variable Name = (.*)$", line)
        if m:
            datasets.append({"name": m.group(1), "dims": [], "compression": None})
            continue
        if not datasets:
            continue
        d = datasets[-1]
        m = re.match(r"^\t Type= (.*)$", line)
        if m:
            d["type"], d["byte_order"] = hdp_type(m.group(1))
        m = re.match(r"^\t Compression method = (\S+)", line)
        if m and m.group(1) != "NONE":
            d["compression"] = {"method": m.group(1).lower()}
        m = re.match(r"^\t\t Deflate level = (\d+)", line)
        if m:
            d["compression"]["level"] = int(m.group(1))
        m = re.match(r"^\t\t Skipping unit size = (\d+)", line)
        if m:
            d["compression"]["skip_size"] = int(m.group(1))
        m = re.match(r"^\t Dim\d+: Name=(.*)$", line)
        if m:
            d["dims"].append([m.group(1), None, False])
        m = re.match(r"^\t\t Size = (UNLIMITED \(currently )?(\d+)", line)
        if m and d["dims"]:
            d["dims"][-1][1:] = [int(m.group(2)), m.group(1) is not None]
    for d in datasets:
        d["dims"] = [tuple(x) for x in d["dims"]]
    return datasets


def hdp_vdatas(path):
    out = run(["hdp", "dumpvd", "-h", path])
    assert out.returncode == 0, out.stderr
    vdatas = []
    for line in out.stdout.decode("latin-1").split("\n"):
        if re.match(r"^Vdata: \d+", line):
            vdatas.append({})
        m = re.match(r"^   number of records = (\d+);", line)
        if m:
            vdatas[-1]["records"] = int(m.group(1))
        m = re.match(r"^   fields = \[(.*)\];", line)
        if m:
            vdatas[-1]["fields"] = [f.strip() for f in m.group(1).split(",") if f.strip()]
        m = re.match(r"^   name = (.*?);\s+class = (.*?);\s*$", line)
        if m:
            vdatas[-1]["name"], vdatas[-1]["class"] = [
                "" if x == "<Undefined>" else x for x in m.groups()]
    return vdatas


def hdp_vgroups(path):
    out = run(["hdp", "dumpvg", path])
    assert out.returncode == 0, out.stderr
    groups = []
    entries = False
    for line in out.stdout.decode("latin-1").split("\n"):
        if re.match(r"^Vgroup:\d+", line):
            groups.append({"members": []})
            entries = False
            continue
        if line.startswith("Graphical representation"):
            break
        if not groups:
            continue
        m = re.match(r"^     name = (.*?);\s+class = (.*?);\s*$", line)
        if m and not entries:
            groups[-1]["name"], groups[-1]["class"] = [
                "" if x == "<Undefined>" else x for x in m.groups()]
        m = re.match(r"^     number of entries = (\d+);", line)
        if m and not entries:
            groups[-1]["count"] = int(m.group(1))
        if line.startswith("Entries:"):
            entries = True
        m = re.match(r"^\ttag = (\d+); reference = (\d+);", line)
        if m and entries:
            groups[-1]["members"].append((int(m.group(1)), int(m.group(2))))
    return groups


def hdp_annotations(path):
    """File labels and descriptions from the header of `hdp dumpvd`."""
    out = run(["hdp", "dumpvd", "-h", path])
    labels, descriptions = [], []
    for line in out.stdout.decode("latin-1").split("\n"):
        m = re.match(r"^File Label #\d+: (.*)$", line)
        if m:
            labels.append(m.group(1))
        m = re.match(r"^File description #\d+: (.*)$", line)
        if m:
            descriptions.append(m.group(1))
    return labels, descriptions


def chunk_lengths(fixture, path, tmp):
    out = os.path.join(tmp, "chunks.txt")
    subprocess.run([fixture, "--chunks", path, out], check=True)
    return [None if l.strip() == "-" else [int(x) for x in l.split()]
            for l in open(out).read().splitlines()]


PYHDF_TYPES = {3: "uchar8", 4: "char8", 5: "float32", 6: "float64", 20: "int8", 21: "uint8",
               22: "int16", 23: "uint16", 24: "int32", 25: "uint32"}


def same_number(a, b):
    if isinstance(a, str):
        return (a == "NaN" and math.isnan(b)) or (a == "Infinity" and b == math.inf) or \
               (a == "-Infinity" and b == -math.inf)
    return a == b or (isinstance(b, float) and math.isclose(a, b, rel_tol=1e-6))


def json_text(raw):
    """A text as the tool's JSON gives it: valid UTF-8 kept, other bytes as U+00XX."""
    out, i = [], 0
    while i < len(raw):
        for n in (4, 3, 2, 1):
            try:
                out.append(raw[i:i + n].decode("utf-8"))
                i += n
                break
            except UnicodeDecodeError:
                pass
        else:
            out.append(chr(raw[i]))
            i += 1
    return "".join(out)


def same_value(mine, theirs, nt):
    if nt == 4:  # pyhdf gives char8 as a latin-1 text
        return mine == json_text(theirs.encode("latin-1")).rstrip("\0")
    theirs = theirs if isinstance(theirs, list) else [theirs]
    return len(mine) == len(theirs) and all(same_number(a, b) for a, b in zip(mine, theirs))


def check_against_pyhdf(path, listed):
    from pyhdf.SD import SD, SDC
    sd = SD(path, SDC.READ)
    ndatasets, nattrs = sd.info()
    check(len(listed["datasets"]) == ndatasets, "%s: %d datasets, pyhdf %d"
          % (path, len(listed["datasets"]), ndatasets))

    def attributes_agree(what, obj, count, mine):
        check(len(mine) == count, "%s: %d attributes, pyhdf %d" % (what, len(mine), count))
        for index, a in enumerate(mine[:count]):
            attr = obj.attr(index)
            name, nt, count = attr.info()
            check(a["name"] == name and a["type"] == PYHDF_TYPES.get(nt & 0xfff, a["type"]) and
                  a["count"] == count, "%s %s: %s %s [%d], pyhdf %s type %d [%d]"
                  % (what, index, a["name"], a["type"], a["count"], name, nt, count))
            if nt & 0x4000:
                continue  # pyhdf reads no little-endian attribute values
            value = attr.get()
            check(same_value(a["value"], value, nt & 0xfff),
                  "%s %s: value %r, pyhdf %r" % (what, name, a["value"], value))

    for i, d in enumerate(listed["datasets"][:ndatasets]):
        ds = sd.select(i)
        name, rank, dims, nt, natts = ds.info()
        dims = dims if isinstance(dims, list) else [dims]
        what = "%s dataset %d" % (path, i)
        check(d["name"] == name and d["type"] == PYHDF_TYPES.get(nt & 0xfff, "?") and
              [x["size"] for x in d["dims"]] == dims,
              "%s: %s %s %s, pyhdf %s %d %s" % (what, d["name"], d["type"],
                                                [x["size"] for x in d["dims"]], name, nt, dims))
        check([x["name"] for x in d["dims"]] == [ds.dim(k).info()[0] for k in range(rank)],
              "%s: dimension names" % what)
        check([x["unlimited"] for x in d["dims"]] ==
              [ds.dim(k).info()[1] == 0 for k in range(rank)], "%s: unlimited marks" % what)
        if d.get("fill_value_unusable"):
            # pyhdf's getfillvalue lets HDF4 copy such an attribute past its
            # buffer (heap corruption): it is compared as an attribute above.
            check(d["fill_value"] is None, "%s: an unusable fill value has no value" % what)
            fill = None
        else:
            try:
                fill = ds.getfillvalue()
            except Exception:
                fill = None
        check((fill is None) == (d["fill_value"] is None) and
              (fill is None or nt & 0xfff == 4 or same_number(d["fill_value"], fill)),
              "%s: fill value %r, pyhdf %r" % (what, d["fill_value"], fill))
        # pyhdf's getcompress: (code, parameters...); it raises on a dataset
        # stored plainly.
        try:
            comp = ds.getcompress()
        except Exception:
            comp = (0,)
        methods = {1: "rle", 2: "nbit", 3: "skphuff", 4: "deflate"}
        c = d["compression"]
        mine = (0,) if c is None else (
            {"rle": 1, "nbit": 2, "skphuff": 3, "deflate": 4}.get(c["method"], -1),
            *[v for k, v in c.items() if k != "method"])
        if comp[0] in (1, 2):  # pyhdf returns no real parameters for RLE and N-bit
            comp = comp[:1]
            mine = mine[:1]
        check(tuple(mine) == tuple(comp), "%s: compression %s, pyhdf %s (%s)"
              % (what, c, comp, methods.get(comp[0])))
        attributes_agree(what, ds, natts, d["attributes"])
        ds.endaccess()
    attributes_agree(path + " file", sd, nattrs, listed["attributes"])
    sd.end()

    from pyhdf.HDF import HDF
    import pyhdf.VS  # noqa: F401
    hdf = HDF(path)
    vs = hdf.vstart()
    everything = []
    ref = -1
    while True:
        try:
            ref = vs.next(ref)
        except Exception:
            break
        vd = vs.attach(ref)
        nrecs, _, _, _, vname = vd.inquire()
        fields = [(f[0], PYHDF_TYPES.get(f[1] & 0xfff, f[1]), f[2]) for f in vd.fieldinfo()]
        everything.append((vname, vd._class, nrecs, fields))
        vd.detach()
    vs.end()
    hdf.close()
    return everything


# SD-layer classes the tool leaves out without --all.
INTERNAL = re.compile(r"^(Attr0\.0|Var0\.0|Dim0\.0|UDim0\.0|CDF0\.0|DimVal0\.[01]|Data0\.0|"
                      r"_HDF_CHK_TBL_\d*|RIG0\.0|RI0\.0|SDSVar)$")


def check_file(tool, fixture, path, tmp):
    """One file: JSON (with --all and without) against hdp and pyhdf, text against JSON."""
    doc, result = tool.json("--all", "--", path, expect_status=0)
    check(len(doc) == 1 and doc[0]["status"] == "ok", "%s: status %s" % (path, doc))
    listed = doc[0]

    theirs = hdp_datasets(path)
    mine = [{"name": d["name"], "type": d["type"], "byte_order": d.get("byte_order"),
             "dims": [(x["name"], x["size"], x["unlimited"]) for x in d["dims"]],
             "compression": d["compression"] and {k: v for k, v in d["compression"].items()
                                                  if k in ("method", "level", "skip_size")}}
            for d in listed["datasets"]]
    check(mine == theirs, "%s: datasets\n  %s\nhdp\n  %s" % (path, mine, theirs))
    chunks = chunk_lengths(fixture, path, tmp)
    check([d["chunks"] for d in listed["datasets"]] == chunks,
          "%s: chunks %s, SDgetchunkinfo %s" % (path, [d["chunks"] for d in listed["datasets"]],
                                                chunks))

    vdatas = check_against_pyhdf(path, listed)
    check([(v["name"], v["class"], v["records"], [(f["name"], f["type"], f["order"])
                                                  for f in v["fields"]])
           for v in listed["vdatas"]] == vdatas, "%s: vdatas against pyhdf" % path)
    check([{"name": v["name"], "class": v["class"], "records": v["records"],
            "fields": [f["name"] for f in v["fields"]]} for v in listed["vdatas"]]
          == hdp_vdatas(path), "%s: vdatas against hdp dumpvd" % path)
    # hdp lists the entries of a vgroup it has already shown as a member
    # once only; their count it always gives.
    groups = hdp_vgroups(path)
    check(len(groups) == len(listed["vgroups"]), "%s: vgroups against hdp" % path)
    for mine, theirs in zip(listed["vgroups"], groups):
        members = [(m["tag"], m["ref"]) for m in mine["members"]]
        check(mine["name"] == theirs["name"] and mine["class"] == theirs["class"] and
              len(members) == theirs["count"] and
              (not theirs["members"] or members == theirs["members"]),
              "%s: vgroup %s, hdp dumpvg %s" % (path, mine, theirs))
    labels, descriptions = hdp_annotations(path)
    check(listed["annotations"] == {"labels": labels, "descriptions": descriptions},
          "%s: annotations %s, hdp %s %s" % (path, listed["annotations"], labels, descriptions))

    # Without --all: exactly the SD layer's own vdatas and vgroups are gone.
    plain, _ = tool.json(path, expect_status=0)
    check(plain[0]["vdatas"] == [v for v in listed["vdatas"] if not INTERNAL.match(v["class"])],
          "%s: vdatas without --all" % path)
    check(plain[0]["vgroups"] == [g for g in listed["vgroups"] if not INTERNAL.match(g["class"])],
          "%s: vgroups without --all" % path)

    text = tool.text(path)
    check(text.returncode == 0 and text.stderr == b"", "%s: text run %d %r"
          % (path, text.returncode, text.stderr[:200]))
    want = expected_text(path, plain[0])
    got = text.stdout.decode("utf-8", "surrogateescape").split("\n")
    for k, (a, b) in enumerate(zip(got, want)):
        if not check(a == b, "%s: text line %d %r, want %r" % (path, k, a, b)):
            break
    check(len(got) == len(want), "%s: %d text lines, want %d" % (path, len(got), len(want)))


def text_escape(s, quoted):
    out = []
    for ch in s:
        c = ord(ch)
        if quoted and ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif c < 0x20 or c == 0x7f:
            out.append("\\x%02x" % c)
        else:
            out.append(ch)
    return "".join(out)


def number_text(v, type_name):
    if isinstance(v, str):
        return {"NaN": "nan", "Infinity": "inf", "-Infinity": "-inf"}[v]
    return "%f" % v if type_name.startswith("float") else "%d" % v


def added_number_text(v, type_name):
    """A number of the lines the tool adds (fill value, scaling, data): the
    shortest text that reads back in its own type, as JSON has it."""
    if isinstance(v, str):
        return {"NaN": "nan", "Infinity": "inf", "-Infinity": "-inf"}[v]
    return shortest(v) if type_name.startswith("float") else "%d" % v


def type_text(obj):
    return obj["type"] + (" (%s)" % obj["byte_order"] if "byte_order" in obj else "")


def scaling_text(attributes):
    """The convention the attributes say, first match: HDF4 calibration
    (calibrated_nt), CF (scale_factor, add_offset), the legacy slope and
    intercept; a missing scale is 1 and a missing offset 0."""
    values = {a["name"]: a["value"][0] for a in attributes
              if isinstance(a["value"], list) and len(a["value"]) == 1}
    names = {a["name"] for a in attributes}
    for convention, keys in (("HDF4 calibration", ("scale_factor", "add_offset", "calibrated_nt")),
                             ("CF", ("scale_factor", "add_offset")),
                             ("legacy slope/intercept", ("slope", "intercept"))):
        if keys[-1] in names or keys[0] in names or keys[1] in names:
            if convention == "HDF4 calibration" and "calibrated_nt" not in names:
                continue
            scale, offset = values.get(keys[0], 1), values.get(keys[1], 0)
            return "%s, scale %s, offset %s" % (convention, shortest(scale), shortest(offset))
    return "none"


def shortest(v):
    """A number as the shortest text that reads back, the way C++'s to_chars
    writes a double."""
    v = float(v)
    if v == int(v) and abs(v) < 1e16:
        return "%d" % v
    text = repr(v)
    m = re.match(r"^(-?[\d.]+)e([+-])(\d+)$", text)
    if m:
        text = "%se%s%02d" % (m.group(1), m.group(2), int(m.group(3)))
    return text


def expected_text(path, f):
    """The text listing as the JSON object describes it."""
    q = lambda s: '"' + text_escape(s, True) + '"'
    lines = ["== %s: datasets %d, file attributes %d" % (path, len(f["datasets"]),
                                                        len(f["attributes"]))]

    def attribute(a):
        if a["count"] <= 0:
            return
        line = "        %-22s  %10s [%d]" % (text_escape(a["name"], False), type_text(a),
                                             a["count"])
        if a["count"] == 1:
            v = a["value"]
            line += " = " + (text_escape(v[:1], False) if isinstance(v, str)
                             else number_text(v[0], a["type"]))
        lines.append(line)

    for d in f["datasets"]:
        lines.append("    %-22s%10s [%s]" % (text_escape(d["name"], False), type_text(d),
                                             ",".join(str(x["size"]) for x in d["dims"])))
        lines.append("        dimensions: " + ", ".join(
            "%s %d%s" % (text_escape(x["name"], False), x["size"],
                         " (unlimited)" if x["unlimited"] else "") for x in d["dims"]))
        c = d["compression"]
        lines.append("        compression: " + ("none" if c is None else ", ".join(
            [c["method"]] + ["%s %d" % (k, v) for k, v in c.items() if k != "method"])))
        lines.append("        chunks: " + ("none" if d["chunks"] is None else
                                           " x ".join(str(x) for x in d["chunks"])))
        fv = d["fill_value"]
        if d.get("fill_value_unusable"):
            fill = [a for a in d["attributes"] if a["name"] == "_FillValue"][0]
            lines.append("        fill value: unusable (_FillValue is %s [%d], the dataset %s)"
                         % (type_text(fill), fill["count"], type_text(d)))
        else:
            lines.append("        fill value: " + ("none" if fv is None else
                                                   text_escape(fv, False) if d["type"] == "char8"
                                                   else added_number_text(fv, d["type"])))
        lines.append("        scaling: " + scaling_text(d["attributes"]))
        for a in d["attributes"]:
            attribute(a)
    for v in f["vdatas"]:
        lines.append("    vdata %s: class %s, %d records" % (q(v["name"]), q(v["class"]),
                                                             v["records"]))
        for fl in v["fields"]:
            lines.append("        field %s: %s, order %d" % (q(fl["name"]), type_text(fl),
                                                            fl["order"]))
    kinds = {720: "dataset", 702: "dataset", 1962: "vdata", 1965: "vgroup"}
    for g in f["vgroups"]:
        lines.append("    vgroup %s: class %s, %d members" % (q(g["name"]), q(g["class"]),
                                                              len(g["members"])))
        for m in g["members"]:
            line = "        tag %d ref %d" % (m["tag"], m["ref"])
            if m["tag"] in kinds:
                line += ": " + kinds[m["tag"]]
            if m["name"] is not None:
                line += " " + q(m["name"])
            lines.append(line)
    for what, texts in (("file label", f["annotations"]["labels"]),
                        ("file description", f["annotations"]["descriptions"])):
        for t in texts:
            size = len(t.encode("utf-8"))
            lines.append("    %s, %d bytes: %s%s" % (what, size, q(t[:60]),
                                                    "..." if size > 60 else ""))
    if f["attributes"]:
        lines.append("    file attributes:")
    for a in f["attributes"]:
        attribute(a)
    return lines + [""]


def samples_of(sample_dir):
    return sorted(glob.glob(os.path.join(sample_dir, "*.hdf")))


def check_samples(tool, hooks, fixture, sample_dir):
    paths = samples_of(sample_dir)
    if not paths:
        print("no sample files in", sample_dir, "; skipping")
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        for path in paths:
            check_file(tool, fixture, path, tmp)
        # All at once: one object per file in the order given, whatever -j.
        one, _ = tool.json("-j", "1", *paths, expect_status=0)
        many, _ = tool.json("-j", "8", *paths, expect_status=0)
        check(one == many and [o["path"] for o in one] == paths, "order with -j 8")
        # The test build opens each file a second time for its vgroups
        # instead of reusing the SD interface's own: the same listing.
        check(tool.json("--all", *paths, tool=hooks)[0] == tool.json("--all", *paths)[0],
              "both ways to the vgroups")
        check(json.dumps(one, sort_keys=False) ==
              json.dumps(tool.json(*paths)[0], sort_keys=False), "byte-stable JSON")
        # --data: the first values against pyhdf's.
        from pyhdf.SD import SD
        for path in paths:
            doc, _ = tool.json("--data", "5", path, expect_status=0)
            sd = SD(path)
            for i, d in enumerate(doc[0]["datasets"]):
                try:
                    values = sd.select(i).get().ravel().tolist()[:5]
                except Exception:
                    values = []
                if d["type"] == "char8":
                    continue
                check(len(d["data"]) == len(values) and
                      all(same_number(a, b) for a, b in zip(d["data"], values)),
                      "%s %s: data %s, pyhdf %s" % (path, d["name"], d["data"], values))
            sd.end()
    return 0


def check_written(tool, hooks, fixture, sample_dir):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "every object.hdf")
        subprocess.run([fixture, path, os.path.join(tmp, "written-chunks.txt")], check=True)
        check_file(tool, fixture, path, tmp)
        check(tool.json("--all", path, tool=hooks)[0] == tool.json("--all", path)[0],
              "both ways to the vgroups")
        doc, _ = tool.json("--data", "3", path, expect_status=0)
        by_name = {}
        for d in doc[0]["datasets"]:
            by_name.setdefault(d["name"], []).append(d)
        # Each choice the fixture wrote, as HDF4 stored it.
        for name, method, param in (("rle_chunked", "rle", None),
                                    ("nbit_contiguous", "nbit", ("bit_len", 12)),
                                    ("skphuff_chunked", "skphuff", ("skip_size", 4)),
                                    ("deflate1_contiguous", "deflate", ("level", 1)),
                                    ("deflate9_chunked", "deflate", ("level", 9))):
            c = by_name[name][0]["compression"]
            check(c is not None and c["method"] == method and
                  (param is None or c[param[0]] == param[1]), "%s: %s" % (name, c))
        check(by_name["filled"][0]["fill_value"] == -999 and
              by_name["filled"][0]["data"] == [1.5, 2.5, 3.5], "fill value and data")
        check(by_name["growing"][0]["dims"][0] == {"name": "time", "size": 3,
                                                   "unlimited": True}, "unlimited dimension")
        le = by_name["little_endian"][0]
        check(le["type"] == "float32" and le["byte_order"] == "little-endian" and
              le["attributes"][0]["value"] == [1, 2], "little-endian: %s" % le)
        twins = by_name["twin"]
        check(len(twins) == 2 and twins[0]["type"] == "int8" and twins[1]["type"] == "float64" and
              [a["value"] for a in twins[1]["attributes"]] == [[7], "second twin", [0.25]],
              "twins walked by index: %s" % twins)
        awkward = {a["name"]: a["value"] for a in by_name["awkward"][0]["attributes"]}
        check(awkward["zeros_and_cr"] == 'a\0b\rc"\\', "zero bytes kept: %r" % awkward)
        check(awkward["special"] == ["NaN", "Infinity", "-Infinity", 1.5], "NaN and infinities")
        check(awkward["not_utf8"] == "caf\u00e9 \u00ff" and awkward["utf8"] == "\u00b0C",
              "UTF-8: %r" % awkward)
        raw = run([tool.path, "--json", path]).stdout
        # Each invalid byte is the character of its number, written as
        # UTF-8 like the valid text around it.
        check(b"caf\xc3\xa9 \xc3\xbf" in raw and b"\xc2\xb0C" in raw,
              "invalid UTF-8 as U+00XX, valid UTF-8 kept")
        group = [g for g in doc[0]["vgroups"] if g["name"] == "collection"]
        check(len(group) == 1 and [(m["name"]) for m in group[0]["members"]] ==
              ["filled", "particles", "inner"], "vgroup members by name: %s" % group)

        values = tool.text("--values", path).stdout.decode("utf-8", "surrogateescape")
        for line in ('        zeros_and_cr           = "a\\x00b\\rc\\"\\\\"',
                     '        special                = [nan, inf, -inf, 1.500000]',
                     '        which                  = "second twin"',
                     '    little_endian         float32 (little-endian) [4]',
                     '        history                = "written by the inspection fixture\\n"'):
            check(line + "\n" in values, "--values lacks %r" % line)
        text = tool.text(path).stdout.decode("utf-8", "surrogateescape")
        for name, line in (("scaled_cf", "CF, scale 0.01, offset 273.15"),
                           ("scaled_hdf4", "HDF4 calibration, scale 0.5, offset -3"),
                           ("scaled_legacy", "legacy slope/intercept, scale 2, offset -1"),
                           ("filled", "none"),
                           ("fill_eight", "none")):
            block = text[text.index("    " + name + " "):]
            check(block.split("\n")[5] == "        scaling: " + line,
                  "%s: %r" % (name, block.split("\n")[5]))
        check(text.count("        scaling: ") == len(doc[0]["datasets"]),
              "one scaling line per dataset, the second twin's too")
        twin_blocks = text.split("    twin ")[1:]
        check(len(twin_blocks) == 2 and
              twin_blocks[0].split("\n")[5] == "        scaling: none" and
              twin_blocks[1].split("\n")[5] == "        scaling: CF, scale 0.25, offset 0",
              "each twin's own scaling: %r" % [b.split("\n")[5] for b in twin_blocks])
        # Fill values of another type or count: unusable, the attribute as it is.
        for name, attribute in (("fill_eight", "float64 [8]"), ("fill_int16", "int16 [1]")):
            block = text[text.index("    " + name + " "):]
            check(block.split("\n")[4] == "        fill value: unusable (_FillValue is %s, the "
                  "dataset float32)" % attribute, "%s: %r" % (name, block.split("\n")[4]))
            d = by_name[name][0]
            check(d["fill_value"] is None and d.get("fill_value_unusable") is True and
                  [a["count"] for a in d["attributes"] if a["name"] == "_FillValue"] ==
                  [8 if name == "fill_eight" else 1], "%s in JSON: %s" % (name, d))
        # A scale factor written as text: the library refuses it with a
        # report, passed on in the file's place.
        from pyhdf.SD import SD, SDC
        odd = os.path.join(tmp, "text scale.hdf")
        sd = SD(odd, SDC.WRITE | SDC.CREATE)
        ds = sd.create("odd", SDC.INT16, (2,))
        ds.scale_factor = "0.5"
        ds.endaccess()
        sd.end()
        r = tool.text(odd)
        check(r.returncode == 0 and b"        scaling: unreadable\n" in r.stdout and
              r.stderr.startswith(b"-E- "), "text scale_factor: %r %r" % (r.stdout, r.stderr))
        data = tool.text("--data", "2", path).stdout.decode("utf-8", "surrogateescape")
        check("        data: 1.5, 2.5, ... (12 values)\n" in data, "--data text")
        check('    file description, 430 bytes: "line 0 of the notes; line 1 of the notes; '
              'line 2 of the note"...\n' in data, "description shortened with its length")
    return 0


def check_failures(tool, hooks, fixture, sample_dir):
    good = [p for p in samples_of(sample_dir)]
    damaged = sorted(glob.glob(os.path.join(sample_dir, "damaged", "*.hdf")))
    if len(good) < 2 or not damaged:
        print("samples or damaged samples missing in", sample_dir, "; skipping")
        return SKIP
    with tempfile.TemporaryDirectory() as tmp:
        # A damaged copy made here: HDF4 follows a bad dimension reference
        # and segfaults in NC_dimid under SDstart.
        data = bytearray(open(os.path.join(sample_dir, "Example6.hdf"), "rb").read())
        data[2387] = 105
        copy = os.path.join(tmp, "Example6.damaged.hdf")
        open(copy, "wb").write(bytes(data))
        cut = os.path.join(tmp, "cut.hdf")
        open(cut, "wb").write(open(good[0], "rb").read()[:200])
        notes = os.path.join(tmp, "notes.txt")
        open(notes, "w").write("not an HDF4 file\n")
        fifo = os.path.join(tmp, "pipe.hdf")
        os.mkfifo(fifo)
        missing = os.path.join(tmp, "missing.hdf")
        dash = os.path.join(tmp, "-dash.hdf")
        shutil.copy(good[0], dash)

        alone = {p: tool.json(p)[0][0] for p in good}
        order = [good[0], damaged[0], good[1], copy, missing, notes, fifo, tmp, *damaged[1:],
                 good[-1], cut]
        # The structural check refuses the damaged files before HDF4 sees
        # them; with --no-check HDF4 crashes on them in the walk's process.
        refused = {d: "invalid" for d in [*damaged, copy, cut]}
        crashed = {d: "crashed" for d in [*damaged, copy]}
        common = {missing: "not-found", notes: "not-hdf4", fifo: "not-a-file", tmp: "not-a-file"}
        for jobs, check_args, want in (("1", [], {**refused, **common}),
                                       ("4", [], {**refused, **common}),
                                       ("4", ["--no-check"], {**crashed, **common})):
            started = time.monotonic()
            doc, result = tool.json("-j", jobs, *check_args, *order, expect_status=1)
            check(time.monotonic() - started < 60, "the FIFO is not opened")
            check([o["path"] for o in doc] == order, "one object per file, in order")
            for o in doc:
                if o["path"] in want:
                    check(o["status"] == want[o["path"]] and o["reason"],
                          "%s: %s, want %s" % (o["path"], o, want[o["path"]]))
                elif o["path"] in alone:
                    check(o == alone[o["path"]], "%s listed fully between failures" % o["path"])

        # Text: the same statuses on standard error, one line each, in order.
        text = tool.text(damaged[0], missing, notes, fifo, good[1])
        lines = text.stderr.decode().splitlines()
        status_lines = [l for l in lines if l.startswith("quorvel_list: ")]
        check(text.returncode == 1, "text exit status %d" % text.returncode)
        check(len(status_lines) == 4 and
              re.match(r"^quorvel_list: %s: invalid: \S.*$" % re.escape(damaged[0]),
                       status_lines[0]) and
              status_lines[1:] == ["quorvel_list: %s: not-found: No such file or directory"
                                   % missing,
                                   "quorvel_list: %s: not-hdf4: not an HDF4 file" % notes,
                                   "quorvel_list: %s: not-a-file: not a regular file" % fifo],
              "status lines:\n" + text.stderr.decode())
        check(text.stdout.decode("latin-1").startswith("== %s:" % good[1]), "good file listed")
        unchecked = tool.text("--no-check", damaged[0])
        check(unchecked.stderr.decode().startswith(
            "quorvel_list: %s: crashed: HDF4 crashed reading the file (signal " % damaged[0]),
            "--no-check: " + unchecked.stderr.decode())

        # A hung walk ends as "timeout"; the files around it are listed.
        env = dict(os.environ, QUORVEL_LIST_TEST_HANG=good[1])
        started = time.monotonic()
        doc, _ = tool.json("--timeout", "1", "-j", "2", good[0], good[1], good[-1],
                           tool=hooks, env=env, expect_status=1)
        elapsed = time.monotonic() - started
        check([o["status"] for o in doc] == ["ok", "timeout", "ok"], "timeout: %s" % doc)
        check(1 <= elapsed < 10, "timeout took %.1f s" % elapsed)
        check(doc[0] == alone[good[0]] and doc[2] == alone[good[-1]], "around the timeout")
        # The hook is in the test build only.
        doc, _ = tool.json("--timeout", "5", good[1], env=env, expect_status=0)
        check(doc[0]["status"] == "ok", "the tool itself has no hang hook")

        # '--' ends the options.
        doc, _ = tool.json("--", dash, expect_status=0)
        check(doc[0]["status"] == "ok" and doc[0]["datasets"] == alone[good[0]]["datasets"],
              "a FILE starting with '-' after --")
        r = run([tool.path, os.path.basename(dash)], cwd=tmp)
        check(r.returncode == 2, "a FILE starting with '-' without --: %d" % r.returncode)
        r = run([tool.path, "--", os.path.basename(dash)], cwd=tmp)
        check(r.returncode == 0 and r.stdout.startswith(b"== -dash.hdf: "), "text after --")

        # A closed output pipe ends the run quietly.
        many = [good[-1]] * 300
        for form in ([], ["--json"]):
            proc = subprocess.Popen([tool.path, *form, "-j", "4", *many], stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, preexec_fn=no_core_files)
            proc.stdout.readline()
            proc.stdout.close()
            err = proc.stderr.read()
            status = proc.wait(timeout=60)
            check(err == b"" and status == 0, "closed pipe %s: status %d, %r"
                  % (form, status, err[:300]))

        # Command lines.
        for args in (["--bogus", good[0]], ["-j", "0", good[0]], ["--data", "x", good[0]],
                     ["--timeout", "-1", good[0]], [], ["--json"], ["-j"]):
            r = tool.text(*args)
            check(r.returncode == 2 and r.stdout == b"" and r.stderr,
                  "wrong command line %s: %d %r" % (args, r.returncode, r.stderr))
        r = tool.text("--help")
        check(r.returncode == 0 and b"SYNOPSIS" in r.stdout and b"EXIT STATUS" in r.stdout,
              "--help")
        check(tool.text(good[0]).returncode == 0, "exit status 0 when every file is ok")
    return 0


def main():
    mode, tool_path, hooks, fixture, sample_dir, schema = sys.argv[1:7]
    if not readers_present("pyhdf.SD", "jsonschema"):
        return SKIP
    tool = Tool(tool_path, schema)
    code = {"samples": check_samples, "written": check_written,
            "failures": check_failures}[mode](tool, hooks, fixture, sample_dir)
    return verdict(code)


if __name__ == "__main__":
    sys.exit(main())
