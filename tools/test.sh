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
build() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}
check() {
  (cd "$1" && ctest --output-on-failure -j "$tests")
}
build build "$@"
if [ "${TERVAN_SKIP_SANITIZE:-0}" = 1 ]; then
  check build
  exit
fi
# The normal build's tests mostly wait, so they run while the sanitizer
# build compiles.  The compiler runs at a lower priority than the tests,
# which get the processor the moment they wake, as on a machine of their
# own; what they leave, the build takes.  Their report is shown once the
# build is done.
log=build/Testing/normal-tests.log
mkdir -p build/Testing
(cd build && exec ctest --output-on-failure -j "$tests") > "$log" 2>&1 &
normal=$!
# Stopped before they end, they are stopped too.
trap 'kill "$normal" 2> /dev/null || true' EXIT
trap 'exit 130' INT TERM
built=0
(
  renice -n 10 -p "$BASHPID" > /dev/null
  # The sanitizer build is there to run the tests: the benchmarks and the
  # tools for a person, which no test runs, are left out.
  build build-asan -DTERVAN_SANITIZE=ON -DTERVAN_BENCH=OFF -DTERVAN_TOOLS=OFF "$@"
) || built=$?
passed=0
wait "$normal" || passed=$?
trap - EXIT INT TERM
echo "Tests of the normal build:"
cat "$log"
if [ "$built" != 0 ]; then
  echo "tools/test.sh: the sanitizer build failed" >&2
  exit "$built"
fi
failed=0
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 check build-asan || failed=$?
if [ "$passed" != 0 ]; then
  echo "tools/test.sh: tests of the normal build failed (their report is above)" >&2
  failed=$passed
fi
exit "$failed"
