#!/usr/bin/env bash
# Times a quarter turn of a 9000 x 9000 24-bit BMP, written back as BMP, by vexmoor-cli and
# by whichever other converters are installed, all in one run on the same input file.
#
#   bench/compare_convert.sh [BUILD_DIR] [RUNS]
#
# The other converters are not project dependencies; install them only to measure
# (python3-pil libvips-tools graphicsmagick imagemagick). Each tool runs RUNS times
# (default 3) and the best wall time is reported. Tools whose allocator honours glibc's
# huge-page tunable are also run with it set.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build/release}"
runs="${2:-3}"
cli="$build/src/cli/vexmoor-cli"
[[ -x "$cli" ]] || { echo "build vexmoor-cli first: cmake --build $build --target vexmoor-cli" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
in="$work/in.bmp"

python3 - "$in" <<'EOF'
import os, struct, sys
w = h = 9000
row = w * 3  # 27000 bytes, already a multiple of 4
size = 54 + row * h
with open(sys.argv[1], "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", size, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, row * h, 3780, 3780, 0, 0))
    block = os.urandom(row * 500)
    for _ in range(h // 500):
        f.write(block)
EOF

best() {  # best wall time in seconds of RUNS runs of a command
    local bestt="" t t0 i
    for ((i = 0; i < runs; i++)); do
        rm -f "$work"/out.*
        t0=$EPOCHREALTIME
        "$@" > /dev/null 2>&1 || { echo "failed"; return; }
        t=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
        if [[ -z "$bestt" ]] || awk -v a="$t" -v b="$bestt" 'BEGIN { exit !(a < b) }'; then
            bestt=$t
        fi
    done
    echo "$bestt s"
}

row() { printf '%-44s %s\n' "$1" "$(best "${@:2}")"; }

echo "quarter turn of a 9000 x 9000 24-bit BMP to BMP, best of $runs"
row "vexmoor-cli" "$cli" convert --rotate left "$in" "$work/out.bmp"
huge="GLIBC_TUNABLES=glibc.malloc.hugetlb=1"
py=python3
[[ -x /usr/bin/python3 ]] && py=/usr/bin/python3  # Debian's, where python3-pil installs
if "$py" -c 'import PIL' 2> /dev/null; then
    pil='from PIL import Image; Image.open("'"$in"'").transpose(Image.Transpose.ROTATE_90).save("'"$work/out.bmp"'")'
    row "Pillow" "$py" -c "$pil"
    row "Pillow ($huge)" env "$huge" "$py" -c "$pil"
fi
if command -v vips > /dev/null; then
    row "libvips" vips rot "$in" "$work/out.bmp" d270
    row "libvips ($huge)" env "$huge" vips rot "$in" "$work/out.bmp" d270
fi
if command -v gm > /dev/null; then
    row "GraphicsMagick" gm convert "$in" -rotate 270 "$work/out.bmp"
    row "GraphicsMagick ($huge)" env "$huge" gm convert "$in" -rotate 270 "$work/out.bmp"
fi
if command -v convert > /dev/null && convert -version 2> /dev/null | grep -q ImageMagick; then
    row "ImageMagick" convert "$in" -rotate 270 "$work/out.bmp"
    row "ImageMagick ($huge)" env "$huge" convert "$in" -rotate 270 "$work/out.bmp"
fi
