#!/bin/sh
# Runs a test program on two private D-Bus sessions whose GNOME Keyring changes under it, as a person's does.
# TOVIX_CHANGING_KEYRING=by-hand: a login keyring with a password, which the test locks (no prompter can unlock it:
# the bus starts no service) and whose daemon it ends and starts again by hand with $TOVIX_KEYRING_START.
# TOVIX_CHANGING_KEYRING=activated: an unencrypted login keyring whose daemon the bus starts on first use, and again
# on the next call after the test ended it. Nothing touches the user's own keyring; each daemon ends with its bus.
set -e
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for phase in by-hand activated; do
  mkdir -p "$work/$phase/data" "$work/$phase/services" "$work/$phase/run"
  chmod 700 "$work/$phase/run"
  cat > "$work/$phase/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$work/$phase</listen>
  <servicedir>$work/$phase/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
done

# The login keyring made with a password by a login, as a desktop session starts it. Its folders are named here,
# since the test program gives itself a HOME of its own.
data="$work/by-hand/data"
start="export XDG_DATA_HOME='$data' HOME='$data'; printf tovix-test | gnome-keyring-daemon --daemonize --login \
>/dev/null && gnome-keyring-daemon --start --components=secrets >/dev/null"
TOVIX_CHANGING_KEYRING=by-hand TOVIX_KEYRING_START="$start" XDG_DATA_HOME="$work/by-hand/data" \
  HOME="$work/by-hand/data" XDG_RUNTIME_DIR="$work/by-hand/run" \
  dbus-run-session --config-file="$work/by-hand/bus.conf" -- sh -c "$start"' && exec "$@"' sh "$@"

mkdir -p "$work/activated/data/keyrings"
printf "login" > "$work/activated/data/keyrings/default"
printf "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n" \
  > "$work/activated/data/keyrings/login.keyring"
printf "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=%s --start --foreground --components=secrets\n" \
  "$(command -v gnome-keyring-daemon)" > "$work/activated/services/org.freedesktop.secrets.service"
TOVIX_CHANGING_KEYRING=activated XDG_DATA_HOME="$work/activated/data" HOME="$work/activated/data" \
  XDG_RUNTIME_DIR="$work/activated/run" dbus-run-session --config-file="$work/activated/bus.conf" -- "$@"
