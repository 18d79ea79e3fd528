#!/bin/sh
# The package unpacked into a scratch root registers its modules there as its postinst does, and
# `agentdesk demo` runs from that root against the store the registration wrote, for a user with
# no store of their own: demo_from_unpacked_root.sh PACKAGE
set -eu
package=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
home=$scratch/home
mkdir -p "$root" "$home" "$scratch/control"
dpkg-deb -x "$package" "$root"
dpkg-deb -e "$package" "$scratch/control"

# The maintainer script's registration, with that root's paths.
DPKG_ROOT=$root sh "$scratch/control/postinst" configure
store=$root/var/lib/agentdesk/registry
[ "$(stat -c %a "$store")" = 644 ] || { echo "the system store is $(stat -c %a "$store"), not 644"; exit 1; }
[ "$(stat -c %a "$(dirname "$store")")" = 755 ] || { echo "its folder is not 755"; exit 1; }
modules=$(grep -c "^@=\"$root/usr/lib/[^/]*/agentdesk/lib[a-z]*\.so\"$" "$store" || true)
[ "$modules" -ge 5 ] || { echo "the system store names $modules module paths in the root"; exit 1; }

# The demo from the root, as a user of that machine: no setting but where the system store is.
status=0
env -i PATH=/usr/bin:/bin HOME="$home" AGENTDESK_SYSTEM_REGISTRY="$store" \
  timeout --signal=KILL 150 "$root/usr/bin/agentdesk" demo >"$scratch/demo.log" 2>&1 || status=$?
if [ $status -ne 0 ] || ! grep -q "^  registry $home/.local/share/agentdesk/registry, then $store$" "$scratch/demo.log"; then
  cat "$scratch/demo.log"
  echo "the demo from the unpacked root ended with status $status"
  exit 1
fi
tail -n 1 "$scratch/demo.log"
# It created no store for the user: every class came from the system store.
if [ -e "$home/.local/share/agentdesk/registry" ]; then
  echo "the demo registered the modules in the user's own store"
  exit 1
fi

# The declarations the package holds are those `agentdesk types` writes for its modules.
env -i PATH=/usr/bin:/bin HOME="$home" AGENTDESK_SYSTEM_REGISTRY="$store" \
  "$root/usr/bin/agentdesk" types "$scratch/agentdesk.d.ts" >/dev/null
cmp "$root/usr/share/agentdesk/agentdesk.d.ts" "$scratch/agentdesk.d.ts" || {
  echo "agentdesk.d.ts is not what agentdesk types writes for the installed modules"
  exit 1
}

# The sample desktop in the hosting browser, headless, served from the root's own copy.
if ! command -v chromium >/dev/null; then
  echo "chromium is not installed: demo --browser skipped"
  exit 0
fi
mkdir "$scratch/run"
status=0
(cd "$scratch/run" && env -i PATH=/usr/bin:/bin HOME="$home" AGENTDESK_SYSTEM_REGISTRY="$store" \
  timeout --signal=KILL 150 "$root/usr/bin/agentdesk" demo --browser) >"$scratch/browser.log" 2>&1 ||
  status=$?
if [ $status -ne 0 ] || ! grep -qF "the desktop from $root/usr/share/agentdesk/agent-desktop on " "$scratch/browser.log"; then
  cat "$scratch/browser.log"
  echo "demo --browser from the unpacked root ended with status $status"
  exit 1
fi
tail -n 1 "$scratch/browser.log"
