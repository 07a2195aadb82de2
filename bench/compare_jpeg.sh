#!/usr/bin/env bash
# Times a crop of the centre 4000 x 3000 of a 6000 x 4000 photograph followed by a quarter turn
# to the left, read from JPEG and written as JPEG (quality 90), then the same from PNG to PNG,
# by vexmoor-cli and by whichever other converters are installed, all on the same input files.
#
#   bench/compare_jpeg.sh [BUILD_DIR] [RUNS]
#
# The other converters are not project dependencies; install them only to measure
# (python3-pil libvips-tools graphicsmagick imagemagick, and hyperfine for the timing). With
# hyperfine each command runs RUNS times (default 3) after one warm-up run and hyperfine's
# summary is shown; without it the best wall time of RUNS runs is reported. Each tool writes
# its own output file, whose size is listed at the end: the tools' PNG compression levels
# differ, so PNG times come with the sizes they bought.
#
# Last, the same JPEG cut and turned without loss: vexmoor-cli moving the file's blocks, next
# to jpegtran (libjpeg-turbo-progs, installed by the set-up script) doing the same and to
# vexmoor-cli --reencode, with the median wall time of RUNS runs each. The crop's corner lies
# on the 16-pixel grid once turned, so all of it can be done on the blocks.
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build/release}"
runs="${2:-3}"
cli="$build/src/cli/vexmoor-cli"
[[ -x "$cli" ]] || { echo "build vexmoor-cli first: cmake --build $build --target vexmoor-cli" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A synthetic photograph as a 24-bit BMP: smooth colour waves across and down with sensor-like
# noise, so that it compresses and decodes like a camera's picture rather than a gradient.
# Rows are built from 32 noisy base rows, each shifted sideways by a random amount and pushed
# through a per-row tone curve, so the whole file takes a few seconds of plain Python.
python3 - "$work/photo.bmp" <<'EOF'
import math, random, struct, sys
w, h = 6000, 4000
row = w * 3  # 18000 bytes, already a multiple of 4
rnd = random.Random(20240601)
tau = 2 * math.pi
bases = []
for _ in range(32):
    b = bytearray(row)
    for x in range(w):
        for c in range(3):
            v = 120 + 55 * math.sin(x * tau / 5200 + 1.9 * c) + 30 * x / w + rnd.gauss(0, 9)
            b[3 * x + c] = min(255, max(0, int(v)))
    bases.append(bytes(b))
size = 54 + row * h
with open(sys.argv[1], "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", size, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, row * h, 3780, 3780, 0, 0))
    for y in range(h):
        s = 40 * math.cos(y * tau / 3900) + 25 * math.sin(y * tau / 1300) - 20 * y / h
        curve = bytes(min(255, max(0, int(v + s + 0.5))) for v in range(256))
        shift = 3 * rnd.randrange(w)
        base = bases[rnd.randrange(32)]
        f.write((base[shift:] + base[:shift]).translate(curve))
EOF
"$cli" convert "$work/photo.bmp" "$work/in.jpg"
"$cli" convert "$work/photo.bmp" "$work/in.png"
rm -f "$work/photo.bmp"

q() { printf '%q' "$1"; }  # one shell word, for the command lines hyperfine runs

huge="GLIBC_TUNABLES=glibc.malloc.hugetlb=1"
py=python3
[[ -x /usr/bin/python3 ]] && py=/usr/bin/python3  # Debian's, where python3-pil installs
have_pil=0; "$py" -c 'import PIL' 2> /dev/null && have_pil=1
have_vips=0; command -v vips > /dev/null && have_vips=1
have_gm=0; command -v gm > /dev/null && have_gm=1
have_im=0; command -v convert > /dev/null && convert -version 2> /dev/null | grep -q ImageMagick && have_im=1

# Fills names[] and cmds[] with the crop-and-turn command of every installed tool for one
# input extension (jpg or png); the outputs go to out-<tool>.<ext>.
commands() {
    local ext="$1" in="$work/in.$1" o="$work/out"
    local save="" qual=""
    [[ "$ext" == jpg ]] && { save=", quality=90"; qual="-quality 90"; }
    names=() cmds=()
    names+=("vexmoor-cli")
    cmds+=("$(q "$cli") convert --crop 1000,500,4000,3000 --rotate left $(q "$in") $(q "$o-vexmoor.$ext")")
    if ((have_vips)); then
        # crop sends the area down a pipe as PPM (libvips' own format cannot go to a pipe),
        # rot reads it from there while it arrives.
        local vout="$o-vips.$ext"
        [[ "$ext" == jpg ]] && vout="$vout[Q=90]"
        names+=("libvips")
        cmds+=("vips crop $(q "$in") .ppm 1000 500 4000 3000 | vips rot stdin $(q "$vout") d270")
    fi
    if ((have_pil)); then
        names+=("Pillow")
        cmds+=("$(q "$py") -c $(q "from PIL import Image; Image.open('$in').crop((1000, 500, 5000, 3500)).transpose(Image.Transpose.ROTATE_90).save('$o-pillow.$ext'$save)")")
    fi
    if ((have_im)); then
        names+=("ImageMagick")
        cmds+=("convert $(q "$in") -crop 4000x3000+1000+500 +repage -rotate 270 $qual $(q "$o-im.$ext")")
    fi
    if ((have_gm)); then
        names+=("GraphicsMagick")
        cmds+=("gm convert $(q "$in") -crop 4000x3000+1000+500 +repage -rotate 270 $qual $(q "$o-gm.$ext")")
        names+=("GraphicsMagick ($huge)")
        cmds+=("env $huge gm convert $(q "$in") -crop 4000x3000+1000+500 +repage -rotate 270 $qual $(q "$o-gm-huge.$ext")")
    fi
}

