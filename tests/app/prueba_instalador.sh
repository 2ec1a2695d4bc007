#!/usr/bin/env bash
# The installer itself under Xvfb: its window, 720 x 560 and centred, goes straight from nothing to
# the dark page (no light frame before it), has the keyboard focus on the page's first control from
# the start (and keeps Shift+Tab off its close button), offers no context menu, serves its style sheet without
# the font names this machine lacks, and leaves no file under the user's cache and data folders (a
# home of its own here). Run through xvfb-run with a 1280x1024
# screen and a black root (-br); OUT keeps the screenshots.
#   prueba_instalador.sh PROGRAM PROBE OUT
set -uo pipefail
programa="$1"
sonda="$2"
salida="$3"
mal() { echo "FALLO: $*" >&2; exit 1; }
trabajo="$(mktemp -d)"
trap '[ -n "${pid:-}" ] && kill "$pid" 2>/dev/null; [ -n "${sonda_pid:-}" ] && kill "$sonda_pid" 2>/dev/null; rm -rf "$trabajo"' EXIT
cd "$trabajo" || exit 1
export HOME="$trabajo/casa" XDG_RUNTIME_DIR="$trabajo/run"
export XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export NO_AT_BRIDGE=1 MF_INSTALL_DIR="$trabajo/juego" MF_DEPOT_BASE="http://127.0.0.1:9"

# The probe watches the window's place from before the window exists until the page's primary
# button is painted, counting the looks that found it light.
"$sonda" --boton 920,748,48,4 --ventana 280,232,720,560 >"$trabajo/sonda" 2>&1 &
sonda_pid=$!
sleep 0.3
"$programa" 2>"$trabajo/stderr" &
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

wait "$sonda_pid"; rc=$?
sonda_pid=""
visto="$(cat "$trabajo/sonda")"
echo "probe: $visto"
[ "$rc" = 0 ] || mal "the page's button was never painted"
echo "$visto" | grep -q ' claros=0$' || mal "the window showed something light before the page"

# The page is painted: the window holds more than the one colour of an empty view.
import -window root "$salida/instalador.png" || mal "screenshot failed"
colores="$(convert "$salida/instalador.png" -crop "720x560+$x+$y" -format %k info:)"
echo "colours in the window: $colores"
[ "$colores" -gt 50 ] || mal "the page was not painted"

# The focus starts on the chosen language: Tab and Return choose the next one (English), and do not
# reach the theme button first. From a step's first control (the terms), Shift+Tab and Return reach the
# theme button, never the page's close button: the window stays open.
claro() {  # the page's background below the language buttons is light
  local r
  r="$(import -window root -crop 1x1+640+632 -depth 8 txt:- 2>/dev/null | tail -1 | sed -E 's/^[^(]*\(([0-9]+).*/\1/')"
  [ "${r:-0}" -gt 200 ]
}
boton() { import -window root -crop 110x34+868+745 "$salida/$1.png"; }
boton siguiente-es
xdotool key Tab Return
sleep 1
claro && mal "Tab and Return at start toggled the theme, not the language"
boton siguiente-en
[ "$(compare -metric AE "$salida/siguiente-es.png" "$salida/siguiente-en.png" null: 2>&1)" -gt 100 ] ||
  mal "Tab and Return at start did not choose English"
xdotool mousemove 923 762 click 1
sleep 1
xdotool key shift+Tab Return
for _ in $(seq 30); do claro && break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null || mal "Shift+Tab and Return from the terms closed the window"
claro || mal "Shift+Tab and Return from the terms did not reach the theme button"
xdotool key Return  # back to the dark theme
for _ in $(seq 30); do claro || break; sleep 0.1; done
claro && mal "the theme button did not switch back"
echo "focus: starts on the language, Shift+Tab from a step reaches the theme button"

# No context menu, by mouse or keyboard: the dark page under the pointer stays dark, and no new
# window shows up.
visibles() { xdotool search --onlyvisible --name '' 2>/dev/null | sort | tr '\n' ' '; }
antes="$(visibles)"
luz() { import -window root "$salida/$1.png" && convert "$salida/$1.png" -crop 150x100+645+655 -colorspace gray -format '%[fx:mean]' info:; }
xdotool mousemove 640 650 click 3
sleep 1
oscuro() { awk -v v="$1" 'BEGIN { exit !(v < 0.3) }'; }
oscuro "$(luz menu-raton)" || mal "a right-click opened a menu"
xdotool key Menu
sleep 0.5
xdotool key shift+F10
sleep 1
oscuro "$(luz menu-teclado)" || mal "the keyboard opened a menu"
[ "$(visibles)" = "$antes" ] || mal "new windows: $(visibles) (before: $antes)"
echo "no context menu"
kill -0 "$pid" 2>/dev/null || mal "the program ended"

# The page's font lists lose the names this machine lacks in the style sheet the web view gets: its
# web process runs with no font configuration of the program's, and no font folder is made.
web=""
for p in /proc/[0-9]*; do
  { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -qxF "MF_INSTALL_DIR=$MF_INSTALL_DIR" || continue
  { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | grep -q '^[^ ]*/WebKitWebProcess' || continue
  web="${p#/proc/}"
  { tr '\0' '\n' <"$p/environ"; } 2>/dev/null | grep -q '^FONTCONFIG_FILE=' && mal "the web process has FONTCONFIG_FILE"
done
[ -n "$web" ] || mal "no web process found"
[ -z "$(find "$XDG_RUNTIME_DIR" -maxdepth 1 -name 'mf_install_fonts-*')" ] || mal "a font folder"
echo "web process $web: no font configuration of the program's"

# The page's close button: the window closes and the process ends with 0.
xdotool mousemove 975 252 click 1
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && mal "the close button did not close the window"
wait "$pid"; rc=$?; pid=""
[ "$rc" = 0 ] || mal "exit code $rc"
echo "closed"

# Nothing of the web view under the user's cache and data folders.
archivos="$(find "$XDG_CACHE_HOME" "$XDG_DATA_HOME" -type f 2>/dev/null)"
[ -z "$archivos" ] || mal "files under the user's folders: $archivos"
echo "nothing under the user's cache and data folders"
