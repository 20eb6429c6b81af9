#!/usr/bin/env bash
# CI's style checks: every tracked C and C++ file formatted as .clang-format
# says, and clang-tidy's configured checks (.clang-tidy) clean on the
# library and the tools.  clang-tidy reads the compile commands of a build
# folder, configured with the default preset when it has none.
# Usage: scripts/check_style.sh [build folder, default build/]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/deps.sh"
quorvel_install_deps
cd "$root"
build=${1:-$root/build}
jobs=${QUORVEL_JOBS:-$(nproc)}

mapfile -t formatted < <(git ls-files '*.c' '*.cpp' '*.h')
echo "== clang-format: ${#formatted[@]} files"
clang-format --dry-run -Werror "${formatted[@]}"

[ -f "$build/compile_commands.json" ] || cmake --preset default -B "$build" >/dev/null
mapfile -t tidied < <(git ls-files 'libquorvel/*.cpp' 'examples/*.c' 'tools/*.c' 'tools/*.cpp')
echo "== clang-tidy: ${#tidied[@]} files"
# One file a process, in parallel; a file's findings are shown only when it has some.
tidy_one() {
    local log
    log=$(clang-tidy -p "$build" --quiet --warnings-as-errors='*' "$1" 2>&1) && return 0
    printf '%s\n' "$log" | grep -v ' warnings\? generated\.$' >&2
    return 1
}
export -f tidy_one
export build
printf '%s\n' "${tidied[@]}" | xargs -P "$jobs" -I{} bash -c 'tidy_one "$1"' _ {}
echo "style: clean"
