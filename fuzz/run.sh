#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (ASan+UBSan) and runs each
# for a bounded time, starting from its committed corpus.  Any finding (a
# crash, a sanitizer report, a leak, a timeout) fails the run; the input is
# kept under the work folder's artifacts/.
# Usage: fuzz/run.sh [seconds per target, default 60] [target...]
# QUORVEL_FUZZ_SEED fixes libFuzzer's seed (CI sets it, so that a run
# explores the same inputs each time); unset, each run draws its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
quorvel_install_deps clang-14 libclang-rt-14-dev

seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets <"$root/fuzz/targets.txt"

build=$root/build-fuzz
work=${QUORVEL_FUZZ_WORK:-$build/work}
echo "== fuzz: configure, build"
(cd "$root" && cmake --preset fuzz >/dev/null)
cmake --build --preset fuzz -j"${QUORVEL_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

status=0
for target in "${targets[@]}"; do
    corpus=$work/corpus/$target
    artifacts=$work/artifacts/$target/
    mkdir -p "$corpus" "$artifacts"
    log=$work/$target.log
    echo "== fuzz_$target: $seconds s"
    # New inputs go to the work corpus; the committed one is only read.
    # Output of the targets is closed; findings still reach the log.
    seed=()
    [ -z "${QUORVEL_FUZZ_SEED:-}" ] || seed=(-seed="$QUORVEL_FUZZ_SEED")
    if ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
        "$build/fuzz/fuzz_$target" "${seed[@]}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -max_len=4096 -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$artifacts" \
        "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "   ok: ${runs:-?} executions, work corpus of $(ls "$corpus" | wc -l) inputs"
    else
        echo "   FINDING in fuzz_$target (input in $artifacts):"
        grep -E "ERROR|SUMMARY|runtime error|==[0-9]+==" "$log" | head -20 || tail -30 "$log"
        status=1
    fi
done
[ $status -eq 0 ] && echo "fuzz: ${#targets[@]} passed, 0 failed" || echo "fuzz: findings, see above"
exit $status
