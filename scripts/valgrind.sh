#!/usr/bin/env bash
# Runs every test program of the plain build under valgrind's memcheck:
# any error, or memory definitely lost, fails the run.  Only what HDF4
# itself reports is suppressed (tests/valgrind/hdf4.supp says why).
# Usage: scripts/valgrind.sh [build folder, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
quorvel_install_deps valgrind

build=${1:-$root/build}
echo "== valgrind: configure, build ($build)"
cmake -S "$root" -B "$build" -DQUORVEL_BUILD_TESTS=ON -DQUORVEL_BUILD_EXAMPLES=ON \
    -DQUORVEL_SANITIZE=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

memcheck=(valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite
          --show-leak-kinds=definite --track-origins=yes
          --suppressions="$root/tests/valgrind/hdf4.supp")
# Each test case in a process of its own, as ctest runs them: HDF4 keeps
# state between files that one long process would carry from case to case.
gtest_programs=(tests/quorvel_tests tests/quorvel_internal_tests tests/quorvel_alloc_tests)
[ -x "$build/tests/quorvel_hdfeos_tests" ] && gtest_programs+=(tests/quorvel_hdfeos_tests)
[ -x "$build/tests/quorvel_storage_tests" ] && gtest_programs+=(tests/quorvel_storage_tests)
# Not here: quorvel_damage_tests forks a child per damaged input and runs
# valgrind itself to tell HDF4's overruns from the library's; nested under
# valgrind it would take many minutes, and HDF4's crashes are its subject.

logs=$build/valgrind
rm -rf "$logs" && mkdir -p "$logs"
commands=$logs/commands
: >"$commands"
for program in "${gtest_programs[@]}"; do
    "$build/$program" --gtest_list_tests | awk '
        /^[^ ]/ { suite = $1; next }
        /^  / { print suite $1 }' | while read -r test; do
        echo "$build/$program --gtest_filter=$test" >>"$commands"
    done
done
echo "$build/tests/quorvel_header_c99" >>"$commands"
for replay in "$build"/fuzz/fuzz_*_replay; do
    target=$(basename "$replay" _replay)
    echo "$replay $root/fuzz/corpus/${target#fuzz_}" >>"$commands"
done

run_one() {
    local log
    log=$logs/$(echo "$*" | tr -c 'A-Za-z0-9_.\n' '_' | tail -c 120).log
    if "${memcheck[@]}" "$@" >"$log" 2>&1; then
        echo pass
    else
        echo "FAIL $* (log: $log)"
    fi
}
export -f run_one
export logs
export memcheck_line="${memcheck[*]}"
results=$(xargs -P "$(nproc)" -I{} bash -c 'memcheck=($memcheck_line); run_one {}' <"$commands")
passed=$(grep -c '^pass$' <<<"$results" || true)
failed=$(grep -c '^FAIL' <<<"$results" || true)
grep '^FAIL' <<<"$results" | head -20 || true
echo "valgrind: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
