#!/usr/bin/env bash
# Block download benchmark: the engine's block phase (four transfers, BLAKE3 checked on the fly,
# each block flushed to disk before it takes its name) against `curl --parallel --parallel-max 4`
# fetching the same URLs to disk, both from a local nginx serving a release published by
# mf-publicar. Prints both rates, the ratio (goal: at least 0.95) and the peak RSS of each. The
# flush makes the engine wait for the disk while curl stops at the page cache, so it also prints
# the engine without the flush and curl followed by `sync` (both with the data on disk).
#
#   scripts/bench-descarga.sh [TOTAL] [TAMAÑOS_DE_BLOQUE...]
#       TOTAL: release size (default 1G); block sizes default to "4M 64M".
#   MF_BENCH_RONDAS=N  runs per program and size (default 3; the best rate counts).
#   MF_BENCH_PERFIL=1  also records a perf profile of one engine run and prints the hashing
#                      functions it spent time in (which BLAKE3 implementation runs).
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$raiz/scripts/setup.sh"
build="$raiz/build/bench"
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMF_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target mf-instalar-prueba mf-publicar >/dev/null

total="${1:-1G}"
shift || true
tamanos=("$@")
[ "${#tamanos[@]}" -gt 0 ] || tamanos=(4M 64M)
rondas="${MF_BENCH_RONDAS:-3}"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/mf-bench-descarga.XXXXXX")"
# shellcheck source=lib/nginx.sh
source "$raiz/scripts/lib/nginx.sh"

# "bytes segundos rss_kb" of a command, from its own summary or its wall time, and /usr/bin/time.
medir_motor() {
  local destino="$1"
  shift
  rm -rf "$destino"
  /usr/bin/time -v -o "$tmp/time.txt" "$build/tools/instalar-prueba/mf-instalar-prueba" --solo-bloques --silencio \
    "$@" "$destino" >"$tmp/motor.txt"
  local linea rss
  linea="$(grep '^resultado:' "$tmp/motor.txt")"
  rss="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")"
  awk -v l="$linea" -v rss="$rss" 'BEGIN {
    n = split(l, c, /[ =]/); for (i = 1; i < n; i++) v[c[i]] = c[i + 1]
    printf "%s %s %s\n", v["bytes"], v["segundos"], rss }'
}

# With a second argument "sync", the time runs until the files are on disk.
medir_curl() {
  local destino="$1" lista="$2" sincronizar="${3:-}"
  rm -rf "$destino"
  mkdir -p "$destino"
  local t0 t1 rss
  t0=$(date +%s.%N)
  (cd "$destino" && /usr/bin/time -v -o "$tmp/time.txt" curl -sS --no-progress-meter --fail --noproxy '*' --parallel \
    --parallel-max 4 -K "$lista")
  [ -z "$sincronizar" ] || sync -f "$destino"
  t1=$(date +%s.%N)
  rss="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")"
  local bytes
  bytes="$(du -sb "$destino" | cut -f1)"
  awk -v b="$bytes" -v a="$t0" -v z="$t1" -v rss="$rss" 'BEGIN { printf "%s %.3f %s\n", b, z - a, rss }'
}

mejor() { sort -k1,1gr | head -1; }

for tam in "${tamanos[@]}"; do
  echo "== $total en bloques de $tam =="
  rm -rf "$tmp/pub"
  "$build/tools/publicar/mf-publicar" --salida "$tmp/pub" --total "$total" --tam-bloque "$tam" >/dev/null
  # The same block URLs for curl, in plan order.
  (cd "$tmp/pub/blocks" && find . -name '*.mfb' -printf '%f\n' | sort) |
    awk -v b="$base" '{ printf "url = \"%s/blocks/%s\"\noutput = \"%s\"\n", b, $0, $0 }' >"$tmp/curl.conf"
  # The server side reads from the page cache in every run (find, not a glob: no command line with
  # one argument per block).
  find "$tmp/pub/blocks" -name '*.mfb' -exec cat {} + >/dev/null

  # Full install once: its peak memory (plan, binaries, blocks, marker).
  rm -rf "$tmp/juego"
  /usr/bin/time -v -o "$tmp/time.txt" "$build/tools/instalar-prueba/mf-instalar-prueba" --silencio "$tmp/juego" 2>/dev/null \
    >/dev/null
  rss_instalar="$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")"
  rm -rf "$tmp/juego"

  for r in motor motor_sin_fsync curl curl_sync; do : >"$tmp/r_$r"; done
  fila() { awk '{ printf "%.1f %s %s %s\n", $1 / $2 / 1e6, $1, $2, $3 }'; }
  for _ in $(seq "$rondas"); do
    sync
    medir_motor "$tmp/m" | fila >>"$tmp/r_motor"
    sync
    medir_motor "$tmp/m" --sin-fsync | fila >>"$tmp/r_motor_sin_fsync"
    rm -rf "$tmp/m"
    sync
    medir_curl "$tmp/c" "$tmp/curl.conf" | fila >>"$tmp/r_curl"
    sync
    medir_curl "$tmp/c" "$tmp/curl.conf" sync | fila >>"$tmp/r_curl_sync"
    rm -rf "$tmp/c"
  done
  linea() {
    local nombre="$1" r="$2" v b s
    read -r v b s _ < <(mejor <"$tmp/r_$r")
    printf '  %-34s %8.1f MB/s  (%s bytes en %s s; rondas: %s)\n' "$nombre" "$v" "$b" "$s" \
      "$(cut -d' ' -f1 "$tmp/r_$r" | paste -sd' ')"
  }
  tasa() { mejor <"$tmp/r_$1" | cut -d' ' -f1; }
  rss() { sort -k4,4n "$tmp/r_$1" | tail -1 | cut -d' ' -f4; }
  linea "motor (BLAKE3, fsync de cada bloque)" motor
  linea "motor sin fsync (BLAKE3)" motor_sin_fsync
  linea "curl --parallel-max 4" curl
  linea "curl --parallel-max 4 + sync" curl_sync
  awk -v m="$(tasa motor)" -v n="$(tasa motor_sin_fsync)" -v c="$(tasa curl)" -v cs="$(tasa curl_sync)" 'BEGIN {
    printf "  razón motor/curl:            %6.3f  (objetivo >= 0.95)\n", m / c
    printf "  razón motor sin fsync/curl:  %6.3f\n", n / c
    printf "  razón motor/(curl + sync):   %6.3f  (los dos con los datos en disco)\n", m / cs }'
  printf '  RSS máximo: motor %s KiB (sin fsync %s KiB; instalación completa %s KiB), curl %s KiB\n' "$(rss motor)" \
    "$(rss motor_sin_fsync)" "$rss_instalar" "$(rss curl)"

  if [ "${MF_BENCH_PERFIL:-0}" = 1 ] && command -v perf >/dev/null; then
    rm -rf "$tmp/m"
    perf record -q -o "$tmp/perf.data" -- "$build/tools/instalar-prueba/mf-instalar-prueba" --solo-bloques --silencio \
      "$tmp/m" >/dev/null 2>&1 || true
    echo "  perfil (funciones de BLAKE3 y las más costosas):"
    perf report -q -i "$tmp/perf.data" --sort symbol --percent-limit 1 2>/dev/null | head -8 | awk '{ print "    " $1, $2, $3 }' || true
    perf report -q -i "$tmp/perf.data" --sort symbol 2>/dev/null | grep -i 'blake3' | head -4 | awk '{ print "    " $1, $2, $3 }' || true
    rm -rf "$tmp/m" "$tmp/perf.data"
  fi
done
