#!/bin/sh
# Two builds' benchmarks side by side in one run: each bench of the older
# build is followed at once by the same bench of the newer one, round after
# round, so both meet the same disk and the same load of the machine.
# Usage: bench/compare.sh OLD_BUILD_DIR NEW_BUILD_DIR [rounds] [receipts]
#   (build dirs of Release builds holding bin/bench_*; run from any folder;
#   TMPDIR chooses the disk of the program folders, as for bench_road)
set -u
old=$1 new=$2 rounds=${3:-3} receipts=${4:-400}
cpus=${BENCH_CPUS:-0,1}

run() { # label build bench args...
    label=$1 build=$2 bench=$3
    shift 3
    printf '%s %s %s\n' "--- $label:" "$bench" "$*"
    taskset -c "$cpus" "$build/bin/$bench" "$@" 2>&1 | grep -E 'ratio|road /|per receipt|us/line|per line|per further|160,000|receipts/s' | sed 's/^/    /'
}

for r in $(seq 1 "$rounds"); do
    echo "=== round $r"
    for pair in "older $old" "newer $new"; do
        set -- $pair
        run "$1" "$2" bench_road "$receipts" 0 0
    done
    for pair in "older $old" "newer $new"; do
        set -- $pair
        run "$1" "$2" bench_receipt_lines 10000 80000
    done
done
echo "=== driver links (once each)"
for b in bench_galeb bench_hcp bench_bingo; do
    for pair in "older $old" "newer $new"; do
        set -- $pair
        run "$1" "$2" "$b"
    done
done
