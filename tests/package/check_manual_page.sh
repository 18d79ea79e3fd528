#!/bin/sh
# The packaged manual page renders without a warning, and names every command of the host's
# usage and every setting in the README's table: check_manual_page.sh PACKAGE HOST README
set -eu
host=$2 readme=$3
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$1" "$root"
page=$root/usr/share/man/man1/agentdesk.1.gz
zcat "$page" >"$root/agentdesk.1"
warnings=$(groff -ww -z -man "$root/agentdesk.1" 2>&1) || true
if [ -n "$warnings" ]; then
  printf 'groff:\n%s\n' "$warnings"
  exit 1
fi
# As lintian reads it: man's own warnings, in UTF-8 at 80 columns.
if command -v man >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || true
  if [ -n "$warnings" ]; then
    printf 'man:\n%s\n' "$warnings"
    exit 1
  fi
fi
# Every command of the host's usage, every setting of the README, the files of the package.
zcat "$page" | sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\&//g' >"$root/text"
{
  printf '%s\n' browser --system agentdesk.conf /etc/pam.d/agentdesk /var/lib/agentdesk/registry
  "$host" --help | sed -n 's/^  \([a-z][a-z-]*\( cti\| upload\)\?\).*/\1/p'
  # the settings: the usage's, and the rows of the README's table
  { "$host" --help; grep '^| `AGENTDESK_' "$readme"; } | grep -o 'AGENTDESK_[A-Z_]*[A-Z]' | sort -u
} >"$root/names"
missing=0
while read -r name; do
  grep -qF -- "$name" "$root/text" || {
    echo "the manual page does not mention $name"
    missing=1
  }
done <"$root/names"
exit $missing
