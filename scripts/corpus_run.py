#!/usr/bin/python3
"""Run the file check over a folder of HDF4 files and hold it against HDF4.

For each file (every regular file under FOLDER that starts with HDF4's
magic number), a child process runs ``quorvel_check_file`` and then walks
the file twice with HDF4 itself (``quorvel_check_and_walk``, built with the
tests); ``quorvel_list --json`` lists it.  The report names every false
refusal (the check refuses a file HDF4 walks without crashing), every miss
(HDF4 crashes or hangs on a file the check accepts) and the listing's
status of each file, then the totals.  The exit status is 1 when there is a
false refusal or a miss.

With ``--valgrind`` each file's ``quorvel_list --json --values --data 16``
also runs under valgrind's memcheck (HDF4's own reports suppressed as in
scripts/valgrind.sh); invalid reads and writes whose stack reaches the
library or the tool are reported, and count as faults.

Usage::

    scripts/corpus_run.py [--build DIR] [--jobs N] [--timeout S]
                          [--payloads] [--valgrind] FOLDER

``--payloads`` makes the walker's check ``quorvel_check_file_flags`` with
``QUORVEL_CHECK_PAYLOADS``; the listing is quorvel_list's as it stands.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import json
import os
import re
import signal
import subprocess
import sys
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MAGIC = b"\x0e\x03\x13\x01"


@dataclass
class Outcome:
    """What the check, HDF4 and the listing tool made of one file."""

    path: Path
    refused: bool = False
    reason: str = ""
    walk: str = ""  # "clean", "N calls failed", "crashed (...)", "hang"
    crashed: bool = False
    listing: str = ""
    valgrind: list[str] = field(default_factory=list)
    hdf4_records: int = 0  # invalid reads and writes inside HDF4 alone


def hdf4_files(folder: Path) -> list[Path]:
    """Every regular file under ``folder`` that begins with HDF4's magic."""
    found = []
    for path in sorted(folder.rglob("*")):
        if not path.is_file() or path.is_symlink():
            continue
        with open(path, "rb") as f:
            if f.read(4) == MAGIC:
                found.append(path)
    return found


def run(command: list[str], timeout: float) -> tuple[int | None, str, str]:
    """Runs a command; the return code is None when it ran out of time."""
    try:
        done = subprocess.run(command, capture_output=True, timeout=timeout,
                              errors="replace", check=False)
    except subprocess.TimeoutExpired as out:
        text = out.stdout.decode(errors="replace") if out.stdout else ""
        return None, text, ""
    return done.returncode, done.stdout, done.stderr


def ended(code: int | None) -> tuple[bool, str]:
    """Whether a walk's return code is a crash, and how to say it."""
    if code is None:
        return True, "hang"
    if code < 0:
        return True, f"crashed ({signal.Signals(-code).name})"
    if code != 0:
        return True, f"crashed (exit status {code})"
    return False, ""


# A valgrind record: its first line, then the frames up to a blank line.
RECORD = re.compile(r"^==\d+== (Invalid (?:read|write) of size \d+)\n((?:==\d+== .+\n)+)",
                    re.MULTILINE)


# A frame of the library or the tool: C++ sources with line numbers, or
# code mapped from their binaries (HDF4 is C, and system libraries come
# without sources).  Frames of the C library and valgrind's replacements
# (memcpy, strlen, malloc) are skipped to find who called them.
OURS = re.compile(r"\.(?:cpp|h):\d+\)|in /\S*(?:libquorvel|quorvel_list)")
HELPER = re.compile(r"\((?:in )?/\S*(?:vgpreload|libc\.so)|: (?:mem|str)\w*|: (?:malloc|calloc|realloc|operator new)")


def first_caller(frames: list[str]) -> str:
    """The first frame of a stack outside the C library's helpers."""
    return next((f for f in frames if not HELPER.search(f)), "")


def ours(record: str) -> str:
    """Our frame that made a record's access, or allocated the block it
    overran (HDF4 writing past a buffer we sized); '' when HDF4's own."""
    access, _, block = record.partition("Address 0x")
    frame = first_caller([f for f in access.splitlines() if " at 0x" in f or " by 0x" in f])
    if not OURS.search(frame) and "alloc'd" in block:
        allocated = block.split("alloc'd", 1)[1]
        frame = first_caller([f for f in allocated.splitlines() if " at 0x" in f or " by 0x" in f])
    return frame.split("== ", 1)[-1].strip() if OURS.search(frame) else ""


