#!/usr/bin/env bash
# Runs the installer window against a local sample depot: installs what is missing, builds, publishes
# the sample release, serves it with s3rver on 127.0.0.1:4568 (the build's default depot) and opens
# mf-installer pointed at it. Closing the window stops the depot.
#
#   scripts/demo.sh [--version 2]
#       --version 2 publishes the update instead (run the demo once, then again with it).
#   MF_INSTALL_DIR proposes the install folder (default: ~/Marl & Flint).
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/procesos.sh
source "$raiz/scripts/lib/procesos.sh"
version=1
if [ "${1:-}" = "--version" ] && [ -n "${2:-}" ]; then version="$2"; fi

"$raiz/scripts/setup.sh"
build="$raiz/build/normal"
cmake -S "$raiz" -B "$build" -G Ninja -DMF_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target mf-installer mf-publicar

tmp="$(mktemp -d "${TMPDIR:-/tmp}/mf-demo.XXXXXX")"
depot_pid=""
# shellcheck disable=SC2317  # run by the trap
parar() {
  detener "$depot_pid"
  rm -rf "$tmp"
}
trap parar EXIT
trap 'exit 130' INT TERM

"$build/tools/publicar/mf-publicar" --salida "$tmp/publicado" --version "$version" >/dev/null
"$raiz/scripts/depot.sh" --puerto 4568 "$tmp/publicado" >"$tmp/base" &
depot_pid=$!
for _ in $(seq 600); do
  [ -s "$tmp/base" ] && break
  kill -0 "$depot_pid" 2>/dev/null || { echo "demo: the depot did not start (is port 4568 taken?)" >&2; exit 1; }
  sleep 0.1
done
base="$(head -n1 "$tmp/base")"
[ -n "$base" ] || { echo "demo: the depot did not start" >&2; exit 1; }
echo "demo: sample release v$version served at $base; close the window to stop it" >&2

set +e
MF_DEPOT_BASE="$base" "$build/app/mf-installer"
estado=$?
set -e
echo "demo: window closed (exit code $estado); stopping the depot" >&2
exit "$estado"
