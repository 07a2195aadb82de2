#!/usr/bin/env bash
# Fails, naming file and line, when a source under src/ includes what its layer may not:
#  - a project header is named by its folder under src/ ("imaging/KitImage.h"), and only
#    from the same layer or one below it;
#  - imaging, framework, document and cli include no Qt header;
#  - a codec library's header is included only by a codec file (src/imaging/codecs/).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cd "$repo/src"

# The layers each folder may include, its own first.
declare -A allowed=(
    [imaging]="imaging"
    [framework]="framework"
    [document]="document framework imaging"
    [cli]="cli document framework imaging"
    [view]="view document framework imaging"
    [frame]="frame view document framework imaging"
    [app]="app frame view document framework imaging"
)
no_qt=" imaging framework document cli "
codec_headers='^(jpeglib|jerror|jconfig|jmorecfg|turbojpeg|png|pngconf|tiffio|tiff|gif_lib|openjpeg|libmng|libraw/.*|libwmf/.*|zlib)\.h$'

failures=0
fail() {
    echo "$1" >&2
    failures=$((failures + 1))
}

while IFS= read -r file; do
    layer=${file%%/*}
    [ -n "${allowed[$layer]:-}" ] || { fail "$file: not in a known layer folder"; continue; }
    while IFS=: read -r line text; do
        if [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
            header=${BASH_REMATCH[1]}
            target=${header%%/*}
            if [[ $header != */* || ! -f $header ]]; then
                fail "$file:$line: \"$header\" is not named by its folder under src/"
            elif [[ " ${allowed[$layer]} " != *" $target "* ]]; then
                fail "$file:$line: $layer may not include \"$header\" (from $target)"
            fi
        elif [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<([^\>]+)\> ]]; then
            header=${BASH_REMATCH[1]}
            if [[ $no_qt == *" $layer "* && $header =~ ^(Q|qt|Qt) ]]; then
                fail "$file:$line: $layer may not include the Qt header <$header>"
            fi
            if [[ $header =~ $codec_headers && $file != imaging/codecs/* ]]; then
                fail "$file:$line: only codec files include the codec library header <$header>"
            fi
        fi
    done < <(grep -n '#[[:space:]]*include' "$file" || true)
done < <(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort)

if [ "$failures" -gt 0 ]; then
    echo "check-layers.sh: $failures include(s) break the layering" >&2
    exit 1
fi
