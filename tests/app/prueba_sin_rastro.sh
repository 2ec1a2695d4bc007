#!/usr/bin/env bash
# The installer leaves nothing behind: started with no session bus (so that GLib starts one, with
# its accessibility and settings services, which outlive the window), then ended as END says.
# Afterwards no process that it or GLib started for it carries a variable the program set; nothing
# of its own or of WebKit's sandbox is left under a private runtime folder; its temporary folder is
# empty. Run through xvfb-run with a 1280x1024 screen and a black root (-br).
#   prueba_sin_rastro.sh PROGRAM [END]
# END: "boton", the page's close button (the default); or a signal's name (TERM, INT, HUP), which
# ends it as the button does; or two joined by "+" (TERM+HUP, as a logout sends them): the first
# once, the second over and over until the program is gone, so that some arrive while it ends; or
# "nohup": started with SIGHUP ignored, as nohup starts it, a hangup leaves it running and SIGTERM
# ends it.
# Each wait has a deadline in seconds and, when it passes, says what it saw last; together they stay
# under the test's own time limit, so that a failure is always told.
set -uo pipefail
programa="$1"
fin="${2:-boton}"
trabajo="$(mktemp -d)"
pid=""
# Every process started from here carries the mark; those still running at the end are ended.
marca="MF_PRUEBA_RASTRO=$$-$RANDOM"
export "${marca?}"
marcados() {  # pids of the processes that carry the mark, but this shell's own
  grep -lzxF "$marca" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 | grep -vx "$$"
}
limpiar() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  local p
  for p in $(marcados); do kill "$p" 2>/dev/null; done
  rm -rf "$trabajo"
}
trap limpiar EXIT
visto=""  # what the last look saw, told when a wait fails
mal() {
  echo "FALLO: $*" >&2
  [ -n "$visto" ] && echo "last seen: $visto" >&2
  if [ -n "$pid" ]; then
    if kill -0 "$pid" 2>/dev/null; then echo "the program ($pid) is still running" >&2; else
      wait "$pid"
      echo "the program ended with exit code $?" >&2
    fi
  fi
  local p nombre procesos=""
  for p in $(marcados); do
    nombre="$({ tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null | cut -c1-60)"
    [ -n "$nombre" ] && procesos+="${procesos:+ | }${nombre% }"
  done
  echo "processes of the test: ${procesos:-none}" >&2
  [ -f "$trabajo/stderr" ] && tail -20 "$trabajo/stderr" >&2
  exit 1
}
esperar() {  # esperar DESCRIPTION SECONDS COMMAND...: polls the command until it holds
  local que="$1" hasta=$((SECONDS + $2)) plazo="$2"
  shift 2
  visto=""
  until "$@"; do
    [ "$SECONDS" -lt "$hasta" ] || mal "no $que within $plazo s"
    sleep 0.1
  done
}

export HOME="$trabajo/casa" XDG_RUNTIME_DIR="$trabajo/run" TMPDIR="$trabajo/tmp"
export XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$TMPDIR" && chmod 700 "$XDG_RUNTIME_DIR"
export MF_INSTALL_DIR="$trabajo/juego"
# No session bus, the accessibility bridge on, and no depot address: the program sets its default.
unset DBUS_SESSION_BUS_ADDRESS NO_AT_BRIDGE MF_DEPOT_BASE MF_TIGRIS_BASE WEBKIT_DISABLE_DMABUF_RENDERER FONTCONFIG_FILE

cd "$trabajo" || exit 1
# The signals it is to end by have their default action, whatever this shell was given (a script's
# background job ignores SIGINT, and the program keeps a signal ignored at start ignored).
if [ "$fin" = nohup ]; then
  env --default-signal=TERM,INT --ignore-signal=HUP "$programa" 2>"$trabajo/stderr" &
else
  env --default-signal=TERM,INT,HUP "$programa" 2>"$trabajo/stderr" &
fi
pid=$!
# The program runs once the process is its file (before the exec it is still this shell's fork).
empezado() {
  visto="/proc/$pid/exe -> $(readlink "/proc/$pid/exe")"
  test "/proc/$pid/exe" -ef "$programa"
}
esperar "start of the program" 30 empezado
# The environment the program was given, once it runs (what it sets later does not show here).
{ tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | LC_ALL=C sort >"$trabajo/entorno"
grep -qxF "$marca" "$trabajo/entorno" || mal "the program's environment could not be read"
vivo() { kill -0 "$pid" 2>/dev/null || mal "the program ended early"; }
colores() {  # colores WxH+X+Y: how many colours the screen shows there
  import -window root -crop "$1" png:- 2>/dev/null | convert - -format %k info: 2>/dev/null
}
pintada() {  # the page's Next button (its gold) is on screen; the window is centred at +280+232
  vivo
  local r _g b
  read -r r _g b <<<"$(import -window root -crop 1x1+968+762 txt:- 2>/dev/null | tail -1 |
    sed -E 's/.*\(([0-9]+),([0-9]+),([0-9]+).*/\1 \2 \3/')"
  visto="Next button's pixel: ${r:-?} ${_g:-?} ${b:-?}"
  [ "${r:-0}" -gt 150 ] && [ "${b:-255}" -lt 120 ]
}
esperar "page painted" 180 pintada
# The page's script has run, and with it the close button has its handler: the language list, which
# the script makes, is drawn. The page's markup alone shows the Next button, but no list.
guion() {
  vivo
  local n
  n="$(colores 660x150+300+385)"
  visto="colours where the language list goes: ${n:-none}"
  [ "${n:-0}" -gt 50 ]
}
esperar "language list (the page's script)" 30 guion
# The web process runs in its sandbox, which has its folder under the runtime folder.
sandbox() {
  vivo
  visto="under the runtime folder's .flatpak: $(find "$XDG_RUNTIME_DIR/.flatpak" -mindepth 1 -maxdepth 1 -printf '%f ' 2>&1)"
  compgen -G "$XDG_RUNTIME_DIR/.flatpak/webkit-$pid-*" >/dev/null
}
esperar "sandbox folder of the web process" 30 sandbox
sleep 1  # the accessibility and settings services come up after the page
echo "running: $(marcados | wc -l) processes"

