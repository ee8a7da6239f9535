#!/bin/sh
# Runs a test program on two private D-Bus sessions whose GNOME Keyring changes under it, as a person's does.
# TOVIX_CHANGING_KEYRING=by-hand: a login keyring with a password, which the test locks (no prompter can unlock it:
# the bus starts no service) and whose daemon it ends and starts again by hand with $TOVIX_KEYRING_START.
# TOVIX_CHANGING_KEYRING=activated: an unencrypted login keyring whose daemon the bus starts on first use, and again
# on the next call after the test ended it. Nothing touches the user's own keyring; each daemon ends with its bus.
set -e
. "$(dirname "$0")/private_bus.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for phase in by-hand activated; do
  mkdir -p "$work/$phase/data" "$work/$phase/services" "$work/$phase/run"
  chmod 700 "$work/$phase/run"
  write_bus_config "$work/$phase"
done

# The login keyring made with a password by a login, as a desktop session starts it. Its folders are named here,
# since the test program gives itself a HOME of its own.
data="$work/by-hand/data"
start="export XDG_DATA_HOME='$data' HOME='$data'; printf tovix-test | gnome-keyring-daemon --daemonize --login \
>/dev/null && gnome-keyring-daemon --start --components=secrets >/dev/null"
TOVIX_CHANGING_KEYRING=by-hand TOVIX_KEYRING_START="$start" XDG_DATA_HOME="$work/by-hand/data" \
  HOME="$work/by-hand/data" XDG_RUNTIME_DIR="$work/by-hand/run" \
  dbus-run-session --config-file="$work/by-hand/bus.conf" -- sh -c "$start"' && exec "$@"' sh "$@"

write_open_login_keyring "$work/activated/data"
write_keyring_service "$work/activated/services" \
  "$(command -v gnome-keyring-daemon) --start --foreground --components=secrets"
TOVIX_CHANGING_KEYRING=activated XDG_DATA_HOME="$work/activated/data" HOME="$work/activated/data" \
  XDG_RUNTIME_DIR="$work/activated/run" dbus-run-session --config-file="$work/activated/bus.conf" -- "$@"
