#!/usr/bin/env bash
# TALLIX as its users feel it: builds it optimised, drives the real binary on a
# pseudo-terminal with scripted keys and prints one line per figure, each a
# ratio against a peer measured in the same run on the same data.
#
#   bench/run.sh
#
# BENCH_RUNS (default 5) and BENCH_BIG_RUNS (default 3) set the runs behind
# each median; BENCH_BIG_MIB (default 1024) the size of the large file,
# BENCH_SPARSE_GIB (default 4) that of the sparse file and BENCH_LIST_FILES
# (default 100000) the files of the long list. The data lives in bench/out/
# while the benchmark runs and is removed afterwards; as root, a loop-mounted
# XFS with reflinks and a tmpfs are mounted there for their figures.
# BENCH_ONLY=big,reflink,rename,durable,sparse,list,bytes,title,small,scan,verify,device,stall
# measures only the figures named (scan: start-up to the list on directories
# of up to 1,000,000 names; verify: a copy with TALLIX_VERIFY set; device: copies,
# a move and a delete on a loop device throttled to 20 MiB/s, as root; stall:
# SIGTERM to the end of a copy whose terminal stopped reading);
# BENCH_WRAPPER="perf record -g -o FILE" (or strace, valgrind) starts every
# TALLIX run under that command, for profiling; BENCH_TALLIX names another
# TALLIX binary to measure (an older build, for comparison).
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$root/tools/deps.sh"
tallix_require_packages "${TALLIX_BUILD_PACKAGES[@]}" libvterm-dev coreutils findutils ncurses-bin time strace

big_mib="${BENCH_BIG_MIB:-1024}"
sparse_gib="${BENCH_SPARSE_GIB:-4}"
list_files="${BENCH_LIST_FILES:-100000}"
build="$root/build-bench"

echo "Building TALLIX (Release) in $build ..."
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTALLIX_TESTS=OFF -DTALLIX_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target tallix tallix_bench_driver >/dev/null
tallix="${BENCH_TALLIX:-$build/tallix}"

