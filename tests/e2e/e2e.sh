#!/usr/bin/env bash
# The installer end to end: the real program in a real window (run through xvfb-run with a 1280x1024
# screen), walked by real input (xdotool), against s3rver (scripts/depot.sh) behind a proxy that
# counts requests and can slow the blocks down.
#   e2e.sh PROGRAM MF-PUBLICAR DEPOT.SH PROXY.MJS OUT
# Each run has folders of its own, so that runs at once share no file: its work folder under TMPDIR,
# and OUT/run.XXXXXX for the screenshots of every step. A passing run's folder replaces those of the
# runs that passed before it; a failing run's stays, with the program's standard error and the
# depots' logs, and its path is the last line of the failure output.
set -uo pipefail
programa="$1"
publicar="$2"
depot_sh="$3"
proxy_js="$4"
capturas="$5"
mkdir -p "$capturas" || exit 1
rm -f "$capturas"/*.png  # screenshots of the time when every run wrote here
salida="$(mktemp -d "$capturas/run.XXXXXX")" || exit 1
tmp="$(mktemp -d "${TMPDIR:-/tmp}/mf-e2e.XXXXXX")" || exit 1
pids=()
pid=""
limpiar() {
  local rc=$?
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  if [ "$rc" = 0 ]; then
    touch "$salida/paso"
    find "$capturas" -mindepth 2 -maxdepth 2 -name paso ! -newer "$salida/paso" ! -path "$salida/paso" \
      -printf '%h\0' | xargs -0 -r rm -rf
  else
    cp "$tmp"/stderr "$tmp"/*.err "$tmp"/*.proxy "$tmp"/*.registro "$salida"/ 2>/dev/null
    echo "screenshots and logs of this run: $salida" >&2
  fi
  rm -rf "$tmp"
}
trap limpiar EXIT
informe_re='runtime error|ERROR: (Address|Leak)Sanitizer|Sanitizer:DEADLYSIGNAL'
mal() {
  echo "FALLO: $*" >&2
  # What the test saw of the window: its place, whether it is mapped, the Next button's colour.
  [ -n "${ventana:-}" ] && echo "window $ventana at $x,$y: $(xwininfo -id "$ventana" 2>&1 |
    grep -E 'rror|Absolute upper-left|Map State' | tr -s ' ' | tr '\n' ' ')Next button: $(pixel 688 530)" >&2
  import -window root "$salida/fallo.png" 2>/dev/null
  [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && echo "(the program is no longer running)" >&2
  # The program's standard error: a sanitizer report from its first line on (its first frames tell
  # the cause), otherwise the tail.
  if [ -f "$tmp/stderr" ]; then
    local n
    n="$(grep -nE "$informe_re" "$tmp/stderr" | head -1 | cut -d: -f1)"
    if [ -n "$n" ]; then tail -n "+$n" "$tmp/stderr" | head -150 >&2; else tail -20 "$tmp/stderr" >&2; fi
  fi
  exit 1
}
esperar() {  # esperar DESCRIPTION TENTHS COMMAND...: polls the command until it holds
  local que="$1" veces="$2"
  shift 2
  for _ in $(seq "$veces"); do "$@" && return 0; sleep 0.1; done
  mal "timed out waiting for: $que"
}

# ---- the depot: two versions, s3rver, the proxy
"$publicar" --salida "$tmp/v1" >/dev/null || mal "publish v1"
"$publicar" --salida "$tmp/v2" --version 2 >/dev/null || mal "publish v2"
arrancar_depot() {  # arrancar_depot FOLDER NAME: prints the proxy's base
  "$depot_sh" --puerto 0 "$1" >"$tmp/$2.base" 2>"$tmp/$2.err" &
  pids+=($!)
  esperar "depot $2" 600 test -s "$tmp/$2.base"
  node "$proxy_js" "$(head -1 "$tmp/$2.base")" "$tmp/$2.registro" "$tmp/$2.freno" >"$tmp/$2.proxy" 2>&1 &
  pids+=($!)
  esperar "proxy $2" 100 test -s "$tmp/$2.proxy"
}
arrancar_depot "$tmp/v1" depot
base="$(head -1 "$tmp/depot.proxy")"
echo "depot behind the proxy: $base"

mkdir -p "$tmp/home/Escritorio" "$tmp/tmp"
export HOME="$tmp/home" XDG_DESKTOP_DIR="$tmp/home/Escritorio" TMPDIR="$tmp/tmp" NO_AT_BRIDGE=1
export MF_INSTALL_DIR="$tmp/propuesta"
unset MF_MAX_BLOCKS MF_TIGRIS_BASE

# ---- the window
x=0; y=0; ventana=""
sin_informes() {  # the last run's standard error holds no sanitizer report
  if grep -qE "$informe_re" "$tmp/stderr" 2>/dev/null; then mal "sanitizer report"; fi
  return 0
}
# The program's runtime and temporary folders are the run's own, for `sin_restos`.
mkdir -p "$tmp/run" "$tmp/temporal" && chmod 700 "$tmp/run"
abrir() {  # abrir DEPOT_BASE
  cd "$tmp" || exit 1
  sin_informes
  MF_DEPOT_BASE="$1" XDG_RUNTIME_DIR="$tmp/run" TMPDIR="$tmp/temporal" "$programa" 2>"$tmp/stderr" &
  pid=$!
  local v=""
  for _ in $(seq 300); do
    v="$(ventana_propia)"
    [ -n "$v" ] && break
    kill -0 "$pid" 2>/dev/null || mal "the program ended early"
    sleep 0.1
  done
  [ -n "$v" ] || mal "window not found"
  ventana="$v"
  # Painted: the Next button's gold is on screen.
  esperar "the page" 200 pintada
}
# The started program's own window, once mapped. GTK titles the window before it places and maps it
# (a look by title alone found it unmapped at 0,0, where the page is never painted); and only the
# process's windows count, so that no other one with the title (the previous run's) stands in for it.
ventana_propia() {
  xdotool search --all --onlyvisible --pid "$pid" --name '^Marl & Flint — Instalación$' 2>/dev/null | head -1
}
# The window's place, read again on each look, and only while it is mapped.
situar() {
  local info
  info="$(xwininfo -id "$ventana" 2>/dev/null)" || return 1
  grep -q 'Map State: IsViewable' <<<"$info" || return 1
  x="$(echo "$info" | sed -n 's/^ *Absolute upper-left X: *//p')"
  y="$(echo "$info" | sed -n 's/^ *Absolute upper-left Y: *//p')"
}
pintada() { kill -0 "$pid" 2>/dev/null || mal "the program ended early"; situar && boton_vivo; }
pixel() {  # pixel DX DY: "R G B" of the screen at the window's (DX, DY)
  import -window root -crop "1x1+$((x + $1))+$((y + $2))" txt:- 2>/dev/null | tail -1 |
    sed -E 's/.*\(([0-9]+),([0-9]+),([0-9]+).*/\1 \2 \3/'
}
oro() {  # oro DX DY: the page's gold there (not the white of a window not painted yet)
  local r _g b
  read -r r _g b <<<"$(pixel "$1" "$2")"
  [ "${r:-0}" -gt 150 ] && [ "${b:-255}" -lt 120 ]
}
boton_vivo() { oro 688 530; }  # Next/Install enabled
boton_apagado() { local r _; read -r r _ <<<"$(pixel 688 530)"; [ "${r:-255}" -lt 120 ]; }
foto() { import -window root -crop "720x560+$x+$y" "$salida/$1.png" || mal "screenshot $1"; }
# The pointer enters the element first: a window that opened under a still pointer got no motion yet.
clic() { xdotool mousemove $((x + $1 - 5)) $((y + $2 - 5)) sleep 0.05 mousemove $((x + $1)) $((y + $2)) sleep 0.05 click 1; }
siguiente() { clic 643 530; }

