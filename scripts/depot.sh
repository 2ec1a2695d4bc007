#!/usr/bin/env bash
# A local depot: s3rver on 127.0.0.1 with a published release (tools/publicar) uploaded into its
# bucket "depot".
#
#   scripts/depot.sh [--puerto N] CARPETA
#       Starts s3rver with a fresh data folder on port N (4568 by default, the build's default depot;
#       0 takes a free one), uploads CARPETA, prints the depot base address
#       (http://127.0.0.1:N/depot) as the one line of its output and runs until it is stopped
#       (SIGTERM, SIGINT): then it stops s3rver and removes its data.
#   scripts/depot.sh --subir BASE CARPETA
#       Uploads CARPETA into a depot already running at BASE and ends (a second version over the
#       first, for updates). Blocks first, then the loose files, the manifest last.
#
# s3rver comes from tests/depot-node/node_modules (scripts/setup.sh installs it); MF_DEPOT_NODE
# names another folder holding node_modules/s3rver. Messages go to standard error.
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=lib/procesos.sh
source "$raiz/scripts/lib/procesos.sh"
nodo="${MF_DEPOT_NODE:-$raiz/tests/depot-node}"

uso() {
  sed -n '4,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
error() {
  echo "depot: $*" >&2
  exit 1
}

# The object key as the engine requests it: letters, digits and "-._~/" as they are, every other
# byte as %XX.
codificar() {
  local LC_ALL=C s="$1" c i out=""
  for ((i = 0; i < ${#s}; i++)); do
    c="${s:i:1}"
    case "$c" in
      [A-Za-z0-9._~/-]) out+="$c" ;;
      *) out+="$(printf '%%%02X' "'$c")" ;;
    esac
  done
  printf '%s' "$out"
}

# A curl configuration string: double quotes and backslashes escaped.
cita() {
  local s="${1//\\/\\\\}"
  printf '"%s"' "${s//\"/\\\"}"
}

# Uploads every file of the folder with one curl run (one connection), each PUT checked for 200.
subir() {
  local base="$1" carpeta="$2" tmp="$3"
  [ -f "$carpeta/blocks/index.mf" ] || error "$carpeta no es una publicación: falta blocks/index.mf"
  local claves=()
  mapfile -t claves < <(
    cd "$carpeta"
    LC_ALL=C find blocks -type f -name '*.mfb' | LC_ALL=C sort
    LC_ALL=C find . -type f ! -path './blocks/*' | sed 's|^\./||' | LC_ALL=C sort
    echo blocks/index.mf
  )
  local conf="$tmp/subida.conf" clave
  : >"$conf"
  for clave in "${claves[@]}"; do
    {
      echo "url = $(cita "$base/$(codificar "$clave")")"
      echo "upload-file = $(cita "$carpeta/$clave")"
      echo "output = \"/dev/null\""
    } >>"$conf"
  done
  local informe
  informe="$(curl -sS --noproxy '*' -H 'Expect:' --fail --fail-early -w '%{http_code} %{url_effective}\n' -K "$conf")" ||
    error "la subida a $base falló: $informe"
  local malas
  malas="$(grep -v '^200 ' <<<"$informe" || true)"
  [ -z "$malas" ] || error "la subida a $base falló: $malas"
  [ "$(wc -l <<<"$informe")" -eq "${#claves[@]}" ] || error "la subida a $base quedó incompleta"
  echo "depot: ${#claves[@]} objetos subidos a $base" >&2
}

puerto=4568
base=""
modo=arrancar
while [ $# -gt 0 ]; do
  case "$1" in
    --puerto)
      if ! { [ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] && [ "$2" -le 65535 ]; }; then uso; fi
      puerto="$2"
      shift 2
      ;;
    --subir)
      [ $# -ge 2 ] || uso
      modo=subir
      base="${2%/}"
      shift 2
      ;;
    -h | --ayuda | --help) uso ;;
    -*) uso ;;
    *) break ;;
  esac
done
[ $# -eq 1 ] || uso
carpeta="$(cd "$1" 2>/dev/null && pwd)" || error "no existe la carpeta $1"
command -v curl >/dev/null || error "falta curl: ejecutá scripts/setup.sh"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/mf-depot.XXXXXX")"

if [ "$modo" = subir ]; then
  trap 'rm -rf "$tmp"' EXIT
  # Unauthenticated uploads only make sense to the local s3rver.
  [[ "$base" =~ ^http://127\.0\.0\.1:[0-9]+/[^/]+$ ]] || error "--subir espera http://127.0.0.1:PUERTO/BUCKET, no $base"
  subir "$base" "$carpeta" "$tmp"
  exit 0
fi

guion="$nodo/node_modules/s3rver/bin/s3rver.js"
command -v node >/dev/null || error "falta node: ejecutá scripts/setup.sh"
[ -f "$guion" ] || error "falta $guion: ejecutá scripts/setup.sh (npm ci en tests/depot-node)"

pid=""
# shellcheck disable=SC2317  # run by the trap
parar() {
  trap - EXIT INT TERM
  detener "$pid"
  rm -rf "$tmp"
}
trap parar EXIT
trap 'exit 0' INT TERM

mkdir "$tmp/datos"
(cd "$nodo" && exec node --openssl-legacy-provider node_modules/s3rver/bin/s3rver.js -d "$tmp/datos" \
  -a 127.0.0.1 -p "$puerto" --silent --configure-bucket depot) >"$tmp/s3rver.log" 2>&1 &
pid=$!
echo "depot: s3rver (pid $pid) con sus datos en $tmp/datos" >&2

# It prints "S3rver listening on 127.0.0.1:PORT" once it accepts connections.
linea=""
for _ in $(seq 600); do
  linea="$(grep -m1 -o 'listening on 127\.0\.0\.1:[0-9]*' "$tmp/s3rver.log" || true)"
  [ -n "$linea" ] && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$linea" ]; then
  cat "$tmp/s3rver.log" >&2
  error "s3rver no arrancó en 127.0.0.1:$puerto"
fi
base="http://127.0.0.1:${linea##*:}/depot"

subir "$base" "$carpeta" "$tmp"
echo "$base"

# Runs until stopped; s3rver ending on its own ends the script too.
set +e
wait "$pid"
estado=$?
pid=""
[ "$estado" -eq 0 ] || { cat "$tmp/s3rver.log" >&2; echo "depot: s3rver terminó ($estado)" >&2; }
exit "$estado"
