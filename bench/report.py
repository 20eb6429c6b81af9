"""Prints the ratio table of one benchmark run: wall-time medians of the
whole-slab pairs, pyhdf beside them, and callgrind instruction counts of the
per-call pairs.  Usage: report.py <folder written by scripts/bench.sh>"""
import json
import os
import re
import sys


def wall_medians(path):
    medians = {}
    with open(path) as f:
        for b in json.load(f)["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            name = b["run_name"].split("/iterations:")[0]
            scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
            medians[name] = (b["real_time"] * scale, b.get("file_bytes"))
    return medians


def instructions(path):
    with open(path) as f:
        for line in f:
            m = re.match(r"(?:totals|summary): (\d+)", line)
            if m:
                return int(m.group(1))
    raise SystemExit(f"no instruction total in {path}")


def show(rows):
    widths = [max(len(r[i]) for r in rows) for i in range(len(rows[0]))]
    for n, r in enumerate(rows):
        print("  ".join(c.ljust(w) if i == 0 else c.rjust(w) for i, (c, w) in
                        enumerate(zip(r, widths))))
        if n == 0:
            print("  ".join("-" * w for w in widths))


def main():
    folder = sys.argv[1]
    rows = [("benchmark", "measure", "library", "raw", "ratio")]
    wall = wall_medians(os.path.join(folder, "time.json"))
    for name in dict.fromkeys(n.rsplit("/", 1)[0] for n in wall):
        lib, raw = wall.get(name + "/lib"), wall.get(name + "/raw")
        if lib is None or raw is None:
            continue
        rows.append((name, "median ms", f"{lib[0] * 1e3:.3f}", f"{raw[0] * 1e3:.3f}",
                     f"{lib[0] / raw[0]:.3f}"))
        if lib[1] is not None:
            rows.append((name + " file size", "bytes", f"{lib[1]:.0f}", f"{raw[1]:.0f}",
                         f"{lib[1] / raw[1]:.3f}"))
    pyhdf_path = os.path.join(folder, "pyhdf.json")
    if os.path.exists(pyhdf_path):
        with open(pyhdf_path) as f:
            py = json.load(f)
        for op, lib_name in (("read", "read_sd_readdata/lib"), ("write", "write_sd_writedata/lib")):
            if lib_name in wall:
                lib = wall[lib_name][0]
                rows.append((f"{op} vs pyhdf", "median ms", f"{lib * 1e3:.3f}",
                             f"{py[op] * 1e3:.3f}", f"{lib / py[op]:.3f}"))
    counts = os.path.join(folder, "cases.txt")
    if os.path.exists(counts):
        with open(counts) as f:
            for line in f:
                name, _, n = line.split()
                lib = instructions(os.path.join(folder, f"{name}.lib.out"))
                raw = instructions(os.path.join(folder, f"{name}.raw.out"))
                rows.append((name, "instr/call", f"{lib / int(n):.0f}", f"{raw / int(n):.0f}",
                             f"{lib / raw:.3f}"))
    show(rows)
    print("\nratio = library / raw: below 1 the library is faster (or smaller).")


if __name__ == "__main__":
    main()
