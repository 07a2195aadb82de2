#!/usr/bin/env bash
# Installs every Debian package Vexmoor needs to build, test, benchmark and fuzz.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    # Qt 6: widgets, print support, test module, offscreen platform plugin
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    # the X server's keyboard state (Caps Lock indicator)
    libx11-dev
    # codec libraries
    libjpeg62-turbo-dev libpng-dev zlib1g-dev libtiff-dev libgif-dev
    libopenjp2-7-dev libmng-dev libraw-dev libwmf-dev
    # tests, benchmarks, fuzzing
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev libfuzzer-14-dev
    # real windows for screenshots
    xvfb xauth
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update
    $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