# The end: the window closes (or the signals end the program as it would) and the program ends with 0.
terminado() {
  visto="$(kill -0 "$pid" 2>/dev/null && echo running || echo ended)"
  ! kill -0 "$pid" 2>/dev/null
}
case "$fin" in
  boton)  # the page's close button; the pointer comes into it first
    xdotool mousemove 970 247 sleep 0.05 mousemove 975 252 sleep 0.05 click 1
    esperar "end of the program after its close button" 30 terminado
    ;;
  nohup)  # the page still answers after the hangup: the title bar's theme button turns it light
    kill -s HUP "$pid" || mal "kill -s HUP"
    xdotool mousemove 890 247 sleep 0.05 mousemove 895 252 sleep 0.05 click 1
    claro() {
      vivo
      local r
      read -r r _ <<<"$(import -window root -crop 1x1+640+632 txt:- 2>/dev/null | tail -1 |
        sed -E 's/.*\(([0-9]+),([0-9]+),([0-9]+).*/\1 \2 \3/')"
      visto="page's ground: ${r:-?}"
      [ "${r:-0}" -gt 200 ]
    }
    esperar "light theme after SIGHUP, ignored" 30 claro
    kill -s TERM "$pid" || mal "kill -s TERM"
    esperar "end of the program after SIGTERM" 30 terminado
    ;;
  *+*)
    kill -s "${fin%%+*}" "$pid" || mal "kill -s ${fin%%+*}"
    hasta=$((SECONDS + 30))
    until terminado; do
      [ "$SECONDS" -lt "$hasta" ] || mal "no end of the program within 30 s of SIG${fin/+/ and SIG}"
      kill -s "${fin#*+}" "$pid" 2>/dev/null
      sleep 0.01
    done
    ;;
  *)
    kill -s "$fin" "$pid" || mal "kill -s $fin"
    esperar "end of the program after SIG$fin" 30 terminado
    ;;
esac
wait "$pid"
rc=$?
pid=""
[ "$rc" = 0 ] || mal "exit code $rc"

# WebKit's processes end with the program.
webkit() {
  local p
  for p in $(marcados); do
    { tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null | grep -qE '^(/usr/bin/bwrap|/usr/bin/xdg-dbus-proxy|[^ ]*/WebKit)' &&
      return 1
  done
  return 0
}
esperar "end of WebKit's processes" 30 webkit

# What is left (the session bus GLib started, and the services it started) has the environment the
# program was given: no variable added or changed, but the bus's own.
quedan=0
for p in $(marcados); do
  nombre="$({ tr '\0' ' ' <"/proc/$p/cmdline"; } 2>/dev/null | cut -c1-80)"
  [ -n "$nombre" ] || continue
  quedan=$((quedan + 1))
  distintas="$({ tr '\0' '\n' <"/proc/$p/environ"; } 2>/dev/null | LC_ALL=C sort | comm -13 "$trabajo/entorno" - |
    grep -vE '^DBUS_(STARTER_ADDRESS|STARTER_BUS_TYPE|SESSION_BUS_ADDRESS)=')"
  [ -z "$distintas" ] || mal "$nombre ($p) outlived the program with: $distintas"
done
echo "left running, none with a variable of the program: $quedan"
[ "$quedan" -gt 0 ] || echo "(no session bus was started: nothing to look at)"

# Under the runtime folder only the session bus's own folders (they live with that bus), and the
# folder WebKit shares between programs, empty.
restos="$(cd "$XDG_RUNTIME_DIR" && find . -mindepth 1 \( -path ./dbus-1 -o -path ./at-spi -o -path ./dconf \) -prune \
  -o ! \( -path ./webkitgtk -type d -empty \) -print)"
[ -z "$restos" ] || mal "left under the runtime folder: $restos"
restos="$(find "$TMPDIR" -mindepth 1)"
[ -z "$restos" ] || mal "left under the temporary folder: $restos"
echo "nothing left under the runtime and temporary folders"
