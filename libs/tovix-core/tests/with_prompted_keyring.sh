#!/bin/sh
# Runs a test program on a private D-Bus session whose GNOME Keyring keeps a login keyring with a password, as a
# desktop's does, and whose unlock prompts the desktop's own prompter (gcr-prompter) shows on an X server of this
# script's own ($DISPLAY for the test, which types the password $TOVIX_KEYRING_PASSWORD there).
# $TOVIX_KEYRING_START starts the daemon unlocked by a login; $TOVIX_KEYRING_START_LOCKED starts it without one, so
# that the login keyring is locked and none of its items is known until it is unlocked. Nothing touches the user's
# own keyring or display; the daemon ends with the bus, the X server with the script.
set -e
. "$(dirname "$0")/private_bus.sh"
work=$(mktemp -d)
xvfb=""
trap '[ -z "$xvfb" ] || kill "$xvfb"; rm -rf "$work"' EXIT
mkdir -p "$work/data" "$work/services" "$work/run"
chmod 700 "$work/run"
write_bus_config "$work"

Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
i=0
while [ ! -s "$work/display" ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
display=":$(cat "$work/display")"
printf "[D-BUS Service]\nName=org.gnome.keyring.SystemPrompter\nExec=/usr/bin/env DISPLAY=%s %s\n" \
  "$display" /usr/libexec/gcr-prompter > "$work/services/org.gnome.keyring.SystemPrompter.service"

data="$work/data"
password=tovix-test
environment="export XDG_DATA_HOME='$data' HOME='$data';"
start="$environment printf $password | gnome-keyring-daemon --daemonize --login >/dev/null && \
gnome-keyring-daemon --start --components=secrets >/dev/null"
start_locked="$environment gnome-keyring-daemon --start --components=secrets >/dev/null"
TOVIX_KEYRING_START="$start" TOVIX_KEYRING_START_LOCKED="$start_locked" TOVIX_KEYRING_PASSWORD="$password" \
  DISPLAY="$display" XDG_DATA_HOME="$data" HOME="$data" XDG_RUNTIME_DIR="$work/run" \
  dbus-run-session --config-file="$work/bus.conf" -- sh -c "$start"' && exec "$@"' sh "$@"
