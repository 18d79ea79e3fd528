#!/usr/bin/env bash
# no_password_in_output.sh WORD COMMAND...: runs the command and fails when it fails or when its
# output (standard output and error) shows WORD.
set -uo pipefail
word=$1
shift
output=$("$@" 2>&1)
status=$?
if [ $status -ne 0 ]; then
  echo "$output"
  echo "the command failed with $status"
  exit 1
fi
if grep -qF -- "$word" <<<"$output"; then
  grep -nF -- "$word" <<<"$output"
  echo "the output shows the password"
  exit 1
fi
