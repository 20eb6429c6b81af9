#!/usr/bin/env bash
# Checks that the shared library's soname is exactly libquorvel.so and that
# it exports exactly the names listed in the committed export list.
set -euo pipefail
lib=$1
list=$2

soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')
if [ "$soname" != "libquorvel.so" ]; then
    echo "soname is '$soname', expected 'libquorvel.so'" >&2
    exit 1
fi

# Defined dynamic symbols of code or data, without the toolchain's own.
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' |
    grep -v -E '^(_init|_fini|_edata|_end|__bss_start)$' | sort)
expected=$(grep -v -E '^\s*(#|$)' "$list" | sort)
if [ "$actual" != "$expected" ]; then
    echo "exported names differ from $list (< expected, > exported):" >&2
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    exit 1
fi
echo "soname $soname; $(echo "$actual" | wc -l) exported names match $list"
