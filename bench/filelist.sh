#!/bin/sh
# The file list over a directory of 100,000 matching files, against find
# listing size, time and name of each file in the same directory.
#   bench/filelist.sh [count]      (default 100000)
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
COUNT=${1:-100000}
BUILD="$ROOT/build-bench"
OUT="$ROOT/bench/out"
DIR="$OUT/filelist-$COUNT"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DTALLIX_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target tallix_core -j8 >/dev/null
c++ -std=c++20 -O2 -I"$ROOT" "$ROOT/bench/filelist_driver.cpp" "$BUILD/libtallix_core.a" -o "$BUILD/filelist_driver"

if [ ! -d "$DIR" ] || [ "$(find "$DIR" -maxdepth 1 -type f | wc -l)" -ne "$COUNT" ]; then
    rm -rf "$DIR"
    mkdir -p "$DIR"
    (cd "$DIR" && seq -f 'F%06g.DAT' 1 "$COUNT" | xargs touch)
fi

now() { date +%s.%N; }
best() {  # best of three wall-clock runs of "$@", in seconds
    b=""
    for _ in 1 2 3; do
        t0=$(now); "$@" >/dev/null; t1=$(now)
        b=$(awk -v a="$t0" -v z="$t1" -v b="$b" 'BEGIN { t = z - a; if (b == "" || t < b) b = t; print b }')
    done
    printf '%.3f' "$b"
}

"$BUILD/filelist_driver" "$DIR"
echo "files in directory: $COUNT"
echo "tallix file list:   $(best "$BUILD/filelist_driver" "$DIR") s (best of 3, whole process)"
echo "find -printf:       $(best find "$DIR" -maxdepth 1 -printf '%s %T@ %f\n') s (best of 3)"
