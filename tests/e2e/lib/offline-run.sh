#!/bin/sh
# offline-run.sh PROGRAM [ARGS...]: runs PROGRAM with the test's resolver file ($E2E_RESOLV_CONF) bound over
# /etc/resolv.conf in a mount namespace of its own, so every name it looks up goes to the test's trap on loopback and
# none to the machine's resolver. $E2E_PRELOAD becomes PROGRAM's LD_PRELOAD (and nothing else's: a preloaded
# emulated USB bus has no business in unshare or mount). Without root the namespace is a user namespace's, and a
# second one maps the user back, so PROGRAM still runs as the user it was started as (D-Bus checks that).
# $E2E_PROGRAM, when set, is PROGRAM and every argument is its (for a launcher that only passes arguments).
set -eu
if [ -n "${E2E_PROGRAM:-}" ]; then
  set -- "$E2E_PROGRAM" "$@"
  unset E2E_PROGRAM
fi
case "${E2E_OFFLINE_STAGE:-}" in
  '')
    # A machine that gives no mount namespace (a container without the right) runs the program as it is, said once:
    # the trap then sees only what reaches it, and the test still runs.
    if ! unshare --mount --propagation private true 2>/dev/null &&
       ! unshare --mount --propagation private --map-root-user true 2>/dev/null; then
      echo "offline-run: no mount namespace here; $1 runs without the resolver trap" >&2
      if [ -n "${E2E_PRELOAD:-}" ]; then export LD_PRELOAD="$E2E_PRELOAD"; fi
      unset E2E_PRELOAD
      exec "$@"
    fi
    if [ "$(id -u)" = 0 ]; then
      export E2E_OFFLINE_STAGE=mounted
      exec unshare --mount --propagation private -- "$0" "$@"
    fi
    export E2E_OFFLINE_STAGE=mapped E2E_OUTER_UID="$(id -u)" E2E_OUTER_GID="$(id -g)"
    exec unshare --mount --propagation private --map-root-user -- "$0" "$@"
    ;;
  mapped)
    mount --bind "$E2E_RESOLV_CONF" /etc/resolv.conf ||
      echo "offline-run: /etc/resolv.conf could not be replaced; $1 runs without the resolver trap" >&2
    export E2E_OFFLINE_STAGE=run
    exec unshare --user --map-user="$E2E_OUTER_UID" --map-group="$E2E_OUTER_GID" -- "$0" "$@"
    ;;
  mounted)
    mount --bind "$E2E_RESOLV_CONF" /etc/resolv.conf ||
      echo "offline-run: /etc/resolv.conf could not be replaced; $1 runs without the resolver trap" >&2
    ;;
esac
unset E2E_OFFLINE_STAGE E2E_OUTER_UID E2E_OUTER_GID
if [ -n "${E2E_PRELOAD:-}" ]; then export LD_PRELOAD="$E2E_PRELOAD"; fi
unset E2E_PRELOAD
exec "$@"
