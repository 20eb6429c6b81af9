#!/usr/bin/python3
"""Runs every CTest test of a build folder under valgrind's memcheck, in
parallel, each in a process of its own as ctest runs it.  The list is
CTest's own (ctest --show-only=json-v1); tests labelled no_valgrind are left
out, each with its reason beside the label in the CMake files.

Usage: memcheck.py BUILD SUPPRESSIONS JOBS
Exit status 1 when any test fails or memcheck reports an error or memory
definitely lost."""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import time

SKIP_LABEL = "no_valgrind"
TIMEOUT_SECONDS = 600


def tests_of(build):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    for test in json.loads(listing)["tests"]:
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        if SKIP_LABEL in props.get("LABELS", []) or "command" not in test:
            continue
        yield test["name"], test["command"], props


def run(name, command, props, memcheck, logs):
    env = dict(os.environ)
    for assignment in props.get("ENVIRONMENT", []):
        key, _, value = assignment.partition("=")
        env[key] = value
    log = os.path.join(logs, re.sub(r"[^A-Za-z0-9_.]", "_", name) + ".log")
    with open(log, "w") as out:
        try:
            status = subprocess.run(memcheck + command, cwd=props.get("WORKING_DIRECTORY"),
                                    env=env, stdout=out, stderr=subprocess.STDOUT,
                                    timeout=TIMEOUT_SECONDS).returncode
        except subprocess.TimeoutExpired:
            status = "timeout"
    skip_code = props.get("SKIP_RETURN_CODE")
    passed = status == 0 or (skip_code is not None and str(status) == str(skip_code))
    return name, passed, log


def main():
    build, suppressions, jobs = sys.argv[1], sys.argv[2], int(sys.argv[3])
    memcheck = ["valgrind", "-q", "--error-exitcode=1", "--leak-check=full",
                "--errors-for-leak-kinds=definite", "--show-leak-kinds=definite",
                "--track-origins=yes", "--suppressions=" + suppressions]
    logs = os.path.join(build, "valgrind")
    os.makedirs(logs, exist_ok=True)
    tests = list(tests_of(build))
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        results = list(pool.map(lambda t: run(*t, memcheck, logs), tests))
    failed = [(name, log) for name, passed, log in results if not passed]
    for name, log in failed[:20]:
        print(f"FAIL {name} (log: {log})")
    print(f"valgrind: {len(results) - len(failed)} passed, {len(failed)} failed "
          f"in {time.monotonic() - started:.0f} s with {jobs} jobs")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
