#!/usr/bin/env bash
# check_demo_browser.sh AGENTDESK: runs `agentdesk demo --browser` without a display and checks
# what it printed: the typical call went through the sample desktop's handlers in order, every
# command returned true, the upload ended well, the screenshot shows the call's number, and the
# agent's password shows nowhere.
set -uo pipefail
agentdesk=$1
screenshot=agentdesk-desktop.png
rm -f "$screenshot"
output=$(DISPLAY= "$agentdesk" demo --browser 2>&1)
status=$?
echo "$output"
fail() {
  echo "FAILED: $*"
  exit 1
}
[ $status -eq 0 ] || fail "the demo ended with $status"
if grep -qF -- secret <<<"$output"; then fail "the output shows the password"; fi
# The lines the page printed, in the order they must come (others may come between).
expected=(
  "headless: no display"
  "page: desktop loaded"
  "page: Initialize3 -> true"
  "page: ActionLogon2 -> true"
  "page: OnLogon()"
  'page: OnReceiveEvent("CallInfo1|8001|13800138000|order-42", "")'
  'page: OnReceiveEvent("", "Agent Ringing")'
  "page: ActionOffhook -> true"
  'page: OnReceiveEvent("", "Agent Talking")'
  "page: ActionHold -> true"
  'page: OnReceiveEvent("", "Agent Holding")'
  "page: ActionUnhold -> true"
  "page: Send -> 1"
  'page: OnSendFile("sendfileend")'
  "page: upload ended with result 0"
  "== The desktop, mid-call: "
  "page: ActionDialThird -> true"
  "page: ActionTransferUser -> true"
  'page: OnReceiveEvent("", "Agent Waiting")'
  "page: ActionLogout -> true"
  "page: OnLogout()"
  "The demo is over."
)
rest=$output
for line in "${expected[@]}"; do
  [[ "$rest" == *"$line"* ]] || fail "no \"$line\" (in this order) in the output"
  rest=${rest#*"$line"}
done
[ "$(head -c 8 "$screenshot" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
  fail "no PNG screenshot at $screenshot"
# Read as the agent reads it: the call panel shows the caller's number.
# Sparse text: read as one block, the large digits beside the logon form come out wrong.
# One thread: tesseract's OpenMP threads spin on a busy machine.
seen=$(OMP_THREAD_LIMIT=1 timeout 60 tesseract "$screenshot" stdout --psm 11 --dpi 192 2>/dev/null)
grep -qw Number <<<"$seen" && grep -qw 13800138000 <<<"$seen" ||
  fail "the screenshot does not show the call's number"
echo "the demo drove the typical call"
