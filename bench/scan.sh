#!/usr/bin/env bash
# Times the directory search over a directory of many files against
# `find -maxdepth 1 -printf`, which reads the directory once and stats each
# entry once. Usage: bench/scan.sh [number-of-files]  (default 100000)
set -euo pipefail

count=${1:-100000}
bench=$(cd "$(dirname "$0")" && pwd)
source_dir=$(dirname "$bench")
out=$bench/out
mkdir -p "$out"

cmake -S "$source_dir" -B "$out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLIX_TESTS=OFF >/dev/null
cmake --build "$out/build" --target tallix_core -j8 >/dev/null
g++ -std=c++20 -O2 -I "$source_dir" "$bench/scan_driver.cpp" "$out/build/libtallix_core.a" -o "$out/scan_driver"

work=$(mktemp -d "${TMPDIR:-/tmp}/tallix-scan-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
(cd "$work/files" && seq -f 'file%06g.dat' "$count" | xargs touch)
echo "$count files in $work/files ($(df -T "$work" | awk 'NR==2 {print $2}'))"

# Best of five runs of a command, in seconds.
best_of_five() {
    local best=0
    for _ in 1 2 3 4 5; do
        local start end
        start=$(date +%s%N)
        "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        if ((best == 0 || end - start < best)); then best=$((end - start)); fi
    done
    printf '%d.%03d' $((best / 1000000000)) $((best / 1000000 % 1000))
}

find_time=$(best_of_five find "$work/files" -maxdepth 1 -printf '%s %T@ %f\n')
scan_time=$(best_of_five "$out/scan_driver" "$work/files")
found=$("$out/scan_driver" "$work/files" 2>/dev/null | wc -l)
echo "find -maxdepth 1 -printf: ${find_time} s"
echo "findFirst/findNext *.*:   ${scan_time} s ($found entries)"
