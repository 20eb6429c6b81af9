#!/usr/bin/env bash
# Builds the benchmarks (the bench preset, Release) and prints the library against raw HDF4:
# wall-time medians for whole-slab work, callgrind instruction counts for
# per-call work.  Usage: scripts/bench.sh [build folder]
# QUORVEL_BENCH_SMALL=1 shrinks every size; QUORVEL_BENCH_REPS sets the
# repetitions of the timed pairs (default 7).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
. "$root/scripts/deps.sh"
quorvel_install_deps

(cd "$root" && cmake --preset bench -B "$build" -DQUORVEL_BUILD_EXAMPLES=ON \
    -DQUORVEL_BUILD_PYTHON=AUTO >/dev/null)
cmake --build "$build" -j"${QUORVEL_JOBS:-$(nproc)}" --target quorvel_bench quorvel_list >/dev/null
# The Python package, for the xarray engine's ratios (skipped when it is not built).
cmake --build "$build" -j"${QUORVEL_JOBS:-$(nproc)}" --target quorvel_python >/dev/null 2>&1 || true
bench=$build/bench/quorvel_bench
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
reps=${QUORVEL_BENCH_REPS:-7}

# Whole-slab pairs by wall time, lib and raw interleaved in one process.
timed=$("$bench" --list-cases | awk '$2 == "time" { printf "%s%s", sep, $1; sep = "|" }')
"$bench" --benchmark_filter="^($timed)/" --benchmark_repetitions="$reps" \
    --benchmark_min_time=0.2 --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$out/time.json"
/usr/bin/python3 "$root/bench/pyhdf_bench.py" "$reps" >"$out/pyhdf.json"

# Per-call pairs by instructions: callgrind counts only the measured loop.
"$bench" --list-cases | awk '$2 == "instructions" { print $1, $2, $3 }' >"$out/cases.txt"
while read -r name _ _; do
    for side in lib raw; do
        valgrind --tool=callgrind --collect-atstart=no \
            --callgrind-out-file="$out/$name.$side.out" "$bench" --count="$name/$side" \
            >/dev/null 2>&1
    done
done <"$out/cases.txt"

echo "quorvel benchmarks, $(date -u +%Y-%m-%d), $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p')"
/usr/bin/python3 "$root/bench/report.py" "$out"

# The inspection tool, whole process, against a shell loop of hdp.
echo
"$root/bench/list_tool_bench.sh" "$build/tools/quorvel_list"

# The Python package against pyhdf doing the same work, ratios of one run.
if [ -d "$build/python/quorvel" ]; then
    echo
    /usr/bin/python3 "$root/bench/python_bench.py" "$build/python" "$reps"
fi

# Reference sets against quorvel_list and the library's reads, ratios of one run.
if [ -d "$build/python/quorvel" ]; then
    echo
    cmake --build "$build" -j"${QUORVEL_JOBS:-$(nproc)}" --target quorvel_refs >/dev/null
    small=()
    [ -n "${QUORVEL_BENCH_SMALL:-}" ] && small=(--small)
    PYTHONPATH="$build/python" /usr/bin/python3 -W ignore "$root/bench/refs_bench.py" \
        "$build/tools/quorvel_refs" "$build/tools/quorvel_list" "$reps" "${small[@]}"
fi

# The xarray engine against quorvel_list and rioxarray (GDAL), ratios of one run.
if [ -d "$build/python/quorvel" ]; then
    echo
    small=()
    [ -n "${QUORVEL_BENCH_SMALL:-}" ] && small=(--small)
    PYTHONPATH="$build/python" /usr/bin/python3 -W ignore "$root/bench/xarray_bench.py" \
        "$build/tools/quorvel_list" "$reps" "${small[@]}"
fi
