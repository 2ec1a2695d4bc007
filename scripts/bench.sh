#!/usr/bin/env bash
# The performance table, in one run on this machine (not part of ctest):
#  - block download from a local nginx serving one release, 2 GiB in 4 MiB blocks and the same in
#    64 KiB blocks (per-request overhead): the engine's block phase (BLAKE3 of every byte, each block
#    flushed to disk before it takes its name; and without the flush, for reference) against
#    `curl --parallel --parallel-max 4` and `rclone copy --transfers 4` (an :http: remote over
#    nginx's autoindex) fetching the same objects, each also followed by `sync`; rates, ratios and
#    peak RSS (/usr/bin/time -v);
#  - block selection time for 10k / 100k / 1M blocks with every block file present (bench_plan);
#  - BLAKE3 verify rate of the content check over the downloaded block files (page cache) against
#    `b3sum --num-threads 1` on the same files.
#
#   scripts/bench.sh [TOTAL] [BLOCK SIZES...]     (defaults: 2G, "4M 64K")
#   MF_BENCH_RONDAS=N   runs per program and size (default 2; the best rate counts)
#   MF_BENCH_PLAN=0     skip the block selection figures (they create a million files)
#   MF_BENCH_MANIFEST=0 skip the manifest figures of scripts/bench-manifest.sh (load rate and
#                       memory, up-to-date check against find; they take some minutes and disk)
set -euo pipefail
raiz="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$raiz/scripts/setup.sh"
build="$raiz/build/bench"
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMF_TESTS=ON >/dev/null
cmake --build "$build" -j 4 --target mf-instalar-prueba mf-publicar bench_plan bench_manifest >/dev/null
driver="$build/tools/instalar-prueba/mf-instalar-prueba"

total="${1:-2G}"
shift || true
tamanos=("$@")
[ "${#tamanos[@]}" -gt 0 ] || tamanos=(4M 64K)
rondas="${MF_BENCH_RONDAS:-2}"
tmp="$(mktemp -d "${TMPDIR:-/tmp}/mf-bench.XXXXXX")"
# shellcheck source=lib/nginx.sh
source "$raiz/scripts/lib/nginx.sh"

rss_de() { awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt"; }

# Each medir_* prints "MB/s bytes seconds rss_kib". The engine times its own block phase; the
# peers are timed around the command (and the sync, with "sync").
medir_motor() {
  local destino="$1"
  shift
  rm -rf "$destino"
  /usr/bin/time -v -o "$tmp/time.txt" "$driver" --solo-bloques --silencio "$@" "$destino" >"$tmp/motor.txt"
  awk -v l="$(grep '^resultado:' "$tmp/motor.txt")" -v rss="$(rss_de)" 'BEGIN {
    n = split(l, c, /[ =]/); for (i = 1; i < n; i++) v[c[i]] = c[i + 1]
    printf "%.1f %s %s %s\n", v["bytes"] / v["segundos"] / 1e6, v["bytes"], v["segundos"], rss }'
}

medir_par() {
  local destino="$1" sincronizar="$2"
  shift 2
  rm -rf "$destino"
  mkdir -p "$destino"
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$destino" && /usr/bin/time -v -o "$tmp/time.txt" "$@")
  [ "$sincronizar" = no ] || sync -f "$destino"
  t1=$(date +%s.%N)
  awk -v b="$(find "$destino" -name '*.mfb' -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')" \
    -v a="$t0" -v z="$t1" -v rss="$(rss_de)" 'BEGIN { printf "%.1f %s %.3f %s\n", b / (z - a) / 1e6, b, z - a, rss }'
}
curl_par=(curl -sS --no-progress-meter --fail --noproxy '*' --parallel --parallel-max 4 -K "$tmp/curl.conf")
rclone_par=(rclone copy -q --config /dev/null --transfers 4 --include '*.mfb' --http-url "$base/" :http:blocks .)

