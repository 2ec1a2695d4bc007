# shellcheck shell=bash
# Sourced by the scripts that start a server in the background.

# Stops a background process of this shell (TERM, then waits for it); nothing when the pid is empty.
detener() {
  [ -n "$1" ] || return 0
  kill -TERM "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
