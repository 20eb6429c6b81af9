#!/usr/bin/env bash
# Builds the Debian packages libquorvel, libquorvel-dev, quorvel-tools and
# python3-quorvel into dist/.  Install them with:
#   apt-get install ./dist/libquorvel_*.deb ./dist/libquorvel-dev_*.deb ./dist/quorvel-tools_*.deb \
#       ./dist/python3-quorvel_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-package
. "$root/scripts/deps.sh"
quorvel_install_deps dpkg-dev

(cd "$root" && cmake --preset package >/dev/null && cmake --build --preset package -j"${QUORVEL_JOBS:-$(nproc)}")
(cd "$build" && cpack -G DEB -B "$root/dist" >/dev/null)
rm -rf "$root/dist/_CPack_Packages"
ls "$root"/dist/*.deb
