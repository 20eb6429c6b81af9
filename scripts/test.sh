#!/usr/bin/env bash
# Builds and runs every test twice: a plain build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer (LeakSanitizer on): the
# presets default (build/) and sanitize (build-sanitize/).
# The Python package's pytest suites are CTest tests (python.*: each file
# runs as `/usr/bin/python3 -m pytest`, an empty selection's exit 5 taken as
# a skip), so ctest runs them with the rest.
# Usage: scripts/test.sh [--plain-only]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
quorvel_install_deps

# The presets (CMakePresets.json) build with warnings as errors.
jobs=${QUORVEL_JOBS:-$(nproc)}  # parallel builds and tests
run_suite() {
    local preset=$1
    echo "== $preset: configure, build, test"
    (cd "$root" && cmake --preset "$preset" >/dev/null &&
        cmake --build --preset "$preset" -j"$jobs" &&
        ctest --preset "$preset" -j"$jobs")
}

run_suite default
if [ "${1:-}" != "--plain-only" ]; then
    run_suite sanitize
fi
