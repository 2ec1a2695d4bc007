#!/usr/bin/env bash
# A program started with standard descriptors closed (`2>&-`) opens them on /dev/null before
# anything else: its error lines never land in a socket or file it opens later.
#   flujos_cerrados.sh driver PROGRAMA     the engine's test driver, against a depot that never answers
#   flujos_cerrados.sh ventana PROGRAMA    the installer, in its window (run under xvfb-run)
set -uo pipefail
modo="$1"
programa="$2"
trabajo="$(mktemp -d)"
pid=""
oyente=""
fin() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  [ -n "$oyente" ] && kill "$oyente" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$trabajo"
}
trap fin EXIT
mal() { echo "FALLO: $*" >&2; exit 1; }

if [ "$modo" = driver ]; then
  # A depot on loopback that accepts and never answers: the driver waits there, descriptors open.
  python3 -c '
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(16)
print(s.getsockname()[1], flush=True)
abiertas = []
while True:
    c, _ = s.accept(); abiertas.append(c)
    open(sys.argv[1], "w").close()
' "$trabajo/conectado" >"$trabajo/puerto" &
  oyente=$!
  for _ in $(seq 100); do [ -s "$trabajo/puerto" ] && break; sleep 0.05; done
  MF_DEPOT_BASE="http://127.0.0.1:$(cat "$trabajo/puerto")/depot"
  export MF_DEPOT_BASE TMPDIR="$trabajo"
fi

for cerrados in 0 1 2 012; do
  rm -f "$trabajo/conectado"
  case "$cerrados" in
    0) "$programa" "$trabajo/juego" <&- >/dev/null 2>/dev/null & ;;
    1) "$programa" "$trabajo/juego" >&- 2>/dev/null & ;;
    2) "$programa" "$trabajo/juego" >/dev/null 2>&- & ;;
    012) "$programa" "$trabajo/juego" <&- >&- 2>&- & ;;
  esac
  pid=$!
  # Wait until the program is at work: the driver has reached the depot, the window is shown.
  listo=""
  for _ in $(seq 300); do
    if [ "$modo" = driver ]; then
      [ -e "$trabajo/conectado" ] && listo=1
    else
      xdotool search --name '^Marl & Flint — Instalación$' >/dev/null 2>&1 && listo=1
    fi
    [ -n "$listo" ] && break
    kill -0 "$pid" 2>/dev/null || mal "descriptores $cerrados cerrados: el programa terminó antes de tiempo"
    sleep 0.1
  done
  [ -n "$listo" ] || mal "descriptores $cerrados cerrados: el programa no llegó a trabajar"
  for ((i = 0; i < ${#cerrados}; i++)); do
    fd="${cerrados:i:1}"
    destino="$(readlink "/proc/$pid/fd/$fd" || echo cerrado)"
    echo "descriptores $cerrados cerrados: fd $fd -> $destino"
    [ "$destino" = /dev/null ] || mal "fd $fd es $destino, no /dev/null"
  done
  kill "$pid"
  wait "$pid" 2>/dev/null
  pid=""
done
echo "bien"
