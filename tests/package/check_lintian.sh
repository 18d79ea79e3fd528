#!/bin/sh
# lintian finds no error and no warning that is not overridden: check_lintian.sh PACKAGE
# Exits 77 (skipped) where lintian is not installed.
set -eu
if ! command -v lintian >/dev/null; then
  echo "lintian is not installed: skipped"
  exit 77
fi
lintian --fail-on error,warning --display-info --show-overrides "$1"
