#!/usr/bin/env bash
# Start-up without a display: the run fails, exit code 101 and the message on standard error.
set -uo pipefail
err="$(env -u DISPLAY -u WAYLAND_DISPLAY "$1" 2>&1 >/dev/null)"; rc=$?
echo "$err"
[ "$rc" = 101 ] || { echo "FALLO: exit code $rc" >&2; exit 1; }
echo "$err" | grep -q 'arrancar la ventana del instalador: ' || { echo "FALLO: message" >&2; exit 1; }
