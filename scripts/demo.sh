#!/usr/bin/env bash
# The main job: builds the project and runs the demo on the embedded simulators.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"
exec "$top/build/agentdesk" demo
