#!/usr/bin/env bash
# Whole-process speed of quorvel_list against a shell loop of
# `hdp dumpsds -h` over the same files: 1,000 small files, and one file of
# 1,000 datasets.  Best of QUORVEL_BENCH_REPS rounds (default 5), same machine,
# one run.  Usage: bench/list_tool_bench.sh <quorvel_list>
# QUORVEL_BENCH_SMALL=1: 100 files and 100 datasets.
set -euo pipefail
tool=$(realpath "$1")
reps=${QUORVEL_BENCH_REPS:-5}
count=1000
[ "${QUORVEL_BENCH_SMALL:-0}" = 1 ] && count=100
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/quorvel-list-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The files: a small product-like file (three named 2-D datasets with five
# attributes each, two file attributes), copied; and one file of many
# datasets.  Written by pyhdf, so that neither side wrote its own input.
/usr/bin/python3 - "$work" "$count" <<'EOF'
import os, shutil, sys
import numpy as np
from pyhdf.SD import SD, SDC
work, count = sys.argv[1], int(sys.argv[2])
small = os.path.join(work, "small.hdf")
sd = SD(small, SDC.WRITE | SDC.CREATE)
sd.title = "benchmark product"
sd.history = "written by pyhdf"
for k, (name, nt) in enumerate((("temperature", SDC.FLOAT32), ("counts", SDC.INT16),
                                ("flags", SDC.UINT8))):
    ds = sd.create(name, nt, (20, 30))
    ds.dim(0).setname("row")
    ds.dim(1).setname("col")
    ds.long_name = name + " field"
    ds.units = "1"
    ds.scale_factor = 0.01
    ds.add_offset = 0.0
    ds.valid_range = [0, 100]
    ds[:] = (np.arange(600).reshape(20, 30) % 90).astype(ds.get().dtype)
    ds.endaccess()
sd.end()
os.makedirs(os.path.join(work, "files"))
for i in range(count):
    shutil.copyfile(small, os.path.join(work, "files", "f%04d.hdf" % i))
sd = SD(os.path.join(work, "many.hdf"), SDC.WRITE | SDC.CREATE)
for i in range(count):
    ds = sd.create("field_%04d" % i, SDC.FLOAT32, (4, 5))
    ds.long_name = "field %d" % i
    ds[:] = np.zeros((4, 5), dtype=np.float32)
    ds.endaccess()
sd.end()
EOF

files=("$work"/files/*.hdf)
many=$work/many.hdf

hdp_loop() { for f in "$@"; do hdp dumpsds -h "$f"; done; }
# The one-file cases take tens of milliseconds: each timing is 10 runs.
times10() { for _ in 1 2 3 4 5 6 7 8 9 10; do "$@"; done; }

hdp_small() { hdp_loop "${files[@]}"; }
j1_small() { "$tool" -j 1 "${files[@]}"; }
jall_small() { "$tool" "${files[@]}"; }
json_small() { "$tool" --json "${files[@]}"; }
hdp_many() { times10 hdp dumpsds -h "$many"; }
j1_many() { times10 "$tool" -j 1 "$many"; }
json_many() { times10 "$tool" --json -j 1 "$many"; }
nocheck_many() { times10 "$tool" --no-check -j 1 "$many"; }
cases=(hdp_small j1_small jall_small json_small hdp_many j1_many json_many nocheck_many)

# Best wall time of each case, in seconds; the cases take turns in every
# round, so that a busy moment of the shared machine hits all of them.
declare -A best
for _ in $(seq "$reps"); do
    for c in "${cases[@]}"; do
        start=$(date +%s.%N)
        "$c" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        t=$(echo "$end - $start" | bc -l)
        if [ -z "${best[$c]:-}" ] || [ "$(echo "$t < ${best[$c]}" | bc -l)" = 1 ]; then
            best[$c]=$t
        fi
    done
done
for c in "${cases[@]}"; do printf -v "$c" '%.3f' "${best[$c]}"; done
cores=$(nproc)

ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
echo "quorvel_list against hdp dumpsds -h, $(date -u +%Y-%m-%d), $cores cores, best of $reps"
printf '%-40s %10s %10s\n' "case" "seconds" "hdp / it"
printf '%-40s %10s %10s\n' "hdp dumpsds -h loop, $count files" "$hdp_small" "1.00"
printf '%-40s %10s %10s\n' "quorvel_list -j 1, $count files" "$j1_small" "$(ratio "$hdp_small" "$j1_small")"
printf '%-40s %10s %10s\n' "quorvel_list -j $cores (default), $count files" "$jall_small" "$(ratio "$hdp_small" "$jall_small")"
printf '%-40s %10s %10s\n' "quorvel_list --json, $count files" "$json_small" "$(ratio "$hdp_small" "$json_small")"
printf '%-40s %10s %10s\n' "hdp dumpsds -h, $count datasets, x10" "$hdp_many" "1.00"
printf '%-40s %10s %10s\n' "quorvel_list -j 1, $count datasets, x10" "$j1_many" "$(ratio "$hdp_many" "$j1_many")"
printf '%-40s %10s %10s\n' "quorvel_list --json, $count datasets, x10" "$json_many" "$(ratio "$hdp_many" "$json_many")"
printf '%-40s %10s %10s\n' "  the same, -j 1 --no-check" "$nocheck_many" "$(ratio "$hdp_many" "$nocheck_many")"

# Instructions do not move with the machine's load: user-space counts of
# both processes (parent and child) against hdp's, where perf can count.
if command -v perf >/dev/null && perf stat -e instructions:u true >/dev/null 2>&1; then
    count_instructions() {
        perf stat -x, -r 5 -e instructions:u "$@" 2>&1 >/dev/null | awk -F, '/instructions/ { print $1 }'
    }
    hdp_i=$(count_instructions hdp dumpsds -h "$many")
    j1_i=$(count_instructions "$tool" -j 1 "$many")
    json_i=$(count_instructions "$tool" --json -j 1 "$many")
    nocheck_i=$(count_instructions "$tool" --no-check -j 1 "$many")
    printf '%-40s %10s %10s\n' "instructions, hdp, $count datasets" "$hdp_i" "1.00"
    printf '%-40s %10s %10s\n' "instructions, -j 1, $count datasets" "$j1_i" "$(ratio "$hdp_i" "$j1_i")"
    printf '%-40s %10s %10s\n' "instructions, --json, $count datasets" "$json_i" "$(ratio "$hdp_i" "$json_i")"
    printf '%-40s %10s %10s\n' "instructions, --no-check, $count datasets" "$nocheck_i" "$(ratio "$hdp_i" "$nocheck_i")"
fi

# The targets: -j 1 no slower than hdp on both inputs; all cores at least
# 4 times faster on the files (half the core count below 8 cores).
want=4
[ "$cores" -lt 8 ] && want=$(echo "$cores / 2" | bc -l)
verdict=met
[ "$(echo "$j1_small <= $hdp_small" | bc -l)" = 1 ] || verdict="NOT met"
[ "$(echo "$j1_many <= $hdp_many" | bc -l)" = 1 ] || verdict="NOT met"
[ "$(echo "$hdp_small / $jall_small >= $want" | bc -l)" = 1 ] || verdict="NOT met"
echo "targets (-j 1 <= hdp; all cores >= ${want}x on the files): $verdict"
