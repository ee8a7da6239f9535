#!/bin/sh
# Runs a command inside a private D-Bus session with a fresh, unlocked GNOME Keyring, so that tests of the
# Secret Service store never touch the user's own keyring.
set -e
data_home=$(mktemp -d)
trap 'rm -rf "$data_home"' EXIT
# An unencrypted login keyring as the default collection, so that nothing needs a prompt (there is no display).
mkdir -p "$data_home/keyrings"
printf "login" > "$data_home/keyrings/default"
printf "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n" \
  > "$data_home/keyrings/login.keyring"
XDG_DATA_HOME="$data_home" HOME="$data_home" dbus-run-session -- sh -c '
  gnome-keyring-daemon --start --components=secrets >/dev/null
  exec "$@"' sh "$@"
