#!/bin/sh
# with_xvfb.sh PROGRAM [ARG...]: runs a Windows test program under an X server of its own (Xvfb, 1280x800), named
# to Wine in TOVIX_WINE_DISPLAY, so that Wine's X11 driver turns the server's pointer into the program's input.
set -eu
exec 3>&1
display_file=$(mktemp)
Xvfb -displayfd 5 -screen 0 1280x800x24 -nolisten tcp 5>"$display_file" >/dev/null 2>&1 &
server=$!
trap 'kill $server 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 100); do
  [ -s "$display_file" ] && break
  sleep 0.05
done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
TOVIX_WINE_DISPLAY=:$(head -n1 "$display_file")
export TOVIX_WINE_DISPLAY
"$@"
