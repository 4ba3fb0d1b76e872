#!/usr/bin/env bash
# The road of a receipt against its durable floor, for one or more builds
# side by side in one run.
#   road   each build's own `Tervan /S` on the simulated device (Test_Test,
#          its pause of 10 ms per request), running for the whole run, each
#          on a program folder of its own; receipts (five-line TERVAN files)
#          are put into its exchange folder CHUNK at a time, all at once, and
#          carried out as a backlog; a chunk's time runs from its first answer
#          to its last input moved into the archive (the stamps of the answer
#          files and of the archive folder), so the scan interval is not
#          counted, the archiving of the last inputs is;
#   floor  on the same disk, what a receipt's durability needs and no more
#          (`bench_road floor`: per receipt three WAL commits with full sync,
#          the answer file written with a sync and renamed, two archive
#          copies, the same device pause), CHUNK receipts at a time;
#   ratio  road / floor per receipt.
# The chunks take turns: floor, first build, floor, second build, floor ...,
# so that every build meets the same disk and the same load of the machine,
# and each road chunk is held to the mean of the floor chunks on either side
# of it.  A round is RECEIPTS receipts per build.  The floor is run by the
# last build given that has `bench_road floor`, so every build is held to
# the same floor.
# Usage: bench/road_ratio.sh BUILD_DIR... [-r rounds] [-n receipts] [-c chunk]
#   (build dirs of Release builds holding bin/Tervan and the drivers;
#   defaults 3 rounds of 300 receipts in chunks of 50; TMPDIR chooses the
#   disk, BENCH_CPUS the cores (default 0,1), ROAD_WRAP a command put before
#   each Tervan, e.g. "strace -c -f -o /tmp/road.strace"; ROAD_FLOOR the
#   bench_road that runs the floor; ROAD_CHUNKS=1 prints every chunk)
set -u
rounds=3 receipts=300 chunk=50
builds=()
while [ $# -gt 0 ]; do
    case "$1" in
    -r) rounds=$2; shift 2 ;;
    -n) receipts=$2; shift 2 ;;
    -c) chunk=$2; shift 2 ;;
    *) builds+=("$(cd "$1" && pwd)"); shift ;;
    esac
