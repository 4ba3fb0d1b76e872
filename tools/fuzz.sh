#!/usr/bin/env bash
# Runs the fuzz targets of fuzz/ under libFuzzer.
#
#   tools/fuzz.sh [-t SECONDS] [-j JOBS] [TARGET ...]
#   tools/fuzz.sh -m [TARGET ...]
#
# Each target (all by default) is fuzzed for SECONDS (default 600) with
# JOBS workers (default 1), starting from its seed corpus fuzz/corpus/<name>;
# the inputs it finds new paths with are kept in build-fuzz/corpus/<name>
# (not in the source tree), and a crash, a leak, undefined behaviour, an
# input that takes over 10 s or one that makes the process grow over
# 2 GB stops the target and leaves its input in build-fuzz/findings/<name>/.
# Targets run one after the other; FUZZ_PARALLEL=N runs N at once.  Needs
# clang and its libFuzzer runtime (installed with apt when missing, as root
# or through sudo).
# The exit status is 0 only when no target found anything.
#
# -m (no fuzzing) adds to each seed corpus the fewest inputs of
# build-fuzz/corpus/<name> that reach code its seeds do not (edges, not hit
# counts), for the replay in the tests to keep.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=600
jobs=1
merge=0
while getopts "t:j:m" o; do
  case $o in
    t) seconds=$OPTARG ;;
    j) jobs=$OPTARG ;;
    m) merge=1 ;;
    *) echo "usage: $0 [-t SECONDS] [-j JOBS] [TARGET ...] | -m [TARGET ...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

# What the build needs (tools/deps.sh), then clang and the libFuzzer runtime
# of the clang installed: Debian ships the runtime apart from clang
# (libclang-rt-N-dev, N clang's major version).  Installed only here: the
# ordinary build and its tests need neither.
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
links_fuzzer() {
  command -v clang++ >/dev/null || return 1
  local probe
  probe=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' >"$probe/p.cpp"
  clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1
  local ok=$?
  rm -rf "$probe"
  return $ok
}
tools/deps.sh >/dev/null 2>&1 || as_root tools/deps.sh >/dev/null
if ! links_fuzzer; then
  echo "tools/fuzz.sh: installing clang and its libFuzzer runtime"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  command -v clang++ >/dev/null || as_root apt-get install -y -qq --no-install-recommends clang
  major=$(clang++ -dumpversion | cut -d. -f1)
  links_fuzzer || as_root apt-get install -y -qq --no-install-recommends "libclang-rt-$major-dev"
  links_fuzzer || { echo "tools/fuzz.sh: clang++ cannot link a libFuzzer target" >&2; exit 2; }
fi

build=${FUZZ_BUILD_DIR:-build-fuzz}
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTERVAN_FUZZ=ON -DTERVAN_TESTS=OFF -DTERVAN_BENCH=OFF \
    -DTERVAN_TOOLS=OFF -DTERVAN_PCH=OFF -DCMAKE_CXX_COMPILER_LAUNCHER="$(command -v ccache || true)" >/dev/null
fi
build=$(realpath "$build")
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/corpus/*/; do targets+=("$(basename "$f")"); done
fi
ninja -C "$build" -j "${JOBS:-6}" "${targets[@]/#/fuzz_}"

if [ "$merge" -eq 1 ]; then
  for t in "${targets[@]}"; do
    [ -d "$build/corpus/$t" ] || continue
    (cd "$build" && "$build/fuzz/fuzz_$t" -merge=1 -use_counters=0 "$root/fuzz/corpus/$t" "$build/corpus/$t" \
      >"$build/merge-$t.log" 2>&1)
    echo "tools/fuzz.sh: $t: $(grep -o '[0-9]* new files' "$build/merge-$t.log" || echo '0 new files') in fuzz/corpus/$t"
  done
  exit 0
fi

run() {
  local t=$1 here
  here=$(pwd)
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  echo "tools/fuzz.sh: $t for ${seconds}s with $jobs worker(s)"
  local parallel_args=()
  [ "$jobs" -gt 1 ] && parallel_args=(-jobs="$jobs" -workers="$jobs")
  # The leak check at every input's end, the time and memory limits, and
  # the run's own end after `seconds`.  Run in the findings folder, where
  # the workers write their logs (fuzz-N.log).
  if (cd "$build/findings/$t" &&
      "$build/fuzz/fuzz_$t" "$build/corpus/$t" "$here/fuzz/corpus/$t" -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 -max_len=65536 -detect_leaks=1 -print_final_stats=1 \
        "${parallel_args[@]}" -artifact_prefix="$build/findings/$t/") >"$build/findings/$t.log" 2>&1; then
    echo "tools/fuzz.sh: $t: nothing found"
  else
    echo "tools/fuzz.sh: $t: FOUND something, see $build/findings/$t/ and $build/findings/$t.log"
    return 1
  fi
}

status=0
parallel=${FUZZ_PARALLEL:-1}
pids=()
for t in "${targets[@]}"; do
  run "$t" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || status=1
    pids=("${pids[@]:1}")
  fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done
exit $status
