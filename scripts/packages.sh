#!/usr/bin/env bash
# packages.sh - installs the Debian packages the build needs, only those that
# are missing. Sourced by scripts/run and scripts/test; call
# ensure_packages PKG... . Uses sudo when not running as root.

ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "Missing packages: ${missing[*]}; install them as root (sudo is not available)." >&2
            return 1
        fi
        sudo=(sudo)
    fi
    echo "Installing missing packages: ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What building the editor needs.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libncurses-dev)
# What building and running every test needs on top: libvterm renders the
# terminal in the end-to-end tests, clang and its runtime build the fuzz
# targets, Google Benchmark the benchmarks; acl and attr set the access lists
# and extended attributes that a save must keep.
TEST_PACKAGES=(libvterm-dev googletest libgtest-dev libbenchmark-dev clang libclang-rt-dev acl attr)
