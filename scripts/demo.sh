#!/usr/bin/env bash
# Builds the library, the examples and the Python package, writes a sample
# HDF4 file with the demo host, lists it, then reads it from Python: the
# package, xarray's engine and a reference set read by zarr without HDF4.
# Usage: scripts/demo.sh [build folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-demo}
. "$root/scripts/deps.sh"
quorvel_install_deps

(cd "$root" && cmake --preset demo -B "$build" >/dev/null)
cmake --build "$build" -j"${QUORVEL_JOBS:-$(nproc)}"

sample=$build/quorvel-demo.hdf
"$build/examples/quorvel_demo" "$sample"
if [ -x "$build/tools/quorvel_list" ]; then
    echo
    "$build/tools/quorvel_list" "$sample"
fi
if [ -d "$build/python/quorvel" ]; then
    echo
    PYTHONPATH=$build/python /usr/bin/python3 "$root/examples/demo.py" "$sample"
fi
