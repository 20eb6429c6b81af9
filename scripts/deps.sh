#!/usr/bin/env bash
# Installs the Debian packages the build, the demo and the tests need.
# Sourced by demo.sh and test.sh.  As root it runs apt-get itself; otherwise
# it prints the exact command and stops.
quorvel_packages=(
    g++ make cmake binutils pkg-config
    libhdf4-dev libjpeg-dev zlib1g-dev hdf4-tools libhdfeos-dev nlohmann-json3-dev
    libgtest-dev python3 python3-hdf4 gdal-bin python3-gdal python3-jsonschema libtirpc-dev bc
    python3-dev pybind11-dev python3-numpy python3-pytest
    python3-pyproj python3-xarray python3-dask python3-distributed
    python3-rioxarray python3-netcdf4 python3-scipy python3-matplotlib
    python3-zarr python3-fsspec python3-numcodecs help2man
    libbenchmark-dev valgrind
    clang-format clang-tidy
)

quorvel_install_deps() {
    local missing=() pkg
    for pkg in "${quorvel_packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages. Install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
        return 1
    fi
    echo "Installing: ${missing[*]}"
    apt-get update -qq &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
