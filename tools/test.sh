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
  (cd "$1" && shift && ctest --output-on-failure -j "$tests" "$@")
}
build build "$@"
if [ "${TERVAN_SKIP_SANITIZE:-0}" = 1 ]; then
  check build
  exit
fi
# The tests mostly wait, so each build's tests run while the sanitizer
# build compiles.  The compiler runs at a lower priority than the tests,
# which get the processor the moment they wake, as on a machine of their
# own; what they leave, the build takes.  The sanitizer build first makes
# the programs whose tests take longest; their tests run once the normal
# build's are done (one run of tests at a time), while the rest is built.
# Each report is shown once its run is done; any failure fails the whole.
first=(framedfault bingo hcp app)
asan=(env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1)
# Run in a subshell of its own, "$@" is that subshell (so a kill reaches it).
later() {
  renice -n 10 -p "$BASHPID" > /dev/null && exec "$@"
}
mkdir -p build/Testing build-asan/Testing/first
log=build/Testing/normal-tests.log
(cd build && exec ctest --output-on-failure -j "$tests") > "$log" 2>&1 &
normal=$!
rest=
# Stopped before they end, they are stopped too.
trap 'kill $normal $rest 2> /dev/null || true' EXIT
trap 'exit 130' INT TERM
built=0
# The benchmarks and the tools for a person, which no test runs, are left out.
(later cmake -S . -B build-asan -DTERVAN_SANITIZE=ON -DTERVAN_BENCH=OFF -DTERVAN_TOOLS=OFF "$@") > /dev/null &&
  (later cmake --build build-asan -j "$jobs" --target "${first[@]/#/test_}") || built=$?
if [ "$built" = 0 ]; then
  (later cmake --build build-asan -j "$jobs") &
  rest=$!
fi
passed=0
wait "$normal" || passed=$?
echo "Tests of the normal build:"
cat "$log"
failed=0
if [ "$built" = 0 ]; then
  # The first programs' tests, from a test list of their own: the lists of
  # the programs still being built are not read while they are written.
  dir=$PWD/build-asan/Testing/first
  : > "$dir/CTestTestfile.cmake"
  for area in "${first[@]}"; do
    echo "include(\"$PWD/build-asan/tests/test_${area}[1]_include.cmake\")" >> "$dir/CTestTestfile.cmake"
  done
  echo "Tests of the sanitizer build (${first[*]}):"
  "${asan[@]}" bash -c 'cd "$1" && shift && exec "$@"' - "$dir" ctest --output-on-failure -j "$tests" || failed=$?
  wait "$rest" || built=$?
fi
trap - EXIT INT TERM
if [ "$built" != 0 ]; then
  echo "tools/test.sh: the sanitizer build failed" >&2
  exit "$built"
fi
label="^($(IFS='|'; echo "${first[*]}"))\$"
echo "Tests of the sanitizer build (the others):"
"${asan[@]}" bash -c 'cd build-asan && exec ctest --output-on-failure -j "$1" -LE "$2"' - "$tests" "$label" || failed=$?
if [ "$passed" != 0 ]; then
  echo "tools/test.sh: tests of the normal build failed (their report is above)" >&2
  failed=$passed
fi
exit "$failed"
