#!/bin/sh
# Installs the build tree into a scratch root and checks that the account check's PAM service is
# where PAM looks for it: check_pam_install.sh CMAKE BUILD_DIR SERVICE_FILE
set -eu
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root "$1" --install "$2" >/dev/null
cmp "$root/etc/pam.d/agentdesk" "$3"
