#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and fuzzes one of them, seeded from the corpus.
#   scripts/fuzz.sh TARGET [SECONDS [LIBFUZZER-FLAGS...]]     TARGET: bmp ico tga pcx wbmp pnm ras pgx ska jpeg png gif tiff mng wmf jp2 jpc raw detect
# New inputs go to fuzz/corpus-TARGET/ (not committed); a crash is written to the current
# folder as crash-*: minimise it and commit it under fuzz/crashes/TARGET/. Later flags win, so
# e.g. -malloc_limit_mb=4096 lets a decoder whose library reserves more than it touches run.
# The decoders run under a 16 MiB memory limit; VEXMOOR_FUZZ_MEMORY=default runs them under the
# program's own budget (a quarter of the memory) and VEXMOOR_FUZZ_MEMORY=BYTES under any other;
# then pass an -rss_limit_mb that a picture of that budget fits, e.g. -rss_limit_mb=16384.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-600}

CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEXMOOR_FUZZ=ON -DVEXMOOR_TESTS=OFF -DVEXMOOR_BENCH=OFF >/dev/null
cmake --build build/fuzz --target "fuzz_$target" -j"$(nproc)"

corpus=../shared/corpus
if [ "$target" = detect ]; then dirs=("$corpus"); else dirs=("$corpus/$target" "$corpus/bad/$target"); fi
dirs+=("fuzz/crashes/$target" "tests/data/$target" "tests/bad/$target")
seeds=()
for d in "${dirs[@]}"; do
    if [ -d "$d" ]; then seeds+=("$d"); fi
done
mkdir -p "fuzz/corpus-$target"
exec "build/fuzz/fuzz/fuzz_$target" "fuzz/corpus-$target" "${seeds[@]}" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=262144 -print_final_stats=1 "${@:3}"
