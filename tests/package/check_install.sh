#!/usr/bin/env bash
# Installs the built library into a temporary prefix and builds two hosts
# outside the source tree against it: a C99 one with pkg-config alone and a
# C++ one with find_package(quorvel CONFIG).  Both write and read a file.
# Usage: check_install.sh <build folder> <folder of this script>
set -euo pipefail
build=$1
here=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig:$prefix/lib/$(gcc -print-multiarch)/pkgconfig
export LD_LIBRARY_PATH=$(dirname "$(find "$prefix" -name libquorvel.so | head -n 1)")

# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror "$here/c_host.c" -o "$work/c_host" \
    $(pkg-config --cflags --libs quorvel)
"$work/c_host" "$work/c.hdf"

cmake -S "$here/cxx_host" -B "$work/cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cxx" >/dev/null
"$work/cxx/cxx_host" "$work/cxx.hdf"

# The Python package, when the build has it, from the prefix's module path.
python_dir=$prefix/lib/python3/dist-packages
if [ -d "$python_dir/quorvel" ]; then
    (cd "$work" && PYTHONPATH=$python_dir /usr/bin/python3 "$here/python_host.py" "$work/py.hdf" \
        "$python_dir/quorvel")
fi
echo "installed package consumed by a C99 host (pkg-config) and a C++ host (find_package)"
