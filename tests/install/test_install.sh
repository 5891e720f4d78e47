#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR and checks the installed tree: the program,
# the RTSP grabber, the desktop entry (desktop-file-validate), the icon, the user service (systemd-analyze
# verify where systemd is there to ask) and the man page.
#   test_install.sh BUILD_DIR
set -euo pipefail
build="$1"
dest="$(mktemp -d)"
trap 'rm -rf "$dest"' EXIT

DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
expect=(
  usr/bin/picwell
  usr/libexec/picwell/picwell-grab
  usr/share/applications/picwell.desktop
  usr/share/icons/hicolor/scalable/apps/picwell.svg
  usr/lib/systemd/user/picwell.service
  usr/share/man/man1/picwell.1
)
for f in "${expect[@]}"; do
  [ -e "$dest/$f" ] || fail "$f is not installed"
done
( cd "$dest" && find . -type f | sort ) | sed 's|^\./|  /|'

[ -x "$dest/usr/bin/picwell" ] || fail "picwell is not executable"
"$dest/usr/bin/picwell" --version | grep -qx 'picwell 1.04' || fail "the installed program does not run"
# The RTSP grabber runs and answers a URL that is no rtsp:// one with its code line.
grab_report="$(printf 'http://127.0.0.1/\n\n\n' | "$dest/usr/libexec/picwell/picwell-grab" 2>&1 >/dev/null || true)"
[ "${grab_report%% *}" = usage ] || fail "the installed grabber does not run: $grab_report"

desktop-file-validate "$dest/usr/share/applications/picwell.desktop" || fail "desktop entry"
grep -q '^Name\[ja\]\|^GenericName\[ja\]' "$dest/usr/share/applications/picwell.desktop" || fail "no Japanese name"

unit="$dest/usr/lib/systemd/user/picwell.service"
grep -qx 'Type=notify' "$unit" || fail "the unit is not Type=notify"
grep -q '^ExecStart=/usr/bin/picwell --headless --settings %h/.config/picwell/imgrelay.ini$' "$unit" \
  || fail "the unit's ExecStart"
grep -q '^WatchdogSec=' "$unit" || fail "the unit has no watchdog"
if command -v systemd-analyze >/dev/null 2>&1; then
  # The unit names /usr/bin/picwell, which is in DESTDIR here: verify a copy that points
  # there. A user manager need not run here, so the check is the offline one.
  sed "s|/usr/bin/picwell|$dest/usr/bin/picwell|" "$unit" > "$dest/picwell.service"
  systemd-analyze verify --man=no "$dest/picwell.service" || fail "systemd-analyze verify"
  echo "unit verified"
fi

man -l "$dest/usr/share/man/man1/picwell.1" >/dev/null 2>&1 || groff -man -Tutf8 "$dest/usr/share/man/man1/picwell.1" \
  >/dev/null 2>&1 || echo "note: no man/groff to render the man page"
echo "installed tree OK"
