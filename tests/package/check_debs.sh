#!/usr/bin/env bash
# Builds the Debian packages, installs them with apt-get, builds the two
# consumer hosts against the system install, runs them and the installed
# tools (with their man pages), and removes the packages again.  Needs root.  Usage: tests/package/check_debs.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tests/package
work=$(mktemp -d)
cleanup() {
    DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq python3-quorvel quorvel-tools \
        libquorvel-dev libquorvel >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/package.sh" >/dev/null
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$root"/dist/libquorvel_*.deb \
    "$root"/dist/libquorvel-dev_*.deb "$root"/dist/quorvel-tools_*.deb \
    "$root"/dist/python3-quorvel_*.deb >/dev/null
dpkg -s libquorvel libquorvel-dev quorvel-tools python3-quorvel | grep -E '^(Package|Status|Version):'

# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -pedantic -Werror "$here/c_host.c" -o "$work/c_host" \
    $(pkg-config --cflags --libs quorvel)
"$work/c_host" "$work/c.hdf"
cmake -S "$here/cxx_host" -B "$work/cxx" >/dev/null
cmake --build "$work/cxx" >/dev/null
"$work/cxx/cxx_host" "$work/cxx.hdf"
# The installed tools on the file the C host wrote, and their man pages.
for tool in quorvel_list quorvel_refs quorvel_meta; do
    [ "$(command -v "$tool")" = "/usr/bin/$tool" ]
    "$tool" --help >/dev/null
    man -w "$tool" >/dev/null 2>&1 || [ -f "/usr/share/man/man1/$tool.1" ]
done
quorvel_list --json "$work/c.hdf" >/dev/null
quorvel_refs "$work/c.hdf" 2>/dev/null | /usr/bin/python3 -c 'import json, sys; assert json.load(sys.stdin)["version"] == 1'
(cd "$work" && /usr/bin/python3 "$here/python_host.py" "$work/py.hdf" \
    /usr/lib/python3/dist-packages/quorvel)
echo "Debian packages install and serve a C99 host (pkg-config), a C++ host (find_package)" \
    "and Python 3 (import quorvel); the tools run"
