#!/usr/bin/env bash
# Builds a Release tree with the benchmarks (build-bench/) and runs them all, printing one table:
# each figure beside the limit it is judged against, both measured in this run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build-bench"
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$dir" -DCMAKE_BUILD_TYPE=Release -DAGENTDESK_BENCH=ON \
  -DAGENTDESK_TESTS=OFF >&2
export AGENTDESK_REGISTRY="$dir/registry"
export AGENTDESK_MODULE_DIR="$dir/modules"

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
# Runs one program; its output goes to standard error, its rows into the table.
run() {
  echo "bench: $1" >&2
  local out
  out=$("$dir/bench/$@") || {
    printf '%s\n' "$out" >&2
    echo "bench: $1 failed" >&2
    exit 1
  }
  printf '%s\n' "$out" >&2
  grep -o 'ROW|.*' <<<"$out" >>"$rows"
}
run micro_bench
run push_bench
run command_bench
run upload_bench
run idle_bench
run host_bench
run web_bridge_bench

echo
echo "$(nproc) cores, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "| figure | measured | limit (same run) | ratio | goal | met |"
echo "|---|---|---|---|---|---|"
sed 's/^ROW|//; s/  */ /g; s/|/ | /g; s/^/| /; s/$/ |/' "$rows"