done
[ ${#builds[@]} -gt 0 ] || { echo "usage: $0 BUILD_DIR... [-r rounds] [-n receipts] [-c chunk]" >&2; exit 2; }
[ "$chunk" -ge 2 ] && [ "$receipts" -ge "$chunk" ] || { echo "need receipts >= chunk >= 2" >&2; exit 2; }
cpus=${BENCH_CPUS:-0,1}
wrap=${ROAD_WRAP:-}
work=${TMPDIR:-/tmp}/tervan-road-ratio-$$
mkdir -p "$work"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -TERM $(pgrep -P "$p") "$p" 2> /dev/null; done
    for p in "${pids[@]}"; do wait "$p" 2> /dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

floorbin=${ROAD_FLOOR:-}
for b in "${builds[@]}"; do
    [ -z "${ROAD_FLOOR:-}" ] || break
    if "$b/bin/bench_road" floor 2 2> /dev/null | grep -q "^floor:"; then floorbin="$b/bin/bench_road"; fi
done
[ -n "$floorbin" ] || { echo "no build given has 'bench_road floor'" >&2; exit 2; }

# Milliseconds per receipt of CHUNK floor receipts, and their CPU time.
floor() {
    TMPDIR=$work taskset -c "$cpus" "$floorbin" floor "$chunk" | awk '/^floor:/ { print $2; sub(/\)/, "", $NF); print $(NF - 1) }'
}

# The receipts the in-process bench carries out (bench/road.cpp), from
# number $2 on, put whole into the exchange folder $1, all within a moment
# (written beside it first), so that one scan lists them all.
put_chunk() {
    local i a stage=$1.new
    mkdir -p "$stage"
    for ((i = $2; i < $2 + chunk; i++)); do
        a=$((i % 50))
        printf 'PRO;%03d;Artikal %d;2;1;10.00\r\nPRO;101;Hleb;2;2;45.50\r\nPRO;102;Mleko;2;1;99.99\r\nPRO;103;Sir;1;0.5;800.00\r\nUPL;600.99;0;0\r\n' \
            "$a" "$a" > "$stage/$(printf 'PF%06d.DAT' "$i")"
    done
    sync -f "$stage"
    mv "$stage"/PF* "$1/"
}

# Waits until the chunk from number $2 on is answered and archived in the
# exchange folder $1; prints its milliseconds per receipt (first answer to
# last input archived, over chunk - 1 receipts), or nan.
road_chunk() {
    local ex=$1 from=$2 waited=0 names day
    names=$(for ((i = from; i < from + chunk; i++)); do printf 'VF%06d.DAT\n' "$i"; done)
    while :; do
        if [ "$(cd "$ex/Odgovor" && ls $names 2> /dev/null | wc -l)" -eq "$chunk" ] &&
            ! ls -A "$ex" | grep -q -e '^PF' -e '^\.Tervan\.[0-9]'; then
            break
        fi
        waited=$((waited + 1))
        if [ "$waited" -gt 30000 ]; then
            echo "  (a chunk was not answered in time: $ex)" >&2
            echo nan
            return
        fi
        sleep 0.02
    done
    day=$(ls -t "$ex/Arhiva" | head -n 1)
    { (cd "$ex/Odgovor" && stat -c '%.9Y' $names) | sort -n | head -n 1; stat -c '%.9Y' "$ex/Arhiva/$day"; } |
        awk -v n="$chunk" 'NR == 1 { a = $1 } NR == 2 { b = $1 } END { printf "%.3f\n", 1000 * (b - a) / (n - 1) }'
    # Read and taken away, as the business program does.
    (cd "$ex/Odgovor" && rm -f $names)
}

# CPU seconds a process has used so far.
cpu_of() {
    awk -v hz="$(getconf CLK_TCK)" '{ sub(/.*\) /, ""); printf "%.3f\n", ($12 + $13) / hz }' "/proc/$1/stat" 2> /dev/null || echo 0
}

# Each build's Tervan /S, on its own program folder, started with an empty
# exchange folder.
tervan=()
for k in "${!builds[@]}"; do
    home=$work/b$k
    mkdir -p "$home/Razmena"
    printf 'Test_Test;OEM;LAT;NAZIV;0;19200;TERVAN;%s;55' "$home/Razmena" > "$home/Postavka.cfg"
    TERVAN_HOME=$home QT_QPA_PLATFORM= DISPLAY= WAYLAND_DISPLAY= taskset -c "$cpus" $wrap "${builds[$k]}/bin/Tervan" /S \
        > "$home/out.txt" 2>&1 &
    pids+=($!)
done
for k in "${!builds[@]}"; do
    for ((w = 0; w < 1500; w++)); do
        [ -d "$work/b$k/Razmena/Odgovor" ] && grep -q "Nadzor" "$work/b$k/Tervan.log" 2> /dev/null && break
        sleep 0.02
    done
    t=$(pgrep -P "${pids[$k]}" | head -n 1)
    tervan+=("${t:-${pids[$k]}}")
done

echo "road of five-line receipts (Tervan /S, simulated device) against the durable floor;"
echo "cores $cpus; $rounds rounds of $receipts receipts per build in chunks of $chunk, builds and floor in turns;"
echo "floor by $floorbin"
results=$work/results
next=()
for k in "${!builds[@]}"; do next+=(1); done
for ((r = 1; r <= rounds; r++)); do
    echo "=== round $r"
    cpu0=()
    for k in "${!builds[@]}"; do cpu0+=("$(cpu_of "${tervan[$k]}")"); done
    read -r before fcpu < <(floor | paste -s -d ' ')
    for ((c = 0; c < receipts / chunk; c++)); do
        for k in "${!builds[@]}"; do
            ex=$work/b$k/Razmena
            put_chunk "$ex" "${next[$k]}"
            ms=$(road_chunk "$ex" "${next[$k]}")
            next[$k]=$((next[$k] + chunk))
            read -r after fcpu < <(floor | paste -s -d ' ')
            echo "$r $k $ms $before $after $fcpu" >> "$results"
            [ -z "${ROAD_CHUNKS:-}" ] || echo "    chunk: ${builds[$k]} road $ms ms, floor $before / $after ms"
            before=$after
        done
    done
    for k in "${!builds[@]}"; do
        cpu=$(awk -v a="${cpu0[$k]}" -v b="$(cpu_of "${tervan[$k]}")" -v n="$receipts" 'BEGIN { printf "%.2f", 1000 * (b - a) / n }')
        awk -v r="$r" -v k="$k" -v b="${builds[$k]}" -v cpu="$cpu" '
            $1 == r && $2 == k { road += $3; floor += ($4 + $5) / 2; fcpu += $6; n++ }
            END { printf "  %-44s road %7.3f ms (CPU %5s ms)  floor %7.3f ms (CPU %5.2f ms)  road / floor %.3f\n",
                         b, road / n, cpu, floor / n, fcpu / n, road / floor }' "$results"
    done
done
echo "=== road / floor per build: each round; the median of all its chunks"
for k in "${!builds[@]}"; do
    printf '  %-50s' "${builds[$k]}"
    for ((r = 1; r <= rounds; r++)); do
        awk -v r="$r" -v k="$k" '$1 == r && $2 == k { road += $3; floor += ($4 + $5) / 2 } END { printf " %.3f", road / floor }' "$results"
    done
    awk -v k="$k" '$2 == k { print 2 * $3 / ($4 + $5) }' "$results" | sort -n |
        awk '{ v[NR] = $1 } END { printf "; median %.3f of %d chunks\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, NR }'
done
