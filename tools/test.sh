#!/usr/bin/env bash
# Builds everything and runs all tests twice: a normal build and a build
# with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/deps.sh
# A new build folder is made for Ninja (tools/deps.sh installs it), which
# schedules the build better than make; one made before keeps its own.
command -v ninja > /dev/null && export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
jobs=$(nproc)
# Most tests wait on devices, programs and clocks they start (a tenth of a
# core each or less): four run per core, which every test keeps up with
# (a scaled program clock leaves every real-time margin 50 ms or more).
tests=$((jobs * 4))
run() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$tests")
}
run build "$@"
if [ "${TERVAN_SKIP_SANITIZE:-0}" != 1 ]; then
  # The sanitizer build is there to run the tests: the benchmarks and the
  # tools for a person, which no test runs, are left out.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run build-asan -DTERVAN_SANITIZE=ON -DTERVAN_BENCH=OFF -DTERVAN_TOOLS=OFF "$@"
fi
