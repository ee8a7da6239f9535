#!/bin/sh
# Runs a test program twice against one GNOME Keyring: first on a private D-Bus session where the keyring runs from
# the start (TOVIX_SLOW_KEYRING=seed: the program stores what the second run must find), then on a private session
# where the keyring is started by D-Bus activation on first use and only once the file $TOVIX_KEYRING_RELEASE
# exists (TOVIX_SLOW_KEYRING=late): a keyring that answers its first call late, as on its first start or behind an
# unlock prompt. That bus gives up on a start or a reply after $TOVIX_BUS_DEADLINE_MS (3 s, where a desktop's bus
# and its clients wait about 25 s), so that the test sees D-Bus's own time-out pass before the keyring answers.
# Nothing touches the user's own keyring.
set -e
. "$(dirname "$0")/private_bus.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/services" "$work/run-seed" "$work/run-late"
chmod 700 "$work/run-seed" "$work/run-late"
write_open_login_keyring "$work/data"
export XDG_DATA_HOME="$work/data" HOME="$work/data" TOVIX_KEYRING_RELEASE="$work/release" TOVIX_BUS_DEADLINE_MS=3000

# Each session has a runtime folder of its own, so the second keyring never finds the first one's socket.
TOVIX_SLOW_KEYRING=seed XDG_RUNTIME_DIR="$work/run-seed" dbus-run-session -- sh -c '
  gnome-keyring-daemon --start --components=secrets >/dev/null
  exec "$@"' sh "$@"

# The keyring waits for the release (at most 30 s, past the bus's own activation deadline) before it starts.
cat > "$work/late-keyring.sh" <<SCRIPT
#!/bin/sh
i=0
while [ ! -e "$work/release" ] && [ \$i -lt 600 ]; do sleep 0.05; i=\$((i+1)); done
exec gnome-keyring-daemon --start --foreground --components=secrets
SCRIPT
write_keyring_service "$work/services" "/bin/sh $work/late-keyring.sh"
write_bus_config "$work" "$TOVIX_BUS_DEADLINE_MS"
TOVIX_SLOW_KEYRING=late XDG_RUNTIME_DIR="$work/run-late" dbus-run-session --config-file="$work/bus.conf" -- "$@"
