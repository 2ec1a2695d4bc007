#!/usr/bin/env bash
# Real window under Xvfb: PROGRAM is the installer built with a test page; OUT keeps the screenshot.
# Run through xvfb-run with a 1280x1024 screen.
set -uo pipefail
programa="$1"
salida="$2"
titulo="Marl & Flint — Instalación"
mal() { echo "FALLO: $*" >&2; [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; exit 1; }

trabajo="$(mktemp -d)"
trap 'rm -rf "$trabajo"' EXIT
cd "$trabajo" || exit 1  # no page file anywhere near: the page comes from the program
export MF_INSTALL_DIR=/tmp/mf-destino NO_AT_BRIDGE=1
# A language whose locale is not generated here: the page must still be told the user's choice.
export LANGUAGE=tr_TR:en LANG=C.UTF-8
unset LC_ALL LC_MESSAGES
"$programa" >"$trabajo/stdout" 2>"$trabajo/stderr" &
pid=$!

# The page runs its checks and reports.
for _ in $(seq 600); do
  grep -q '^INFORME ' "$trabajo/stdout" && break
  kill -0 "$pid" 2>/dev/null || { cat "$trabajo/stderr" >&2; mal "the program ended early"; }
  sleep 0.1
done
informe="$(grep '^INFORME ' "$trabajo/stdout")" || { cat "$trabajo/stderr" >&2; mal "no report from the page"; }
echo "$informe"
[ "$informe" = 'INFORME {"fallos":[]}' ] || mal "page checks failed"

# Geometry: 720 x 560, centred on the screen, no decorations.
ventana="$(xdotool search --name "^${titulo}\$" | head -1)"
[ -n "$ventana" ] || mal "window not found"
info="$(xwininfo -id "$ventana")"
campo() { echo "$info" | sed -n "s/^ *$1: *//p"; }
raiz="$(xwininfo -root)"
ancho_raiz="$(echo "$raiz" | sed -n 's/^ *Width: *//p')"
alto_raiz="$(echo "$raiz" | sed -n 's/^ *Height: *//p')"
x="$(campo 'Absolute upper-left X')"; y="$(campo 'Absolute upper-left Y')"
w="$(campo Width)"; h="$(campo Height)"
echo "window ${w}x${h}+${x}+${y} on ${ancho_raiz}x${alto_raiz}"
{ [ "$w" = 720 ] && [ "$h" = 560 ]; } || mal "size ${w}x${h}"
{ [ "$x" = $(( (ancho_raiz - 720) / 2 )) ] && [ "$y" = $(( (alto_raiz - 560) / 2 )) ]; } || mal "not centred: +$x+$y"
motif="$(xprop -id "$ventana" _MOTIF_WM_HINTS)"
echo "$motif"
echo "$motif" | grep -q '= 0x2, 0x0, 0x0' || mal "decorations requested: $motif"
xprop -id "$ventana" _NET_WM_ICON | grep -q 'Icon (16 x 16)' || mal "no 16 x 16 icon"

# The screenshot, once the page is painted with its style sheet (background #20242e).
pintada=no
for _ in $(seq 100); do
  import -window root "$salida/ventana.png" || mal "screenshot failed"
  if convert "$salida/ventana.png" -crop "1x1+$(( x + 600 ))+$(( y + 500 ))" txt:- | grep -qi '#20242E'; then pintada=si; break; fi
  sleep 0.1
done
[ "$pintada" = si ] || mal "the page was not painted with its style sheet"

arrastra() {  # press at (+$1, +$2) of the window, move by 100 x 50, release
  xdotool mousemove $(( x + $1 )) $(( y + $2 )) mousedown 1
  for paso in 1 2 3 4 5; do xdotool mousemove $(( x + $1 + paso * 20 )) $(( y + $2 + paso * 10 )); sleep 0.1; done
  xdotool mouseup 1
  sleep 0.3
}

# A press on an unmarked child of the drag region (the name) moves nothing.
arrastra 140 25
[ "$(xwininfo -id "$ventana" | sed -n 's/^ *Absolute upper-left X: *//p')" = "$x" ] || mal "a press on the name moved the window"

# A press on the drag region itself and a move moves the window.
arrastra 400 25
nueva="$(xwininfo -id "$ventana" | sed -n 's/^ *Absolute upper-left X: *//p')"
echo "after the drag: x $x -> $nueva"
[ "$nueva" != "$x" ] || mal "the drag region did not move the window"
x="$nueva"
y="$(xwininfo -id "$ventana" | sed -n 's/^ *Absolute upper-left Y: *//p')"

# The page's close button closes the window, and the process ends with 0.
xdotool mousemove $(( x + 50 )) $(( y + 25 )) click 1
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && mal "the window did not close"
wait "$pid"; rc=$?
[ "$rc" = 0 ] || { cat "$trabajo/stderr" >&2; mal "exit code $rc"; }
echo "closed, exit code 0"
