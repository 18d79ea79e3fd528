#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz/) and runs each for N seconds (default 30) on its
# seed corpus, as many at once as there are cores: scripts/fuzz.sh [SECONDS]. A crash fails the
# run and leaves its input in build-fuzz/fuzz/artifacts/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-30}
build=$top/build-fuzz
jobs=${AGENTDESK_JOBS:-$(nproc)}
"$top/scripts/setup.sh"

echo "== build the fuzz targets (clang, libFuzzer, ASan, UBSan)"
# Line tables are all the crash reports need.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" -DCMAKE_CXX_COMPILER=clang++ \
  -DAGENTDESK_TESTS=OFF -DAGENTDESK_FUZZ=ON -DAGENTDESK_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" --target fuzz_targets -- -j"$jobs"

# Options of one target beyond the common ones: the page protocol's seeds hold deep and long
# lines, past libFuzzer's usual 4096 bytes and the target's message limit of 128 KiB.
declare -A target_options=([script_line]="-max_len=262144")

# Runs one target; its log and the verdict line go to build-fuzz/fuzz/<target>.{log,result}.
run_target() {
  local target=$1 scratch
  local -a options
  read -r -a options <<<"${target_options[$target]:-}"
  # New inputs go to a scratch folder: the seed corpus in the tree stays as it is.
  scratch=$(mktemp -d)
  if ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$build/fuzz/artifacts/${target}-" -print_final_stats=1 \
    "${options[@]}" "$scratch" "$top/fuzz/corpus/$target" >"$build/fuzz/${target}.log" 2>&1; then
    echo "$target: $(grep -o 'number_of_executed_units: *[0-9]*' "$build/fuzz/${target}.log" |
      grep -o '[0-9]*$') executions, no crash" >"$build/fuzz/${target}.result"
  else
    echo "$target: FAILED (log: $build/fuzz/${target}.log)" >"$build/fuzz/${target}.result"
  fi
  rm -rf "$scratch"
}

echo "== run each fuzz target for ${seconds} s, ${jobs} at a time"
mkdir -p "$build/fuzz/artifacts"
targets=()
for corpus in "$top"/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
rm -f "$build"/fuzz/*.result
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait

status=0
for target in "${targets[@]}"; do
  cat "$build/fuzz/${target}.result"
  if grep -q FAILED "$build/fuzz/${target}.result"; then
    tail -n 40 "$build/fuzz/${target}.log"
    status=1
  fi
done
exit $status
