#!/usr/bin/env bash
# The load tests, apart from CI: 200 pushers of 500 texts each, 1000 uploads in a row, and a
# ten-minute timer soak (AGENTDESK_SOAK_SECONDS to change it). Builds build/ first, then runs
# the load test program under a bound of its own: scripts/load.sh [GTEST FILTER].
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"
soak=${AGENTDESK_SOAK_SECONDS:-600}
timeout --signal=KILL $((soak + 600)) "$top/build/tests/load_tests" --gtest_filter="${1:-*}"
