#!/usr/bin/env bash
# Writes translations/vexmoor.ts afresh from the texts the window layers send through Qt's
# translation calls: the source file translators start from. With --check it only tells
# whether the committed file is current (exit 1 when it is not).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
[ -x "$lupdate" ] || { echo "update-translations.sh: lupdate not found (qt6-l10n-tools)" >&2; exit 2; }

run_lupdate() { # TS-FILE
    (cd "$repo" && "$lupdate" -silent -no-obsolete -locations none -source-language en \
        src/frame src/app src/view -ts "$1")
}

if [ "${1:-}" = "--check" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cp "$repo/translations/vexmoor.ts" "$work/vexmoor.ts"
    run_lupdate "$work/vexmoor.ts"
    if ! diff -u "$repo/translations/vexmoor.ts" "$work/vexmoor.ts"; then
        echo "translations/vexmoor.ts is not current: run scripts/update-translations.sh" >&2
        exit 1
    fi
    exit 0
fi
run_lupdate "$repo/translations/vexmoor.ts"
