#!/usr/bin/env bash
# check_sdk_types.sh AGENTDESK SAMPLE_FOLDER SCRIPT...: writes agentdesk.d.ts with `agentdesk types`
# into a folder of its own and type-checks the sample desktop's script (with the sample's
# tsconfig.json) and the other scripts against it with `tsc --noEmit`.
set -euo pipefail
agentdesk=$1
sample=$2
shift 2
if ! command -v tsc >/dev/null; then
  echo "tsc not found: install node-typescript (scripts/packages.txt)"
  exit 1
fi
folder=$(mktemp -d "${TMPDIR:-/tmp}/agentdesk-types-XXXXXX")
trap 'rm -rf "$folder"' EXIT
"$agentdesk" types "$folder/agentdesk.d.ts"
files="\"$folder/agentdesk.d.ts\", \"$sample/desktop.d.ts\", \"$sample/desktop.js\""
for script in "$@"; do files+=", \"$script\""; done
printf '{"extends": "%s/tsconfig.json", "files": [%s]}\n' "$sample" "$files" >"$folder/tsconfig.json"
tsc --noEmit -p "$folder/tsconfig.json"
echo "the declarations and the scripts type-check"
