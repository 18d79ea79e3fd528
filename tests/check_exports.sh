#!/usr/bin/env bash
# Each module exports exactly the four module entry points.
set -euo pipefail
status=0
for module in "$@"; do
  exported=$(nm -D --defined-only "$module" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort | tr '\n' ' ')
  if [ "$exported" != "DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer " ]; then
    echo "$module exports: $exported"
    status=1
  fi
done
[ $status -eq 0 ] && echo "$# modules export exactly the four entry points"
exit $status
