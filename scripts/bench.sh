#!/usr/bin/env bash
# Builds a Release tree with the benchmarks (build-bench/) and runs them all, printing one table:
# each figure beside the limit it is judged against, both measured in this run.
#   scripts/bench.sh [RUNS]   runs every benchmark RUNS times (default 1); each cell then lists
#                             the runs in order, and "met" counts the runs that met the goal.
# The benchmarks run in a network namespace of their own when the system allows one, so that
# their addresses (127.0.0.100-119) cannot meet another run's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir="$top/build-bench"
runs=${1:-1}
"$top/scripts/setup.sh"
cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAGENTDESK_BENCH=ON \
  -DAGENTDESK_TESTS=OFF >/dev/null
cmake --build "$dir" -- -j"${AGENTDESK_JOBS:-$(nproc)}" >&2
export AGENTDESK_REGISTRY="$dir/registry"
export AGENTDESK_MODULE_DIR="$dir/modules"

rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
isolate=()
if unshare -n true 2>/dev/null; then isolate=(unshare -n sh -c 'ip link set lo up && exec "$@"' -); fi
# Runs one program; its output goes to standard error, its rows into the table.
run() {
  echo "bench: run $1: $2" >&2
  local out
  out=$("${isolate[@]}" "$dir/bench/$2") || {
    printf '%s\n' "$out" >&2
    echo "bench: $2 failed" >&2
    exit 1
  }
  printf '%s\n' "$out" >&2
  grep -o 'ROW|.*' <<<"$out" | sed "s/^ROW|/$1|/" >>"$rows"
}
for ((i = 1; i <= runs; i++)); do
  for program in micro_bench push_bench command_bench upload_bench idle_bench host_bench browser_bench web_bridge_bench; do
    run "$i" "$program"
  done
done

echo
echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')," \
  "$runs run(s)"
echo
echo "| figure | measured | limit (same run) | ratio | goal | met |"
echo "|---|---|---|---|---|---|"
# One line a figure, in the order of the first run; the runs' cells joined by " / ".
awk -F'|' -v runs="$runs" '
  function join(a, sep,   s, k) { s = a[1]; for (k = 2; k <= runs; k++) s = s sep a[k]; return s }
  {
    figure = $2
    if (!(figure in seen)) { seen[figure] = 1; order[++n] = figure }
    value[figure, $1] = $3; limit[figure, $1] = $4; ratio[figure, $1] = $5
    goal[figure] = $6
    if ($7 == "yes") met[figure]++
    judged[figure] = $7 != "reported"
  }
  END {
    for (i = 1; i <= n; i++) {
      f = order[i]
      for (r = 1; r <= runs; r++) { v[r] = value[f, r]; l[r] = limit[f, r]; q[r] = ratio[f, r] }
      verdict = !judged[f] ? "reported" : runs == 1 ? (met[f] ? "yes" : "NO") : (met[f] + 0) "/" runs
      printf "| %s | %s | %s | %s | %s | %s |\n", f, join(v, " / "), join(l, " / "), join(q, " / "),
        goal[f], verdict
    }
  }' "$rows"