en_paso() { oro $((26 + ($1 - 1) * 174)) 66; }  # the step's circle in the index is filled (the current step)
banda() { import -window root -crop "680x40+$((x + 20))+$((y + 320))" "$tmp/$1.png"; }  # the folder error line
banda_distinta() {  # banda_distinta A B...: the error line now differs from every saved one
  banda ahora
  local b
  for b in "$@"; do
    [ "$(compare -metric AE "$tmp/$b.png" "$tmp/ahora.png" null: 2>&1)" -gt 200 ] || return 1
  done
}

# Language and terms, then the folder typed into the field. The field is emptied first (the page then
# drops the proposal's query, says the field is empty and disables Install), so the summary that
# enables Install afterwards is the typed folder's. $1: prefix of the screenshots.
hasta_carpeta() {
  local dir="$2"
  foto "$1-1-idioma"
  siguiente
  esperar "terms step" 50 en_paso 2
  foto "$1-2-terminos"
  clic 29 424
  esperar "terms accepted" 50 boton_vivo
  siguiente
  esperar "folder step" 50 en_paso 3
  banda sin_error
  for _ in 1 2 3 4 5; do  # the field may not have the focus yet right after the step appears
    clic 295 190
    xdotool key --delay 30 ctrl+a BackSpace
    for _ in $(seq 20); do banda_distinta sin_error && boton_apagado && break 2; sleep 0.1; done
  done
  esperar "the empty-field message" 10 banda_distinta sin_error
  esperar "Install disabled" 10 boton_apagado
  banda vacia
  xdotool type --delay 5 "$dir"
}
# Install from the folder step; waits for the final view. The button vanishes while installing.
instalar() {
  esperar "install allowed" 300 boton_vivo
  foto "$1-3-carpeta"
  siguiente
  esperar "installing" 50 en_paso 4
  foto "$1-4-instalando"
  esperar "final view" 600 boton_vivo
  foto "$1-5-final"
}
cerrar_con_boton() {  # the final button (Jugar / Cerrar): the window closes, exit code 0
  siguiente
  acabado "the final button"
}
cerrar_con_senal() {  # a logout's SIGTERM ends the program as the close button does, exit code 0
  kill -TERM "$pid" || mal "kill -TERM"
  acabado "SIGTERM"
}
acabado() {  # acabado CAUSE: the program ends with 0
  esperar "the program to end after $1" 100 bash -c "! kill -0 $pid 2>/dev/null"
  wait "$pid"
  local rc=$?
  cerrado="$pid"
  pid=""
  [ "$rc" = 0 ] || mal "exit code $rc after $1"
}
# The program that just closed left nothing: no sandbox folder of WebKit's under the runtime folder,
# nothing in the temporary folder (the manifest's staged copy goes with the install).
sin_restos() {
  local restos
  restos="$(compgen -G "$tmp/run/.flatpak/webkit-$cerrado-*")"
  [ -z "$restos" ] || mal "left under the runtime folder after $1: $restos"
  restos="$(find "$tmp/temporal" -mindepth 1)"
  [ -z "$restos" ] || mal "left under the temporary folder after $1: $restos"
}

