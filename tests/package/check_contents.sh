#!/bin/sh
# The package's name, fields and files:
#   check_contents.sh PACKAGE EXPECTED_CONTENTS VERSION CONFIGURATION_CPP SDK_JS
set -eu
package=$1 expected=$2 version=$3 configuration=$4 sdk=$5
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

arch=$(dpkg --print-architecture)
[ "$(basename "$package")" = "agentdesk_${version}_${arch}.deb" ] ||
  fail "package file name $(basename "$package")"
[ "$(dpkg-deb -f "$package" Version)" = "$version" ] || fail "Version $(dpkg-deb -f "$package" Version)"

# Dependencies: the libraries the binaries link (computed), the browser; the printing system and
# the folder chooser only recommended.
depends=$(dpkg-deb -f "$package" Depends)
for wanted in chromium libc6 libstdc++6 libpam0g; do
  printf '%s\n' "$depends" | tr ',' '\n' | grep -q "^ *$wanted\( \|$\)" ||
    fail "Depends lacks $wanted: $depends"
done
[ "$(dpkg-deb -f "$package" Recommends)" = "cups, zenity" ] ||
  fail "Recommends: $(dpkg-deb -f "$package" Recommends)"

control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
dpkg-deb -e "$package" "$control"
for conffile in /etc/agentdesk/agentdesk.conf /etc/pam.d/agentdesk; do
  grep -qx "$conffile" "$control/conffiles" || fail "$conffile is not a conffile"
done
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || fail "no $script"
done
grep -q 'register --all --system' "$control/postinst" || fail "postinst does not register"
grep -q 'unregister --all --system' "$control/prerm" || fail "prerm does not unregister"

# Every file the package must hold, with the owner and mode Debian wants.
listing=$(dpkg-deb --contents "$package")
# A link is listed as "PATH -> TARGET".
while read -r entry; do
  path=${entry%% -> *}
  line=$(printf '%s\n' "$listing" | awk -v want="./$path" '$6 == want')
  if [ -z "$line" ]; then
    fail "missing $path"
    continue
  fi
  mode=$(printf '%s\n' "$line" | awk '{print $1 " " $2}')
  case $entry in
  *" -> "*)
    want="lrwxrwxrwx root/root"
    target=$(printf '%s\n' "$line" | awk '{print $8}')
    [ "$target" = "${entry#* -> }" ] || fail "$path links to $target, not ${entry#* -> }"
    ;;
  */) want="drwxr-xr-x root/root" ;;
  usr/bin/*) want="-rwxr-xr-x root/root" ;;
  *) want="-rw-r--r-- root/root" ;;
  esac
  [ "$mode" = "$want" ] || fail "$path is $mode, not $want"
done <"$expected"
# Nothing writable by group or others (a link's own mode means nothing), nothing owned by anyone
# but root.
printf '%s\n' "$listing" | awk '($1 !~ /^l/ && $1 ~ /^.....w|^........w/) || $2 != "root/root"' | grep . &&
  fail "files above are writable by group or others, or not root's"

# The desktop entry starts the hosting browser on the configured page, and is valid.
root=$(mktemp -d)
trap 'rm -rf "$control" "$root"' EXIT
dpkg-deb -x "$package" "$root"
entry=$root/usr/share/applications/agentdesk.desktop
grep -qx 'Exec=agentdesk browser' "$entry" || fail "the desktop entry does not run agentdesk browser"
grep -qx 'Icon=agentdesk' "$entry" || fail "no icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses the desktop entry"
else
  echo "desktop-file-validate is not installed: the desktop entry's syntax is not checked"
fi

# The configuration file holds only comments and blank lines: every default stays the program's.
conf=$root/etc/agentdesk/agentdesk.conf
grep -v '^#' "$conf" | grep -q . && fail "agentdesk.conf sets something"
# It shows every key the host reads, each once, and with its comment marks taken off the host
# takes every line as it stands: `unregister` with no module then finds nothing else wrong.
for key in $(sed -n 's/^ *{"\([a-z_]*\)", "AGENTDESK_[A-Z_]*", Kind::.*/\1/p' "$configuration"); do
  [ "$(grep -c "^#$key = " "$conf")" -eq 1 ] || fail "agentdesk.conf does not show $key once"
done
mkdir -p "$root/config/agentdesk"
sed -n 's/^#\([a-z_]* = \)/\1/p' "$conf" >"$root/config/agentdesk/agentdesk.conf"
answer=$(env -i PATH=/usr/bin:/bin HOME="$root" XDG_CONFIG_HOME="$root/config" \
  "$root/usr/bin/agentdesk" unregister 2>&1) || true
[ "$answer" = "no module to unregister" ] ||
  fail "the host refuses agentdesk.conf with its settings in force: $answer"

# The page SDK as the host serves it, and the declarations `agentdesk types` writes.
cmp -s "$root/usr/share/agentdesk/agentdesk.js" "$sdk" || fail "agentdesk.js is not the page SDK"
grep -q '^declare' "$root/usr/share/agentdesk/agentdesk.d.ts" ||
  fail "agentdesk.d.ts declares nothing"
gzip -t "$root/usr/share/man/man1/agentdesk.1.gz" || fail "the manual page is not gzip"
head -n1 "$root/usr/share/doc/agentdesk/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not in the machine-readable format"
zcat "$root/usr/share/doc/agentdesk/changelog.gz" | head -n1 |
  grep -q "^agentdesk ($version) " || fail "the changelog's first entry is not $version"
exit $status
