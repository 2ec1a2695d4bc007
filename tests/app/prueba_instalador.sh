#!/usr/bin/env bash
# The installer itself under Xvfb: its window, 720 x 560 and centred, shows the embedded page.
# Run through xvfb-run with a 1280x1024 screen; OUT keeps the screenshot.
set -uo pipefail
programa="$1"
salida="$2"
mal() { echo "FALLO: $*" >&2; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }
trabajo="$(mktemp -d)"
trap 'rm -rf "$trabajo"; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null' EXIT
cd "$trabajo"
NO_AT_BRIDGE=1 MF_INSTALL_DIR="$trabajo/juego" "$programa" 2>"$trabajo/stderr" &
pid=$!

ventana=""
for _ in $(seq 300); do
  ventana="$(xdotool search --name '^Marl & Flint — Instalación$' 2>/dev/null | head -1)"
  [ -n "$ventana" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$trabajo/stderr" >&2; mal "the program ended early"; }
  sleep 0.1
done
[ -n "$ventana" ] || mal "window not found"
info="$(xwininfo -id "$ventana")"
campo() { echo "$info" | sed -n "s/^ *$1: *//p"; }
x="$(campo 'Absolute upper-left X')"; y="$(campo 'Absolute upper-left Y')"
echo "window $(campo Width)x$(campo Height)+$x+$y"
[ "$(campo Width)x$(campo Height)+$x+$y" = "720x560+280+232" ] || mal "geometry"

# The page is painted: the window holds more than the one colour of an empty view.
colores=0
for _ in $(seq 100); do
  import -window root "$salida/instalador.png" || mal "screenshot failed"
  colores="$(convert "$salida/instalador.png" -crop "720x560+$x+$y" -format %k info:)"
  [ "$colores" -gt 50 ] && break
  sleep 0.1
done
echo "colours in the window: $colores"
[ "$colores" -gt 50 ] || mal "the page was not painted"
kill -0 "$pid" 2>/dev/null || mal "the program ended"