mejor() { sort -k1,1gr "$tmp/r_$1" | head -1; }
tasa() { mejor "$1" | cut -d' ' -f1; }
rss_max() { sort -k4,4n "$tmp/r_$1" | tail -1 | cut -d' ' -f4; }
# Best of several runs of a command, in seconds.
mejor_tiempo() {
  local m="" t0 t1 s
  for _ in 1 2 3; do
    t0=$(date +%s.%N)
    "$@" >/dev/null
    t1=$(date +%s.%N)
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if [ -z "$m" ] || awk -v s="$s" -v m="$m" 'BEGIN { exit !(s < m) }'; then m=$s; fi
  done
  echo "$m"
}
consulta_segundos() { "$driver" --solo-consulta "$@" | awk '/^consulta:/ { print $2 }'; }
mejor_consulta() {
  local m="" s
  for _ in 1 2 3; do
    s=$(consulta_segundos "$@")
    if [ -z "$m" ] || awk -v s="$s" -v m="$m" 'BEGIN { exit !(s < m) }'; then m=$s; fi
  done
  echo "$m"
}
b3sum_bloques() { (cd "$1/blocks" && b3sum --num-threads 1 -- *.mfb); }

salida="$tmp/tabla.txt"
: >"$salida"
fila() { printf '| %-44s | %9s | %7s | %9s | %s\n' "$@" >>"$salida"; }

for tam in "${tamanos[@]}"; do
  echo "== $total en bloques de $tam ==" >&2
  rm -rf "$tmp/pub"
  "$build/tools/publicar/mf-publicar" --salida "$tmp/pub" --total "$total" --tam-bloque "$tam" >/dev/null
  : >"$tmp/curl.conf"
  n_bloques=0
  for f in $(cd "$tmp/pub/blocks" && ls | grep '\.mfb$' | sort); do
    printf 'url = "%s/blocks/%s"\noutput = "%s"\n' "$base" "$f" "$f" >>"$tmp/curl.conf"
    n_bloques=$((n_bloques + 1))
  done
  cat "$tmp/pub/blocks/"*.mfb >/dev/null  # the server reads from the page cache in every run

  # rclone must see the same objects through the autoindex listing.
  (cd "$tmp" && rm -rf rc && mkdir rc && cd rc && "${rclone_par[@]}")
  [ "$(ls "$tmp/rc" | wc -l)" = "$n_bloques" ] || { echo "rclone no ve los $n_bloques bloques" >&2; exit 1; }
  rm -rf "$tmp/rc"

  # Full install once (plan, loose files, blocks, marker): its peak memory.
  rm -rf "$tmp/juego"
  /usr/bin/time -v -o "$tmp/time.txt" "$driver" --silencio "$tmp/juego" >/dev/null 2>&1
  rss_instalar="$(rss_de)"
  rm -rf "$tmp/juego"

  nombres=(motor motor_sin_fsync curl curl_sync rclone rclone_sync)
  for r in "${nombres[@]}"; do : >"$tmp/r_$r"; done
  for ronda in $(seq "$rondas"); do
    echo "   ronda $ronda/$rondas" >&2
    sync; medir_motor "$tmp/m" --sin-fsync >>"$tmp/r_motor_sin_fsync"
    sync; medir_motor "$tmp/m" >>"$tmp/r_motor"
    sync; medir_par "$tmp/c" no "${curl_par[@]}" >>"$tmp/r_curl"
    sync; medir_par "$tmp/c" sync "${curl_par[@]}" >>"$tmp/r_curl_sync"
    sync; medir_par "$tmp/c" no "${rclone_par[@]}" >>"$tmp/r_rclone"
    sync; medir_par "$tmp/c" sync "${rclone_par[@]}" >>"$tmp/r_rclone_sync"
    rm -rf "$tmp/c"
  done
  # $tmp/m holds the engine's last download (flushed): the content check reads it back.
  sync
  echo "   verificación BLAKE3" >&2
  bytes_m="$(find "$tmp/m/blocks" -name '*.mfb' -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')"
  cat "$tmp/m/blocks/"*.mfb >/dev/null
  s_sin="$(mejor_consulta "$tmp/m")"
  s_con="$(mejor_consulta --verificar "$tmp/m")"
  s_b3="$(mejor_tiempo b3sum_bloques "$tmp/m")"
  rm -rf "$tmp/m"

  titulo="$total en $n_bloques bloques de $tam"
  {
    echo
    echo "### Descarga: $titulo"
    echo
    echo "| programa | MB/s | s | RSS MiB | razón motor (con flush) / este |"
    echo "|---|---:|---:|---:|---:|"
  } >>"$salida"
  m="$(tasa motor)"
  for r in "${nombres[@]}"; do
    case $r in
      motor) nombre="motor: BLAKE3 + flush a disco antes del rename" ;;
      motor_sin_fsync) nombre="motor sin flush (referencia)" ;;
      curl) nombre="curl --parallel --parallel-max 4" ;;
      curl_sync) nombre="curl --parallel --parallel-max 4 + sync" ;;
      rclone) nombre="rclone copy --transfers 4" ;;
      rclone_sync) nombre="rclone copy --transfers 4 + sync" ;;
    esac
    read -r v _ s rss < <(mejor "$r")
    awk -v n="$nombre" -v v="$v" -v s="$s" -v rss="$rss" -v m="$m" -v r="$r" 'BEGIN {
      printf "| %s | %.1f | %.2f | %.1f | %s |\n", n, v, s, rss / 1024, (r == "motor") ? "—" : sprintf("%.2f", m / v) }' \
      >>"$salida"
  done
  awk -v a="$rss_instalar" 'BEGIN { printf "| instalación completa del motor (plan, sueltos, bloques, marcador) | | | %.1f | |\n", a / 1024 }' \
    >>"$salida"
  {
    echo
    echo "Razón motor sin flush / curl: $(awk -v a="$(tasa motor_sin_fsync)" -v b="$(tasa curl)" 'BEGIN { printf "%.2f", a / b }')."
    echo "Rondas (MB/s): $(for r in "${nombres[@]}"; do printf '%s %s; ' "$r" "$(cut -d' ' -f1 "$tmp/r_$r" | paste -sd' ')"; done)"
    echo
    echo "Verificación BLAKE3 de $bytes_m bytes en caché de páginas, un hilo:"
    echo
    echo "| programa | s | MB/s | razón motor / b3sum |"
    echo "|---|---:|---:|---:|"
    awk -v b="$bytes_m" -v con="$s_con" -v plano="$s_sin" -v b3="$s_b3" 'BEGIN {
      v = con - plano
      printf "| motor: consulta --verificar menos consulta sin ella (%.3f − %.3f s) | %.3f | %.1f | %.2f |\n", con, plano, v, b / v / 1e6, b3 / v
      printf "| b3sum --num-threads 1 (mismos archivos) | %.3f | %.1f | — |\n", b3, b / b3 / 1e6 }'
  } >>"$salida"
