#!/bin/sh
# The road of a receipt against its durable floor, for one or more builds
# side by side in one run.  For each build, round after round in turns (so
# that every build meets the same disk and the same load of the machine):
#   road   the build's own `Tervan /S` on the simulated device (Test_Test,
#          its pause of 10 ms per request), with RECEIPTS five-line TERVAN
#          receipts waiting in the exchange folder before it starts; the time
#          per receipt is taken from the answers' write stamps, first to last,
#          so the program's start and end are not counted;
#   floor  before and after it, on the same disk: what a receipt's durability
#          needs and no more (`bench_road floor`: per receipt three WAL
#          commits with full sync, the answer file written with a sync and
#          renamed, two archive copies, the same device pause);
#   ratio  road / the mean of the floors before and after it.
# The floor is run by the first build that has `bench_road floor` (the
# newest build given last is looked at first), so every build is held to
# the same floor.
# Usage: bench/road_ratio.sh BUILD_DIR... [-r rounds] [-n receipts]
#   (build dirs of Release builds holding bin/Tervan and the drivers; TMPDIR
#   chooses the disk; BENCH_CPUS the cores, default 0,1; ROAD_WRAP a command
#   put before Tervan, e.g. "strace -c -f -o /tmp/road.strace")
set -u
rounds=3 receipts=300
builds=""
while [ $# -gt 0 ]; do
    case "$1" in
    -r) rounds=$2; shift 2 ;;
    -n) receipts=$2; shift 2 ;;
    *) builds="$builds $(cd "$1" && pwd)"; shift ;;
    esac
done
[ -n "$builds" ] || { echo "usage: $0 BUILD_DIR... [-r rounds] [-n receipts]" >&2; exit 2; }
cpus=${BENCH_CPUS:-0,1}
wrap=${ROAD_WRAP:-}
work=${TMPDIR:-/tmp}/tervan-road-ratio-$$
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT INT TERM

floorbin=""
for b in $builds; do
    if "$b/bin/bench_road" floor 1 2> /dev/null | grep -q "^floor:"; then floorbin="$b/bin/bench_road"; fi
done
[ -n "$floorbin" ] || { echo "no build given has 'bench_road floor'" >&2; exit 2; }

# The receipts the in-process bench carries out (bench/road.cpp).
put_receipts() { # folder
    i=1
    while [ "$i" -le "$receipts" ]; do
        a=$((i % 50))
        name=$(printf 'PF%06d.DAT' "$i")
        printf 'PRO;%03d;Artikal %d;2;1;10.00\r\nPRO;101;Hleb;2;2;45.50\r\nPRO;102;Mleko;2;1;99.99\r\nPRO;103;Sir;1;0.5;800.00\r\nUPL;600.99;0;0\r\n' \
            "$a" "$a" > "$1/.$name"
        mv "$1/.$name" "$1/$name"
        i=$((i + 1))
    done
}

# Milliseconds per receipt of one run of the build's Tervan /S.
road() { # build
    home=$work/home
    rm -rf "$home"
    mkdir -p "$home/Razmena"
    printf 'Test_Test;OEM;LAT;NAZIV;0;19200;TERVAN;%s;55' "$home/Razmena" > "$home/Postavka.cfg"
    put_receipts "$home/Razmena"
    TERVAN_HOME=$home QT_QPA_PLATFORM= DISPLAY= WAYLAND_DISPLAY= taskset -c "$cpus" $wrap "$1/bin/Tervan" /S \
        > "$home/out.txt" 2>&1 &
    pid=$!
    waited=0
    while [ "$(ls "$home/Razmena/Odgovor" 2> /dev/null | grep -c '^VF')" -lt "$receipts" ]; do
        sleep 0.2
        waited=$((waited + 1))
        if [ "$waited" -gt 3000 ] || ! kill -0 "$pid" 2> /dev/null; then
            echo "  (the road did not answer every receipt; see $home/out.txt)" >&2
            kill "$pid" 2> /dev/null
            wait "$pid" 2> /dev/null
            echo nan nan
            return
        fi
    done
    # The program's CPU time (user + system, its start included) per receipt.
    tpid=$(pgrep -P "$pid" | head -n 1)
    [ -n "$tpid" ] || tpid=$pid
    awk -v n="$receipts" -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.2f\n", 1000 * ($12 + $13) / hz / n }' \
        "/proc/$tpid/stat" > "$home/cpu.txt"
    # SIGTERM to the program itself, not to a wrapper (strace passes none on).
    kill -TERM $(pgrep -P "$pid") "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
    (cd "$home/Razmena/Odgovor" && stat -c '%.9Y' VF*.DAT) | sort -n |
        awk -v n="$receipts" -v cpu="$(cat "$home/cpu.txt")" 'NR == 1 { a = $1 } { b = $1 } END { printf "%.3f %s\n", 1000 * (b - a) / (n - 1), cpu }'
}

floor() {
    TMPDIR=$work taskset -c "$cpus" "$floorbin" floor "$receipts" | awk '/^floor:/ { print $2 }'
}

echo "road of $receipts five-line receipts (Tervan /S, simulated device) against the durable floor;"
echo "cores $cpus, $rounds rounds, builds in turns; floor by $floorbin"
summary=""
# Every road run lies between two floor runs; its ratio is taken against
# their mean, so that a change of the disk's load in between counts half.
before=$(floor)
r=1
while [ "$r" -le "$rounds" ]; do
    echo "=== round $r"
    for b in $builds; do
        set -- $(road "$b")
        ms=${1:-nan} cpu=${2:-nan}
        after=$(floor)
        ratio=$(awk -v a="$ms" -v b="$before" -v c="$after" \
            'BEGIN { f = (b + c) / 2; if (f > 0 && a == a + 0) printf "%.3f", a / f; else print "nan" }')
        printf '  %-44s road %7s ms (CPU %5s ms)  floor %7s/%7s ms  road / floor %s\n' "$b" "$ms" "$cpu" \
            "$before" "$after" "$ratio"
        summary="$summary$b $ratio
"
        before=$after
    done
    r=$((r + 1))
done
echo "=== road / floor per build (rounds in order)"
for b in $builds; do
    printf '  %-50s' "$b"
    printf '%s' "$summary" | awk -v b="$b" '$1 == b { printf " %s", $2 } END { print "" }'
done
