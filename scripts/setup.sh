#!/usr/bin/env bash
# Installs every Debian package Vexmoor needs to build, test, benchmark and fuzz.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
    build-essential cmake pkg-config git
    # Qt 6: widgets, print support, test module, offscreen platform plugin
    qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
    # the program's icon, drawn from its SVG file
    qt6-svg-dev
    # lupdate and lrelease: the translations' source file and compiled translations
    qt6-l10n-tools
    # the X server's keyboard state (Caps Lock indicator)
    libx11-dev
    # the font configuration, read beside the toolkit's start
    libfontconfig-dev
    # codec libraries
    libjpeg62-turbo-dev libturbojpeg0-dev libpng-dev zlib1g-dev libtiff-dev libgif-dev
    libopenjp2-7-dev libmng-dev libraw-dev libwmf-dev
    # what libwmf's pkg-config links besides (-lfreetype -lX11 -lexpat): libwmf-dev
    # leaves expat's development files out
    libexpat1-dev libfreetype-dev
    # the font files libwmf draws metafiles with (a Recommends of libwmf, so not pulled in)
    fonts-urw-base35
    # tests, benchmarks, fuzzing; jpegtran, the lossless JPEG benchmark's yardstick
    libgtest-dev libgmock-dev libbenchmark-dev libjpeg-turbo-progs
    clang libclang-rt-14-dev libfuzzer-14-dev
    # the formatting every source file follows (.clang-format), checked by the tests
    clang-format
    # real windows for screenshots and desktop tests: X server, window manager, and the
    # tools that find, inspect and drive windows (xprop, xwininfo come with x11-utils)
    xvfb xauth openbox xdotool wmctrl x11-utils
    # the desktop's file associations: xdg-open and xdg-mime, desktop entry checks, the
    # MIME database, and file, which xdg-mime asks for a file's type
    xdg-utils desktop-file-utils shared-mime-info file
    # printing tests: a CUPS scheduler of the test's own (cupsd, lpadmin, lpstat, cupsdisable,
    # the gziptoany pass-through filter) and poppler's tools to read the PDFs its queues write
    cups-daemon cups-client cups-core-drivers poppler-utils
    # the print system's client library: whether the scheduler took a job
    libcups2-dev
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