# ---- checks on disk
marcador_esperado() {  # the marker after installing every loose file of a published folder
  local pub="$1" version="$2" primero=1 n
  printf '{\n  "version": %s,\n  "binarios": {' "$version"
  while IFS= read -r n; do
    [ $primero = 1 ] && printf '\n' || printf ',\n'
    primero=0
    printf '    "%s": {\n      "tam": %s,\n      "etag": "%s"\n    }' "$n" "$(stat -c %s "$pub/$n")" \
      "$(md5sum "$pub/$n" | cut -d' ' -f1)"
  done < <(cd "$pub" && find . -type f ! -path './blocks/*' | sed 's|^\./||' | LC_ALL=C sort)
  printf '\n  }\n}'
}
comprobar_instalacion() {  # comprobar_instalacion DIR PUBLISHED VERSION IDIOMA
  local dir="$1" pub="$2" f
  while IFS= read -r f; do
    cmp -s "$pub/$f" "$dir/$f" || mal "$f differs from the depot's"
  done < <(cd "$pub" && find . -type f | sed 's|^\./||')
  # Every block file is one the manifest names (stale ones cleaned), and nothing half-written.
  diff <(cd "$pub/blocks" && find . -mindepth 1 -maxdepth 1 ! -name '.*' -printf '%f\n' | LC_ALL=C sort) \
  <(cd "$dir/blocks" && find . -mindepth 1 -maxdepth 1 ! -name '.*' -printf '%f\n' | LC_ALL=C sort) >&2 ||
    mal "the block folder is not the depot's"
  [ -z "$(find "$dir" -name '*.part')" ] || mal "part files left: $(find "$dir" -name '*.part')"
  cmp -s <(marcador_esperado "$pub" "$3") "$dir/.mf_install.json" ||
    { diff <(marcador_esperado "$pub" "$3") "$dir/.mf_install.json" >&2; mal "marker bytes"; }
  cmp -s <(printf '{\n  "idioma": "%s"\n}\n' "$4") "$dir/idioma.json" || mal "idioma.json bytes"
  grep -qxF "Path=$dir" "$XDG_DESKTOP_DIR/Marl & Flint.desktop" || mal "desktop entry"
}
# Text on screen, read back by OCR from a saved screenshot: leer SHOT WIDTHxHEIGHT+X+Y [PSM]
# One thread: tesseract's OpenMP threads spin while they wait for each other, and on a busy machine
# one line took over two minutes instead of a fraction of a second.
leer() {
  convert "$salida/$1.png" +repage -crop "$2" +repage -negate -resize 300% "$tmp/ocr.png" &&
    OMP_THREAD_LIMIT=1 tesseract "$tmp/ocr.png" - --psm "${3:-7}" 2>/dev/null | tr '\n' ' '
}
# A byte count as the page writes it in Spanish (1024 steps, two decimals, decimal comma).
tam_es() {
  python3 -c 'import sys
v=float(sys.argv[1]); u=["B","KB","MB","GB","TB"]; i=0
while v>=1024 and i<4: v/=1024; i+=1
print(("%d" % v if i==0 else ("%.2f" % v).replace(".", ","))+" "+u[i])' "$1"
}
peticiones() { grep -c "^$1 " "$tmp/depot.registro" 2>/dev/null || true; }

