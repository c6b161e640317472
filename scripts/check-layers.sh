#!/usr/bin/env bash
# Fails when a file in src/ includes a header of a layer at or above its own (other than its own
# folder). The layers, bottom to top:
#   common <- protocols, platform <- devices <- drivers, transfer <- app <- ui <- main.cpp
# Folders of one layer do not include each other either: each include points down.
set -euo pipefail
cd "$(dirname "$0")/../src"

rank() {
    case "$1" in
    common) echo 0 ;;
    protocols | platform) echo 1 ;;
    devices) echo 2 ;;
    drivers | transfer) echo 3 ;;
    app) echo 4 ;;
    ui) echo 5 ;;
    main.cpp) echo 6 ;;
    *) echo "" ;;
    esac
}

status=0
while IFS= read -r file; do
    folder=${file%%/*}
    own=$(rank "$folder")
    if [ -z "$own" ]; then
        echo "check-layers: $file is in no known layer" >&2
        status=1
        continue
    fi
    while IFS= read -r line; do
        header=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/' <<<"$line")
        target=${header%%/*}
        # Headers of the same folder, or without a folder (generated ui_*.h), are the file's own.
        [ "$target" = "$header" ] && continue
        [ "$target" = "$folder" ] && continue
        their=$(rank "$target")
        [ -z "$their" ] && continue
        if [ "$their" -ge "$own" ]; then
            echo "check-layers: src/$file includes \"$header\": $target is not below $folder" >&2
            status=1
        fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
done < <(find . -name '*.cpp' -o -name '*.h' | sed 's#^\./##' | sort)

if [ "$status" -eq 0 ]; then
    echo "check-layers: every include in src/ points down a layer"
fi
exit "$status"
