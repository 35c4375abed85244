#!/usr/bin/env bash
# Times the copy of one large file through TALLIX (the real binary in a tmux
# pane, driven as a user drives it) against cp of the same file and dd in
# TALLIX's block size, in the same run, and prints the figures. The file is 1 GiB unless TALLIX_BENCH_MIB
# says otherwise; TALLIX_BENCH_ROUNDS rounds of each are timed (default 2).
set -euo pipefail
export LC_ALL=C
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$here/tools/deps.sh"
tallix_require_packages "${TALLIX_BUILD_PACKAGES[@]}" tmux coreutils

mib="${TALLIX_BENCH_MIB:-1024}"
rounds="${TALLIX_BENCH_ROUNDS:-2}"

# The project's default optimised build (-O2), without the tests.
cmake -S "$here" -B "$here/build-bench" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLIX_TESTS=OFF >/dev/null
cmake --build "$here/build-bench" -j "$(nproc)" --target tallix >/dev/null
tallix="$here/build-bench/tallix"

work="$(mktemp -d "${TMPDIR:-/tmp}/tallix-bench-XXXXXX")"
session="tallix-bench-$$"
cleanup() {
    tmux kill-session -t "$session" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/SRC"
echo "Making a file of $mib MiB in $work ..."
head -c "$((mib * 1024 * 1024))" /dev/urandom >"$work/SRC/BIG.BIN"
touch -d 1987-03-04T12:00:00 "$work/SRC/BIG.BIN"
sync
# Read it once so that every timed copy starts from the same cache.
cat "$work/SRC/BIG.BIN" >/dev/null

now() { date +%s.%N; }
# Arithmetic on decimal seconds.
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
rate() { awk "BEGIN { printf \"%.1f\", $mib / $1 }"; }

# Waits until the pane shows `text`; gives up after 60 s.
wait_for_screen() {
    local text="$1" tries=0
    until tmux capture-pane -p -t "$session" 2>/dev/null | grep -qF "$text"; do
        tries=$((tries + 1))
        if [ "$tries" -gt 6000 ]; then
            echo "TALLIX never showed: $text" >&2
            tmux capture-pane -p -t "$session" >&2 2>/dev/null || cat "$work/stderr" >&2
            exit 1
        fi
        if ! tmux has-session -t "$session" 2>/dev/null; then
            echo "TALLIX ended before it showed: $text" >&2
            cat "$work/stderr" >&2
            exit 1
        fi
        sleep 0.01
    done
}

time_cp() {
    rm -rf "$work/CP" && mkdir "$work/CP"
    local start end
    start="$(now)"
    cp "$work/SRC/BIG.BIN" "$work/CP/BIG.BIN"
    end="$(now)"
    cmp -s "$work/SRC/BIG.BIN" "$work/CP/BIG.BIN" || { echo "cp made a different file" >&2; exit 1; }
    calc "$end - $start"
}

# The same file through user space in TALLIX's block size, for scale: cp
# copies inside the kernel (copy_file_range) where it can.
time_dd() {
    rm -rf "$work/DD" && mkdir "$work/DD"
    local start end
    start="$(now)"
    dd if="$work/SRC/BIG.BIN" of="$work/DD/BIG.BIN" bs=16384 status=none
    end="$(now)"
    cmp -s "$work/SRC/BIG.BIN" "$work/DD/BIG.BIN" || { echo "dd made a different file" >&2; exit 1; }
    calc "$end - $start"
}

time_tallix() {
    rm -rf "$work/DST" && mkdir "$work/DST"
    local channel="done-$session"
    tmux new-session -d -s "$session" -x 80 -y 25 -c "$work" \
        "'$tallix' 'SRC\\BIG.BIN' DST /c 2>'$work/stderr'; tmux wait-for -S $channel"
    wait_for_screen "T A L L I X"
    tmux send-keys -t "$session" Enter          # past the title screen
    wait_for_screen "Move w/CURSOR keys"
    tmux send-keys -t "$session" x              # mark BIG.BIN
    sleep 0.2
    local start end
    start="$(now)"
    tmux send-keys -t "$session" Enter          # run the copy
    tmux wait-for "$channel"
    end="$(now)"
    cmp -s "$work/SRC/BIG.BIN" "$work/DST/BIG.BIN" || { echo "TALLIX made a different file" >&2; exit 1; }
    local dated
    dated="$(date -r "$work/DST/BIG.BIN" +%F)"
    [ "$dated" = 1987-03-04 ] || { echo "TALLIX's copy is dated $dated, not 1987-03-04" >&2; exit 1; }
    # The 0.2 s pause before Enter is not counted; the key's way through
    # tmux is, and it is a few milliseconds.
    calc "$end - $start"
}


best() { if [ -z "$1" ] || [ "$(calc "$2 < $1")" != 0.000000 ]; then echo "$2"; else echo "$1"; fi; }

best_cp=""
best_dd=""
best_tallix=""
for round in $(seq 1 "$rounds"); do
    c="$(time_cp)"
    d="$(time_dd)"
    t="$(time_tallix)"
    printf 'round %d: cp %.3f s (%s MiB/s), dd bs=16384 %.3f s (%s MiB/s), TALLIX %.3f s (%s MiB/s)\n' \
        "$round" "$c" "$(rate "$c")" "$d" "$(rate "$d")" "$t" "$(rate "$t")"
    best_cp="$(best "$best_cp" "$c")"
    best_dd="$(best "$best_dd" "$d")"
    best_tallix="$(best "$best_tallix" "$t")"
done

printf 'best of %d, %s MiB: cp %.3f s (%s MiB/s), dd bs=16384 %.3f s (%s MiB/s), TALLIX %.3f s (%s MiB/s); TALLIX/cp %.2f, TALLIX/dd %.2f\n' \
    "$rounds" "$mib" "$best_cp" "$(rate "$best_cp")" "$best_dd" "$(rate "$best_dd")" \
    "$best_tallix" "$(rate "$best_tallix")" "$(calc "$best_tallix / $best_cp")" "$(calc "$best_tallix / $best_dd")"