mkdir -p "$root/bench/out"
work="$(mktemp -d "$root/bench/out/run-XXXXXX")"
mounted=()
slow_loop=""
slow_throttle=""
slow_cgroup=""
cleanup() {
    local point
    for point in ${mounted[@]+"${mounted[@]}"}; do umount "$point" 2>/dev/null || umount -l "$point"; done
    if [ -n "$slow_throttle" ]; then echo "$slow_throttle 0" >/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device || true; fi
    if [ -n "$slow_cgroup" ]; then
        echo $$ >"$(dirname "$slow_cgroup")/cgroup.procs" 2>/dev/null || true
        rmdir "$slow_cgroup" 2>/dev/null || true
    fi
    if [ -n "$slow_loop" ]; then losetup -d "$slow_loop" || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "Making the data in $work ..."
mkdir -p "$work/BIG/SRC" "$work/BIG/DST" "$work/LIST/SRC" "$work/LIST/DST" "$work/SMALL/SRC" "$work/SMALL/DST"
head -c "$((big_mib * 1024 * 1024))" /dev/urandom >"$work/BIG/SRC/BIG.BIN"
(cd "$work/LIST/SRC" && seq -f 'F%06g.DAT' 1 "$list_files" | xargs touch)
for i in $(seq -w 1 105); do head -c 4096 /dev/urandom >"$work/SMALL/SRC/F$i.DAT"; done
# A sparse file: a few parts of data far apart, holes between and after them.
mkdir -p "$work/SPARSE/SRC" "$work/SPARSE/DST" "$work/MOVE/SRC" "$work/MOVE/DST" "$work/DURABLE/DST"
truncate -s "${sparse_gib}G" "$work/SPARSE/SRC/SPARSE.BIN"
for at_mib in 0 1024 $((sparse_gib * 1024 / 2 + 3)); do
    head -c $((8 * 1024 * 1024)) /dev/urandom |
        dd of="$work/SPARSE/SRC/SPARSE.BIN" bs=1M seek="$at_mib" conv=notrunc status=none
done
touch -d 1987-03-04T12:00:00 "$work/BIG/SRC/BIG.BIN" "$work"/SMALL/SRC/* "$work/SPARSE/SRC/SPARSE.BIN"
# Where root may: a file system with reflinks holding the large file, and a
# memory file system to move it from.
if [ "$(id -u)" -eq 0 ]; then
    if tallix_require_packages xfsprogs >/dev/null &&
        truncate -s "$((big_mib * 3 + 512))M" "$work/xfs.img" &&
        mkfs.xfs -q -m reflink=1 "$work/xfs.img" && mkdir -p "$work/XFS" &&
        mount -o loop "$work/xfs.img" "$work/XFS"; then
        mounted+=("$work/XFS")
        mkdir -p "$work/XFS/SRC" "$work/XFS/DST" "$work/XFS/CP"
        cp --reflink=never "$work/BIG/SRC/BIG.BIN" "$work/XFS/SRC/BIG.BIN"
    fi
    mkdir -p "$work/TMPFS"
    if mount -t tmpfs -o "size=$((big_mib + 256))m" tmpfs "$work/TMPFS"; then
        mounted+=("$work/TMPFS")
        mkdir -p "$work/TMPFS/SRC"
    fi
fi
# A slow device: an ext4 on a loop device whose writes the kernel throttles
# to 20 MiB/s (a slow USB stick), mounted on SLOW/DEV, with its sources on
# the local disk. The throttle is cgroup v1's blkio on the device, or v2's
# io.max in a group of this script's own.
slow_device() {
    [ "$(id -u)" -eq 0 ] || { slow_problem="a throttled loop device needs root"; return 1; }
    tallix_require_packages e2fsprogs >/dev/null || { slow_problem="mkfs.ext4 (e2fsprogs) is not installed"; return 1; }
    mkdir -p "$work/SLOW/SRC/SMALL" "$work/SLOW/DEV"
    truncate -s 2G "$work/slow.img" && mkfs.ext4 -q "$work/slow.img" || { slow_problem="mkfs.ext4 failed"; return 1; }
    slow_loop="$(losetup -f --show "$work/slow.img")" || { slow_problem="no loop device could be set up"; return 1; }
    mount "$slow_loop" "$work/SLOW/DEV" || { slow_problem="the loop device would not mount"; return 1; }
    mounted=("$work/SLOW/DEV" ${mounted[@]+"${mounted[@]}"})
    local numbers
    numbers="$(lsblk -dno MAJ:MIN "$slow_loop" | tr -d ' ')"
    if [ -w /sys/fs/cgroup/blkio/blkio.throttle.write_bps_device ] &&
        echo "$numbers 20971520" >/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device; then
        slow_throttle="$numbers"
    else
        local v2
        v2="$(findmnt -rno TARGET -t cgroup2 | head -n1)"
        [ -n "$v2" ] && grep -qw io "$v2/cgroup.controllers" 2>/dev/null || { slow_problem="no blkio or io cgroup controller to throttle with"; return 1; }
        echo +io >"$v2/cgroup.subtree_control" 2>/dev/null || true
        slow_cgroup="$(mktemp -d "$v2/tallix-bench-XXXXXX")" &&
            echo "$numbers wbps=20971520" >"$slow_cgroup/io.max" && echo $$ >"$slow_cgroup/cgroup.procs" ||
            { slow_problem="the io cgroup refused the throttle"; return 1; }
    fi
    head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/SLOW/SRC/BIG.BIN"
    head -c $((200 * 1024 * 1024)) /dev/urandom >"$work/SLOW/SRC/HUGE.BIN"
    for i in $(seq -w 1 105); do head -c 65536 /dev/urandom >"$work/SLOW/SRC/SMALL/F$i.DAT"; done
}
if [[ -z "${BENCH_ONLY:-}" || ",${BENCH_ONLY}," == *,device,* ]]; then
    slow_problem=""
    if slow_device; then
        export BENCH_SLOW_DEVICE="${slow_loop#/dev/}"
    else
        export BENCH_SLOW_PROBLEM="$slow_problem"
    fi
fi
sync

# The scan's directories of many names, made only when the scan is measured.
if [[ -z "${BENCH_ONLY:-}" || ",${BENCH_ONLY}," == *,scan,* ]]; then
    for names in 1000 100000 300000 1000000; do
        mkdir -p "$work/SCAN/N$names"
        (cd "$work/SCAN/N$names" && seq -f 'F%07g.DAT' 1 "$names" | xargs touch)
    done
    sync
fi

"$build/bench/tallix_bench_driver" "$tallix" "$work"