def examine(path: Path, args: argparse.Namespace) -> Outcome:
    out = Outcome(path)
    walker = args.build / "tests" / "quorvel_check_and_walk"
    flag = ["--payloads"] if args.payloads else []
    code, stdout, _ = run([str(walker), *flag, str(path)], args.timeout)
    lines = stdout.splitlines()
    if lines and lines[0].startswith("check refused: "):
        out.refused, out.reason = True, lines[0][len("check refused: "):]
    out.crashed, out.walk = ended(code)
    if not out.crashed:
        failed = next((int(l.split()[1]) for l in lines if l.startswith("walk ")), 0)
        out.walk = "clean" if failed == 0 else f"{failed} calls failed"
    tool = args.build / "tools" / "quorvel_list"
    code, stdout, _ = run([str(tool), "--json", str(path)], 4 * args.timeout)
    try:
        out.listing = json.loads(stdout)[0]["status"]
    except (ValueError, LookupError, TypeError):
        out.listing = "no document" if code is not None else "tool hung"
    if args.valgrind:
        log = args.scratch / f"valgrind.{os.getpid()}.{abs(hash(str(path)))}.log"
        run(["valgrind", "--quiet", f"--log-file={log}",
             f"--suppressions={ROOT / 'tests' / 'valgrind' / 'hdf4.supp'}",
             str(tool), "--json", "--values", "--data", "16", str(path)], 60 * args.timeout)
        text = log.read_text(errors="replace") if log.exists() else ""
        log.unlink(missing_ok=True)
        for first, frames in RECORD.findall(text):
            frame = ours(frames)
            if frame:
                out.valgrind.append(f"{first}: {frame}")
            else:
                out.hdf4_records += 1
    return out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("folder", type=Path)
    parser.add_argument("--build", type=Path, default=ROOT / "build",
                        help="build folder of the default preset (default: build/)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=20,
                        help="seconds for one file's walk (default 20)")
    parser.add_argument("--payloads", action="store_true",
                        help="check with QUORVEL_CHECK_PAYLOADS")
    parser.add_argument("--valgrind", action="store_true",
                        help="also run the listing of each file under valgrind")
    args = parser.parse_args()
    args.build = args.build.resolve()
    args.scratch = Path(os.environ.get("TMPDIR", "/tmp"))
    files = hdf4_files(args.folder)
    if not files:
        print(f"no HDF4 file under {args.folder}", file=sys.stderr)
        return 2
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        outcomes = list(pool.map(lambda p: examine(p, args), files))

    false_refusals = [o for o in outcomes if o.refused and not o.crashed]
    misses = [o for o in outcomes if o.crashed and not o.refused]
    crashes = [o for o in outcomes if o.crashed]
    listings: dict[str, int] = {}
    for o in outcomes:
        listings[o.listing] = listings.get(o.listing, 0) + 1
    faults = [o for o in outcomes if o.valgrind]

    def name(o: Outcome) -> str:
        return str(o.path.relative_to(args.folder))

    for o in false_refusals:
        print(f"false refusal: {name(o)}: {o.reason} (HDF4: {o.walk})")
    for o in misses:
        print(f"miss: {name(o)}: HDF4 {o.walk}, the check accepts it")
    for o in crashes:
        if o.refused:
            print(f"refused, HDF4 {o.walk}: {name(o)}: {o.reason}")
    for o in outcomes:
        if o.walk != "clean" and not o.crashed:
            print(f"HDF4 walks without crashing, {o.walk}: {name(o)}")
        if o.listing != "ok":
            print(f"listing {o.listing}: {name(o)}")
        for record in o.valgrind:
            print(f"valgrind: {name(o)}: {record}")
    print(f"files: {len(outcomes)}")
    print(f"refused: {sum(o.refused for o in outcomes)}")
    print(f"HDF4 crashes or hangs: {len(crashes)}")
    print(f"false refusals: {len(false_refusals)}")
    print(f"misses: {len(misses)}")
    print("listing: " + ", ".join(f"{k} {v}" for k, v in sorted(listings.items())))
    if args.valgrind:
        print(f"valgrind: files with invalid reads or writes in the library or the tool: "
              f"{len(faults)}")
        inside = [o for o in outcomes if o.hdf4_records]
        print(f"valgrind: files with invalid reads or writes inside HDF4 alone: {len(inside)}"
              + "".join(f"\n  {name(o)}: {o.hdf4_records}" for o in inside))
    return 1 if false_refusals or misses or faults else 0


if __name__ == "__main__":
    sys.exit(main())
