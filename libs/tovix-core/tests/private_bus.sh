# Shared by the keyring test scripts (sourced): a private D-Bus session's configuration and the GNOME Keyring
# files it needs, so that nothing touches the user's own bus or keyring.

# write_bus_config DIR [DEADLINE_MS]: DIR/bus.conf, a session bus listening in DIR that starts the services of
# DIR/services; with DEADLINE_MS it gives up on a service's start or a reply after that long.
write_bus_config() {
  limits=""
  if [ -n "$2" ]; then
    limits="  <limit name=\"service_start_timeout\">$2</limit>
  <limit name=\"reply_timeout\">$2</limit>
"
  fi
  cat > "$1/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$1</listen>
  <servicedir>$1/services</servicedir>
${limits}  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}

# write_open_login_keyring DATA: an unencrypted login keyring as the default collection under DATA, so that nothing
# needs a prompt (there is no display).
write_open_login_keyring() {
  mkdir -p "$1/keyrings"
  printf "login" > "$1/keyrings/default"
  printf "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n" \
    > "$1/keyrings/login.keyring"
}

# write_keyring_service SERVICES COMMAND: the bus starts the keyring with COMMAND on its first use.
write_keyring_service() {
  printf "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=%s\n" "$2" > "$1/org.freedesktop.secrets.service"
}