# ==== 1. A fresh install
juego="$tmp/juegos/Marl & Flint"
abrir "$base"
hasta_carpeta nueva "$juego"
instalar nueva
comprobar_instalacion "$juego" "$tmp/v1" 1 es
cerrar_con_boton  # "Jugar": the launcher starts in the install folder
sin_restos "Play"
esperar "the launcher" 100 test -s "$juego/hub-lanzado.txt"
[ "$(cat "$juego/hub-lanzado.txt")" = "$juego" ] || mal "the launcher ran in $(cat "$juego/hub-lanzado.txt")"
echo "fresh install: ok ($(peticiones GET) GET requests)"

# ==== 2. Update to version 2: only what changed is fetched, stale blocks go
"$depot_sh" --subir "$(head -1 "$tmp/depot.base")" "$tmp/v2" 2>/dev/null || mal "upload v2"
: >"$tmp/depot.registro"
cambiados=()
for f in $(cd "$tmp/v2/blocks" && ls -- *.mfb); do
  cmp -s "$tmp/v2/blocks/$f" "$tmp/v1/blocks/$f" || cambiados+=("/depot/blocks/$f")
done
abrir "$base"
hasta_carpeta actualizar "$juego"
instalar actualizar
bytes=$(stat -c %s "$tmp/v2/clientcfg.dat")
for f in "${cambiados[@]}"; do bytes=$((bytes + $(stat -c %s "$tmp/v2/${f#/depot/}"))); done
visto="$(leer actualizar-3-carpeta 660x28+30+230)"
[[ "$visto" == *"descarga $(tam_es "$bytes")"* ]] || mal "the folder step shows '$visto', not $(tam_es "$bytes")"
echo "update shown as: $visto"
comprobar_instalacion "$juego" "$tmp/v2" 2 es
diff <(printf '%s\n' "${cambiados[@]}" | LC_ALL=C sort) \
  <(grep '^GET .*\.mfb$' "$tmp/depot.registro" | cut -d' ' -f2 | LC_ALL=C sort) >&2 ||
  mal "blocks fetched are not the changed ones"
[ "$(grep '^GET ' "$tmp/depot.registro" | grep -v '\.mfb$' | grep -v 'blocks/index.mf' | grep -v 'list-type' |
  cut -d' ' -f2)" = "/depot/clientcfg.dat" ] || mal "binaries fetched: $(grep '^GET ' "$tmp/depot.registro")"
