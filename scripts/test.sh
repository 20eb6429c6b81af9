#!/usr/bin/env bash
# Builds and runs every test twice: a plain build, then one with
# AddressSanitizer and UndefinedBehaviorSanitizer (LeakSanitizer on).
# Usage: scripts/test.sh [--plain-only]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
quorvel_install_deps

jobs=$(nproc)
run_suite() {
    local build=$1
    shift
    echo "== $(basename "$build"): configure, build, test"
    cmake -S "$root" -B "$build" -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_BUILD_EXAMPLES=ON "$@" >/dev/null
    cmake --build "$build" -j"$jobs"
    (cd "$build" && ctest --output-on-failure -j"$jobs")
}

run_suite "$root/build"
if [ "${1:-}" != "--plain-only" ]; then
    run_suite "$root/build-sanitize" -DQUORVEL_SANITIZE=ON
fi
