#!/bin/sh
# Install, upgrade, remove and purge with dpkg in a scratch root of its own (its own database and
# log; the maintainer scripts run outside a chroot, with DPKG_ROOT naming the root):
#   lifecycle.sh PACKAGE NEWER_PACKAGE
# Needs root, as dpkg does; exits 77 (skipped) otherwise.
set -eu
package=$1 newer=$2
if [ "$(id -u)" -ne 0 ]; then
  echo "dpkg needs root: skipped"
  exit 77
fi
# dpkg looks for ldconfig and start-stop-daemon, which a normal user's PATH lacks (the tests'
# private network makes that user root).
PATH=$PATH:/usr/sbin:/sbin
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers" "$root/var/log"
: >"$admin/status"
: >"$admin/available"
# The root has no packages, so the dependencies are not there to satisfy.
dpkg_in_root() {
  dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-script-chrootless \
    --force-depends "$@" >"$scratch/dpkg.log" 2>&1 || {
    cat "$scratch/dpkg.log"
    echo "FAIL: dpkg $*"
    exit 1
  }
}
# Everything in the root but dpkg's own database and log.
files() { (cd "$root" && find . -path ./var/lib/dpkg -prune -o -path ./var/log -prune -o -print | sort); }
store=$root/var/lib/agentdesk/registry
conf=$root/etc/agentdesk/agentdesk.conf
user_store=$root/home/agent/.local/share/agentdesk/registry
status=0
fail() {
  echo "FAIL: $*"
  status=1
}
registered() { grep -c '\\InprocServer32\]$' "$store" || true; }

files >"$scratch/before"
dpkg_in_root -i "$package"
[ "$(registered)" -ge 5 ] || fail "install registered $(registered) classes"

# The administrator edits the configuration; a user has a store of their own.
echo 'start_url = https://desk.example/' >>"$conf"
cp "$conf" "$scratch/edited.conf"
mkdir -p "$(dirname "$user_store")"
printf '; agentdesk registry\n[Mine]\n@="kept"\n' >"$user_store"
cp "$user_store" "$scratch/user_store"

dpkg_in_root -i "$newer"
version=$(dpkg-query --admindir="$admin" -W -f '${Version}' agentdesk)
[ "$version" = "$(dpkg-deb -f "$newer" Version)" ] || fail "after the upgrade dpkg has $version"
cmp -s "$conf" "$scratch/edited.conf" || fail "the upgrade did not keep the edited agentdesk.conf"
cmp -s "$user_store" "$scratch/user_store" || fail "the upgrade changed the user's store"
[ "$(registered)" -ge 5 ] || fail "after the upgrade $(registered) classes are registered"
grep -q '^@=".*/agentdesk/libcorvane\.so"$' "$store" || fail "the agent control is not registered"

dpkg_in_root -r agentdesk
[ "$(registered)" -eq 0 ] || fail "removal left $(registered) classes registered"
cmp -s "$conf" "$scratch/edited.conf" || fail "removal did not keep agentdesk.conf"
[ -e "$root/usr/bin/agentdesk" ] && fail "removal left the host"

dpkg_in_root -P agentdesk
# What purge keeps: the users' own stores, nothing of the package's.
files | grep -v '^\./home' >"$scratch/after"
grep -v '^\./home' "$scratch/before" >"$scratch/before.kept"
if ! diff "$scratch/before.kept" "$scratch/after"; then
  fail "purge left the files above"
fi
cmp -s "$user_store" "$scratch/user_store" || fail "purge changed the user's store"
exit $status
