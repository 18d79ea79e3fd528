#!/bin/sh
# The packaged manual page renders without a warning, and names every command of the host's
# usage, every option of the browser's, every setting in the README's table and every key and
# variable of the configuration files:
#   check_manual_page.sh PACKAGE HOST README CONFIGURATION_CPP
set -eu
host=$2 readme=$3 configuration=$4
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
# The configuration files' table: {"key", "VARIABLE", Kind::...}.
settings=$(sed -n 's/^ *{"\([a-z_]*\)", "\(AGENTDESK_[A-Z_]*\)", Kind::.*/\1\n\2/p' "$configuration")
[ -n "$settings" ] || { echo "no setting found in $configuration"; exit 1; }
# Every command of the host's usage, every setting of the README, the files of the package.
zcat "$page" | sed 's/\\-/-/g; s/\\f[BIRP]//g; s/\\&//g' >"$root/text"
{
  printf '%s\n' browser --system agentdesk.conf /etc/pam.d/agentdesk /var/lib/agentdesk/registry
  "$host" --help | sed -n 's/^  \([a-z][a-z-]*\( cti\| upload\| web\)\?\).*/\1/p'
  # the settings: the usage's, and the rows of the README's table
  { "$host" --help; grep '^| `AGENTDESK_' "$readme"; } | grep -o 'AGENTDESK_[A-Z_]*[A-Z]' | sort -u
  "$host" browser --help | grep -o -- '--[a-z-]*'
  "$host" sim web --help 2>&1 | grep -o -- '--[a-z-]*' | sort -u
  printf '%s\n' "$settings"
} >"$root/names"
missing=0
while read -r name; do
  grep -qF -- "$name" "$root/text" || {
    echo "the manual page does not mention $name"
    missing=1
  }
done <"$root/names"
exit $missing
