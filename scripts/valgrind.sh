#!/usr/bin/env bash
# Runs every CTest test of the plain build (the default preset) under
# valgrind's memcheck: any error, or memory definitely lost, fails the run.
# The tests are CTest's own list; those labelled no_valgrind are left out,
# each with its reason in the CMake file that labels it.  Only what HDF4
# itself reports is suppressed (tests/valgrind/hdf4.supp says why).
# Usage: scripts/valgrind.sh [build folder, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
quorvel_install_deps valgrind

build=${1:-$root/build}
jobs=${QUORVEL_JOBS:-$(nproc)}
echo "== valgrind: configure, build ($build)"
(cd "$root" && cmake --preset default -B "$build" >/dev/null)
cmake --build "$build" -j"$jobs"
/usr/bin/python3 "$root/tests/valgrind/memcheck.py" "$build" "$root/tests/valgrind/hdf4.supp" "$jobs"
