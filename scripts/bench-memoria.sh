#!/usr/bin/env bash
# Memory of the bare window: resident size of the UI process and of WebKit's web and network
# processes, a few seconds after the page has loaded, under Xvfb. Not run by ctest.
#   scripts/bench-memoria.sh [BUILD_DIR]   (default: builds Release in build/bench)
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -n "${1:-}" ]; then
  build="$1"
else
  "$raiz/scripts/setup.sh"
  build="$raiz/build/bench"
  cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j 4 --target mf-installer >/dev/null
fi
programa="$build/app/mf-installer"
[ -x "$programa" ] || { echo "build first: $programa not found" >&2; exit 1; }

xvfb-run -a -s "-screen 0 1280x1024x24" bash -s "$programa" <<'DENTRO'
set -euo pipefail
NO_AT_BRIDGE=1 "$1" >/dev/null 2>&1 &
pid=$!
xdotool search --sync --name "Marl & Flint" >/dev/null
sleep 5
descendientes() { local p; for p in $(ps -o pid= --ppid "$1"); do echo "$p"; descendientes "$p"; done; }
rss() { awk '/^VmRSS/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
ui=$(rss "$pid"); web=0; red=0
for p in $(descendientes "$pid"); do
  nombre="$(tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null || true)"
  case "$nombre" in
    *WebKitWebProcess*) [ "$(rss "$p")" -gt "$web" ] && web=$(rss "$p") ;;
    *WebKitNetworkProcess*) [ "$(rss "$p")" -gt "$red" ] && red=$(rss "$p") ;;
  esac
done
printf 'UI process      %6d MB\nweb process     %6d MB\nnetwork process %6d MB\ntotal           %6d MB\n' \
  $((ui / 1024)) $((web / 1024)) $((red / 1024)) $(((ui + web + red) / 1024))
kill "$pid"
DENTRO
