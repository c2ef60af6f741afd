#!/usr/bin/env bash
# Installs what building, testing and the demo need on Debian 12. Run as root
# (or with sudo available). Safe to run again.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git ca-certificates
    libcurl4-openssl-dev nlohmann-json3-dev libssl-dev openssl curl
    googletest libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
    clang libclang-rt-14-dev clang-format clang-tidy
    # A headless browser and its WebDriver for the status page's end-to-end tests.
    chromium chromium-driver
)

# --windows: also the mingw-w64 cross compiler and Wine, for the Windows build;
# wixl (the MSI), msitools (msiinfo, to read its tables) and osslsigncode
# (optional signing) for its packages, and unzip to check the zip.
if [ "${1:-}" = "--windows" ]; then
    packages+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64 libgnutls30 unzip
        wixl msitools osslsigncode)
fi

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi
