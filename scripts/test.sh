#!/usr/bin/env bash
# Every test: the normal build, then the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then under ThreadSanitizer, then a clang build that checks the lock
# annotations (and its unit tests), then a short run of each fuzz target.
# The load tests (label `load`) run only with scripts/load.sh.
#
# CI runs this on 2 cores and it must stay well under 30 minutes there. The builds are nearly all of
# the CPU time; the test runs mostly wait. What keeps it short: sources compile in batches
# (AGENTDESK_UNITY_BUILD in CMakeLists.txt) with line tables for debug information; the tests run
# twice as many at once as there are cores; the clang tree builds only what its analysis reads and
# the unit tests; each fuzz target runs 20 s.
# Each phase prints its wall and CPU time (the `--` lines), so a phase that grows shows.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${AGENTDESK_JOBS:-$(nproc)}
export AGENTDESK_JOBS=$jobs
# The tests mostly wait (on servers, sockets, browsers and their own bounds): twice as many at once
# as there are cores keeps the cores busy. On 2 cores the ASan suite takes 115 s this way and 200 s
# with one test a core, with the same results, the cores 60 % busy.
tests_at_once=$((2 * jobs))
# Each build, test run and the fuzz smoke says what it took (the `time` lines).
TIMEFORMAT="-- %0R s wall, %0U s user, %0S s sys"
"$top/scripts/setup.sh"
# Debug information as line tables only: what the sanitizers' reports and a backtrace need, with
# less to write and link than full -g.
line_tables=(-DCMAKE_CXX_FLAGS_DEBUG=-g1 "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

echo "== build and test (RelWithDebInfo)"
time "$top/scripts/build.sh" "$top/build" "${line_tables[@]}"
# A user who may not bind port 80 runs the tests in a private user and network namespace.
port80=("$top/build/agentdesk" private-network)
time "${port80[@]}" ctest --test-dir "$top/build" -j"$tests_at_once" -LE load --output-on-failure --timeout 300

echo "== build and test (AddressSanitizer, UndefinedBehaviorSanitizer)"
time "$top/scripts/build.sh" "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DAGENTDESK_SANITIZE=ON \
  "${line_tables[@]}"
time ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "${port80[@]}" ctest --test-dir "$top/build-asan" -j"$tests_at_once" -LE load --output-on-failure --timeout 300

# Every program runs threads of its own (listener, bridge, dispatcher, workers, reapers, page
# threads), so the whole suite runs under ThreadSanitizer; scripts/tsan.supp says what is
# suppressed and why.
echo "== build and test (ThreadSanitizer)"
time "$top/scripts/build.sh" "$top/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DAGENTDESK_TSAN=ON \
  "${line_tables[@]}"
time TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp" \
  "${port80[@]}" ctest --test-dir "$top/build-tsan" -j"$tests_at_once" -LE load --output-on-failure --timeout 300

# clang's thread-safety analysis checks the lock annotations (GUARDED_BY, REQUIRES) as it builds.
# The annotations are in the libraries and components and the tests hold none, so this tree builds
# every folder but tests/ (libraries, components, host) and, of the tests, the unit test programs:
# they show that what clang built works. The whole suite runs in the trees above.
echo "== build with clang's thread-safety analysis, unit tests"
CC=clang CXX=clang++ cmake -S "$top" -B "$top/build-clang" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DAGENTDESK_THREAD_SAFETY=ON "${line_tables[@]}" >/dev/null
analysed=$(ninja -C "$top/build-clang" -t targets all |
  sed -n 's|^\([A-Za-z0-9_]*\)/all: phony$|\1/all|p' | grep -v '^tests/')
# shellcheck disable=SC2086 # one target a word
time cmake --build "$top/build-clang" --target $analysed boundary_tests platform_tests -- -j"$jobs"
time "${port80[@]}" ctest --test-dir "$top/build-clang" -j"$tests_at_once" -L unit --output-on-failure --timeout 300

# Nine targets at 2 a time take five rounds on 2 cores: 20 s a target keeps that under 2 minutes.
# scripts/fuzz.sh alone runs 30 s a target; AGENTDESK_FUZZ_SECONDS sets either.
fuzz_seconds=${AGENTDESK_FUZZ_SECONDS:-20}
echo "== fuzz smoke ($fuzz_seconds s a target)"
time "$top/scripts/fuzz.sh" "$fuzz_seconds"