done

if [ "${MF_BENCH_PLAN:-1}" != 0 ]; then
  echo "== selección de bloques (bench_plan) ==" >&2
  {
    echo
    echo "### Selección de bloques con todos los archivos presentes (bench_plan)"
    echo
    echo "| bloques | ms | µs por bloque |"
    echo "|---:|---:|---:|"
  } >>"$salida"
  (cd "$tmp" && TMPDIR="$tmp" "$build/tests/bench/bench_plan" --benchmark_format=csv 2>/dev/null) |
    awk -F, '/^"Plan\// { split($1, p, "/"); printf "| %s | %.1f | %.2f |\n", p[2], $3, $3 * 1000 / p[2] }' >>"$salida"
fi

{
  echo "# Marl & Flint: tabla de rendimiento"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) núcleos ($(lscpu | awk -F': *' '/^Model name/ { print $2; exit }')), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), Debian $(cat /etc/debian_version); nginx en 127.0.0.1, $rondas rondas (cuenta la mejor)."
  cat "$salida"
}

# The manifest load, its memory and the up-to-date check, with their own peers.
if [ "${MF_BENCH_MANIFEST:-1}" != 0 ]; then
  echo
  MF_BENCH_BUILD="$build" MF_BENCH_RONDAS= "$raiz/scripts/bench-manifest.sh"
fi