cerrar_con_boton
sin_restos "an update"
echo "update: ok (${#cambiados[@]} blocks and clientcfg.dat fetched)"

# ==== 3. Up to date: nothing is fetched, the tail runs
: >"$tmp/depot.registro"
rm -f "$juego/idioma.json"
abrir "$base"
hasta_carpeta aldia "$juego"
instalar aldia
visto="$(leer aldia-3-carpeta 660x28+30+230)"
[[ "$visto" == *"todo al d"* ]] || mal "the folder step shows '$visto', not up to date"
[ "$(grep '^GET ' "$tmp/depot.registro" | grep -vc -e 'blocks/index.mf' -e 'list-type')" = 0 ] ||
  mal "an up-to-date folder fetched $(grep '^GET ' "$tmp/depot.registro")"
comprobar_instalacion "$juego" "$tmp/v2" 2 es
# The light theme in the real window: the title bar's theme button repaints the final view.
claro() { local r _; read -r r _ <<<"$(pixel "$1" "$2")"; [ "${r:-0}" -gt 200 ]; }
clic 615 20
esperar "the light theme" 50 claro 360 400
foto aldia-5-final-claro
cerrar_con_boton
echo "up to date: ok"

# ==== 4. A depot without the launcher: the install is refused, the final view says so
cp -r "$tmp/v1" "$tmp/sinhub"
rm "$tmp/sinhub/hub.exe"
arrancar_depot "$tmp/sinhub" sinhub
sinhub="$tmp/juegos/sin hub"
abrir "$(head -1 "$tmp/sinhub.proxy")"
hasta_carpeta sinhub "$sinhub"
instalar sinhub
[ -f "$sinhub/.mf_install.json" ] || mal "the flow did not reach its end"
[ ! -e "$sinhub/idioma.json" ] || mal "idioma.json written after a failed install"
cerrar_con_boton  # "Cerrar": nothing is started
sin_restos "a failed install"
[ ! -e "$sinhub/hub-lanzado.txt" ] || mal "something was launched"
echo "depot without hub.exe: ok"

# ==== 5. A depot that is down: the error reaches the folder step and Install stays off
puerto_muerto="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
abrir "http://127.0.0.1:$puerto_muerto/depot"
hasta_carpeta caido "$tmp/juegos/caido"
esperar "the error line" 300 banda_distinta sin_error vacia  # after five attempts with their waits
foto caido-3-carpeta
visto="$(leer caido-3-carpeta 680x44+20+318 6)"
[[ "$visto" == "descargar el manifest del repo: blocks/index.mf: agotados 5 intentos: "* ]] ||
  mal "the folder step shows '$visto'"
boton_apagado || mal "Install enabled with the depot down"
[ ! -e "$tmp/juegos/caido" ] || mal "a folder was created"
cerrar_con_senal
sin_restos "SIGTERM with the depot down"
echo "depot down: ok"

# ==== 6. Ended by SIGTERM in the middle of the blocks, then finished
otro="$tmp/juegos/interrumpido"
: >"$tmp/depot.freno"
abrir "$base"
hasta_carpeta interrumpida "$otro"
esperar "install allowed" 300 boton_vivo
siguiente
a_medias() {
  local hechos partes
  hechos="$(find "$otro/blocks" -name '*.mfb' 2>/dev/null | wc -l)"
  partes="$(find "$otro/blocks" -name '*.part' 2>/dev/null | wc -l)"
  [ "$hechos" -ge 2 ] && [ "$partes" -ge 1 ]
}
esperar "the block phase" 600 a_medias
foto interrumpida-4-instalando
cerrar_con_senal  # the install stops where it stands, as on close
sin_restos "SIGTERM during an install"
echo "ended by SIGTERM with $(find "$otro/blocks" -name '*.mfb' | wc -l) blocks done"
rm -f "$tmp/depot.freno"
abrir "$base"
hasta_carpeta reanudada "$otro"
instalar reanudada
comprobar_instalacion "$otro" "$tmp/v2" 2 es
cerrar_con_boton
echo "interrupted install finished: ok"
sin_informes