best() {  # best wall time in seconds of RUNS runs of a shell command line
    local bestt="" t t0 i
    for ((i = 0; i < runs; i++)); do
        t0=$EPOCHREALTIME
        bash -c "$1" > /dev/null 2>&1 || { echo "failed"; return; }
        t=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
        if [[ -z "$bestt" ]] || awk -v a="$t" -v b="$bestt" 'BEGIN { exit !(a < b) }'; then
            bestt=$t
        fi
    done
    echo "$bestt s"
}

for ext in jpg png; do
    commands "$ext"
    echo
    echo "crop 4000 x 3000 of 6000 x 4000 and turn left, ${ext^^} to ${ext^^}$([[ $ext == jpg ]] && echo " (quality 90)")," \
        "input $(stat -c %s "$work/in.$ext") bytes"
    if command -v hyperfine > /dev/null; then
        args=()
        for i in "${!cmds[@]}"; do
            args+=(--command-name "${names[$i]}" "${cmds[$i]}")
        done
        hyperfine --style basic --warmup 1 --runs "$runs" --ignore-failure "${args[@]}" || true
    else
        echo "best of $runs"
        for i in "${!cmds[@]}"; do
            printf '%-50s %s\n' "${names[$i]}" "$(best "${cmds[$i]}")"
        done
    fi
    echo "outputs (each should be 3000 x 4000):"
    for f in "$work"/out-*."$ext"; do
        [[ -e "$f" ]] || continue
        printf '  %-24s %10s bytes  %s\n' "$(basename "$f")" "$(stat -c %s "$f")" \
            "$("$cli" info "$f" 2> /dev/null | sed -n 's/.*, \([0-9]*x[0-9]*\), .*/\1/p')"
    done
done

median() {  # median wall time in seconds of RUNS runs of a shell command line
    local t0 i
    local -a times=()
    for ((i = 0; i < runs; i++)); do
        t0=$EPOCHREALTIME
        bash -c "$1" > /dev/null 2>&1 || { echo "failed"; return; }
        times+=("$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
        if (NR % 2) m = t[(NR + 1) / 2]; else m = (t[NR / 2] + t[NR / 2 + 1]) / 2
        printf "%.3f s\n", m }'
}

# Columns 992..4991 and rows 488..3487, turned right: in the turned picture the window starts at
# (4000 - 3488, 992) = (512, 992), whole 16-pixel iMCUs from the left and the top.
in="$work/in.jpg"
echo
echo "crop 4000 x 3000 of 6000 x 4000 and turn right without loss, JPEG to JPEG," \
    "input $(stat -c %s "$in") bytes, median of $runs"
names=("vexmoor-cli (blocks moved)" "vexmoor-cli --reencode")
cmds=("$(q "$cli") convert --crop 992,488,4000,3000 --rotate right $(q "$in") $(q "$work/lossless-vexmoor.jpg")"
      "$(q "$cli") convert --crop 992,488,4000,3000 --rotate right --reencode $(q "$in") $(q "$work/lossless-reencode.jpg")")
if command -v jpegtran > /dev/null; then
    names+=("jpegtran -rotate 90 -crop")
    cmds+=("jpegtran -rotate 90 -crop 3000x4000+512+992 -outfile $(q "$work/lossless-jpegtran.jpg") $(q "$in")")
else
    echo "(jpegtran not installed: scripts/setup.sh installs it)"
fi
for i in "${!cmds[@]}"; do
    printf '%-50s %s\n' "${names[$i]}" "$(median "${cmds[$i]}")"
done
echo "outputs:"
for f in "$work"/lossless-*.jpg; do
    [[ -e "$f" ]] || continue
    printf '  %-24s %10s bytes  %s\n' "$(basename "$f")" "$(stat -c %s "$f")" \
        "$("$cli" info "$f" 2> /dev/null | sed -n 's/.*, \([0-9]*x[0-9]*\), .*/\1/p')"
done
if command -v djpeg > /dev/null && [[ -e "$work/lossless-jpegtran.jpg" ]]; then
    if cmp -s <(djpeg "$work/lossless-vexmoor.jpg") <(djpeg "$work/lossless-jpegtran.jpg"); then
        echo "vexmoor-cli's and jpegtran's files decode to the same pixels"
    else
        echo "vexmoor-cli's and jpegtran's files decode DIFFERENTLY"
    fi
fi
