#!/bin/sh
# The menu entry's command, from the unpacked package, where no start page is configured: it
# ends with status 2 and says where to set one, on standard error and, as there is a display
# but no terminal, in a zenity dialog (a stand-in zenity here records what it was asked to show):
#   menu_entry_without_start_page.sh PACKAGE
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
root=$scratch/root
mkdir -p "$root" "$scratch/home" "$scratch/bin"
dpkg-deb -x "$1" "$root"
if [ -f /etc/agentdesk/agentdesk.conf ] && grep -q '^ *start_url' /etc/agentdesk/agentdesk.conf; then
  echo "this machine's /etc/agentdesk/agentdesk.conf sets start_url: skipped"
  exit 77
fi
command=$(sed -n 's/^Exec=agentdesk //p' "$root/usr/share/applications/agentdesk.desktop")
[ "$command" = browser ] || { echo "the menu entry runs agentdesk $command"; exit 1; }
cat >"$scratch/bin/zenity" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" >"$scratch/dialog.tmp" && mv "$scratch/dialog.tmp" "$scratch/dialog"
SCRIPT
chmod 700 "$scratch/bin/zenity"

status=0
env -i PATH="$scratch/bin:/usr/bin:/bin" HOME="$scratch/home" DISPLAY=:404 \
  timeout --signal=KILL 60 "$root/usr/bin/agentdesk" $command </dev/null >"$scratch/out" \
  2>"$scratch/err" || status=$?
want="agentdesk browser: no start page: give a URL, or set start_url in $scratch/home/.config/agentdesk/agentdesk.conf or /etc/agentdesk/agentdesk.conf"
failed=0
[ $status -eq 2 ] || { echo "FAIL: status $status, not 2"; failed=1; }
[ "$(cat "$scratch/err")" = "$want" ] || { echo "FAIL: standard error: $(cat "$scratch/err")"; failed=1; }
# The dialog is not waited for: give the stand-in a few seconds to have run.
for _ in $(seq 50); do
  [ -e "$scratch/dialog" ] && break
  sleep 0.1
done
printf -- '--error\n--title=Agent Desktop\n--no-markup\n--text=%s\n' "$want" >"$scratch/want-dialog"
if ! cmp -s "$scratch/dialog" "$scratch/want-dialog"; then
  echo "FAIL: the dialog was not shown as it should be:"
  cat "$scratch/dialog" 2>/dev/null || echo "(no dialog)"
  failed=1
fi
exit $failed
